/*
 * Drives a full-screen terminal through ncurses. open runs setup, which checks that stdin and
 * stdout are terminals, records termios, installs signal handlers, starts a screen with newterm
 * and prepares ahead of time the bytes that undo it. Each turn, begin_frame hands out current_,
 * end_frame writes only the cells that differ from previous_ and then swaps the two, and
 * poll_event feeds wide characters into decoder_ until it yields an event. Process-wide globals
 * (g_restore, g_armed, g_in_use and the saved dispositions) are shared with the signal handlers,
 * so one Terminal at a time holds the terminal. restore releases it; open calls restore on failure
 * and the destructor calls it too.
 */
#include "ui/terminal.h"

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "ui/held_stderr.h"

namespace pltrader::ui {

// Holds the ncurses SCREEN so the header needs no curses include; restore passes it to delscreen
// and frees this wrapper.
struct Terminal::Screen {
  SCREEN* screen = nullptr;
};

namespace {

// tigetstr gives null for an unknown capability and (char*)-1 for one that is not a string.
bool is_string_capability(const char* value) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the marker is defined as that cast
  return value != nullptr && value != reinterpret_cast<const char*>(-1);
}

// Written after the first successful refresh when options.bracketed_paste is set; kPasteOff is
// written by restore and is also the first of the bytes the signal handler replays.
constexpr const char* kPasteOn = "\x1b[?2004h";
constexpr const char* kPasteOff = "\x1b[?2004l";

// What the fatal-signal handler needs, prepared beforehand: it may only call async-signal-safe
// functions (write, tcsetattr, sigaction, raise).
struct SignalRestore {
  // Undo sequence built once in setup; anything appended past 512 bytes is silently dropped.
  char bytes[512];
  size_t len = 0;
  // Read before newterm changes anything, and reapplied by restore and by the signal handler only
  // when have_termios is set.
  termios saved{};
  bool have_termios = false;
};
SignalRestore g_restore;
// Set only once g_restore.bytes is complete and cleared by restore, so a signal during early setup
// or after restore writes nothing.
volatile sig_atomic_t g_armed = 0;
// Checked first in setup, so a second Terminal fails without touching the handlers of the first.
bool g_in_use = false;  // a Terminal is set up

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS,  SIGFPE, SIGILL,
                                 SIGABRT, SIGTERM, SIGINT, SIGQUIT};
constexpr size_t kSignalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]);
// Dispositions found at install time, indexed like kFatalSignals; g_installed marks which ones
// were actually replaced and must be put back.
struct sigaction g_previous[kSignalCount];
bool g_installed[kSignalCount] = {};

// A hang-up only marks the terminal dead: the run loop ends and tears the connection down.
volatile sig_atomic_t g_hung_up = 0;
struct sigaction g_previous_hup;
bool g_hup_installed = false;

void on_hangup(int) { g_hung_up = 1; }

// g_armed is cleared before writing, so a second fatal signal during the replay writes nothing
// twice. The loop resumes after partial writes and gives up on an error or a zero-length write.
void restore_from_signal() {
  if (!g_armed) return;
  g_armed = 0;
  size_t done = 0;
  while (done < g_restore.len) {
    const ssize_t n = ::write(STDOUT_FILENO, g_restore.bytes + done, g_restore.len - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (g_restore.have_termios) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_restore.saved);
}

// sa_flags is 0, so this signal stays blocked while the handler runs; the raise leaves it pending,
// and it is delivered with the restored previous disposition once this handler returns.
void on_fatal_signal(int sig) {
  restore_from_signal();
  release_held_stderr_from_signal();
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (kFatalSignals[i] == sig) {
      ::sigaction(sig, &g_previous[i], nullptr);
      g_installed[i] = false;
    }
  }
  ::raise(sig);
}

