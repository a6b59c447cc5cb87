/*
 * Runs the built program as a child process and checks its command line, its refusal of settings
 * paths it must not read, and how its screen starts, redraws and ends. One-shot runs go through
 * TempHome::run, which gives back the exit code and captured output. Screen tests drive a
 * TmuxSession with keys and read captured lines. PtyProgram is used where the terminal itself must
 * be closed under the running program. Each test makes its own TempHome, so files the program
 * writes land in a folder the test can list and read back.
 */
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "pty_program.h"
#include "tmux_session.h"

namespace pltrader::e2e {
namespace {

const std::string kBinary = PLTRADER_TUI_BINARY;
// The example settings from the source tree; no test here presses c with them, so they only have
// to load.
const std::string kExampleConfig = std::string(PLTRADER_SOURCE_DIR) + "/config.example.toml";

TEST(ProgramCommandLine, VersionHelpAndUnknownOption) {
  TempHome home;
  // Both spellings must print exactly the version line on standard output and exit 0.
  for (const char* flag : {"--version", "-V"}) {
    ProcessResult r = home.run(kBinary, flag);
    EXPECT_EQ(r.exit_code, 0) << flag;
    EXPECT_EQ(r.out, "0.5.43 (6dfad086)\n") << flag;
  }
  ProcessResult help = home.run(kBinary, "-h");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Pellicor Trader TUI"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--debug-log"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("-c,--config"), std::string::npos) << help.out;

  // Exit code 2 marks a usage error, apart from the 1 of config and terminal errors; "--config"
  // with no value and a stray positional word count as usage errors too.
  for (const char* bad : {"--bogus", "-x", "--config", "extra"}) {
    ProcessResult r = home.run(kBinary, bad);
    EXPECT_EQ(r.exit_code, 2) << bad;
    EXPECT_FALSE(r.err.empty()) << bad;
  }
}

TEST(ProgramCommandLine, MissingConfigFileIsAConfigError) {
  TempHome home;
  const std::string default_path = (home.path() / "appdata" / "pltrader" / "config.toml").string();
  // An empty argument string means no -c, so the program looks for its default path under the test
  // home's appdata folder, and the message names that path twice.
  ProcessResult r = home.run(kBinary, "");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Config error: config error: Config file not found: " + default_path +
                       ". Copy config.example.toml to " + default_path + "\n");
  EXPECT_EQ(r.out, "");

  const std::string named = (home.path() / "none.toml").string();
  ProcessResult c = home.run(kBinary, "-c " + shell_quote(named));
  EXPECT_EQ(c.exit_code, 1);
  EXPECT_EQ(c.err, "Config error: config error: Config file not found: " + named +
                       ". Copy config.example.toml to " + named + "\n");
}

TEST(ProgramCommandLine, SettingsPathThatIsNoSmallRegularFileIsRefusedUnread) {
  TempHome home;
  const std::string fifo = (home.path() / "fifo.toml").string();
  // A FIFO blocks an open for reading until a writer appears, so this run can only finish if the
  // path is refused before any read.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = (home.path() / "big.toml").string();
  {
    std::ofstream out(big);
    // The file starts with valid settings, so only its size can make it fail.
    out << "[broker]\nbase_url = \"x\"\n" << std::string(size_t{2} * 1024 * 1024, '#');
  }
  const std::string folder = home.path().string();
  struct Case {
    std::string path;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {fifo, "Config file is not a regular file: " + fifo},
           {"/dev/zero", "Config file is not a regular file: /dev/zero"},
           {folder, "Config file is not a regular file: " + folder},
           {big, "Config file too large: " + big},
       }) {
    ProcessResult r = home.run(kBinary, "-c " + shell_quote(c.path));
    EXPECT_EQ(r.exit_code, 1) << c.path;
    EXPECT_EQ(r.err, "Config error: config error: " + c.err + "\n");
    EXPECT_EQ(r.out, "") << c.path;
  }
  // Nothing was written: the home holds what the test made, its output files and no more.
  std::vector<std::string> names;
  // The walk is recursive and the names are relative and sorted, so the comparison below is exact
  // and order-free: any log, journal or other file the program made would show up as an extra
  // name.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    names.push_back(entry.path().lexically_relative(home.path()).string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"appdata", "big.toml", "fifo.toml", "stderr.txt",
                                             "stdout.txt"}));
}

