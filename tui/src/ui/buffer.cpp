/*
 * Implements the cell grid that widgets draw into. Cells live row-major in one vector at index y *
 * width + x, each holding up to kCapacity UTF-8 bytes plus colours and modifiers. set_string
 * decodes text, replaces control code points, joins zero-width marks to the previous cell and
 * marks a wide character's second column with skip. set_line and Block build on set_string, and
 * line and to_lines read the grid back as text.
 */
#include "ui/buffer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "terminal_text.h"

namespace pltrader::ui {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

void Cell::set_text(std::string_view s) {
  // Cut at kCapacity, then backed up while the first dropped byte is a continuation byte
  // (10xxxxxx), so the character it belongs to is dropped whole.
  size_t n = std::min(s.size(), kCapacity);
  // Never keep half a character.
  while (n < s.size() && n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  std::memcpy(bytes.data(), s.data(), n);
  len = static_cast<uint8_t>(n);
  skip = false;
}

void Cell::set_char(char32_t c) {
  len = static_cast<uint8_t>(encode_utf8(c, bytes.data()));
  skip = false;
}

void Cell::set_style(const Style& style) {
  if (style.fg) fg = *style.fg;
  if (style.bg) bg = *style.bg;
  // add_modifier bits are set before sub_modifier bits are cleared, so a bit in both ends up
  // cleared.
  modifier = (modifier | style.add_modifier) & ~style.sub_modifier;
}

Style Cell::style() const {
  Style s;
  s.fg = fg;
  s.bg = bg;
  s.add_modifier = modifier;
  return s;
}

bool Cell::operator==(const Cell& other) const {
  // Only the first len bytes are compared; bytes past len may differ in equal cells.
  return len == other.len && skip == other.skip && fg == other.fg && bg == other.bg &&
         modifier == other.modifier && std::memcmp(bytes.data(), other.bytes.data(), len) == 0;
}

Buffer::Buffer(uint16_t width, uint16_t height) { resize(width, height); }

void Buffer::resize(uint16_t width, uint16_t height) {
  width_ = width;
  height_ = height;
  // The product is taken in size_t; 65535 × 65535 would overflow int.
  cells_.assign(size_t{width} * height, Cell{});
}

void Buffer::reset() { std::fill(cells_.begin(), cells_.end(), Cell{}); }

Cell& Buffer::cell(uint16_t x, uint16_t y) {
  assert(x < width_ && y < height_);
  return cells_[size_t{y} * width_ + x];
}

const Cell& Buffer::cell(uint16_t x, uint16_t y) const {
  assert(x < width_ && y < height_);
  return cells_[size_t{y} * width_ + x];
}

Cell* Buffer::get(uint16_t x, uint16_t y) {
  if (x >= width_ || y >= height_) return nullptr;
  return &cells_[size_t{y} * width_ + x];
}

uint16_t Buffer::set_string(uint16_t x, uint16_t y, std::string_view text, const Style& style,
                            uint16_t max_width) {
  if (y >= height_ || x >= width_) return x;
  // Computed in 32 bits and clamped to width_, so x plus the UINT16_MAX default cannot wrap.
  const uint16_t end = static_cast<uint16_t>(std::min<uint32_t>(width_, uint32_t{x} + max_width));
  Cell* row = &cells_[size_t{y} * width_];
  uint16_t col = x;
  bool wrote = false;
  while (!text.empty()) {
    auto [c, used] = decode_utf8(text);
    text.remove_prefix(used);
    if (is_control_code_point(c)) c = kReplacement;
    int w = char_width(c);
    if (w == 0) {
      // A combining mark joins the character before it, when there is room for its bytes.
      if (!wrote) continue;
      // The mark goes to the previous cell, or past a wide character's skip half to its first
      // half; marks that do not fit are dropped.
      Cell& prev = row[col - 1].skip && col >= 2 ? row[col - 2] : row[col - 1];
      char tmp[4];
      const size_t n = encode_utf8(c, tmp);
      if (prev.len + n <= Cell::kCapacity) {
        std::memcpy(prev.bytes.data() + prev.len, tmp, n);
        prev.len = static_cast<uint8_t>(prev.len + n);
      }
      continue;
    }
    // A character crossing end stops the whole string, and the returned column is where it
    // stopped.
    if (col + w > end) break;
    // Overwriting half of a wide character blanks its other half.
    if (row[col].skip && col > 0) row[col - 1].set_char(U' ');
    const uint16_t after = static_cast<uint16_t>(col + w);
    if (after < width_ && row[after].skip) row[after].set_char(U' ');
    row[col].set_char(c);
    row[col].set_style(style);
    // The second column gets len 0, so line() emits the wide character once.
    if (w == 2) {
      Cell& second = row[col + 1];
      second.len = 0;
      second.skip = true;
      second.set_style(style);
    }
    col = after;
    wrote = true;
  }
  return col;
}

uint16_t Buffer::set_line(uint16_t x, uint16_t y, const Line& line, uint16_t max_width) {
  uint16_t col = x;
  const uint32_t end = uint32_t{x} + max_width;
  for (const auto& span : line.spans) {
    if (col >= end) break;
    const Style style = line.style.patch(span.style);
    // Each span gets only the width left, so the line as a whole stops at end.
    col = set_string(col, y, span.content, style, static_cast<uint16_t>(end - col));
  }
  return col;
}

void Buffer::set_style(Rect area, const Style& style) {
  const Rect r = area.intersection(this->area());
  for (uint16_t yy = r.y; yy < r.bottom(); ++yy) {
    Cell* row = &cells_[size_t{yy} * width_];
    for (uint16_t xx = r.x; xx < r.right(); ++xx) row[xx].set_style(style);
  }
}

std::string Buffer::line(uint16_t y) const {
  std::string out;
  if (y >= height_) return out;
  const Cell* row = &cells_[size_t{y} * width_];
  // Skip cells have len 0 and add nothing to the row's text.
  for (uint16_t xx = 0; xx < width_; ++xx) out.append(row[xx].text());
  return out;
}

std::vector<std::string> Buffer::to_lines() const {
  std::vector<std::string> out;
  out.reserve(height_);
  for (uint16_t yy = 0; yy < height_; ++yy) out.push_back(line(yy));
  return out;
}

}  // namespace pltrader::ui
