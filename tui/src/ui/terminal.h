#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ui/buffer.h"
#include "ui/keys.h"
#include "ui/rect.h"

namespace pltrader::ui {

// A failed terminal call; `message` is the text shown after "TUI error: ".
struct TerminalError {
  std::string message;
};

struct TerminalOptions {
  int escdelay_ms = 25;
  bool bracketed_paste = true;
};

// The ncurses backend. `open` sets the terminal up (locale from the environment, newterm on
// stdin/stdout, raw, noecho, nonl, keypad, escape delay, hidden cursor, alternate screen,
// colours with the terminal's defaults, bracketed paste, cleared screen) and installs a handler
// for fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGINT, SIGQUIT) that
// restores the terminal, writes out held standard error (HeldStderr) and re-raises; SIGHUP
// marks the input failed (see input_failure). Destruction restores the terminal (paste off,
// cursor shown, alternate screen left, endwin) and the previous signal handlers. Only one
// Terminal may exist at a time.
//
// One turn:
//   Buffer& frame = term->begin_frame();   // blank, sized to the terminal
//   draw_something(frame);
//   if (auto err = term->end_frame()) { /* "TUI error: {}", err->message */ }
//   if (auto ev = term->poll_event(refresh_ms)) { ... }   // a key press or Resize
class Terminal {
 public:
  // Fails (with everything already changed undone) when there is no usable terminal, e.g.
  // "cannot open terminal 'dumb'" or "standard input is not a terminal".
  struct Opened;
  static Opened open(const TerminalOptions& options = {});

  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Current size in cells (updated after a resize).
  Rect area() const { return {0, 0, width_, height_}; }

  // The frame to draw into: blank, sized to the terminal. Reused from turn to turn.
  Buffer& begin_frame();
  // Sends the cells that differ from the last frame (all of them after a resize) and refreshes.
  std::optional<TerminalError> end_frame();

  // Waits at most `timeout_ms` (0 = do not wait) for input and returns the first event decoded
  // from it; none when the time ran out. Resize events also resize the next frame.
  std::optional<Event> poll_event(int timeout_ms);

  // Set once the terminal has hung up or cannot be read; poll_event then waits no more.
  const std::optional<TerminalError>& input_failure() const { return failure_; }

  // Leaves the terminal as it was (idempotent; the destructor calls it).
  void restore();

 private:
  Terminal() = default;
  std::optional<TerminalError> setup(const TerminalOptions& options);
  void query_size();
  void define_extended_keys();
  short pair_for(Color fg, Color bg);

  struct Screen;  // ncurses SCREEN*, kept out of this header
  Screen* screen_ = nullptr;
  bool owns_ = false;  // this instance holds the process's one terminal
  bool active_ = false;
  bool paste_enabled_ = false;
  int escdelay_ms_ = 25;
  uint16_t width_ = 0;
  uint16_t height_ = 0;
  bool full_redraw_ = true;
  Buffer current_;
  Buffer previous_;
  KeyDecoder decoder_;
  std::optional<TerminalError> failure_;
  std::array<short, std::size_t{kColorCount} * kColorCount> pairs_{};
  short next_pair_ = 1;
};

struct Terminal::Opened {
  std::unique_ptr<Terminal> terminal;  // set on success
  std::optional<TerminalError> error;  // set on failure
};

}  // namespace pltrader::ui
