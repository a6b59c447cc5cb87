#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pltrader::ui {

enum class KeyKind : uint8_t {
  Char,
  Enter,
  Esc,
  Backspace,
  Tab,
  BackTab,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Delete,
  Insert,
  F,
};

// A key: a character (case as typed) or a named key; F keys carry their number.
struct KeyCode {
  KeyKind kind = KeyKind::Char;
  char32_t ch = 0;     // KeyKind::Char only
  uint8_t number = 0;  // KeyKind::F only (1 = F1)

  static constexpr KeyCode character(char32_t c) { return {KeyKind::Char, c, 0}; }
  static constexpr KeyCode f(uint8_t n) { return {KeyKind::F, 0, n}; }
  static constexpr KeyCode named(KeyKind k) { return {k, 0, 0}; }
  constexpr bool is_char(char32_t c) const { return kind == KeyKind::Char && ch == c; }
  constexpr bool operator==(const KeyCode&) const = default;
};

// Modifier flags, a bit set. The ncurses decoder reports only Shift, Ctrl and Alt; the others
// exist so a matcher can refuse presses that carry them.
enum class Modifiers : uint8_t {
  None = 0,
  Shift = 1 << 0,
  Ctrl = 1 << 1,
  Alt = 1 << 2,
  Super = 1 << 3,
  Hyper = 1 << 4,
  Meta = 1 << 5,
};
constexpr Modifiers operator|(Modifiers a, Modifiers b) {
  return static_cast<Modifiers>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr Modifiers operator&(Modifiers a, Modifiers b) {
  return static_cast<Modifiers>(static_cast<uint8_t>(a) & static_cast<uint8_t>(b));
}
constexpr bool has(Modifiers set, Modifiers flag) {
  return (set & flag) == flag && flag != Modifiers::None;
}

// A key press (the terminal reports presses only).
struct KeyEvent {
  KeyCode code;
  Modifiers mods = Modifiers::None;
  constexpr bool operator==(const KeyEvent&) const = default;
};

// What the terminal hands the run loop: a key press, or "the terminal was resized" (draw again).
struct Event {
  enum class Kind : uint8_t { Key, Resize };
  Kind kind = Kind::Key;
  KeyEvent key;  // Kind::Key only
  constexpr bool operator==(const Event&) const = default;
};

// Debug name of a key, e.g. "Alt+Char('x')", "Shift+BackTab", "F(5)".
std::string describe(const KeyEvent& key);

// Turns the ncurses input stream (wget_wch results with keypad on) into events. Pure: no clock,
// no terminal. Feed each unit in arrival order, then take the ready events with `pop`.
//
// How input is reported:
//  - ncurses key codes (KEY_CODE_YES): arrows, Home/End, PageUp/PageDown, Delete, Insert,
//    KEY_ENTER → Enter, KEY_BACKSPACE → Backspace, KEY_BTAB → BackTab with Shift,
//    KEY_F(1..12) → F1..F12 (13..24 with Shift, 25..36 with Ctrl, 37..48 Ctrl+Shift, 49..60 Alt),
//    shifted ncurses keys (KEY_SLEFT, KEY_SR …) with Shift, KEY_RESIZE → a Resize event;
//    further codes registered with `define_key` (the backend maps the terminal's extended
//    modifier keys such as kUP5 = Ctrl+Up this way); unknown codes are dropped.
//  - characters: 13 and 10 → Enter, 9 → Tab, 8 and 127 → Backspace, 0 → Ctrl+Space,
//    1..26 (other than those) → Ctrl + the lower-case letter, 28..31 → Ctrl+'\' ']' '^' '_';
//    A..Z → that upper-case character with Shift; every other printable character as itself
//    without modifiers (a terminal reports Shift+1 as '!', so '!' carries no Shift);
//    other C0/C1 control characters are dropped.
//  - ESC (27) starts a prefix: ESC + a key → that key with Alt added (ESC x → Alt+'x',
//    ESC KEY_UP → Alt+Up); ESC followed by the time-out (`feed_timeout()`, called by the backend
//    when escdelay passed with no further input) → Esc; ESC ESC → Esc, the second ESC starting a
//    new prefix. ESC [ … and ESC O … sequences that ncurses did not decode are parsed here (CSI
//    arrows/Home/End/~-keys/F-keys with xterm modifier parameters); other complete sequences
//    (focus reports, mouse) are dropped. ESC [ or ESC O then the time-out → Alt+'[' / Alt+'O'.
//  - Bracketed paste: ESC [ 200 ~ starts a paste and ESC [ 201 ~ ends it; everything between
//    is dropped (a pasted "xq" never becomes keys). Time-outs do not end a paste.
//
//   KeyDecoder d;
//   d.feed_char(27); d.feed_char(U'x');   d.pop() → Alt+'x'
//   d.feed_char(27); d.feed_timeout();    d.pop() → Esc
class KeyDecoder {
 public:
  void feed_char(char32_t c);
  void feed_key_code(int code);
  // The escape delay passed with no further input. (Not named `timeout`: curses.h has a macro
  // of that name.)
  void feed_timeout();
  // True while a started sequence waits for more input (the caller should wait at most the
  // escape delay, then call `feed_timeout()`).
  bool waiting() const;
  // True inside a bracketed paste.
  bool in_paste() const { return paste_; }
  // The next ready event, oldest first.
  std::optional<Event> pop();

  // Maps an ncurses key code (e.g. one returned by key_defined("\x1b[1;5A")) to a key.
  void define_key(int code, KeyEvent key);

 private:
  enum class State : uint8_t { Ground, Esc, Csi, Ss3 };
  void push(const Event& e);
  void push_key(KeyEvent k);
  void finish_csi(char32_t final_byte);
  void finish_ss3(char32_t c);
  void abort_sequence();
  std::optional<KeyEvent> decode_plain_char(char32_t c) const;
  std::optional<Event> decode_code(int code) const;

  State state_ = State::Ground;
  bool paste_ = false;
  std::array<char, 32> seq_{};  // parameter and intermediate bytes of the current CSI
  size_t seq_len_ = 0;
  bool seq_overflow_ = false;

  std::array<Event, 16> queue_{};
  size_t head_ = 0;
  size_t count_ = 0;

  struct Defined {
    int code;
    KeyEvent key;
  };
  std::array<Defined, 96> defined_{};
  size_t defined_count_ = 0;
};

}  // namespace pltrader::ui
