/*
 * Starts the program. It parses the command line with CLI11 and loads the config from the given
 * path or from config_path(). It then moves any username and password out of the config into the
 * credential store, opens the debug log, builds the App and hands it to run_app. Help and version
 * exit 0, a parse error exits 2, and a config error or terminal failure prints to stderr and exits
 * 1.
 */
#include "startup.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include "app.h"
#include "credentials.h"
#include "debug_log.h"
#include "env_milliseconds.h"
#include "run_loop.h"
#include "stderr_line.h"
#include "utf8.h"
#include "version.h"

namespace pltrader {

CliOutcome parse_command_line(int argc, const char* const* argv) {
  CLI::App parser("Pellicor Trader TUI", "pltrader-tui");
  Cli cli;
  std::string config;
  std::string debug_log;
  auto* config_opt =
      parser.add_option("-c,--config", config, "Path to config file")->option_text("<CONFIG>");
  auto* debug_opt =
      parser
          .add_option("--debug-log", debug_log,
                      "Write debug logs to this file (overrides config tui.debug_log)")
          ->option_text("<DEBUG_LOG>");
  parser.set_version_flag("-V,--version", std::string(kVersionText));
  try {
    parser.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11's exit prints help, the version or the error message and returns its own code, which
    // is then folded to 0 or 2.
    const int code = parser.exit(e);
    // Help and version are successes; every real parse error is exit code 2.
    return {std::nullopt, code == 0 ? 0 : 2};
  }
  // count() separates an option never given from one given, so the optional fields stay empty
  // unless the option appeared, even with an empty value.
  if (config_opt->count() > 0) cli.config = config;
  if (debug_opt->count() > 0) cli.debug_log = debug_log;
  return {cli, 0};
}

namespace {

// This is the 1 MiB ceiling on the config size, applied both to the stat size and to the bytes
// actually read.
constexpr off_t kMaxConfigBytes = off_t{1024} * 1024;

// Only a regular file of at most 1 MiB is read: a device or FIFO could block or never end.
std::optional<CoreError> refuse_unreadable_kind(const struct stat& info, const std::string& path) {
  if (!S_ISREG(info.st_mode))
    return CoreError::config("Config file is not a regular file: " + path);
  if (info.st_size > kMaxConfigBytes) return CoreError::config("Config file too large: " + path);
  return std::nullopt;
}

Result<std::string> read_whole_file(const std::string& path) {
  const auto failed = [&](const std::string& why) {
    return CoreError::config("Failed to read " + path + ": " + why);
  };
  // Non-blocking so that a FIFO put in the file's place after the check cannot hang the open;
  // the opened file is checked again.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return failed(std::strerror(errno));
  // fstat examines the file actually opened, not whatever the path names by now.
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int err = errno;
    ::close(fd);
    return failed(std::strerror(err));
  }
  if (std::optional<CoreError> refused = refuse_unreadable_kind(info, path)) {
    ::close(fd);
    return std::move(*refused);
  }
  std::string text;
  char chunk[65536];
  // The file is read in 64 KiB chunks until read returns 0; an interrupted read is retried, and
  // O_NONBLOCK does not shorten reads of a regular file.
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return failed(std::strerror(err));
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
    if (text.size() > static_cast<size_t>(kMaxConfigBytes)) {  // grew since the check
      ::close(fd);
      return CoreError::config("Config file too large: " + path);
    }
  }
  ::close(fd);
  // Text that is not valid UTF-8 is refused here, before any parsing.
  if (!is_valid_utf8(text)) return failed("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

Result<LoadedConfig> load_config_file(const std::optional<std::string>& cli_path) {
  std::string path;
  // A path given on the command line replaces the default lookup entirely.
  if (cli_path) {
    path = *cli_path;
  } else {
    Result<std::string> found = config_path();
    if (!found.ok()) return found.take_error();
    path = std::move(found.value());
  }
  struct stat info {};
  // Any stat failure gets the not-found message with the copy hint.
  if (::stat(path.c_str(), &info) != 0) {
    return CoreError::config("Config file not found: " + path + ". Copy config.example.toml to " +
                             path);
  }
  // A FIFO or device is refused before opening; read_whole_file checks again on the descriptor.
  if (std::optional<CoreError> refused = refuse_unreadable_kind(info, path)) return *refused;
  Result<std::string> text = read_whole_file(path);
  if (!text.ok()) return text.take_error();
  Result<Config> parsed = parse_config(*text);
  if (!parsed.ok()) {
    return CoreError::config("Failed to parse " + path + ": " + parsed.error().detail());
  }
  return LoadedConfig{std::move(parsed.value()), std::move(path)};
}

void migrate_credentials(Config& config, const std::string& path) {
  // Both fields leave the in-memory config in every case, so the App never holds them from the
  // file. They are stored only when both are non-empty, and the file is rewritten only after the
  // store succeeds, so a failed store leaves them in the file.
  std::optional<std::string> username = std::move(config.broker.username);
  std::optional<std::string> password = std::move(config.broker.password);
  // A moved-from optional stays engaged, so both have to be reset explicitly.
  config.broker.username.reset();
  config.broker.password.reset();
  if (!username || !password || username->empty() || password->empty()) return;
  if (!save_credentials(*username, *password).ok()) return;
  // Rewritten in place: the file in use, not the default path.
  (void)save_config(config, path);
}

int run_program(int argc, const char* const* argv) {
  CliOutcome outcome = parse_command_line(argc, argv);
  // With no parsed options, help, version or the parse error has already been printed.
  if (!outcome.cli) return outcome.exit_code;
  const Cli& cli = *outcome.cli;

  Result<LoadedConfig> loaded = load_config_file(cli.config);
  if (!loaded.ok()) {
    write_stderr_line("Config error: " + loaded.error().text());
    return 1;
  }
  Config config = std::move(loaded->config);
  const std::string path = std::move(loaded->path);

  migrate_credentials(config, path);

  // The command-line debug log takes precedence over the config's tui.debug_log.
  if (cli.debug_log) {
    open_debug_log(*cli.debug_log);
  } else if (config.tui.debug_log) {
    open_debug_log(*config.tui.debug_log);
  }

  ConfigForm form = build_config_form(config);
  App app = make_app(std::move(config), std::move(form), path);
  // Whole-program tests on slow machines lengthen the bound of the journal's wait at quit.
  if (auto wait = milliseconds_from_env("PLTRADER_JOURNAL_WAIT_MS")) {
    app.journal_wait_ms = static_cast<uint64_t>(wait->count());
  }
  if (std::optional<ui::TerminalError> failure = run_app(app)) {
    write_stderr_line("TUI error: " + failure->message);
    return 1;
  }
  return 0;
}

}  // namespace pltrader