TEST(ProgramCommandLine, NoTerminalIsATuiError) {
  TempHome home;
  ProcessResult r = home.run(kBinary, "-c " + shell_quote(kExampleConfig));  // stdin: /dev/null
  EXPECT_EQ(r.exit_code, 1);
  // rfind at position 0 is a starts-with test; the next check requires that the only newline is
  // the last character.
  EXPECT_EQ(r.err.rfind("TUI error: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
}

TEST(ProgramScreen, ATerminalThatGoesAwayEndsTheProgramWithATuiError) {
  // The program must notice the dead terminal whether SIGHUP reaches it or is ignored; either way
  // it has to exit 1 with the same one-line message rather than die by the signal.
  for (const bool ignore_hangup : {false, true}) {
    SCOPED_TRACE(ignore_hangup ? "SIGHUP ignored" : "SIGHUP delivered");
    TempHome home;
    const std::string err = (home.path() / "stderr.txt").string();
    const std::string log = (home.path() / "debug.log").string();
    PtyProgram program(home, kBinary, {"-c", kExampleConfig, "--debug-log", log}, err,
                       ignore_hangup);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.wait_for_output("v0.5.43 (6dfad086)"));
    program.close_terminal();
    const bool exited = program.wait_exit();
    // A loop that took the dead terminal for a quiet one burns the whole wait.
    EXPECT_LT(program.cpu_seconds(), 10.0);
    ASSERT_TRUE(exited) << "still running after the terminal went away";
    EXPECT_EQ(program.exit_code(), 1);
    EXPECT_EQ(read_file(err), "TUI error: terminal hung up\n");
    EXPECT_EQ(read_file(log), "disconnecting\n");  // the teardown a quit does
  }
}

TEST(ProgramScreen, DisconnectedScreenThenQuitExitsZeroAndLeavesTheAlternateScreen) {
  TempHome home;
  TmuxSession tmux(home, kBinary, "-c " + shell_quote(kExampleConfig), 120, 30);
  ASSERT_TRUE(tmux.wait_for_text("v0.5.43 (6dfad086)")) << tmux.capture();
  const auto lines = tmux.lines();
  ASSERT_GE(lines.size(), 30u) << tmux.capture();
  EXPECT_EQ(lines[0], " dxTrade   press c to connect   DISCONNECTED");
  // Only the start of rows 2 and 3 is fixed; what follows depends on the width and the box border.
  EXPECT_EQ(lines[2].rfind("│  Equity --     BP --     Open P&L --  ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("│  Day RPL --     Margin --   ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[5], "  navigate to a position or order — that symbol becomes active for hotkeys");
  EXPECT_EQ(lines[29].rfind(" c:connect  Esc:config  q:quit", 0), 0u);
  // The last 18 characters of the footer row are exactly the version text, so it sits at the row's
  // right end.
  EXPECT_EQ(lines[29].substr(lines[29].size() - 18), "v0.5.43 (6dfad086)");
  EXPECT_TRUE(tmux.alternate_screen());

  tmux.send_keys("q");
  EXPECT_EQ(tmux.wait_for_exit(), 0);
  // Polled, since tmux may report the switch back to the normal screen a moment after it reports
  // the exit.
  EXPECT_TRUE(TmuxSession::wait_until([&] { return !tmux.alternate_screen(); }));
  EXPECT_EQ(tmux.capture().find("DISCONNECTED"), std::string::npos);
}

TEST(ProgramScreen, PastedTextIsNotTakenAsKeys) {
  TempHome home;
  TmuxSession tmux(home, kBinary, "-c " + shell_quote(kExampleConfig), 100, 24);
  ASSERT_TRUE(tmux.wait_for_text(" DISCONNECTED")) << tmux.capture();
  // Pasted with the bracket markers the program asked for; nothing in it may act as a key.
  tmux.paste("xq");
  // A fixed wait: when the paste is correctly ignored nothing changes on screen, so the test can
  // only give a wrongly taken q time to quit.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(tmux.exit_code().has_value()) << "the pasted q quit the program";
  tmux.send_keys("q");
  EXPECT_EQ(tmux.wait_for_exit(), 0);
}

TEST(ProgramScreen, DebugLogGoesWhereTheOptionSays) {
  TempHome home;
  // IBKR at a closed loopback port: the connect fails at once, without the network.
  const fs::path config = home.path() / "ibkr.toml";
  {
    std::ofstream out(config);
    // The file also names its own debug_log, so that the command-line option can be shown to take
    // priority over it.
    out << "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"\"\ngateway_address = "
           "\"127.0.0.1:1\"\n\n[tui]\ndebug_log = \"config-chosen.log\"\n";
  }
  const fs::path log = home.path() / "logs" / "deep" / "tui.log";
  TmuxSession tmux(
      home, kBinary,
      "-c " + shell_quote(config.string()) + " --debug-log " + shell_quote(log.string()), 100, 24);
  ASSERT_TRUE(tmux.wait_for_text(" DISCONNECTED")) << tmux.capture();
  tmux.send_keys("c");
  ASSERT_TRUE(tmux.wait_for_text("Connection failed: ")) << tmux.capture();
  tmux.send_keys("q");
  EXPECT_EQ(tmux.wait_for_exit(), 0);
  const std::string text = read_file(log);
  // The test makes none of the log path's folders, so reading it shows the program created them;
  // the file starts with the failed connect and ends with the teardown line.
  EXPECT_EQ(text.rfind("connection failed: ", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with("\ndisconnecting\n")) << text;
  EXPECT_FALSE(fs::exists(home.path() / "config-chosen.log"));  // the option wins

  // Without the option the file's tui.debug_log is used; "~/" is the HOME folder.
  {
    std::ofstream out(config);
    // broker_type is left out; only the debug_log line matters, as this run quits without
    // connecting.
    out << "[broker]\nbase_url = \"\"\n\n[tui]\ndebug_log = \"~/from-config/tui.log\"\n";
  }
  TmuxSession again(home, kBinary, "-c " + shell_quote(config.string()), 100, 24);
  ASSERT_TRUE(again.wait_for_text(" DISCONNECTED")) << again.capture();
  again.send_keys("q");
  EXPECT_EQ(again.wait_for_exit(), 0);
  EXPECT_EQ(read_file(home.path() / "from-config" / "tui.log"), "disconnecting\n");
}

// Ctrl+C takes the same way out as q (the teardown writes "disconnecting"), from the main
// screen and from inside a popup; it never starts a connect.
TEST(ProgramScreen, CtrlCQuitsLikeQFromTheMainScreenAndAPopup) {
  TempHome home;
  // Both runs share one home, so each gets its own log name and the checks cannot see the other
  // run's lines.
  for (const bool in_popup : {false, true}) {
    const fs::path log = home.path() / (in_popup ? "popup.log" : "main.log");
    TmuxSession tmux(
        home, kBinary,
        "-c " + shell_quote(kExampleConfig) + " --debug-log " + shell_quote(log.string()), 100, 24);
    ASSERT_TRUE(tmux.wait_for_text(" DISCONNECTED")) << tmux.capture();
    if (in_popup) {
      tmux.send_keys("Escape");
      ASSERT_TRUE(tmux.wait_for_text(" Configuration ")) << tmux.capture();
    }
    tmux.send_keys("C-c");
    EXPECT_EQ(tmux.wait_for_exit(), 0) << in_popup;
    EXPECT_TRUE(TmuxSession::wait_until([&] { return !tmux.alternate_screen(); })) << in_popup;
    // Only the teardown line: a connect attempt would have logged its failure first, as the
    // debug-log test shows.
    EXPECT_EQ(read_file(log), "disconnecting\n") << in_popup;
  }
}

TEST(ProgramScreen, SmallTerminalStillShowsBadgeAndVersion) {
  TempHome home;
  TmuxSession tmux(home, kBinary, "-c " + shell_quote(kExampleConfig), 60, 20);
  ASSERT_TRUE(tmux.wait_for_text("v0.5.43 (6dfad086)")) << tmux.capture();
  const auto lines = tmux.lines();
  ASSERT_GE(lines.size(), 20u);
  EXPECT_EQ(lines[0], " dxTrade   press c to connect   DISCONNECTED");
  // Worked count: the key hints take 30 characters, 11 spaces follow, then the 18-character
  // version, giving 59 characters, one short of the 60 columns.
  EXPECT_EQ(lines[19], " c:connect  Esc:config  q:quit           v0.5.43 (6dfad086)");
  tmux.send_keys("q");
  EXPECT_EQ(tmux.wait_for_exit(), 0);
}

// Nothing else changes on a resize, so only the resize itself can bring the new-size frame.
TEST(ProgramScreen, ResizedTerminalIsDrawnAgainAtItsNewSize) {
  TempHome home;
  TmuxSession tmux(home, kBinary, "-c " + shell_quote(kExampleConfig), 60, 20);
  ASSERT_TRUE(tmux.wait_for_text("v0.5.43 (6dfad086)")) << tmux.capture();
  tmux.resize(100, 24);
  const std::string footer = " c:connect  Esc:config  q:quit";
  const std::string version = "v0.5.43 (6dfad086)";
  // Polled until a full 24-row frame at the new width is captured: at 100 columns the footer row
  // must be 99 characters, hints first and version last.
  EXPECT_TRUE(TmuxSession::wait_until([&] {
    const auto lines = tmux.lines();
    // The version ends one column short of the right edge, at any width.
    return lines.size() >= 24 && lines[23].size() == 99 && lines[23].rfind(footer, 0) == 0 &&
           lines[23].ends_with(version);
  })) << tmux.capture();
  tmux.send_keys("q");
  EXPECT_EQ(tmux.wait_for_exit(), 0);
}

}  // namespace
}  // namespace pltrader::e2e
