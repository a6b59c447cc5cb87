/*
 * Implements the editable-field text helpers over UTF-8 strings. Each helper walks the text one
 * code point at a time through ui::decode_utf8, and append_code_point encodes code points back
 * into output. Upper-casing first checks a fixed table of one-to-many mappings, then falls back to
 * towupper_l in a C.UTF-8 locale that is created once and shared. Numbers are read and written
 * with std::from_chars and std::to_chars, so the process locale never affects them.
 */
#include "form_text.h"

#include <locale.h>
#include <wctype.h>
#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "ui/text.h"

namespace pltrader {

namespace {

// True for the Unicode White_Space set: the listed code points, plus the run U+2000 to U+200A
// handled in the default branch.
bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

// Unconditional one-to-many upper-case mappings (Unicode SpecialCasing) that a per-code-point
// mapping cannot give.
struct SpecialUpper {
  char32_t from;
  const char* to;
};
constexpr std::array<SpecialUpper, 23> kSpecialUpper{{
    {0x00DF, "SS"},
    {0x0149, "\u02BCN"},
    {0x01F0, "J\u030C"},
    {0x0390, "\u0399\u0308\u0301"},
    {0x03B0, "\u03A5\u0308\u0301"},
    {0x0587, "\u0535\u0552"},
    {0x1E96, "H\u0331"},
    {0x1E97, "T\u0308"},
    {0x1E98, "W\u030A"},
    {0x1E99, "Y\u030A"},
    {0x1E9A, "A\u02BE"},
    {0xFB00, "FF"},
    {0xFB01, "FI"},
    {0xFB02, "FL"},
    {0xFB03, "FFI"},
    {0xFB04, "FFL"},
    {0xFB05, "ST"},
    {0xFB06, "ST"},
    {0xFB13, "\u0544\u0546"},
    {0xFB14, "\u0544\u0535"},
    {0xFB15, "\u0544\u053B"},
    {0xFB16, "\u054E\u0546"},
    {0xFB17, "\u0544\u053D"},
}};

// The static is initialized once, on the first call. A failed newlocale leaves locale_t{}, which
// simple_upper checks before use.
locale_t utf8_ctype() {
  // C.UTF-8 carries the Unicode case tables whatever the user's locale is.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

char32_t simple_upper(char32_t c) {
  // ASCII is mapped directly, so plain letters still upper-case when C.UTF-8 is unavailable: 'a'
  // (0x61) minus 0x20 gives 'A' (0x41).
  if (c < 0x80) return (c >= U'a' && c <= U'z') ? c - 0x20 : c;
  const locale_t locale = utf8_ctype();
  if (locale == locale_t{}) return c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale));
}

}  // namespace

void append_code_point(std::string& out, char32_t c) {
  // Invalid scalars are replaced before encoding, so the output is always well-formed UTF-8.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // Two bytes carry 11 bits. For é (U+00E9), 0xE9 >> 6 is 3, giving 0xC3, and 0xE9 & 0x3F is
    // 0x29, giving 0xA9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void pop_code_point(std::string& text) {
  if (text.empty()) return;
  size_t start = text.size() - 1;
  // Step back over at most three continuation bytes to the lead byte.
  while (start > 0 && text.size() - start < 4 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  // The tail from start counts as one whole character only when its first code point uses every
  // remaining byte. For "aé", ending C3 A9, start steps back to C3, decoding uses 2 bytes, and
  // both bytes go.
  const auto [c, used] = ui::decode_utf8(std::string_view(text).substr(start));
  (void)c;
  if (start + used == text.size()) {
    text.resize(start);
  } else {
    text.pop_back();  // an invalid tail: one byte at a time
  }
}

// Two passes. The first skips leading white space. The second records in end the byte just past
// the last non-white code point, so trailing white space is dropped without decoding backwards.
// All-white input leaves begin at the end and gives an empty view.
std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const auto [c, used] = ui::decode_utf8(text.substr(begin));
    if (!is_white_space(c)) break;
    begin += used;
  }
  size_t end = begin;
  size_t pos = begin;
  while (pos < text.size()) {
    const auto [c, used] = ui::decode_utf8(text.substr(pos));
    pos += used;
    if (!is_white_space(c)) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::string unicode_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto [c, used] = ui::decode_utf8(text);
    bool special = false;
    // The special table is checked before the simple mapping, so ß becomes "SS" and not a single
    // code point. The table is scanned linearly for each code point.
    for (const SpecialUpper& s : kSpecialUpper) {
      if (s.from == c) {
        out += s.to;
        special = true;
        break;
      }
    }
    if (!special) append_code_point(out, simple_upper(c));
    text.remove_prefix(used);
  }
  return out;
}

std::optional<double> read_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // std::from_chars accepts '-' but not '+', so one '+' is stripped. Because the whole text must
  // be consumed, " 1" and "1.5x" give none. "inf" and "nan" parse, but isfinite then rejects them.
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<int32_t> read_int32(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '+') {
    text.remove_prefix(1);
    // Rejects "+-5", which from_chars would otherwise read as -5 once the '+' is gone. A value
    // outside int32 makes from_chars report an error, so it gives none.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::string plain_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation of the largest finite double needs 309 digits before the point, so 400 bytes
  // hold any finite value written in its shortest round-trip digits.
  std::array<char, 400> digits{};
  const auto [ptr, ec] =
      std::to_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(digits.data(), ptr);
}

}  // namespace pltrader
