#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "ui/terminal.h"

namespace pltrader::ui {
namespace {

// A SIGHUP while the terminal itself is still there (kill -HUP) ends a long key wait at once
// with an input failure, instead of ending the process before the run loop can tear down.
TEST(TerminalHangup, ASighupEndsTheKeyWaitWithAnInputFailure) {
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("TERM", "xterm-256color", 1);
    Terminal::Opened opened = Terminal::open();
    if (!opened.terminal) ::_exit(90);
    ::raise(SIGHUP);
    const auto event = opened.terminal->poll_event(20'000);
    const auto& failure = opened.terminal->input_failure();
    const bool ok = !event && failure && failure->message == "terminal hung up";
    opened.terminal->restore();
    ::_exit(ok ? 0 : 91);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  bool reaped = false;
  while (!reaped && std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char chunk[4096];
      if (::read(master, chunk, sizeof chunk) <= 0) {
        ::waitpid(pid, &status, 0);
        reaped = true;
        break;
      }
    }
    reaped = ::waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!reaped) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::close(master);
  ASSERT_TRUE(reaped);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace pltrader::ui
