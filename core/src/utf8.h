#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pltrader {

bool is_valid_utf8(std::string_view text);
// Invalid sequences become U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
// The first `max_code_points` code points of valid UTF-8 `text` (the whole text when shorter).
std::string_view cut_code_points(std::string_view text, size_t max_code_points);
size_t count_code_points(std::string_view text);

}  // namespace pltrader