void install_signal_handlers() {
  for (size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction old {};
    if (::sigaction(kFatalSignals[i], nullptr, &old) != 0) continue;
    if (old.sa_handler == SIG_IGN) continue;  // an ignored signal stays ignored
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    // Only successful replacements are recorded, so uninstall never puts back a disposition it did
    // not take.
    if (::sigaction(kFatalSignals[i], &sa, &g_previous[i]) == 0) g_installed[i] = true;
  }
  // Cleared so that a hang-up seen by an earlier Terminal does not fail this one's input at once.
  g_hung_up = 0;
  struct sigaction old {};
  if (::sigaction(SIGHUP, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
    struct sigaction sa {};
    sa.sa_handler = on_hangup;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    g_hup_installed = ::sigaction(SIGHUP, &sa, &g_previous_hup) == 0;
  }
}

void uninstall_signal_handlers() {
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (g_installed[i]) ::sigaction(kFatalSignals[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
  if (g_hup_installed) ::sigaction(SIGHUP, &g_previous_hup, nullptr);
  g_hup_installed = false;
}

// Why the terminal cannot be read any more, if it cannot: hung up (signal or poll), or in error.
// ncurses gives ERR for a time-out and a failed read alike.
std::optional<TerminalError> dead_input() {
  if (g_hung_up) return TerminalError{"terminal hung up"};
  pollfd p{STDIN_FILENO, POLLIN, 0};
  // A failed poll counts as still readable; only the hang-up or error flags end input.
  if (::poll(&p, 1, 0) < 0) return std::nullopt;
  if ((p.revents & POLLHUP) != 0) return TerminalError{"terminal hung up"};
  if ((p.revents & (POLLERR | POLLNVAL)) != 0) return TerminalError{"cannot read the terminal"};
  return std::nullopt;
}

// Longest single wait for a key, so that a hang-up is noticed soon whatever the refresh time.
constexpr int kLongestWaitMs = 250;

// Appends a terminfo string without its "$<…>" padding.
void append_capability(const char* name) {
  // Padding is skipped from '$' through its '>', so "ab$<5>c" is stored as "abc"; a "$<" with no
  // closing '>' is copied as it is.
  char* value = ::tigetstr(name);
  if (!is_string_capability(value)) return;
  for (const char* p = value; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* close = std::strchr(p, '>');
      if (close != nullptr) {
        p = close;
        continue;
      }
    }
    if (g_restore.len < sizeof(g_restore.bytes)) g_restore.bytes[g_restore.len++] = *p;
  }
}

void append_bytes(const char* s) {
  for (; *s != '\0' && g_restore.len < sizeof(g_restore.bytes); ++s) {
    g_restore.bytes[g_restore.len++] = *s;
  }
}

// Flushes stdio first so anything ncurses left buffered on stdout reaches the terminal before
// these raw bytes; a write error ends the loop without a retry.
void write_all(const char* s) {
  std::fflush(stdout);
  size_t len = std::strlen(s);
  while (len > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, s, len);
    if (n <= 0) return;
    s += n;
    len -= static_cast<size_t>(n);
  }
}

short color_number(Color c, bool foreground) {
  // Reset maps to -1, the terminal's own default colour, which use_default_colors in setup makes
  // available.
  if (c == Color::Reset) return -1;
  // Black = 0 … Gray = 7, DarkGray = 8 … White = 15.
  auto n = static_cast<short>(static_cast<int>(c) - 1);
  // With fewer than 16 colours the bright half folds onto the basic eight, so 9 becomes 1.
  if (n >= 8 && COLORS < 16) n = static_cast<short>(n - 8);
  (void)foreground;
  return n;
}

attr_t attributes_of(Modifier m) {
  attr_t a = A_NORMAL;
  if (has(m, Modifier::Bold)) a |= A_BOLD;
  if (has(m, Modifier::Dim)) a |= A_DIM;
  if (has(m, Modifier::Italic)) a |= A_ITALIC;
  if (has(m, Modifier::Underlined)) a |= A_UNDERLINE;
  if (has(m, Modifier::SlowBlink)) a |= A_BLINK;
  if (has(m, Modifier::Reversed)) a |= A_REVERSE;
  if (has(m, Modifier::Hidden)) a |= A_INVIS;
  return a;
}

// The suffix is 1 plus a bit set: Shift 1, Alt 2, Ctrl 4. Suffix 2 gives Shift, 5 gives Ctrl and 8
// gives all three.
Modifiers xterm_modifiers(int suffix) {
  const int bits = suffix - 1;
  Modifiers m = Modifiers::None;
  if (bits & 1) m = m | Modifiers::Shift;
  if (bits & 2) m = m | Modifiers::Alt;
  if (bits & 4) m = m | Modifiers::Ctrl;
  return m;
}

}  // namespace

