#include "ui/held_stderr.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "terminal_text.h"

namespace pltrader::ui {
namespace {

// What a signal handler needs to write the held lines out: plain descriptors, no allocation.
volatile sig_atomic_t g_saved_fd = -1;
volatile sig_atomic_t g_held_fd = -1;

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n == 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Puts standard error back and copies the held file to it, sanitized (other libraries may
// have written to the descriptor directly). Only async-signal-safe calls; the buffers are
// static so a handler's small stack is not used.
void put_back_and_copy(int saved, int held) {
  static char in[8192 + 4];
  static char out[sizeof in * 3];
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  if (::lseek(held, 0, SEEK_SET) != 0) return;
  size_t carried = 0;
  for (;;) {
    const ssize_t n = ::read(held, in + carried, sizeof in - carried);
    if (n < 0 && errno == EINTR) continue;
    const bool last = n <= 0;
    const size_t have = carried + (last ? 0 : static_cast<size_t>(n));
    size_t used = 0;
    const size_t written = sanitize_terminal_chunk(std::string_view(in, have), last, out, used);
    write_all(STDERR_FILENO, out, written);
    carried = have - used;
    for (size_t k = 0; k < carried; ++k) in[k] = in[used + k];
    if (last) break;
  }
}

}  // namespace

HeldStderr::HeldStderr() {
  if (!::isatty(STDERR_FILENO)) return;
  std::FILE* held = std::tmpfile();
  if (held == nullptr) return;
  const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0) {
    std::fclose(held);
    return;
  }
  std::fflush(stderr);
  if (::dup2(::fileno(held), STDERR_FILENO) < 0) {
    ::close(saved);
    std::fclose(held);
    return;
  }
  saved_fd_ = saved;
  held_ = held;
  g_held_fd = ::fileno(held);
  g_saved_fd = saved;
}

HeldStderr::~HeldStderr() { release(); }

void HeldStderr::release() {
  if (saved_fd_ < 0) return;
  std::fflush(stderr);
  g_saved_fd = -1;  // a signal from now on finds nothing to release
  g_held_fd = -1;
  put_back_and_copy(saved_fd_, ::fileno(held_));
  saved_fd_ = -1;
  std::fclose(held_);
  held_ = nullptr;
}

void release_held_stderr_from_signal() {
  const int saved = g_saved_fd;
  const int held = g_held_fd;
  if (saved < 0 || held < 0) return;
  g_saved_fd = -1;
  g_held_fd = -1;
  put_back_and_copy(saved, held);
}

}  // namespace pltrader::ui
