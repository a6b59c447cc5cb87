/*
 * Draws a Block into a Buffer. It clips the area, patches the base style over it, and with borders
 * draws the edges, then the corners over them, then the title spans along the top row between the
 * corners.
 */
#include "ui/block.h"

namespace pltrader::ui {

void Block::render(Rect area, Buffer& buf) const {
  area = area.intersection(buf.area());
  if (area.empty()) return;
  buf.set_style(area, style);
  if (!borders) return;

  const uint16_t left = area.x;
  const uint16_t top = area.y;
  // Last column and row inside the clipped area; a one-cell-wide area makes left and right the
  // same column.
  const auto right = static_cast<uint16_t>(area.right() - 1);
  const auto bottom = static_cast<uint16_t>(area.bottom() - 1);
  for (uint16_t x = left; x <= right; ++x) {
    buf.set_string(x, top, "─", border_style, 1);
    buf.set_string(x, bottom, "─", border_style, 1);
  }
  for (uint16_t y = top; y <= bottom; ++y) {
    buf.set_string(left, y, "│", border_style, 1);
    buf.set_string(right, y, "│", border_style, 1);
  }
  buf.set_string(left, top, "┌", border_style, 1);
  buf.set_string(right, top, "┐", border_style, 1);
  buf.set_string(left, bottom, "└", border_style, 1);
  buf.set_string(right, bottom, "┘", border_style, 1);

  // Two columns or fewer leave no cell between the corners for a title.
  if (area.width <= 2) return;
  const Style base = title_style.patch(title.style);
  auto x = static_cast<uint16_t>(left + 1);
  for (const auto& span : title.spans) {
    if (x >= right) break;
    x = buf.set_string(x, top, span.content, base.patch(span.style),
                       static_cast<uint16_t>(right - x));
  }
}

}  // namespace pltrader::ui
