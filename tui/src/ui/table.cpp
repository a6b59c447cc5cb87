#include "ui/table.h"

#include <algorithm>

namespace pltrader::ui {

size_t scroll_offset(size_t offset, std::optional<size_t> selected, size_t visible, size_t total) {
  // Never leave blank rows below the last one while earlier rows are hidden.
  const size_t max_offset = total > visible ? total - visible : 0;
  offset = std::min(offset, max_offset);
  if (!selected || *selected >= total || visible == 0) return offset;
  if (*selected < offset) return *selected;
  if (*selected >= offset + visible) return *selected + 1 - visible;
  return offset;
}

namespace {

void draw_row(Buffer& buf, const Row& row, uint16_t y, uint16_t row_x, uint16_t row_width,
              const std::vector<uint16_t>& col_x, const std::vector<uint16_t>& col_w) {
  buf.set_style(Rect{row_x, y, row_width, 1}, row.style);
  const uint32_t right = uint32_t{row_x} + row_width;
  const size_t n = std::min(row.cells.size(), col_w.size());
  for (size_t c = 0; c < n; ++c) {
    const Line& cell = row.cells[c];
    if (col_x[c] >= right) break;
    const auto w = static_cast<uint16_t>(std::min<uint32_t>(col_w[c], right - col_x[c]));
    if (w == 0) continue;
    uint16_t offset = 0;
    if (cell.alignment != Alignment::Left) {
      const size_t cw = cell.width();
      if (cw < w) {
        const auto spare = static_cast<uint16_t>(w - cw);
        offset = cell.alignment == Alignment::Right ? spare : static_cast<uint16_t>(spare / 2);
      }
    }
    buf.set_line(static_cast<uint16_t>(col_x[c] + offset), y, cell,
                 static_cast<uint16_t>(w - offset));
  }
}

}  // namespace

void Table::render(Rect area, Buffer& buf, TableState& state) const {
  area = area.intersection(buf.area());
  block.render(area, buf);
  const Rect inner = block.inner(area);
  const size_t total = total_rows();
  if (inner.empty()) {
    state.offset = scroll_offset(state.offset, state.selected, 0, total);
    return;
  }
  buf.set_style(inner, style);

  const auto symbol_width =
      static_cast<uint16_t>(std::min<size_t>(display_width(highlight_symbol), inner.width));
  const auto columns_width = static_cast<uint16_t>(inner.width - symbol_width);
  const size_t n = widths.size();
  const uint32_t gaps = n > 0 ? uint32_t{column_spacing} * static_cast<uint32_t>(n - 1) : 0;
  const auto usable = static_cast<uint16_t>(columns_width > gaps ? columns_width - gaps : 0);
  const std::vector<uint16_t> col_w = split_sizes(usable, widths);
  std::vector<uint16_t> col_x(n, 0);
  {
    uint32_t x = uint32_t{inner.x} + symbol_width;
    for (size_t c = 0; c < n; ++c) {
      col_x[c] = static_cast<uint16_t>(std::min<uint32_t>(x, inner.right()));
      x += col_w[c] + column_spacing;
    }
  }

  uint16_t y = inner.y;
  if (header) {
    draw_row(buf, *header, y, inner.x, inner.width, col_x, col_w);
    ++y;
  }
  const size_t visible = inner.bottom() - y;
  state.offset = scroll_offset(state.offset, state.selected, visible, total);

  Row scratch;
  for (size_t i = 0; i < visible; ++i) {
    const size_t index = state.offset + i;
    if (index >= total) break;
    const Row* row = nullptr;
    if (row_builder) {
      row_builder(index, scratch);
      row = &scratch;
    } else {
      row = &rows[index];
    }
    const auto row_y = static_cast<uint16_t>(y + i);
    draw_row(buf, *row, row_y, inner.x, inner.width, col_x, col_w);
    if (symbol_width > 0 && state.selected == index) {
      buf.set_string(inner.x, row_y, highlight_symbol, row->style, symbol_width);
    }
    if (state.selected == index) {
      buf.set_style(Rect{inner.x, row_y, inner.width, 1}, highlight_style);
    }
  }
}

}  // namespace pltrader::ui
