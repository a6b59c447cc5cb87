#pragma once

// Drives the real binary in a private tmux server (its own socket, so a user's tmux is never
// touched) and reads the screen back with capture-pane.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pltrader::e2e {

namespace fs = std::filesystem;

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Output and exit status of a shell command.
struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// A throwaway HOME/APPDATA folder, removed at the end.
class TempHome {
 public:
  TempHome() {
    static int counter = 0;
    path_ = fs::temp_directory_path() /
            ("pltrader-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::remove_all(path_);
    fs::create_directories(path_ / "appdata");
  }
  ~TempHome() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  // Environment prefix for a shell command line.
  std::string env() const {
    return "HOME=" + shell_quote(path_.string()) +
           " APPDATA=" + shell_quote((path_ / "appdata").string()) + " LANG=C.UTF-8 ";
  }

  // Runs the binary with `args` (already quoted) outside a terminal.
  ProcessResult run(const std::string& binary, const std::string& args) const {
    const fs::path out = path_ / "stdout.txt";
    const fs::path err = path_ / "stderr.txt";
    const std::string cmd = "cd " + shell_quote(path_.string()) + " && " + env() +
                            shell_quote(binary) + " " + args + " >" + shell_quote(out.string()) +
                            " 2>" + shell_quote(err.string()) + " </dev/null";
    const int status = std::system(cmd.c_str());
    ProcessResult r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
  }

 private:
  fs::path path_;
};

class TmuxSession {
 public:
  // Starts `binary args` in a detached session of the given size; the exit status is written
  // to `rc_file` by a tiny sh wrapper (tmux does not always report it).
  TmuxSession(const TempHome& home, const std::string& binary, const std::string& args, int width,
              int height) {
    static int counter = 0;
    socket_ = "pltrader-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    rc_file_ = home.path() / ("rc-" + socket_);
    const std::string inner = "cd " + shell_quote(home.path().string()) + " && " + home.env() +
                              shell_quote(binary) + " " + args + "; echo $? > " +
                              shell_quote(rc_file_.string());
    tmux("-f /dev/null new-session -d -x " + std::to_string(width) + " -y " +
         std::to_string(height) + " " + shell_quote("sh -c " + shell_quote(inner)));
    tmux("set-option -g remain-on-exit on");
  }
  ~TmuxSession() { tmux("kill-server"); }

  // As a terminal window that goes away: the server ends and closes the program's terminal.
  // The wrapper dies of the hang-up, so no exit status is written.
  void hang_up() const { tmux("kill-server"); }

  std::string capture() const { return output("capture-pane -p"); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::stringstream s(capture());
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
  }
  // The screen's lines with their styles as terminal escape sequences.
  std::vector<std::string> styled_lines() const {
    std::vector<std::string> out;
    std::stringstream s(output("capture-pane -e -p"));
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
  }
  bool alternate_screen() const { return output("display-message -p '#{alternate_on}'") == "1\n"; }
  void send_keys(const std::string& keys) const { tmux("send-keys " + keys); }
  void resize(int width, int height) const {
    tmux("resize-window -x " + std::to_string(width) + " -y " + std::to_string(height));
  }
  // Pastes `text` as a terminal paste (bracketed when the program enabled bracketed paste).
  void paste(const std::string& text) const {
    tmux("set-buffer -- " + shell_quote(text));
    tmux("paste-buffer -p");
  }

  // Polls until `ready` holds or 45 s pass; gives the last value of `ready`. Bounded by time,
  // not by a count of polls, whose length follows the machine's speed. The bound covers a whole
  // dxTrade connect: a stream that goes quiet after its snapshot keeps the connect in one blocked
  // 15 s read past the settle window, and the 2 s pause follows.
  static bool wait_until(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
  }
  bool wait_for_text(const std::string& text) const {
    return wait_until([&] { return capture().find(text) != std::string::npos; });
  }
  // The program's exit status, once it has ended.
  std::optional<int> exit_code() const {
    if (!fs::exists(rc_file_)) return std::nullopt;
    const std::string text = read_file(rc_file_);
    if (text.empty() || text.back() != '\n') return std::nullopt;
    return std::stoi(text);
  }
  std::optional<int> wait_for_exit() const {
    wait_until([&] { return exit_code().has_value(); });
    return exit_code();
  }

 private:
  void tmux(const std::string& args) const {
    const std::string cmd = "tmux -L " + socket_ + " " + args + " >/dev/null 2>&1";
    (void)std::system(cmd.c_str());
  }
  std::string output(const std::string& args) const {
    const std::string cmd = "tmux -L " + socket_ + " " + args + " 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  }

  std::string socket_;
  fs::path rc_file_;
};

}  // namespace pltrader::e2e
