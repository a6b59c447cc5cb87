#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace pltrader {

// Decodes one code point from the front of `text`: returns it and the bytes it took (at least
// 1 for non-empty text). An invalid sequence gives U+FFFD and the length of its maximal subpart.
std::pair<char32_t, size_t> decode_utf8(std::string_view text);

// Writes `c` as UTF-8 to `out` (room for 4 bytes) and returns the bytes written.
size_t encode_utf8(char32_t c, char* out);

// C0 (0x00–0x1F), DEL and C1 (U+0080–U+009F): what a terminal may act on instead of showing.
constexpr bool is_control_code_point(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

// Text from outside made safe for a terminal: every control character (ESC, BEL, CR and line
// ends included) and every invalid UTF-8 sequence (each maximal invalid subpart, as in Unicode's
// recommendation) becomes U+FFFD "�". The screen, standard error and the debug log all use it.
std::string sanitize_terminal_text(std::string_view text);

// The same rule over a byte stream cut into chunks, keeping "\n", without allocating (safe in
// a signal handler). Writes at most 3 × in.size() bytes to `out` and returns how many; sets
// `consumed` to the input bytes taken. Unless `last`, a sequence cut off at the end of `in` is
// left unconsumed for the next chunk.
size_t sanitize_terminal_chunk(std::string_view in, bool last, char* out, size_t& consumed);

}  // namespace pltrader
