#pragma once

// The real binary on a pseudo-terminal of its own (no tmux), for tests that need to end the
// terminal under it: the test holds the master side and can close it.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tmux_session.h"

namespace pltrader::e2e {

class PtyProgram {
 public:
  // Runs `binary args...` in `home` (HOME, APPDATA, LANG as TempHome sets them) on a 120×30
  // pty, standard error to `err_path`; SIGHUP ignored when `ignore_hangup`.
  PtyProgram(const TempHome& home, const std::string& binary, const std::vector<std::string>& args,
             const std::string& err_path, bool ignore_hangup) {
    winsize size{};
    size.ws_row = 30;
    size.ws_col = 120;
    std::vector<std::string> argv_text{binary};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ != 0) return;
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::dup2(err, STDERR_FILENO) < 0 || ::chdir(home.path().c_str()) != 0) {
      ::_exit(120);
    }
    if (ignore_hangup) ::signal(SIGHUP, SIG_IGN);
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("APPDATA", (home.path() / "appdata").c_str(), 1);
    ::setenv("LANG", "C.UTF-8", 1);
    ::setenv("TERM", "xterm-256color", 1);
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(121);
  }
  ~PtyProgram() {
    close_terminal();
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  bool started() const { return pid_ > 0; }

  // Reads the terminal output until it holds `text` (true) or 30 s passed (false).
  bool wait_for_output(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (output_.find(text) == std::string::npos) {
      if (master_ < 0 || std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(master_, chunk, sizeof chunk);
      if (n <= 0) return false;
      output_.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }
  void type(const std::string& keys) const { (void)!::write(master_, keys.data(), keys.size()); }

  // As a terminal window that goes away: the master side closes.
  void close_terminal() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Waits up to 30 s for the exit; false when it did not come (the process is then killed).
  bool wait_exit() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::wait4(pid_, &status, WNOHANG, &usage_) == pid_) {
        reaped_ = true;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return WIFEXITED(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::wait4(pid_, &status, 0, &usage_);
    reaped_ = true;
    return false;
  }
  int exit_code() const { return exit_code_; }
  // User and system time the process used, once reaped.
  double cpu_seconds() const {
    return static_cast<double>(usage_.ru_utime.tv_sec + usage_.ru_stime.tv_sec) +
           static_cast<double>(usage_.ru_utime.tv_usec + usage_.ru_stime.tv_usec) / 1e6;
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool reaped_ = false;
  int exit_code_ = -1;
  rusage usage_{};
  std::string output_;
};

}  // namespace pltrader::e2e
