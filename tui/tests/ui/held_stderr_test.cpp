#include "ui/held_stderr.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace pltrader::ui {
namespace {

// Standard error pointed at a fresh pseudo-terminal for the test's length.
class PtyStderr {
public:
  PtyStderr() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const int slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave < 0) return;
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(slave, STDERR_FILENO);
    ::close(slave);
  }
  ~PtyStderr() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool ready() const { return saved_ >= 0; }

  // What reached the terminal within `wait_ms`.
  std::string read_available(int wait_ms) {
    std::string got;
    pollfd p{master_, POLLIN, 0};
    while (::poll(&p, 1, wait_ms) > 0) {
      char chunk[256];
      const ssize_t n = ::read(master_, chunk, sizeof chunk);
      if (n <= 0) break;
      got.append(chunk, static_cast<size_t>(n));
      wait_ms = 50;
    }
    return got;
  }

private:
  int master_ = -1;
  int saved_ = -1;
};

TEST(HeldStderr, LinesWrittenWhileHeldReachTheTerminalOnlyAfterRelease) {
  PtyStderr pty;
  ASSERT_TRUE(pty.ready());
  HeldStderr held;
  ASSERT_TRUE(held.holding());
  const std::string line = "[ibkr] connecting to 127.0.0.1:4002 with client_id=2001\n";
  ASSERT_EQ(::write(STDERR_FILENO, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  EXPECT_EQ(pty.read_available(100), "");
  held.release();
  EXPECT_FALSE(held.holding());
  // The pty turns "\n" into "\r\n" on output.
  EXPECT_EQ(pty.read_available(500), "[ibkr] connecting to 127.0.0.1:4002 with client_id=2001\r\n");
  const std::string after = "after\n";
  ASSERT_EQ(::write(STDERR_FILENO, after.data(), after.size()), 6);
  EXPECT_EQ(pty.read_available(500), "after\r\n");
}

TEST(HeldStderr, StandardErrorThatIsNoTerminalIsLeftAlone) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(pipe_fds[1], STDERR_FILENO);
  {
    HeldStderr held;
    EXPECT_FALSE(held.holding());
    ASSERT_EQ(::write(STDERR_FILENO, "x\n", 2), 2);
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  char got[8] = {};
  EXPECT_EQ(::read(pipe_fds[0], got, sizeof got), 2);
  EXPECT_EQ(std::string(got, 2), "x\n");
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace pltrader::ui
