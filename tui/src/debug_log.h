#pragma once

// The front-end's debug-log file: one process-wide optional open file behind a mutex. Lines
// carry no time stamp and no tag; nothing is written while no file is open.

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace pltrader {

struct DebugLogFile {
  std::mutex mutex;
  std::FILE* file = nullptr;  // never closed while the process runs, except when replaced
};
extern DebugLogFile DEBUG_LOG_FILE;

// "~/" at the front stands for HOME (or "." when HOME is unset or not valid UTF-8); no other
// form of "~" is expanded. `home` is the value of HOME (nullptr = unset).
std::string expand_debug_log_path(const std::string& path, const char* home);

// Opens `path` for appending (creating it and its folders) and installs it; every failure is
// silent and keeps the file held before.
void open_debug_log(const std::string& path);

// Writes `line`, sanitized (sanitize_terminal_text), and "\n" to the open file, if any; write
// errors are ignored.
void write_debug_line(std::string_view line);

}  // namespace pltrader
