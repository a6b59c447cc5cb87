#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "terminal_text.h"
#include "ui/style.h"

namespace pltrader::ui {

// Text that came from outside (server replies, symbols, account ids) made safe for one terminal
// cell row: every control character (C0 0x00–0x1F, DEL 0x7F, C1 U+0080–U+009F) and every invalid
// UTF-8 sequence (each maximal invalid subpart, as in Unicode's recommendation) becomes U+FFFD "�".
// Valid multi-byte characters are kept. Buffer::set_string applies the same rule to everything
// it draws, so widgets are safe by construction; call this only where text is measured or kept.
std::string sanitize_display_text(std::string_view text);

// Terminal columns of one code point (wcwidth; 0 for combining marks, 2 for wide characters;
// control characters count as the 1 column of their replacement). Needs a UTF-8 locale
// (setlocale(LC_CTYPE, "C.UTF-8") in tests; the Terminal sets the user's locale).
int char_width(char32_t c);
// Columns of `text` as drawn (after the sanitizing above).
size_t display_width(std::string_view text);

using pltrader::decode_utf8;

enum class Alignment : uint8_t { Left, Center, Right };

// A piece of text with one style.
struct Span {
  std::string content;
  Style style;

  Span() = default;
  Span(std::string text, Style s = {}) : content(std::move(text)), style(s) {}  // NOLINT
  Span(const char* text, Style s = {}) : content(text), style(s) {}             // NOLINT
  size_t width() const { return display_width(content); }
};

// One line of styled pieces. `style` is laid under every span (the span's style patches it).
// `alignment` is used by Paragraph (and by table cells).
struct Line {
  std::vector<Span> spans;
  Style style;
  Alignment alignment = Alignment::Left;

  Line() = default;
  Line(std::string text, Style s = {}) { spans.emplace_back(std::move(text), s); }  // NOLINT
  Line(const char* text, Style s = {}) { spans.emplace_back(text, s); }             // NOLINT
  Line(std::vector<Span> pieces) : spans(std::move(pieces)) {}                      // NOLINT
  Line(std::initializer_list<Span> pieces) : spans(pieces) {}

  Line& push(std::string text, Style s = {}) {
    spans.emplace_back(std::move(text), s);
    return *this;
  }
  Line& aligned(Alignment a) {
    alignment = a;
    return *this;
  }
  size_t width() const;
};

}  // namespace pltrader::ui
