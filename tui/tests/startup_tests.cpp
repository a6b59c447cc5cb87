/*
 * Checks the front end's start-up steps: command-line parsing and its exit codes, loading the
 * config file with its exact error texts and its limits on file type and size, the APPDATA default
 * path, moving a login from the config into the credential store, and the debug log's sanitizing,
 * path expansion and file switching. Each test gets its own temporary folder and a fresh in-memory
 * credential store from the fixture. Files are written and read back in binary mode, so the byte
 * comparisons see exactly what was stored.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "credentials.h"
#include "debug_log.h"
#include "startup.h"

namespace pltrader {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string, because inserting an empty stream buffer
// writes nothing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The default open mode truncates, so each call replaces the whole file. Binary mode stops newline
// translation.
void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and separate tests apart. remove_all
    // clears anything left behind by a run that crashed.
    dir = fs::temp_directory_path() /
          ("fe-startup-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A new in-memory store for each test keeps a login saved by the migration test out of later
    // tests. The incomplete-login test expects load_credentials to fail on an empty store.
    store = memory_credential_store();
    set_credential_store(store);
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  std::shared_ptr<CredentialStore> store;
};

// The program name is prepended because argv[0] is not an option. args is taken by value, so the
// insert leaves the caller's list unchanged.
CliOutcome parse(std::vector<const char*> args) {
  args.insert(args.begin(), "pltrader-tui");
  return parse_command_line(static_cast<int>(args.size()), args.data());
}

TEST_F(StartupTest, CommandLineOptionsAndExitCodes) {
  auto both = parse({"-c", "a.toml", "--debug-log", "x.log"});
  ASSERT_TRUE(both.cli);
  EXPECT_EQ(both.cli->config, "a.toml");
  EXPECT_EQ(both.cli->debug_log, "x.log");

  // With no options, cli is set, which means continue, and both optionals stay empty.
  auto none = parse({});
  ASSERT_TRUE(none.cli);
  EXPECT_FALSE(none.cli->config);
  EXPECT_FALSE(none.cli->debug_log);

  auto long_form = parse({"--config", "b.toml", "--debug-log", ""});
  ASSERT_TRUE(long_form.cli);
  EXPECT_EQ(long_form.cli->config, "b.toml");
  EXPECT_EQ(long_form.cli->debug_log, "");  // an empty value is passed on

  struct Exit {
    std::vector<const char*> args;
    int code;
  };
  // Every case stops start-up with cli empty. Help and version exit with 0. The usage errors exit
  // with 2: an unknown flag, -c with no value, -d (not taken as a short form of --debug-log) and a
  // positional argument.
  for (const Exit& e : std::vector<Exit>{{{"--help"}, 0},
                                         {{"-h"}, 0},
                                         {{"-V"}, 0},
                                         {{"--version"}, 0},
                                         {{"--bogus"}, 2},
                                         {{"-c"}, 2},
                                         {{"-d", "x"}, 2},
                                         {{"stray"}, 2}}) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Both streams are captured so help and usage text stay out of the test output. Only stdout is
    // checked.
    auto r = parse(e.args);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    // The first argument is streamed into the message to name the failing case.
    EXPECT_FALSE(r.cli) << e.args[0];
    EXPECT_EQ(r.exit_code, e.code) << e.args[0];
    if (std::string(e.args[0]) == "-V") {
      EXPECT_EQ(out, "0.5.43 (6dfad086)\n");
    }
    if (std::string(e.args[0]) == "-h") {
      EXPECT_NE(out.find("Pellicor Trader TUI"), std::string::npos);
      EXPECT_NE(out.find("Write debug logs to this file (overrides config tui.debug_log)"),
                std::string::npos);
      EXPECT_NE(out.find("Path to config file"), std::string::npos);
    }
  }
}

TEST_F(StartupTest, ConfigFailuresCarryTheirMessages) {
  const std::string missing = (dir / "nope.toml").string();
  // A missing file names its path twice, the second time in the hint to copy the example config.
  auto r = load_config_file(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "config error: Config file not found: " + missing +
                                  ". Copy config.example.toml to " + missing);

  const fs::path bad_utf8 = dir / "bad.toml";
  // 0xFF is invalid UTF-8, so reading fails before parsing. rfind(prefix, 0) == 0 is a starts-with
  // test, because the reason after the colon comes from the TOML reader.
  write_file(bad_utf8, "[broker]\nbase_url = \"\xff\"\n");
  auto invalid = load_config_file(bad_utf8.string());
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(
      invalid.error().text().rfind("config error: Failed to read " + bad_utf8.string() + ": ", 0),
      0u);

  const fs::path no_broker = dir / "nobroker.toml";
  // This is valid TOML without a [broker] table, so it reaches the parse stage, which reports the
  // missing field.
  write_file(no_broker, "[tui]\nrefresh_ms = 5\n");
  auto unparsed = load_config_file(no_broker.string());
  ASSERT_FALSE(unparsed.ok());
  const std::string text = unparsed.error().text();
  EXPECT_EQ(text.rfind("config error: Failed to parse " + no_broker.string() + ": ", 0), 0u)
      << text;
  EXPECT_NE(text.find("missing field `broker`"), std::string::npos) << text;
}

// The head is 9 + 15 = 24 bytes, so limit.toml gets 1048576 - 24 = 1048552 '#' characters. That
// file is exactly one mebibyte, and because '#' starts a TOML comment it still parses. big.toml is
// twice that size.
TEST_F(StartupTest, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
  const fs::path fifo = dir / "fifo.toml";
  // Opening a FIFO for reading blocks until a writer appears. There is none here, so the test
  // expects the file to be refused by its type.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path big = dir / "big.toml";
  write_file(big, "[broker]\nbase_url = \"x\"\n" + std::string(size_t{2} * 1024 * 1024, '#'));
  const fs::path limit = dir / "limit.toml";
  const std::string head = "[broker]\nbase_url = \"x\"\n";
  write_file(limit, head + std::string(size_t{1024} * 1024 - head.size(), '#'));

  struct Case {
    std::string path;
    std::string text;
  };
  // /dev/zero is an endless character device, and the directory is not a file at all. Both must
  // fail on the type check rather than on size.
  for (const Case& c : std::vector<Case>{
           {fifo.string(), "config error: Config file is not a regular file: " + fifo.string()},
           {"/dev/zero", "config error: Config file is not a regular file: /dev/zero"},
           {dir.string(), "config error: Config file is not a regular file: " + dir.string()},
           {big.string(), "config error: Config file too large: " + big.string()},
       }) {
    auto r = load_config_file(c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().text(), c.text);
  }
  auto at_limit = load_config_file(limit.string());
  ASSERT_TRUE(at_limit.ok()) << at_limit.error().text();
  EXPECT_EQ(at_limit->config.broker.base_url, "x");
}

// With no path given, the loader uses $APPDATA/pltrader/config.toml.
TEST_F(StartupTest, DefaultPathComesFromAppdata) {
  const char* old = std::getenv("APPDATA");
  // getenv's pointer may be invalidated by setenv, so the old value is copied first.
  const std::string saved = old ? old : "";
  ::setenv("APPDATA", dir.c_str(), 1);
  fs::create_directories(dir / "pltrader");
  write_file(dir / "pltrader" / "config.toml", "[broker]\nbase_url = \"https://x\"\n");
  auto r = load_config_file(std::nullopt);
  // APPDATA is restored before any ASSERT can return early. Otherwise it would keep pointing at a
  // folder that TearDown deletes.
  if (old)
    ::setenv("APPDATA", saved.c_str(), 1);
  else
    ::unsetenv("APPDATA");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->path, (dir / "pltrader" / "config.toml").string());
  EXPECT_EQ(r->config.broker.base_url, "https://x");
}

// A complete login, with both username and password set, moves into the store and is cleared from
// the in-memory config. The file is rewritten without it, but the other keys are kept.
TEST_F(StartupTest, MigrationMovesACompleteLoginIntoTheStoreAndRewritesTheLoadedFile) {
  const fs::path file = dir / "custom.toml";
  write_file(file,
             "[broker]\nbase_url = \"https://x\"\nusername = \"alice\"\npassword = \"s3cret\"\n");
  auto loaded = load_config_file(file.string());
  ASSERT_TRUE(loaded.ok());
  migrate_credentials(loaded->config, loaded->path);
  EXPECT_FALSE(loaded->config.broker.username);
  EXPECT_FALSE(loaded->config.broker.password);
  auto login = load_credentials();
  ASSERT_TRUE(login.ok());
  EXPECT_EQ(login->username, "alice");
  EXPECT_EQ(login->password, "s3cret");
  const std::string rewritten = slurp(file);
  EXPECT_EQ(rewritten.find("alice"), std::string::npos) << rewritten;
  // This checks that the key name is gone, not only the secret.
  EXPECT_EQ(rewritten.find("password"), std::string::npos) << rewritten;
  EXPECT_NE(rewritten.find("https://x"), std::string::npos) << rewritten;
}

// A username alone, or one with an empty password, is dropped from this run's config. The file
// keeps its exact bytes and nothing is stored. write_file truncates, so each loop pass starts
// clean.
TEST_F(StartupTest, IncompleteLoginIsDroppedForTheRunAndTheFileLeftAlone) {
  for (const std::string body :
       {"username = \"alice\"\n", "username = \"alice\"\npassword = \"\"\n"}) {
    const fs::path file = dir / "partial.toml";
    const std::string text = "[broker]\nbase_url = \"https://x\"\n" + body;
    write_file(file, text);
    auto loaded = load_config_file(file.string());
    ASSERT_TRUE(loaded.ok());
    migrate_credentials(loaded->config, loaded->path);
    EXPECT_FALSE(loaded->config.broker.username);
    EXPECT_EQ(slurp(file), text);
    EXPECT_FALSE(load_credentials().ok());
  }
}

// ESC, BEL, CR, 0xFF, the embedded newline and the two-byte \xC2\x9B character each become one
// U+FFFD. Valid multi-byte text such as the arrow and é is kept. Each call ends with exactly one
// newline.
TEST_F(StartupTest, DebugLogLinesHaveOutsideControlsAndInvalidUtf8Replaced) {
  const fs::path file = dir / "debug.log";
  open_debug_log(file.string());
  write_debug_line("active symbol → \x1b]0;PWNED\x07\x1b[2J\rX\xff\nY");
  write_debug_line(
      "connection failed: \xC2\x9B"
      "2J é");
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(slurp(file), "active symbol → " + r + "]0;PWNED" + r + r + "[2J" + r + "X" + r + r +
                             "Y\nconnection failed: " + r + "2J é\n");
}

// A leading "~/" takes the home argument. A null home, or one that is not valid UTF-8, falls back
// to ".". "~name", a tilde that is not at the start, and an empty path are all returned unchanged.
TEST_F(StartupTest, DebugLogPathExpansion) {
  EXPECT_EQ(expand_debug_log_path("~/logs/tui.log", "/home/u"), "/home/u/logs/tui.log");
  EXPECT_EQ(expand_debug_log_path("~/x/y.log", nullptr), "./x/y.log");
  EXPECT_EQ(expand_debug_log_path("~/x", "\xff"), "./x");
  EXPECT_EQ(expand_debug_log_path("~x/y", "/home/u"), "~x/y");
  EXPECT_EQ(expand_debug_log_path("/abs/~/y", "/home/u"), "/abs/~/y");
  EXPECT_EQ(expand_debug_log_path("", "/home/u"), "");
}

// Folders a/b are created on open. A later failed open keeps the current file. Opening an existing
// file appends to it, and switching files stops writes to the first one.
TEST_F(StartupTest, DebugLogCreatesFoldersAppendsAndSwitchesFiles) {
  const fs::path first = dir / "a" / "b" / "one.log";
  write_debug_line("before any file");  // nowhere
  open_debug_log(first.string());
  write_debug_line("line 1");
  write_debug_line("active symbol → AAPL");
  open_debug_log("");  // fails silently, keeps the file
  write_file(dir / "plain", "");
  open_debug_log((dir / "plain" / "x.log").string());  // under a regular file: cannot open
  write_debug_line("line 3");
  EXPECT_EQ(slurp(first), "line 1\nactive symbol → AAPL\nline 3\n");

  const fs::path second = dir / "two.log";
  write_file(second, "old\n");
  open_debug_log(second.string());
  write_debug_line("new");
  // "old" survives, so the file was opened in append mode.
  EXPECT_EQ(slurp(second), "old\nnew\n");
  // The first file is unchanged after the switch.
  EXPECT_EQ(slurp(first), "line 1\nactive symbol → AAPL\nline 3\n");
}

}  // namespace
}  // namespace pltrader
