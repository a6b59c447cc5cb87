#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/rect.h"
#include "ui/style.h"
#include "ui/text.h"

namespace pltrader::ui {

// One terminal cell: a short UTF-8 text (one character plus any combining marks) stored inline,
// and the resolved style (Reset = terminal default). A wide character's second column is a cell
// with `skip` set and no text.
struct Cell {
  static constexpr size_t kCapacity = 14;
  std::array<char, kCapacity> bytes{' '};
  uint8_t len = 1;
  bool skip = false;
  Color fg = Color::Reset;
  Color bg = Color::Reset;
  Modifier modifier = Modifier::None;

  std::string_view text() const { return {bytes.data(), len}; }
  // Replaces the text; `s` must fit (longer texts are cut at a character boundary).
  void set_text(std::string_view s);
  void set_char(char32_t c);
  // Patches the cell's style with `style` (see Style).
  void set_style(const Style& style);
  // The cell's style as a full Style (fg and bg always present).
  Style style() const;
  void reset() { *this = Cell{}; }

  bool operator==(const Cell& other) const;
};

// A width × height grid of cells, origin (0,0). Drawing outside it is clipped silently.
// Every text drawn through it is sanitized (see sanitize_display_text), so outside text cannot
// break the layout or reach the terminal as an escape sequence.
//
//   Buffer buf(40, 10);
//   buf.set_string(1, 0, "hello", Style::fg_only(Color::Cyan));
//   buf.to_lines()[0] == " hello" + 34 spaces;  buf.cell(1, 0).fg == Color::Cyan
class Buffer {
 public:
  Buffer() = default;
  Buffer(uint16_t width, uint16_t height);

  Rect area() const { return {0, 0, width_, height_}; }
  uint16_t width() const { return width_; }
  uint16_t height() const { return height_; }

  // New size; every cell blank. Keeps the allocation when it is big enough.
  void resize(uint16_t width, uint16_t height);
  // Every cell blank with the default style (no allocation).
  void reset();

  // Cell access; (x, y) must be inside (asserted). `get` returns nullptr outside.
  Cell& cell(uint16_t x, uint16_t y);
  const Cell& cell(uint16_t x, uint16_t y) const;
  Cell* get(uint16_t x, uint16_t y);

  // Writes `text` from (x, y) rightwards, at most `max_width` columns and never past the right
  // edge of the buffer; each written cell gets its text replaced and `style` patched over its
  // style. Returns the column after the last one written. Control characters and invalid UTF-8
  // are drawn as U+FFFD; a wide character that does not fit is left out (the line is cut there).
  uint16_t set_string(uint16_t x, uint16_t y, std::string_view text, const Style& style,
                      uint16_t max_width = UINT16_MAX);
  // The spans of `line` one after another (line.style under each span's style); alignment is
  // not applied here. Returns the column after the last one written.
  uint16_t set_line(uint16_t x, uint16_t y, const Line& line, uint16_t max_width = UINT16_MAX);
  // Patches `style` over every cell of `area` (clipped to the buffer); texts stay.
  void set_style(Rect area, const Style& style);

  // Text of each row, every cell's text in order (wide characters once), trailing spaces kept.
  std::vector<std::string> to_lines() const;
  std::string line(uint16_t y) const;

  const std::vector<Cell>& cells() const { return cells_; }

 private:
  uint16_t width_ = 0;
  uint16_t height_ = 0;
  std::vector<Cell> cells_;
};

}  // namespace pltrader::ui
