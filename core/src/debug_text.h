#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pltrader {

// Debug-text forms of diagnostic lines (the same forms the readers' error messages use):
// a text in double quotes with quotes, backslashes and control characters escaped ("a\"b"),
// an optional text as None or Some("…"), an optional number as None or Some(1500.0).
std::string debug_quoted(std::string_view text);
std::string debug_optional_text(const std::optional<std::string>& text);
std::string debug_optional_number(const std::optional<double>& number);

// Appends the quoted form of `text` to `out`.
void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace pltrader
