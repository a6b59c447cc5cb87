/*
 * Turns terminal input into key and resize events. Input comes in three ways: characters through
 * feed_char, curses key codes through feed_key_code, and timeouts through feed_timeout. A state
 * machine (Ground, Esc, Csi, Ss3) assembles escape sequences and collects CSI parameters in seq_.
 * Decoded events go into a fixed ring buffer that the caller drains with pop after each feed.
 * Bracketed-paste markers set paste_, and no keys are queued while it is set. describe renders a
 * KeyEvent as text such as Ctrl+Char('a').
 */
#include "ui/keys.h"

// Must precede the header so ncurses exposes its wide-character declarations.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include <fmt/format.h>

#include <algorithm>

namespace pltrader::ui {

namespace {

constexpr char32_t kEsc = 27;

KeyEvent key(KeyKind kind, Modifiers mods = Modifiers::None) {
  return {KeyCode::named(kind), mods};
}

// xterm's modifier parameter: 1 + (Shift 1 | Alt 2 | Ctrl 4 | Meta 8).
Modifiers xterm_modifiers(unsigned param) {
  // Example: parameter 6 gives bits 5, that is Shift and Ctrl; parameters 0 and 1 mean no
  // modifier.
  if (param < 2) return Modifiers::None;
  const unsigned bits = param - 1;
  Modifiers m = Modifiers::None;
  if (bits & 1) m = m | Modifiers::Shift;
  if (bits & 2) m = m | Modifiers::Alt;
  if (bits & 4) m = m | Modifiers::Ctrl;
  if (bits & 8) m = m | Modifiers::Meta;
  return m;
}

// Numbers of CSI n ~ sequences. 11–15 map to F1–F5, 17–21 to F6–F10 and 23–24 to F11–F12, skipping
// the gaps; for example 17 - 11 = 6 gives F6.
std::optional<KeyCode> tilde_key(unsigned n) {
  switch (n) {
    case 1:
    case 7: return KeyCode::named(KeyKind::Home);
    case 2: return KeyCode::named(KeyKind::Insert);
    case 3: return KeyCode::named(KeyKind::Delete);
    case 4:
    case 8: return KeyCode::named(KeyKind::End);
    case 5: return KeyCode::named(KeyKind::PageUp);
    case 6: return KeyCode::named(KeyKind::PageDown);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return KeyCode::f(static_cast<uint8_t>(n - 10));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return KeyCode::f(static_cast<uint8_t>(n - 11));
    case 23:
    case 24: return KeyCode::f(static_cast<uint8_t>(n - 12));
    default: return std::nullopt;
  }
}

// Final letters shared by CSI and SS3 key sequences: A–D are arrows and P–S are F1–F4.
std::optional<KeyCode> letter_key(char32_t c) {
  switch (c) {
    case U'A': return KeyCode::named(KeyKind::Up);
    case U'B': return KeyCode::named(KeyKind::Down);
    case U'C': return KeyCode::named(KeyKind::Right);
    case U'D': return KeyCode::named(KeyKind::Left);
    case U'H': return KeyCode::named(KeyKind::Home);
    case U'F': return KeyCode::named(KeyKind::End);
    case U'P': return KeyCode::f(1);
    case U'Q': return KeyCode::f(2);
    case U'R': return KeyCode::f(3);
    case U'S': return KeyCode::f(4);
    default: return std::nullopt;
  }
}

}  // namespace

void KeyDecoder::push(const Event& e) {
  if (count_ == queue_.size()) return;  // the caller pops after every feed; never reached
  // The ring slot is head_ plus count_ wrapped by the fixed queue size.
  queue_[(head_ + count_) % queue_.size()] = e;
  ++count_;
}

void KeyDecoder::push_key(KeyEvent k) {
  if (paste_) return;  // pasted text never becomes keys
  push(Event{Event::Kind::Key, k});
}

std::optional<Event> KeyDecoder::pop() {
  if (count_ == 0) return std::nullopt;
  Event e = queue_[head_];
  head_ = (head_ + 1) % queue_.size();
  --count_;
  return e;
}

bool KeyDecoder::waiting() const { return state_ != State::Ground; }

// Redefining a code replaces its event; a new code beyond the table's capacity is ignored.
void KeyDecoder::define_key(int code, KeyEvent k) {
  for (size_t i = 0; i < defined_count_; ++i) {
    if (defined_[i].code == code) {
      defined_[i].key = k;
      return;
    }
  }
  if (defined_count_ < defined_.size()) defined_[defined_count_++] = {code, k};
}

std::optional<KeyEvent> KeyDecoder::decode_plain_char(char32_t c) const {
  switch (c) {
    // The terminal runs with nonl, so Enter arrives as CR; a line feed is Ctrl+J.
    case 13: return key(KeyKind::Enter);
    case 9: return key(KeyKind::Tab);
    // Both 8 and 127 count as Backspace, since terminals send either.
    case 8:
    case 127: return key(KeyKind::Backspace);
    // NUL is what terminals send for Ctrl+Space.
    case 0: return KeyEvent{KeyCode::character(U' '), Modifiers::Ctrl};
    default: break;
  }
  // Control bytes 1–26 are Ctrl+letter, so 1 gives 'a' and 10 gives Ctrl+j; 8, 9 and 13 were taken
  // above.
  if (c >= 1 && c <= 26) return KeyEvent{KeyCode::character(U'a' + (c - 1)), Modifiers::Ctrl};
  if (c >= 28 && c <= 31) {
    static constexpr char32_t kSymbols[] = {U'\\', U']', U'^', U'_'};
    return KeyEvent{KeyCode::character(kSymbols[c - 28]), Modifiers::Ctrl};
  }
  // Any other C0 byte and the C1 range 0x80–0x9F yield no key.
  if (c < 0x20 || (c >= 0x80 && c <= 0x9F)) return std::nullopt;
  // Upper-case letters carry Shift.
  if (c >= U'A' && c <= U'Z') return KeyEvent{KeyCode::character(c), Modifiers::Shift};
  return KeyEvent{KeyCode::character(c), Modifiers::None};
}

std::optional<Event> KeyDecoder::decode_code(int code) const {
  auto k = [](KeyKind kind, Modifiers mods = Modifiers::None) {
    return Event{Event::Kind::Key, key(kind, mods)};
  };
  const Modifiers shift = Modifiers::Shift;
  switch (code) {
    case KEY_UP: return k(KeyKind::Up);
    case KEY_DOWN: return k(KeyKind::Down);
    case KEY_LEFT: return k(KeyKind::Left);
    case KEY_RIGHT: return k(KeyKind::Right);
    case KEY_HOME:
    case KEY_A1: return k(KeyKind::Home);
    case KEY_END:
    case KEY_C1: return k(KeyKind::End);
    case KEY_PPAGE:
    case KEY_A3: return k(KeyKind::PageUp);
    case KEY_NPAGE:
    case KEY_C3: return k(KeyKind::PageDown);
    case KEY_DC: return k(KeyKind::Delete);
    case KEY_IC: return k(KeyKind::Insert);
    case KEY_ENTER: return k(KeyKind::Enter);
    case KEY_BACKSPACE: return k(KeyKind::Backspace);
    case KEY_BTAB: return k(KeyKind::BackTab, shift);
    case KEY_SR: return k(KeyKind::Up, shift);
    case KEY_SF: return k(KeyKind::Down, shift);
    case KEY_SLEFT: return k(KeyKind::Left, shift);
    case KEY_SRIGHT: return k(KeyKind::Right, shift);
    case KEY_SHOME: return k(KeyKind::Home, shift);
    case KEY_SEND: return k(KeyKind::End, shift);
    case KEY_SDC: return k(KeyKind::Delete, shift);
    case KEY_SIC: return k(KeyKind::Insert, shift);
    case KEY_SPREVIOUS: return k(KeyKind::PageUp, shift);
    case KEY_SNEXT: return k(KeyKind::PageDown, shift);
    case KEY_RESIZE: return Event{Event::Kind::Resize, {}};
    default: break;
  }
  // Example: KEY_F0 + 14 gives n = 13, so F(13 % 12 + 1) = F2 in block 1 (Shift). KEY_F0 + 60
  // gives n = 59, which is F12 with Alt.
  if (code > KEY_F0 && code <= KEY_F0 + 60) {
    // xterm numbers modified F keys in blocks of twelve.
    static constexpr Modifiers kBlocks[] = {Modifiers::None, Modifiers::Shift, Modifiers::Ctrl,
                                            Modifiers::Ctrl | Modifiers::Shift, Modifiers::Alt};
    const int n = code - KEY_F0 - 1;
    return Event{Event::Kind::Key,
                 KeyEvent{KeyCode::f(static_cast<uint8_t>(n % 12 + 1)), kBlocks[n / 12]}};
  }
  // Codes registered with define_key are checked only after the built-in ones.
  for (size_t i = 0; i < defined_count_; ++i) {
    if (defined_[i].code == code) return Event{Event::Kind::Key, defined_[i].key};
  }
  return std::nullopt;
}

void KeyDecoder::abort_sequence() {
  state_ = State::Ground;
  seq_len_ = 0;
  seq_overflow_ = false;
}

// The decoder is reset before the parameters are read, so every return below leaves it in Ground.
// An overflowed sequence is dropped whole.
void KeyDecoder::finish_csi(char32_t final_byte) {
  const std::string_view params(seq_.data(), seq_len_);
  const bool overflow = seq_overflow_;
  abort_sequence();
  if (overflow) return;
  // Only plain numeric parameters: private markers (<, ?, >, =) and intermediates are reports
  // (mouse, focus, …) that carry no key.
  unsigned numbers[4] = {0, 0, 0, 0};
  size_t count = 0;
  for (char ch : params) {
    if (ch >= '0' && ch <= '9') {
      if (count < 4) {
        // Each number is capped at 100000 so long digit runs cannot overflow, and only the first
        // four fields are kept.
        numbers[count] = std::min(numbers[count] * 10 + static_cast<unsigned>(ch - '0'), 100000u);
      }
    } else if (ch == ';') {
      ++count;
    } else {
      return;
    }
  }
  // Example: "1;5" has one ';' and so two fields, "5" has one, and an empty parameter string has
  // none.
  const size_t fields = params.empty() ? 0 : count + 1;
  // Example: ESC [1;5A gives Up with Ctrl, since 5 - 1 = 4.
  const Modifiers mods = fields >= 2 ? xterm_modifiers(numbers[1]) : Modifiers::None;

  if (final_byte == U'~') {
    if (fields == 0) return;
    // 200 and 201 open and close a bracketed paste; push_key queues nothing in between.
    if (numbers[0] == 200) {
      paste_ = true;
      return;
    }
    if (numbers[0] == 201) {
      paste_ = false;
      return;
    }
    if (auto code = tilde_key(numbers[0])) push_key({*code, mods});
    return;
  }
  // A bare CSI Z is Shift+Tab. With a modifier field it reaches letter_key, which has no entry for
  // Z.
  if (final_byte == U'Z' && fields <= 1) {
    push_key(key(KeyKind::BackTab, Modifiers::Shift));
    return;
  }
  if (auto code = letter_key(final_byte)) push_key({*code, mods});
}

void KeyDecoder::finish_ss3(char32_t c) {
  abort_sequence();
  // SS3 M is keypad Enter; other final letters go through letter_key with no modifiers.
  if (c == U'M') {
    push_key(key(KeyKind::Enter));
    return;
  }
  if (auto code = letter_key(c)) push_key({*code, Modifiers::None});
}

void KeyDecoder::feed_char(char32_t c) {
  switch (state_) {
    case State::Ground:
      if (c == kEsc) {
        state_ = State::Esc;
        return;
      }
      if (auto k = decode_plain_char(c)) push_key(*k);
      return;
    case State::Esc:
      if (c == kEsc) {
        push_key(key(KeyKind::Esc));  // the first one stood alone; the second starts anew
        return;
      }
      if (c == U'[') {
        state_ = State::Csi;
        seq_len_ = 0;
        seq_overflow_ = false;
        return;
      }
      if (c == U'O') {
        state_ = State::Ss3;
        return;
      }
      // ESC followed by any other character is Alt plus that key; a character with no key yields
      // nothing.
      state_ = State::Ground;
      if (auto k = decode_plain_char(c)) {
        k->mods = k->mods | Modifiers::Alt;
        push_key(*k);
      }
      return;
    case State::Csi:
      // Parameter and intermediate bytes 0x20–0x3F are kept. Past seq_'s size, only the overflow
      // flag is set, and finish_csi then drops the sequence.
      if (c >= 0x20 && c <= 0x3F) {
        if (seq_len_ < seq_.size()) {
          seq_[seq_len_++] = static_cast<char>(c);
        } else {
          seq_overflow_ = true;
        }
        return;
      }
      if (c >= 0x40 && c <= 0x7E) {
        finish_csi(c);
        return;
      }
      abort_sequence();  // a broken sequence is dropped; the character counts on its own
      feed_char(c);
      return;
    case State::Ss3:
      if (c >= 0x40 && c <= 0x7E) {
        finish_ss3(c);
        return;
      }
      abort_sequence();
      feed_char(c);
      return;
  }
}

void KeyDecoder::feed_key_code(int code) {
  const auto ev = decode_code(code);
  // A resize is queued without touching the sequence state.
  if (ev && ev->kind == Event::Kind::Resize) {
    push(*ev);  // a resize does not disturb a started sequence
    return;
  }
  // An ESC just before a curses key code makes that key Alt+key; any other started sequence is
  // dropped.
  const bool alt = state_ == State::Esc;
  if (state_ != State::Ground) abort_sequence();
  if (!ev) return;
  KeyEvent k = ev->key;
  if (alt) k.mods = k.mods | Modifiers::Alt;
  push_key(k);
}

// On timeout, a lone ESC becomes Esc, "ESC [" without parameters becomes Alt+'[', and "ESC O"
// becomes Alt+'O'. A CSI whose parameters were already read is dropped.
void KeyDecoder::feed_timeout() {
  switch (state_) {
    case State::Ground: return;
    case State::Esc: push_key(key(KeyKind::Esc)); break;
    case State::Csi:
      if (seq_len_ == 0) push_key({KeyCode::character(U'['), Modifiers::Alt});
      break;
    case State::Ss3: push_key({KeyCode::character(U'O'), Modifiers::Alt}); break;
  }
  abort_sequence();
}

std::string describe(const KeyEvent& k) {
  std::string out;
  if (has(k.mods, Modifiers::Ctrl)) out += "Ctrl+";
  if (has(k.mods, Modifiers::Alt)) out += "Alt+";
  if (has(k.mods, Modifiers::Shift)) out += "Shift+";
  if (has(k.mods, Modifiers::Super)) out += "Super+";
  if (has(k.mods, Modifiers::Hyper)) out += "Hyper+";
  if (has(k.mods, Modifiers::Meta)) out += "Meta+";
  // Indexed by KeyKind's numeric value, so its order has to follow that enum; Char and F are
  // formatted separately below.
  static constexpr const char* kNames[] = {
      "Char",  "Enter", "Esc", "Backspace", "Tab",      "BackTab", "Up",     "Down", "Left",
      "Right", "Home",  "End", "PageUp",    "PageDown", "Delete",  "Insert", "F"};
  switch (k.code.kind) {
    case KeyKind::Char:
      // Printable ASCII is shown quoted; anything else is shown as its code point, e.g.
      // Char(U+00E9).
      if (k.code.ch < 0x80 && k.code.ch >= 0x20) {
        out += fmt::format("Char('{}')", static_cast<char>(k.code.ch));
      } else {
        out += fmt::format("Char(U+{:04X})", static_cast<uint32_t>(k.code.ch));
      }
      break;
    case KeyKind::F: out += fmt::format("F({})", k.code.number); break;
    default: out += kNames[static_cast<size_t>(k.code.kind)]; break;
  }
  return out;
}

}  // namespace pltrader::ui
