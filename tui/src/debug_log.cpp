#include "debug_log.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "terminal_text.h"
#include "utf8.h"

namespace pltrader {

DebugLogFile DEBUG_LOG_FILE;

std::string expand_debug_log_path(const std::string& path, const char* home) {
  if (path.rfind("~/", 0) != 0) return path;
  std::string base = (home != nullptr && is_valid_utf8(home)) ? std::string(home) : ".";
  return base + "/" + path.substr(2);
}

void open_debug_log(const std::string& path) {
  const std::filesystem::path target = expand_debug_log_path(path, std::getenv("HOME"));
  if (target.has_parent_path()) {
    std::error_code ignored;
    std::filesystem::create_directories(target.parent_path(), ignored);
  }
  std::FILE* file = std::fopen(target.c_str(), "a");
  if (file == nullptr) return;
  std::FILE* old = nullptr;
  {
    std::lock_guard lock(DEBUG_LOG_FILE.mutex);
    old = DEBUG_LOG_FILE.file;
    DEBUG_LOG_FILE.file = file;
  }
  if (old != nullptr) std::fclose(old);
}

void write_debug_line(std::string_view line) {
  std::lock_guard lock(DEBUG_LOG_FILE.mutex);
  if (DEBUG_LOG_FILE.file == nullptr) return;
  // Lines carry server text; a terminal showing the file must not act on it.
  std::string whole = sanitize_terminal_text(line);
  whole.push_back('\n');
  // One write per line, flushed at once so the file is current if the process dies.
  (void)std::fwrite(whole.data(), 1, whole.size(), DEBUG_LOG_FILE.file);
  (void)std::fflush(DEBUG_LOG_FILE.file);
}

}  // namespace pltrader
