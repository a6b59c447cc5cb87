/*
 * Checks the UTF-8 helpers: is_valid_utf8 rejects overlong forms, surrogates, code points above
 * U+10FFFF, truncated sequences and stray bytes; to_valid_utf8 substitutes U+FFFD for bad input;
 * count_code_points and cut_code_points measure and trim by code point rather than by byte.
 */
#include "utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pltrader {
namespace {

TEST(Utf8, Validity) {
  // The embedded-NUL case is built with an explicit length of 3, since a plain literal would end
  // at the NUL; it must count as valid text.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain", true},
      {"é—…→×½✓", true},
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xC3", false},              // cut short
      {"a\xE2\x82", false},         // cut short
      {"\x80", false},              // lone continuation
      {"\xFF", false},
      {std::string("a\0b", 3), true},  // NUL is valid text
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

TEST(Utf8, Repair) {
  EXPECT_EQ(to_valid_utf8("ok é"), "ok é");
  EXPECT_EQ(to_valid_utf8("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A sequence cut short at the end gives a single replacement, not one per leftover byte; in
  // "\xC3(\xA9" the lead byte is broken by '(' and the stray continuation is replaced on its own,
  // with '(' kept.
  EXPECT_EQ(to_valid_utf8("a\xE2\x82"), "a\xEF\xBF\xBD");
  EXPECT_EQ(to_valid_utf8("\xC3(\xA9"), "\xEF\xBF\xBD(\xEF\xBF\xBD");
  // Mixed surrogate and five-byte junk is only checked to come out valid, not byte for byte.
  EXPECT_TRUE(is_valid_utf8(to_valid_utf8("\xED\xA0\x80x\xF8\x88\x80\x80\x80")));
}

TEST(Utf8, CodePoints) {
  EXPECT_EQ(count_code_points(""), 0u);
  EXPECT_EQ(count_code_points("abc"), 3u);
  EXPECT_EQ(count_code_points("é→✓\xF0\x9F\x98\x80"), 4u);
  // cut_code_points keeps the first n code points: "é→" is 2 code points but 5 bytes; a limit at
  // or above the count returns the text whole.
  EXPECT_EQ(cut_code_points("é→✓x", 2), "é→");
  EXPECT_EQ(cut_code_points("é→✓x", 4), "é→✓x");
  EXPECT_EQ(cut_code_points("é→✓x", 10), "é→✓x");
  EXPECT_EQ(cut_code_points("abc", 0), "");
  const std::string long_text(600, 'x');
  // For ASCII, code points and bytes coincide, so cutting 600 'x' to 500 gives 500 bytes.
  EXPECT_EQ(cut_code_points(long_text, 500).size(), 500u);
}

}  // namespace
}  // namespace pltrader