// restore runs on any setup failure, so whatever setup changed is undone and the result carries
// only the error.
Terminal::Opened Terminal::open(const TerminalOptions& options) {
  std::unique_ptr<Terminal> t(new Terminal());
  if (auto error = t->setup(options)) {
    t->restore();
    return {nullptr, std::move(error)};
  }
  return {std::move(t), std::nullopt};
}

Terminal::~Terminal() { restore(); }

std::optional<TerminalError> Terminal::setup(const TerminalOptions& options) {
  // Returns before owns_ is set, so the restore that open then runs leaves the other Terminal's
  // globals alone.
  if (g_in_use) return TerminalError{"terminal already in use"};
  if (!::isatty(STDIN_FILENO)) return TerminalError{"standard input is not a terminal"};
  if (!::isatty(STDOUT_FILENO)) return TerminalError{"standard output is not a terminal"};
  // The user's locale is needed for wide-character input, setcchar and the wcwidth used for
  // measuring text.
  std::setlocale(LC_ALL, "");
  g_in_use = true;
  owns_ = true;

  termios saved{};
  // If this fails, neither restore nor the signal handler touches termios.
  const bool have_termios = ::tcgetattr(STDIN_FILENO, &saved) == 0;

  // Installed before newterm, so ncurses keeps its own handlers out and a re-raised signal gets
  // the disposition the program had before.
  g_restore.len = 0;
  g_restore.saved = saved;
  g_restore.have_termios = have_termios;
  install_signal_handlers();

  const char* term = std::getenv("TERM");
  SCREEN* sp = ::newterm(term, stdout, stdin);
  // active_ is still false here, so restore only uninstalls the handlers and clears g_in_use.
  if (sp == nullptr) {
    return TerminalError{fmt::format("cannot open terminal '{}'", term != nullptr ? term : "")};
  }
  ::set_term(sp);
  screen_ = new Screen{sp};
  active_ = true;
  escdelay_ms_ = options.escdelay_ms;
  const char* cup = ::tigetstr("cup");
  // A terminal without cursor addressing is refused; the screen exists by now, so restore takes
  // its full path.
  if (!is_string_capability(cup)) {
    return TerminalError{fmt::format("terminal '{}' cannot move the cursor", term)};
  }

  // Prepared now, so the signal handler only writes bytes.
  if (options.bracketed_paste) append_bytes(kPasteOff);
  // These capabilities are looked up while this screen's terminfo is current, because the signal
  // handler may not call ncurses.
  append_capability("sgr0");
  append_capability("cnorm");
  append_capability("rmkx");
  append_capability("rmcup");
  // Armed only once every byte is in place.
  g_armed = 1;

  if (::raw() == ERR) return TerminalError{"cannot switch the terminal to raw mode"};
  ::noecho();
  ::nonl();
  ::keypad(stdscr, TRUE);
  ::meta(stdscr, TRUE);
  ::set_escdelay(escdelay_ms_);
  ::curs_set(0);
  if (::has_colors()) {
    ::start_color();
    ::use_default_colors();
  }
  // Runs after keypad is on, so that the sequences it looks up are ones ncurses decodes into key
  // codes.
  define_extended_keys();
  ::clear();
  if (::refresh() == ERR) return TerminalError{"cannot draw on the terminal"};
  if (options.bracketed_paste) {
    write_all(kPasteOn);
    paste_enabled_ = true;
  }
  query_size();
  // Makes the first end_frame send every cell.
  full_redraw_ = true;
  return std::nullopt;
}

