/*
 * Measures text in terminal columns, code point by code point, as it is drawn.
 */
#include "ui/text.h"

#include <cwchar>

namespace pltrader::ui {

std::string sanitize_display_text(std::string_view text) { return sanitize_terminal_text(text); }

int char_width(char32_t c) {
  // Controls count 1, the width of their drawn replacement; ASCII skips wcwidth.
  if (is_control_code_point(c)) return 1;
  if (c < 0x7F) return 1;
  const int w = ::wcwidth(static_cast<wchar_t>(c));
  // Unprintable code points (negative wcwidth) count 1.
  return w < 0 ? 1 : w;
}

size_t display_width(std::string_view text) {
  size_t width = 0;
  while (!text.empty()) {
    auto [c, used] = decode_utf8(text);
    width += static_cast<size_t>(char_width(c));
    text.remove_prefix(used);
  }
  return width;
}

size_t Line::width() const {
  size_t w = 0;
  for (const auto& s : spans) w += s.width();
  return w;
}

}  // namespace pltrader::ui
