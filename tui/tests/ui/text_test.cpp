/*
 * Checks the text helpers used for drawing. sanitize_display_text replaces control characters and
 * malformed UTF-8 with the replacement character, so text cannot carry terminal control sequences
 * to the screen. display_width counts terminal columns, decode_utf8 yields one code point with its
 * byte length, and Line sums the widths of its spans.
 */
#include "ui/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pltrader::ui {
namespace {

struct SanitizeCase {
  const char* name;
  std::string input;
  std::string expected;
};

// A control character, whether C0, DEL or C1, becomes one replacement and the printable bytes
// after it are kept, so ESC [31m loses only the ESC. A truncated sequence becomes one replacement,
// while a surrogate, an overlong form or a value above U+10FFFF becomes one replacement per byte.
TEST(SanitizeDisplayText, Cases) {
  const std::vector<SanitizeCase> cases = {
      {"plain ASCII kept", "Connected to ibkr", "Connected to ibkr"},
      {"empty", "", ""},
      {"escape sequence defused", "a\x1b[31mb", "a\xEF\xBF\xBD[31mb"},
      {"tab, newline, carriage return", "x\ty\nz\r", "x\xEF\xBF\xBDy\xEF\xBF\xBDz\xEF\xBF\xBD"},
      {"NUL inside", std::string("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},
      {"DEL", "\x7f", "\xEF\xBF\xBD"},
      {"C1 control NEL",
       "a\xC2\x85"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"C1 CSI",
       "\xC2\x9B"
       "2J",
       "\xEF\xBF\xBD"
       "2J"},
      {"lone invalid byte", "\xFF", "\xEF\xBF\xBD"},
      {"truncated 3-byte sequence is one replacement", "\xE2\x82", "\xEF\xBF\xBD"},
      {"truncated sequence before ASCII", "\xE2\x82x", "\xEF\xBF\xBDx"},
      {"surrogate code point", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"stray continuation byte",
       "a\x80"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"multibyte kept", "— … → × ½ ↑↓ ┌─┐ ● ▌ │", "— … → × ½ ↑↓ ┌─┐ ● ▌ │"},
      {"four-byte kept", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"replacement char itself kept", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_display_text(c.input), c.expected) << c.name;
  }
}

TEST(DisplayWidth, CountsColumns) {
  struct Case {
    std::string text;
    size_t width;
  };
  // CJK characters take two columns, a combining mark takes none, and controls or invalid bytes
  // count as one column for each replacement they turn into.
  const std::vector<Case> cases = {
      {"", 0},         {"abc", 3},  {"—…→×½↑↓", 7},   {"┌─┐│└┘", 6},
      {"●▌", 2},       {"日本", 4}, {"e\xCC\x81", 1},  // e + combining acute
      {"a\x01", 2},     // a control character counts as its replacement
      {"\xFF\xFE", 2},  // two invalid bytes, two replacements
  };
  for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

// On bad input the code point is 0xFFFD and the length is the number of bytes consumed: two for a
// truncated three-byte sequence, one for a lone lead byte.
TEST(DecodeUtf8, GivesCodePointAndLength) {
  EXPECT_EQ(decode_utf8("A"), (std::pair<char32_t, size_t>{U'A', 1}));
  EXPECT_EQ(decode_utf8("—x"), (std::pair<char32_t, size_t>{U'—', 3}));
  EXPECT_EQ(decode_utf8("\xF0\x9F\x98\x80"), (std::pair<char32_t, size_t>{U'\U0001F600', 4}));
  EXPECT_EQ(decode_utf8("\xE2\x82"), (std::pair<char32_t, size_t>{0xFFFD, 2}));
  EXPECT_EQ(decode_utf8("\xC3"), (std::pair<char32_t, size_t>{0xFFFD, 1}));
}

// Widths are columns, not bytes: 9 for "  Equity " plus 2 for "--" is 11, and push adds two for
// the two characters.
TEST(Line, WidthSumsSpans) {
  Line line{Span("  Equity "), Span("--", Style::fg_only(Color::White).bold())};
  EXPECT_EQ(line.width(), 11u);
  line.push("→½");
  EXPECT_EQ(line.width(), 13u);
}

}  // namespace
}  // namespace pltrader::ui