// owns_ makes a repeat call, or a call on a Terminal that never got the terminal, do nothing.
// Without an active screen, only the handlers and g_in_use are released; otherwise paste mode, the
// cursor and the screen are undone first.
void Terminal::restore() {
  if (!owns_) return;
  if (!active_) {
    uninstall_signal_handlers();
    g_in_use = false;
    owns_ = false;
    return;
  }
  active_ = false;
  if (paste_enabled_) write_all(kPasteOff);
  paste_enabled_ = false;
  ::curs_set(1);
  ::endwin();
  // Applied after endwin, so the terminal ends in exactly the modes recorded before newterm.
  if (g_restore.have_termios) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_restore.saved);
  if (screen_ != nullptr) {
    ::delscreen(screen_->screen);
    delete screen_;
    screen_ = nullptr;
  }
  // Disarmed before the handlers go, so a signal in between replays nothing over the already
  // restored terminal.
  g_armed = 0;
  uninstall_signal_handlers();
  g_in_use = false;
  owns_ = false;
}

// For each base name and suffix 2 to 8, looks up the terminfo string and asks ncurses which key
// code it bound to that sequence; the decoder maps that code to the key with the suffix's
// modifiers. For example, kUP5, when present and bound, gives Up with Ctrl. Missing names and
// unbound sequences are skipped.
void Terminal::define_extended_keys() {
  static constexpr std::pair<const char*, KeyKind> kBases[] = {
      {"kUP", KeyKind::Up},        {"kDN", KeyKind::Down},    {"kLFT", KeyKind::Left},
      {"kRIT", KeyKind::Right},    {"kHOM", KeyKind::Home},   {"kEND", KeyKind::End},
      {"kNXT", KeyKind::PageDown}, {"kPRV", KeyKind::PageUp}, {"kDC", KeyKind::Delete},
      {"kIC", KeyKind::Insert}};
  for (const auto& [base, kind] : kBases) {
    for (int suffix = 2; suffix <= 8; ++suffix) {
      const std::string name = fmt::format("{}{}", base, suffix);
      char* seq = ::tigetstr(name.c_str());
      if (!is_string_capability(seq)) continue;
      const int code = ::key_defined(seq);
      if (code > 0) decoder_.define_key(code, {KeyCode::named(kind), xterm_modifiers(suffix)});
    }
  }
}

void Terminal::query_size() {
  int h = 0, w = 0;
  getmaxyx(stdscr, h, w);
  // ncurses reports int sizes; clamping keeps them inside uint16_t so a negative or huge value
  // cannot wrap.
  width_ = static_cast<uint16_t>(std::clamp(w, 0, 65535));
  height_ = static_cast<uint16_t>(std::clamp(h, 0, 65535));
}

Buffer& Terminal::begin_frame() {
  // After a resize both buffers take the new size and the next end_frame sends everything.
  // Otherwise current_, which after end_frame's swap holds the frame before last, is blanked for
  // reuse.
  if (current_.width() != width_ || current_.height() != height_) {
    current_.resize(width_, height_);
    previous_.resize(width_, height_);
    full_redraw_ = true;
  } else {
    current_.reset();
  }
  return current_;
}

// pairs_ caches one ncurses pair per (fg, bg): 0 means not tried yet, a positive value is the
// pair, and -1 means init_pair failed. Pairs are numbered from 1, because pair 0 is the default.
// Once COLOR_PAIRS is reached, and whenever both colours are Reset, 0 is returned, which means
// default colours.
short Terminal::pair_for(Color fg, Color bg) {
  if (!::has_colors()) return 0;
  if (fg == Color::Reset && bg == Color::Reset) return 0;
  short& slot = pairs_[static_cast<size_t>(fg) * kColorCount + static_cast<size_t>(bg)];
  if (slot > 0) return slot;
  if (slot < 0 || next_pair_ >= COLOR_PAIRS) return 0;
  if (::init_pair(next_pair_, color_number(fg, true), color_number(bg, false)) == ERR) {
    slot = -1;
    return 0;
  }
  slot = next_pair_++;
  return slot;
}

