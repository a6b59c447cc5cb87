#pragma once

// Program entry: command line, configuration, credential migration, debug log, then the run
// loop; the outcome becomes the exit code.

#include <optional>
#include <string>

#include "config.h"
#include "result.h"

namespace pltrader {

struct Cli {
  std::optional<std::string> config;     // -c / --config
  std::optional<std::string> debug_log;  // --debug-log
};

// Either the parsed command line, or the exit code after the parser printed help (0), the
// version (0) or an error (2).
struct CliOutcome {
  std::optional<Cli> cli;
  int exit_code = 0;
};
CliOutcome parse_command_line(int argc, const char* const* argv);

struct LoadedConfig {
  Config config;
  std::string path;  // the file it came from, as given (bytes of the path)
};
// The --config path, else config_path(); must exist, be readable UTF-8 and parse.
Result<LoadedConfig> load_config_file(const std::optional<std::string>& cli_path);

// Takes the login out of `config`; when both parts were non-empty, stores them and, if that
// worked, rewrites `path` without them. Every failure is silent.
void migrate_credentials(Config& config, const std::string& path);

// The whole program; returns the process exit code.
int run_program(int argc, const char* const* argv);

}  // namespace pltrader
