#pragma once

#include <cstdio>

namespace pltrader::ui {

// While the full screen owns the terminal, lines written to standard error would land in the
// middle of the drawing (and scroll it). When standard error is a terminal, this holds
// everything written to it in an unlinked temporary file and writes it out, in order, once
// released (after the screen is restored), with control characters and invalid UTF-8 replaced.
// When standard error is a file or pipe, nothing changes.
class HeldStderr {
 public:
  HeldStderr();
  ~HeldStderr();
  HeldStderr(const HeldStderr&) = delete;
  HeldStderr& operator=(const HeldStderr&) = delete;

  // Puts standard error back and writes out what was held (idempotent).
  void release();
  bool holding() const { return saved_fd_ >= 0; }

 private:
  int saved_fd_ = -1;
  std::FILE* held_ = nullptr;
};

// For a handler of a signal that ends the process, after it restored the terminal: puts
// standard error back and writes out what the live HeldStderr holds. Async-signal-safe.
void release_held_stderr_from_signal();

}  // namespace pltrader::ui
