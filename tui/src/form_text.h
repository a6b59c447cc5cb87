#pragma once

// Small text operations of the popups' editable fields and of the values read from them.

#include <optional>
#include <string>
#include <string_view>

namespace pltrader {

// Appends one code point as UTF-8 (a surrogate or a value beyond U+10FFFF becomes U+FFFD).
void append_code_point(std::string& text, char32_t c);
// Removes the last code point (the last byte of an invalid tail); nothing on an empty text.
void pop_code_point(std::string& text);

// Without leading and trailing white space (the Unicode White_Space characters).
std::string_view trim_white_space(std::string_view text);

// Full upper case: each code point by its Unicode simple mapping, plus the unconditional
// one-to-many mappings (ß → SS, ligatures such as ﬁ → FI). Independent of the process locale.
std::string unicode_upper(std::string_view text);

// The whole text read as a decimal floating-point number; none when it is not one, or when it
// is out of range or not finite (a typed 400-digit quantity is not "infinity").
std::optional<double> read_decimal(std::string_view text);
// The whole text read as a signed 32-bit integer (an optional leading "+" or "-"); none when
// it is not one or out of range.
std::optional<int32_t> read_int32(std::string_view text);

// A number in the shortest form that reads back to it, always written out in plain decimal
// (1 → "1", 2.5 → "2.5", 1e20 → "100000000000000000000").
std::string plain_decimal(double value);

}  // namespace pltrader
