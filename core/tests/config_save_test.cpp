/*
 * Checks save_config, which turns a Config into TOML text and writes it either to a given path or,
 * when the path is absent or empty, to a default file found through the environment. Each test
 * gets a fresh temporary folder from the fixture. The fixture also records APPDATA,
 * XDG_CONFIG_HOME and HOME and puts them back afterwards, so tests that change them leave the
 * process as they found it. Most tests save, read the bytes back, parse them with parse_config and
 * compare the result with the Config they started from. Folder listings taken after a save prove
 * that neither a success nor a failure leaves an extra file behind.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"

namespace pltrader {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so the test compares exact bytes with no newline translation. If the file
// cannot be opened, nothing is copied and the result is an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates any existing file and writes the text byte for byte. Tests use it to plant "old"
// contents that a failed save must leave untouched.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Sorts the names so that comparisons against an expected vector do not depend on directory order.
// A listing with only the expected names shows that no temporary file was left next to the target.
std::vector<std::string> folder_entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SaveConfigTest : public ::testing::Test {
 protected:
  // mkdtemp rewrites the trailing XXXXXX in place, which is why the string's own buffer is passed;
  // afterwards the same string names the created folder. Environment values are stored in kEnv
  // order, and nullopt marks a variable that was unset.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pltrader-save-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    for (const char* name : kEnv) {
      const char* v = std::getenv(name);
      saved_env_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  // Restores each variable by index into saved_env_, unsetting the ones that were absent rather
  // than setting them to an empty value. The error_code overload keeps a failed removal from
  // throwing out of TearDown.
  void TearDown() override {
    for (size_t i = 0; i < std::size(kEnv); ++i) {
      if (saved_env_[i]) {
        setenv(kEnv[i], saved_env_[i]->c_str(), 1);
      } else {
        unsetenv(kEnv[i]);
      }
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Fills every field, including a login, a negative client id, a path with backslashes, a theme
  // with quotes, and two hotkeys of which only one has a price offset. The golden test therefore
  // sees escaping, negative numbers and an optional key both present and absent. The last two
  // broker values are the login, which save_config must not write.
  static Config full_config() {
    Config c;
    c.broker = {BrokerType::Ibkr, "", "10.0.0.5:4001", -12, "bob", "s3cret"};
    c.account = {"ACC-1", true};
    c.tui = {250, "C:\\logs\\pl.log"};
    c.hotkeys = {{"Shift+!", "limit_buy", 1.0, std::nullopt}, {"Alt+1", "limit_sell", 2.0, 0.05}};
    c.theme = "solar \"x\"";
    return c;
  }

  // The variables the default-path lookup reads. Tests may change them, and TearDown restores all
  // of them.
  static constexpr const char* kEnv[] = {"APPDATA", "XDG_CONFIG_HOME", "HOME"};
  fs::path dir_;
  std::vector<std::optional<std::string>> saved_env_;
};

// The exact layout is pinned down: the root key first, then the broker, account and tui tables,
// then one [[hotkeys]] block per binding. Whole-number floats keep ".0", backslashes are doubled,
// and an absent price_offset writes no key. The login never appears.
TEST_F(SaveConfigTest, WritesTheGoldenTextWithoutTheLogin) {
  const fs::path path = dir_ / "config.toml";
  ASSERT_TRUE(save_config(full_config(), path.string()).ok());
  EXPECT_EQ(read_file(path), R"(theme = "solar \"x\""

[broker]
broker_type = "ibkr"
base_url = ""
gateway_address = "10.0.0.5:4001"
client_id = -12

[account]
id = "ACC-1"
allow_live = true

[tui]
refresh_ms = 250
debug_log = "C:\\logs\\pl.log"

[[hotkeys]]
key = "Shift+!"
action = "limit_buy"
quantity = 1.0

[[hotkeys]]
key = "Alt+1"
action = "limit_sell"
quantity = 2.0
price_offset = 0.05
)");
}

// An empty hotkey list must be written as "hotkeys = []". The reason shows in the round-trip test:
// a file with no hotkeys key reads back as default_hotkeys(), so leaving the key out would not
// preserve an empty list. Absent optional values such as the account id, gateway, client id, debug
// log and theme write no line at all.
TEST_F(SaveConfigTest, AbsentValuesWriteNoKeyAndAnEmptyHotkeyListStaysEmpty) {
  Config c;
  c.broker.base_url = "https://demo.example";
  const fs::path path = dir_ / "config.toml";
  ASSERT_TRUE(save_config(c, path.string()).ok());
  const std::string text = read_file(path);
  EXPECT_EQ(text, R"(hotkeys = []

[broker]
broker_type = "dxtrade"
base_url = "https://demo.example"

[account]
allow_live = false

[tui]
refresh_ms = 100
)");
  const auto back = parse_config(text);
  ASSERT_TRUE(back.ok()) << back.error().detail();
  EXPECT_TRUE(back->hotkeys.empty());
  EXPECT_EQ(*back, c);
}

// The input carries unknown keys, a login and a refresh of 9223372036854775807, the largest value
// that still fits a TOML integer. Compare the failing case one above that value further down.
TEST_F(SaveConfigTest, RoundTripsAndDropsLoginAndUnknownKeys) {
  const auto loaded = parse_config(
      "colour = \"red\"\n[broker]\nbase_url = \"https://x\"\nusername = \"bob\"\npassword = "
      "\"pw\"\nextra = 1\n[tui]\nrefresh_ms = 9223372036854775807\n");
  ASSERT_TRUE(loaded.ok()) << loaded.error().detail();
  ASSERT_EQ(loaded->broker.username, "bob");
  const fs::path path = dir_ / "config.toml";
  ASSERT_TRUE(save_config(*loaded, path.string()).ok());
  const std::string text = read_file(path);
  // Each of these must be missing from the saved text, so unknown keys and the login are both
  // dropped on save.
  for (const char* gone : {"username", "password", "bob", "pw\"", "colour", "extra"}) {
    EXPECT_EQ(text.find(gone), std::string::npos) << gone << " in\n" << text;
  }
  const auto back = parse_config(text);
  ASSERT_TRUE(back.ok()) << back.error().detail();
  Config expected = *loaded;
  expected.broker.username.reset();
  expected.broker.password.reset();
  EXPECT_EQ(*back, expected);
  // The parsed input had no hotkeys key, so parse_config filled in the defaults. Saving wrote them
  // out explicitly, and they read back as the same list.
  EXPECT_EQ(back->hotkeys, default_hotkeys());  // the built-in bindings are written out

  // The same file is overwritten with the full config. It must read back equal to that config
  // minus its login.
  ASSERT_TRUE(save_config(full_config(), path.string()).ok());
  const auto full = parse_config(read_file(path));
  ASSERT_TRUE(full.ok()) << full.error().detail();
  Config without_login = full_config();
  without_login.broker.username.reset();
  without_login.broker.password.reset();
  EXPECT_EQ(*full, without_login);
}

// Each float must be written as exactly the listed text and read back unchanged. Values like 0.1 +
// 0.2 get enough digits to come back exactly, and large or small magnitudes use exponent form.
TEST_F(SaveConfigTest, FloatsAndStringsReadBackUnchanged) {
  struct FloatCase {
    double value;
    const char* text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // -nan is written as plain "nan", so a NaN's sign is not kept. That is why NaN cases only check
  // isnan, while every other case also checks the sign bit, which keeps -0.0 negative.
  const std::vector<FloatCase> floats = {
      {1.0, "1.0"},      {0.05, "0.05"},  {2.0, "2.0"},
      {-0.0, "-0.0"},    {-3.5, "-3.5"},  {0.1 + 0.2, "0.30000000000000004"},
      {1e300, "1e+300"}, {1e-7, "1e-07"}, {nan, "nan"},
      {-nan, "nan"},     {inf, "inf"},    {-inf, "-inf"},
  };
  const fs::path path = dir_ / "config.toml";
  for (const FloatCase& f : floats) {
    SCOPED_TRACE(f.text);
    Config c;
    c.broker.base_url = "u";
    c.hotkeys = {{"k", "limit_buy", f.value, std::nullopt}};
    ASSERT_TRUE(save_config(c, path.string()).ok());
    const std::string text = read_file(path);
    // The search includes the trailing newline so that, for example, "1.0" cannot match the start
    // of a longer number.
    EXPECT_NE(text.find(std::string("quantity = ") + f.text + "\n"), std::string::npos) << text;
    const auto back = parse_config(text);
    ASSERT_TRUE(back.ok()) << back.error().detail();
    // at(0) throws rather than reading past an empty list if the hotkey did not survive parsing.
    const double read = *back->hotkeys.at(0).quantity;
    if (std::isnan(f.value)) {
      EXPECT_TRUE(std::isnan(read));
    } else {
      EXPECT_EQ(read, f.value);
      EXPECT_EQ(std::signbit(read), std::signbit(f.value));
    }
  }

  Config c;
  c.broker.base_url = "a\"b\\c\td\ne\x01\x7f é ✓ 'q'";
  // An empty theme is a set value, unlike the absent theme of a default Config, and it must read
  // back as empty rather than absent.
  c.theme = "";
  c.hotkeys = {};
  ASSERT_TRUE(save_config(c, path.string()).ok());
  const std::string text = read_file(path);
  EXPECT_NE(text.find("base_url = \"a\\\"b\\\\c\\td\\ne\\u0001\\u007F é ✓ 'q'\"\n"),
            std::string::npos)
      << text;
  const auto back = parse_config(text);
  ASSERT_TRUE(back.ok()) << back.error().detail();
  EXPECT_EQ(*back, c);
}

// refresh_ms is unsigned 64-bit, while TOML integers are signed 64-bit. INT64_MAX + 1 =
// 9223372036854775808 therefore cannot be written. Serialization fails before the file is touched,
// so the old contents remain and no temporary file appears.
TEST_F(SaveConfigTest, RefreshBeyondTheTomlIntegerRangeFailsToSerializeAndWritesNothing) {
  const fs::path path = dir_ / "config.toml";
  write_file(path, "old contents\n");
  Config c;
  c.broker.base_url = "u";
  c.tui.refresh_ms = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
  const auto saved = save_config(c, path.string());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().kind(), CoreError::Kind::Config);
  EXPECT_EQ(saved.error().detail(),
            "Failed to serialize config: integer 9223372036854775808 is out of range for a TOML "
            "integer");
  EXPECT_EQ(read_file(path), "old contents\n");
  EXPECT_EQ(folder_entries(dir_), std::vector<std::string>{"config.toml"});
}

// Missing parent folders a/b are created. A bare file name resolves against the working folder.
TEST_F(SaveConfigTest, CreatesMissingFoldersAndABareNameWritesInTheWorkingFolder) {
  Config c;
  c.broker.base_url = "u";
  const fs::path nested = dir_ / "a" / "b" / "config.toml";
  ASSERT_TRUE(save_config(c, nested.string()).ok());
  EXPECT_TRUE(parse_config(read_file(nested)).ok());

  const fs::path work = dir_ / "work";
  fs::create_directory(work);
  const fs::path previous = fs::current_path();
  fs::current_path(work);
  const auto saved = save_config(c, std::string("settings.toml"));
  // The working folder is restored before any assertion, so a failed ASSERT cannot leave later
  // tests running in the wrong place.
  fs::current_path(previous);
  ASSERT_TRUE(saved.ok()) << saved.error().detail();
  EXPECT_EQ(folder_entries(work), std::vector<std::string>{"settings.toml"});
  EXPECT_TRUE(parse_config(read_file(work / "settings.toml")).ok());
}

// Both an absent path and an empty path resolve to APPDATA/pltrader/config.toml.
TEST_F(SaveConfigTest, NoPathOrAnEmptyPathWritesTheDefaultFile) {
  Config c;
  c.broker.base_url = "default";
  setenv("APPDATA", (dir_ / "appdata").c_str(), 1);
  const fs::path expected = dir_ / "appdata" / "pltrader" / "config.toml";
  for (const std::optional<std::string>& path :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    // Removing the file first shows that each pass really writes it, rather than reading what the
    // previous pass left.
    fs::remove(expected);
    ASSERT_TRUE(save_config(c, path).ok());
    const auto back = parse_config(read_file(expected));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->broker.base_url, "default");
  }

  // With none of the three variables set, no default folder can be found and the save fails with
  // this text.
  unsetenv("APPDATA");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  const auto saved = save_config(c, std::nullopt);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().detail(), "Cannot determine APPDATA directory");
}

// A regular file standing where a folder is needed makes folder creation fail. The message names
// the target's parent folder and gives the system's reason.
TEST_F(SaveConfigTest, ReportsFolderAndWriteFailures) {
  Config c;
  c.broker.base_url = "u";
  write_file(dir_ / "blocker", "a file, not a folder\n");
  const auto blocked = save_config(c, (dir_ / "blocker" / "sub" / "config.toml").string());
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().kind(), CoreError::Kind::Config);
  EXPECT_EQ(blocked.error().detail(), "Failed to create config directory " +
                                          (dir_ / "blocker" / "sub").string() +
                                          ": Not a directory");

  fs::create_directory(dir_ / "folder");
  // A path that is itself a folder fails at the write step, with a different message prefix from
  // the folder-creation failure.
  const auto onto_folder = save_config(c, (dir_ / "folder").string());
  ASSERT_FALSE(onto_folder.ok());
  EXPECT_EQ(onto_folder.error().detail(),
            "Failed to write " + (dir_ / "folder").string() + ": Is a directory");
  // Neither failure created anything in the temporary folder.
  EXPECT_EQ(folder_entries(dir_), (std::vector<std::string>{"blocker", "folder"}));
}

// A write cut off part way (the file-size limit stands in for a full disk) leaves the old file
// exactly as it was and no temporary file behind.
TEST_F(SaveConfigTest, AnInterruptedWriteLeavesTheOldFileIntact) {
  // Default hotkeys make the text surely longer than the 40-byte limit set below. The comment line
  // in the old file shows that it was not rewritten at all.
  const fs::path path = dir_ / "config.toml";
  const std::string old_text = "[broker]\nbase_url = \"https://old.example\"\n# the user's file\n";
  write_file(path, old_text);
  Config c = full_config();
  c.hotkeys = default_hotkeys();

  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. Ignoring it
  // makes the write fail with EFBIG ("File too large") instead.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = previous;
  small.rlim_cur = 40;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto saved = save_config(c, path.string());
  // The limit and the signal handler are restored before any assertion, so a failure cannot leave
  // them in force for later tests.
  setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previous_handler);

  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().kind(), CoreError::Kind::Config);
  EXPECT_EQ(saved.error().detail(), "Failed to write " + path.string() + ": File too large");
  EXPECT_EQ(read_file(path), old_text);
  EXPECT_EQ(folder_entries(dir_), std::vector<std::string>{"config.toml"});

  // The same save goes through once the write can complete.
  ASSERT_TRUE(save_config(c, path.string()).ok());
  // With the limit lifted, the same Config saves and reads back.
  const auto back = parse_config(read_file(path));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->hotkeys, default_hotkeys());
}

// The link's target is relative, so it resolves inside the test folder. After the save, the link
// is still a link and the real file holds the new config with its mode unchanged. The listing
// shows that nothing else was created.
TEST_F(SaveConfigTest, KeepsPermissionsAndWritesThroughASymbolicLink) {
  Config c;
  c.broker.base_url = "u";
  const fs::path real = dir_ / "real.toml";
  write_file(real, "old\n");
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  fs::create_symlink("real.toml", dir_ / "link.toml");
  ASSERT_TRUE(save_config(c, (dir_ / "link.toml").string()).ok());
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.toml"));
  EXPECT_TRUE(parse_config(read_file(real)).ok());
  struct stat st {};
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  // The 07777 mask keeps the permission bits and the setuid, setgid and sticky bits, and drops the
  // file-type bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(folder_entries(dir_), (std::vector<std::string>{"link.toml", "real.toml"}));
}

}  // namespace
}  // namespace pltrader