std::optional<TerminalError> Terminal::end_frame() {
  if (!active_) return TerminalError{"terminal closed"};
  const bool full = full_redraw_ || previous_.width() != current_.width() ||
                    previous_.height() != current_.height();
  // Makes the next doupdate clear and repaint the whole screen instead of trusting what ncurses
  // believes is shown.
  if (full) ::clearok(curscr, TRUE);
  for (uint16_t y = 0; y < current_.height(); ++y) {
    for (uint16_t x = 0; x < current_.width(); ++x) {
      const Cell& cell = current_.cell(x, y);
      if (cell.skip) continue;
      // Only safe because previous_ holds exactly what was drawn last turn.
      if (!full && cell == previous_.cell(x, y)) continue;
      wchar_t wide[Cell::kCapacity + 1];
      size_t n = 0;
      std::string_view text = cell.text();
      // Converts at most kCapacity code points into a null-terminated wide string; an empty cell
      // is drawn as a space.
      while (!text.empty() && n < Cell::kCapacity) {
        auto [c, used] = decode_utf8(text);
        wide[n++] = static_cast<wchar_t>(c);
        text.remove_prefix(used);
      }
      if (n == 0) wide[n++] = L' ';
      wide[n] = L'\0';
      cchar_t cc;
      ::setcchar(&cc, wide, attributes_of(cell.modifier), pair_for(cell.fg, cell.bg), nullptr);
      mvwadd_wch(stdscr, y, x, &cc);  // ERR at the bottom-right cell is expected
    }
  }
  // previous_ now holds the frame just drawn, and begin_frame blanks the other buffer.
  std::swap(current_, previous_);
  full_redraw_ = false;
  if (::wnoutrefresh(stdscr) == ERR || ::doupdate() == ERR) {
    return TerminalError{"cannot draw on the terminal"};
  }
  return std::nullopt;
}

std::optional<Event> Terminal::poll_event(int timeout_ms) {
  auto deliver = [this](Event e) {
    if (e.kind == Event::Kind::Resize) {
      query_size();
      full_redraw_ = true;
    }
    return e;
  };
  // Events decoded earlier are returned before any read, so one read that yields several events
  // serves several calls.
  if (auto e = decoder_.pop()) return deliver(*e);
  // After a failure nothing more is read; the caller learns why through input_failure.
  if (!active_ || failure_) return std::nullopt;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    // While the decoder holds a partial sequence, the wait is the escape delay. Otherwise it is
    // the remaining time capped at kLongestWaitMs; with a timeout of 1000, waits of 250 ms repeat
    // until the deadline, and each timed-out wait checks dead_input.
    int wait = escdelay_ms_;
    if (!decoder_.waiting()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = static_cast<int>(std::clamp<long long>(left, 0, kLongestWaitMs));
    }
    ::wtimeout(stdscr, wait);
    wint_t ch = 0;
    const int r = ::wget_wch(stdscr, &ch);
    if (r == ERR) {
      // ERR means either a time-out or a failure, so dead_input tells the two apart.
      if ((failure_ = dead_input())) return std::nullopt;
      if (!decoder_.waiting()) {
        if (Clock::now() < deadline) continue;
        return std::nullopt;
      }
      // The escape delay ran out with bytes still pending, so the decoder is told to settle what
      // it holds.
      decoder_.feed_timeout();
    } else if (r == KEY_CODE_YES) {
      decoder_.feed_key_code(static_cast<int>(ch));
    } else {
      decoder_.feed_char(static_cast<char32_t>(ch));
    }
    if (auto e = decoder_.pop()) return deliver(*e);
  }
}

}  // namespace pltrader::ui
