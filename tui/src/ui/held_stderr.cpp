#include "ui/held_stderr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace pltrader::ui {
namespace {

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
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
}

HeldStderr::~HeldStderr() { release(); }

void HeldStderr::release() {
  if (saved_fd_ < 0) return;
  std::fflush(stderr);
  ::dup2(saved_fd_, STDERR_FILENO);
  ::close(saved_fd_);
  saved_fd_ = -1;
  const int fd = ::fileno(held_);
  if (::lseek(fd, 0, SEEK_SET) == 0) {
    char chunk[8192];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      write_all(STDERR_FILENO, chunk, static_cast<size_t>(n));
    }
  }
  std::fclose(held_);
  held_ = nullptr;
}

}  // namespace pltrader::ui
