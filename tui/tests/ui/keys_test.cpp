/*
 * Checks KeyDecoder, which turns ncurses input (characters, key codes and escape-delay time-outs)
 * into key and resize events. Each test builds a fresh decoder and feeds it a script of Input
 * values through decode, which drains pop after every single input, then compares the events that
 * come out. The table cases cover control characters, ncurses codes, the ESC prefix read as Alt,
 * raw CSI and SS3 sequences that ncurses left undecoded, and bracketed paste being swallowed.
 * Separate tests check waiting, in_paste, define_key, describe and the Modifiers has helper.
 */
#include "ui/keys.h"

// Defined before the curses header is included so that its wide-character declarations are
// visible; here only the KEY_* constants and the KEY_F macro are used.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace pltrader::ui {
namespace {

// One unit of the ncurses input stream, or the escape delay running out.
struct Ch {
  // A code point as one character reading delivers it, including control values such as 27 for ESC
  // or 13 for CR.
  char32_t c;
};
struct Code {
  // An ncurses key code such as KEY_UP, or a code above KEY_MAX that the decoder only knows
  // through define_key.
  int code;
};
// Fed as feed_timeout, which lets a pending lone ESC or unfinished prefix resolve into events.
struct Timeout {};
using Input = std::variant<Ch, Code, Timeout>;

// Short aliases so that the expected events in the case table fit on one line.
constexpr Modifiers None = Modifiers::None;
constexpr Modifiers Shift = Modifiers::Shift;
constexpr Modifiers Ctrl = Modifiers::Ctrl;
constexpr Modifiers Alt = Modifiers::Alt;

// Builds a Key event for a named key; chr and fkey below do the same for a character and a
// numbered function key.
Event key(KeyKind kind, Modifiers mods = None) {
  return {Event::Kind::Key, {KeyCode::named(kind), mods}};
}
Event chr(char32_t c, Modifiers mods = None) {
  return {Event::Kind::Key, {KeyCode::character(c), mods}};
}
Event fkey(uint8_t n, Modifiers mods = None) { return {Event::Kind::Key, {KeyCode::f(n), mods}}; }
// A resize event carries an empty key payload, so equality with the decoder's output depends only
// on the kind.
const Event kResize{Event::Kind::Resize, {}};

// Turns a byte string into one Ch per byte, so escape sequences reach the decoder byte by byte as
// a terminal sends them; the cast through unsigned char keeps a byte such as 0xFF at 255 instead
// of sign-extending it to a huge char32_t.
std::vector<Input> text(const std::string& s) {
  std::vector<Input> out;
  for (char c : s) out.emplace_back(Ch{static_cast<char32_t>(static_cast<unsigned char>(c))});
  return out;
}
// Joins two input scripts; the left operand is taken by value and extended, so cases can mix text
// with key codes and time-outs.
std::vector<Input> operator+(std::vector<Input> a, const std::vector<Input>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Exactly one branch matches each input, and pop is drained after every input, so events appear in
// the order they became ready and one input can yield several events, as ESC followed by ESC does.
std::vector<Event> decode(KeyDecoder& d, const std::vector<Input>& inputs) {
  std::vector<Event> out;
  for (const auto& in : inputs) {
    if (auto* ch = std::get_if<Ch>(&in)) d.feed_char(ch->c);
    if (auto* code = std::get_if<Code>(&in)) d.feed_key_code(code->code);
    if (std::holds_alternative<Timeout>(in)) d.feed_timeout();
    while (auto e = d.pop()) out.push_back(*e);
  }
  return out;
}

// The name is streamed into the failure message to tell which row failed.
struct Case {
  const char* name;
  std::vector<Input> inputs;
  std::vector<Event> expected;
};

// Each row gives an input script and the full event list it must produce; an empty list means the
// input is dropped or still pending.
TEST(KeyDecoder, Cases) {
  const std::vector<Case> cases = {
      // Characters as the terminal reports them.
      {"lower-case letter", {Ch{U'a'}}, {chr(U'a')}},
      {"upper-case letter carries Shift", {Ch{U'C'}}, {chr(U'C', Shift)}},
      {"shifted symbol is the symbol alone", {Ch{U'!'}}, {chr(U'!')}},
      {"digit", {Ch{U'1'}}, {chr(U'1')}},
      {"space", {Ch{U' '}}, {chr(U' ')}},
      {"non-ASCII character", {Ch{U'é'}}, {chr(U'é')}},
      {"carriage return is Enter", {Ch{13}}, {key(KeyKind::Enter)}},
      {"line feed is Ctrl+J (Enter arrives as CR)", {Ch{10}}, {chr(U'j', Ctrl)}},
      {"DEL is Backspace", {Ch{127}}, {key(KeyKind::Backspace)}},
      {"BS is Backspace", {Ch{8}}, {key(KeyKind::Backspace)}},
      {"tab", {Ch{9}}, {key(KeyKind::Tab)}},
      {"Ctrl+a", {Ch{1}}, {chr(U'a', Ctrl)}},
      {"Ctrl+c", {Ch{3}}, {chr(U'c', Ctrl)}},
      {"Ctrl+x", {Ch{24}}, {chr(U'x', Ctrl)}},
      {"Ctrl+z", {Ch{26}}, {chr(U'z', Ctrl)}},
      {"Ctrl+space", {Ch{0}}, {chr(U' ', Ctrl)}},
      {"Ctrl+backslash", {Ch{28}}, {chr(U'\\', Ctrl)}},
      {"C1 control dropped", {Ch{0x85}}, {}},
      // ncurses key codes.
      {"KEY_ENTER", {Code{KEY_ENTER}}, {key(KeyKind::Enter)}},
      {"KEY_BACKSPACE", {Code{KEY_BACKSPACE}}, {key(KeyKind::Backspace)}},
      {"KEY_BTAB is Shift+BackTab", {Code{KEY_BTAB}}, {key(KeyKind::BackTab, Shift)}},
      {"arrows",
       {Code{KEY_UP}, Code{KEY_DOWN}, Code{KEY_LEFT}, Code{KEY_RIGHT}},
       {key(KeyKind::Up), key(KeyKind::Down), key(KeyKind::Left), key(KeyKind::Right)}},
      {"navigation keys",
       {Code{KEY_HOME}, Code{KEY_END}, Code{KEY_PPAGE}, Code{KEY_NPAGE}, Code{KEY_DC},
        Code{KEY_IC}},
       {key(KeyKind::Home), key(KeyKind::End), key(KeyKind::PageUp), key(KeyKind::PageDown),
        key(KeyKind::Delete), key(KeyKind::Insert)}},
      {"shifted ncurses keys",
       {Code{KEY_SR}, Code{KEY_SF}, Code{KEY_SLEFT}, Code{KEY_SRIGHT}},
       {key(KeyKind::Up, Shift), key(KeyKind::Down, Shift), key(KeyKind::Left, Shift),
        key(KeyKind::Right, Shift)}},
      {"F1, F5, F12",
       {Code{KEY_F(1)}, Code{KEY_F(5)}, Code{KEY_F(12)}},
       {fkey(1), fkey(5), fkey(12)}},
      {"Shift+F5 and Ctrl+F5 (xterm numbering)",
       {Code{KEY_F(17)}, Code{KEY_F(29)}},
       {fkey(5, Shift), fkey(5, Ctrl)}},
      {"resize", {Code{KEY_RESIZE}}, {kResize}},
      {"unknown code dropped", {Code{KEY_MAX - 1}}, {}},
      // ESC prefix.
      {"ESC x is Alt+x", {Ch{27}, Ch{U'x'}}, {chr(U'x', Alt)}},
      {"ESC 1 is Alt+1", {Ch{27}, Ch{U'1'}}, {chr(U'1', Alt)}},
      {"ESC X is Alt+Shift+X", {Ch{27}, Ch{U'X'}}, {chr(U'X', Alt | Shift)}},
      {"ESC ! is Alt+!", {Ch{27}, Ch{U'!'}}, {chr(U'!', Alt)}},
      {"ESC Enter", {Ch{27}, Ch{13}}, {key(KeyKind::Enter, Alt)}},
      {"ESC Ctrl+x", {Ch{27}, Ch{24}}, {chr(U'x', Ctrl | Alt)}},
      {"ESC KEY_UP is Alt+Up", {Ch{27}, Code{KEY_UP}}, {key(KeyKind::Up, Alt)}},
      {"lone ESC waits for the time-out", {Ch{27}}, {}},
      {"lone ESC then time-out is Esc", {Ch{27}, Timeout{}}, {key(KeyKind::Esc)}},
      {"time-out with nothing pending does nothing", {Timeout{}, Ch{U'q'}}, {chr(U'q')}},
      {"ESC ESC is two Esc", {Ch{27}, Ch{27}, Timeout{}}, {key(KeyKind::Esc), key(KeyKind::Esc)}},
      {"ESC then time-out then a key",
       {Ch{27}, Timeout{}, Ch{U'q'}},
       {key(KeyKind::Esc), chr(U'q')}},
      {"ESC [ then time-out is Alt+[", {Ch{27}, Ch{U'['}, Timeout{}}, {chr(U'[', Alt)}},
      {"ESC O then time-out is Alt+O", {Ch{27}, Ch{U'O'}, Timeout{}}, {chr(U'O', Alt)}},
      {"resize while ESC waits keeps the prefix",
       {Ch{27}, Code{KEY_RESIZE}, Ch{U'x'}},
       {kResize, chr(U'x', Alt)}},
      // Sequences ncurses did not decode.
      {"CSI A", text("\x1b[A"), {key(KeyKind::Up)}},
      {"CSI 1;5A is Ctrl+Up", text("\x1b[1;5A"), {key(KeyKind::Up, Ctrl)}},
      {"CSI 1;3D is Alt+Left", text("\x1b[1;3D"), {key(KeyKind::Left, Alt)}},
      {"CSI 3~ is Delete", text("\x1b[3~"), {key(KeyKind::Delete)}},
      {"CSI 15~ is F5", text("\x1b[15~"), {fkey(5)}},
      {"CSI 15;2~ is Shift+F5", text("\x1b[15;2~"), {fkey(5, Shift)}},
      {"CSI 24~ is F12", text("\x1b[24~"), {fkey(12)}},
      {"CSI Z is Shift+BackTab", text("\x1b[Z"), {key(KeyKind::BackTab, Shift)}},
      {"SS3 P is F1", text("\x1bOP"), {fkey(1)}},
      {"SS3 A is Up", text("\x1bOA"), {key(KeyKind::Up)}},
      {"focus report dropped", text("\x1b[I") + text("a"), {chr(U'a')}},
      {"SGR mouse report dropped", text("\x1b[<0;10;5M") + text("b"), {chr(U'b')}},
      {"unknown tilde key dropped", text("\x1b[99~"), {}},
      {"broken CSI: the code after it counts alone",
       text("\x1b[1") + std::vector<Input>{Code{KEY_UP}},
       {key(KeyKind::Up)}},
      // Bracketed paste.
      {"pasted xq never becomes keys", text("\x1b[200~xq\x1b[201~"), {}},
      {"keys after a paste act", text("\x1b[200~xq\x1b[201~q"), {chr(U'q')}},
      {"paste with Enter, ESC prefix and key codes dropped",
       text("\x1b[200~a\r\x1bx") + std::vector<Input>{Code{KEY_UP}, Ch{27}, Timeout{}} +
           text("\x1b[201~"),
       {}},
      {"paste survives time-outs",
       text("\x1b[200~") + std::vector<Input>{Timeout{}, Ch{U'x'}} + text("\x1b[201~") + text("d"),
       {chr(U'd')}},
      {"multi-line paste dropped", text("\x1b[200~line1\nline2\n\x1b[201~"), {}},
      {"resize during paste still reported",
       text("\x1b[200~x") + std::vector<Input>{Code{KEY_RESIZE}} + text("q\x1b[201~"),
       {kResize}},
  };
  // A fresh decoder for every row, so a pending ESC or an unfinished paste from one row cannot
  // change the next.
  for (const auto& c : cases) {
    KeyDecoder d;
    // The whole vector is compared, so a missing or an extra event both fail.
    EXPECT_EQ(decode(d, c.inputs), c.expected) << c.name;
  }
}

// waiting stays true while the input so far could still be the start of a longer sequence, which
// is when a caller has to arm the escape delay: after ESC and after ESC [, but no longer once A
// completes the CSI and Up is ready.
TEST(KeyDecoder, WaitingTellsWhenATimeoutIsNeeded) {
  KeyDecoder d;
  EXPECT_FALSE(d.waiting());
  d.feed_char(27);
  EXPECT_TRUE(d.waiting());
  // A lone ESC yields no event until a time-out or a following input decides what it is.
  EXPECT_FALSE(d.pop().has_value());
  d.feed_char(U'[');
  EXPECT_TRUE(d.waiting());
  d.feed_char(U'A');
  EXPECT_FALSE(d.waiting());
  EXPECT_EQ(d.pop(), key(KeyKind::Up));
}

// in_paste is true from the start marker, even with pasted text still arriving, until the end
// marker; the events decode returns are ignored here.
TEST(KeyDecoder, InPasteBetweenMarkers) {
  KeyDecoder d;
  decode(d, text("\x1b[200~abc"));
  EXPECT_TRUE(d.in_paste());
  decode(d, text("\x1b[201~"));
  EXPECT_FALSE(d.in_paste());
}

// define_key binds a code above the ncurses range to a key with modifiers, a second call for the
// same code replaces the binding, and a code next to it that was never defined is dropped.
TEST(KeyDecoder, DefinedExtendedKeys) {
  KeyDecoder d;
  // Any code above KEY_MAX serves; it only has to lie outside the codes ncurses names.
  const int ctrl_up = KEY_MAX + 10;
  d.define_key(ctrl_up, {KeyCode::named(KeyKind::Up), Ctrl});
  EXPECT_EQ(decode(d, {Code{ctrl_up}}), (std::vector<Event>{key(KeyKind::Up, Ctrl)}));
  // Redefining replaces.
  d.define_key(ctrl_up, {KeyCode::named(KeyKind::Down), Ctrl});
  EXPECT_EQ(decode(d, {Code{ctrl_up}}), (std::vector<Event>{key(KeyKind::Down, Ctrl)}));
  EXPECT_EQ(decode(d, {Code{ctrl_up + 1}}), (std::vector<Event>{}));
}

// describe puts modifier names joined by '+' before the key; an ASCII character is shown quoted,
// while ½ is shown by its U+ code point with four hex digits.
TEST(KeyDecoder, Describe) {
  EXPECT_EQ(describe({KeyCode::character(U'x'), Alt}), "Alt+Char('x')");
  EXPECT_EQ(describe({KeyCode::named(KeyKind::BackTab), Shift}), "Shift+BackTab");
  EXPECT_EQ(describe({KeyCode::f(5), None}), "F(5)");
  EXPECT_EQ(describe({KeyCode::character(U'½'), None}), "Char(U+00BD)");
}

// has is false for None even though None has no bits, so a None query never reports a match.
TEST(Modifiers, Has) {
  const Modifiers m = Shift | Alt;
  EXPECT_TRUE(has(m, Shift));
  EXPECT_TRUE(has(m, Alt));
  EXPECT_FALSE(has(m, Ctrl));
  EXPECT_FALSE(has(m, None));
}

}  // namespace
}  // namespace pltrader::ui
