/*
 * Checks HeldStderr, which, while it holds a terminal, keeps bytes written to standard error off
 * the screen. On release, or when a signal ends the process after the terminal is restored, it
 * writes them out with controls and invalid UTF-8 replaced. PtyStderr points descriptor 2 at a new
 * pseudo-terminal and reads what reaches its master side. The signal case runs a child on its own
 * pty with the full screen open. A standard error that is a pipe is not held.
 */
#include "ui/held_stderr.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "stderr_line.h"
#include "ui/terminal.h"

#include <gtest/gtest.h>

namespace pltrader::ui {
namespace {

// Standard error pointed at a fresh pseudo-terminal for the test's length.
class PtyStderr {
 public:
  // If any step of creating the pseudo-terminal fails, saved_ stays -1 and ready() reports false.
  PtyStderr() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const int slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave < 0) return;
    // The original descriptor is kept so the destructor can put it back.
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(slave, STDERR_FILENO);
    ::close(slave);
  }
  // Standard error is restored before the master is closed.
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
    // The first poll waits the full wait_ms. After data arrives each poll waits only 50 ms, so
    // reading ends soon after output stops.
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
  // Held bytes must not appear within 100 ms.
  EXPECT_EQ(pty.read_available(100), "");
  held.release();
  EXPECT_FALSE(held.holding());
  // The pty turns "\n" into "\r\n" on output.
  EXPECT_EQ(pty.read_available(500), "[ibkr] connecting to 127.0.0.1:4002 with client_id=2001\r\n");
  // After release, writes pass straight through.
  const std::string after = "after\n";
  ASSERT_EQ(::write(STDERR_FILENO, after.data(), after.size()), 6);
  EXPECT_EQ(pty.read_available(500), "after\r\n");
}

const std::string kR = "\xEF\xBF\xBD";  // U+FFFD

// This write goes to descriptor 2 directly. ESC, BEL, CR and 0xFF each become U+FFFD, é is kept,
// and the final newline stays a line end.
TEST(HeldStderr, HeldBytesComeOutWithControlsAndInvalidUtf8Replaced) {
  PtyStderr pty;
  ASSERT_TRUE(pty.ready());
  HeldStderr held;
  ASSERT_TRUE(held.holding());
  // Written to the descriptor directly, as a library would, not through write_stderr_line.
  const std::string raw = "[auth] id \x1b]0;PWNED\x07\x1b[2J\rx\xff é\n";
  ASSERT_EQ(::write(STDERR_FILENO, raw.data(), raw.size()), static_cast<ssize_t>(raw.size()));
  held.release();
  EXPECT_EQ(pty.read_available(500),
            "[auth] id " + kR + "]0;PWNED" + kR + kR + "[2J" + kR + "x" + kR + " é\r\n");
}

// Runs a child on a fresh pty that holds standard error, opens the full screen, writes a held
// line and is killed by `sig`; returns everything the terminal received, and the wait status.
std::string held_lines_at_signal(int sig, int& status) {
  // forkpty gives the child a new pty as its standard streams, so everything it writes reaches
  // master. TERM is set so the child does not depend on the test runner's environment.
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::setenv("TERM", "xterm-256color", 1);
    HeldStderr held;
    // Exit codes 90–92 tell which step failed. 92 means the signal did not end the process.
    if (!held.holding()) ::_exit(90);
    Terminal::Opened opened = Terminal::open();
    if (!opened.terminal) ::_exit(91);
    write_stderr_line("[auth] switch_account got 400 for account \x1b]0;PWNED\x07: denied");
    const char raw[] = "raw \x1b[2J\n";
    (void)!::write(STDERR_FILENO, raw, sizeof raw - 1);
    ::raise(sig);
    ::_exit(92);
  }
  std::string got;
  if (pid < 0) return got;
  // The 30-second deadline stops a hung child. Otherwise the loop reads until EIO.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char chunk[4096];
      const ssize_t n = ::read(master, chunk, sizeof chunk);
      if (n <= 0) break;  // EIO once the child is gone
      got.append(chunk, static_cast<size_t>(n));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::waitpid(pid, &status, 0);
  ::close(master);
  return got;
}

// For each signal, the child must die by that signal. Its held lines, sanitized and with newlines
// turned into \r\n, must come after the last alternate-screen leave sequence, which is after the
// restore.
TEST(HeldStderr, ASignalThatEndsTheProcessStillWritesTheHeldLinesAfterTheRestore) {
  for (int sig : {SIGTERM, SIGABRT, SIGINT}) {
    int status = 0;
    const std::string got = held_lines_at_signal(sig, status);
    ASSERT_TRUE(WIFSIGNALED(status)) << sig << " status " << status << ": " << got;
    EXPECT_EQ(WTERMSIG(status), sig);
    const size_t restored = got.rfind("\x1b[?1049l");  // alternate screen left
    std::string held_lines = "[auth] switch_account got 400 for account ";
    held_lines.append(kR).append("]0;PWNED").append(kR).append(": denied\r\nraw ");
    held_lines.append(kR).append("[2J\r\n");
    const size_t line = got.find(held_lines);
    ASSERT_NE(restored, std::string::npos) << sig << ": " << got;
    ASSERT_NE(line, std::string::npos) << sig << ": " << got;
    EXPECT_GT(line, restored) << sig;
  }
}

// A pipe is not a terminal, so nothing is held and the write reaches the pipe at once. It is read
// back after standard error is restored.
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
