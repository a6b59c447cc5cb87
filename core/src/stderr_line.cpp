/*
 * Writes one sanitized line to standard error while holding a function-local mutex, and loops
 * until every byte is written.
 */
#include "stderr_line.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "terminal_text.h"

namespace pltrader {

void write_stderr_line(std::string_view line) {
  static std::mutex lock;
  std::string whole = sanitize_terminal_text(line);
  whole.push_back('\n');
  std::lock_guard guard(lock);
  const char* data = whole.data();
  size_t left = whole.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n < 0) {
      // A signal interrupted the write, so it is retried; any other error drops the rest of the
      // line without a report.
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace pltrader
