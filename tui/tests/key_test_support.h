#pragma once

// Shared pieces of the key, hotkey, popup and connection tests: key presses, an App connected to
// a recording fake broker, and a debug log read back from a file.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app.h"
#include "debug_log.h"
#include "fake_broker.h"
#include "ui/keys.h"

namespace pltrader::testing_support {

inline ui::KeyEvent press(char32_t c, ui::Modifiers mods = ui::Modifiers::None) {
  return {ui::KeyCode::character(c), mods};
}
inline ui::KeyEvent press(ui::KeyKind kind, ui::Modifiers mods = ui::Modifiers::None) {
  return {ui::KeyCode::named(kind), mods};
}

// A fresh folder under the system's temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("pltrader-keys-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sends the process's debug-log lines to a file of its own for the test's duration.
class DebugLogCapture {
 public:
  DebugLogCapture() : file_(dir_.path() / "debug.log") { open_debug_log(file_.string()); }
  std::string text() const { return read_file(file_); }

 private:
  TempDir dir_;
  std::filesystem::path file_;
};

// An App with a broker in place and a fixed clock (2026-03-10 15:00 UTC).
struct ConnectedApp {
  std::shared_ptr<FakeBroker> broker = std::make_shared<FakeBroker>();
  App app;

  ConnectedApp() {
    app.broker = broker;
    app.now = [] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(1773154800));
    };
  }
};

}  // namespace pltrader::testing_support
