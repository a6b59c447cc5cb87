/*
 * Renders tables and holds the scroll and column-fitting rules they use. `render` clips to the
 * buffer, draws the block, lays the columns out with `split_sizes`, corrects `state.offset` with
 * `scroll_offset`, and, when `fits` is set, refits the widths with `fit_widths` after measuring
 * the rows shown. It then draws the header and each shown row with `draw_row` and lays the
 * selection over the selected row. Rows come from `rows` or are built one at a time into a single
 * reused Row.
 */
#include "ui/table.h"

#include <algorithm>

namespace pltrader::ui {

// Offset 0, selected 12, 5 visible of 20 gives 12 + 1 − 5 = 8, so the selected row becomes the
// last one shown.
size_t scroll_offset(size_t offset, std::optional<size_t> selected, size_t visible, size_t total) {
  // Never leave blank rows below the last one while earlier rows are hidden.
  const size_t max_offset = total > visible ? total - visible : 0;
  offset = std::min(offset, max_offset);
  // A missing or out-of-range selection, or no visible rows, only clamps the offset.
  if (!selected || *selected >= total || visible == 0) return offset;
  // A selection above the window becomes its first row.
  if (*selected < offset) return *selected;
  if (*selected >= offset + visible) return *selected + 1 - visible;
  return offset;
}

std::vector<uint16_t> fit_widths(std::vector<uint16_t> widths, const std::vector<ColumnFit>& fits,
                                 const std::vector<size_t>& content,
                                 const std::vector<size_t>& number) {
  const size_t n = widths.size();
  // Columns beyond the end of `fits` count as Text; `content` and `number` are indexed for every
  // column, so they need at least `n` entries.
  const auto is_text = [&](size_t c) { return c >= fits.size() || fits[c] == ColumnFit::Text; };
  // Widens column c by up to `deficit` cells out of what the others hold beyond their content
  // (from the last column back), then, when `cut_text`, out of the Text columns, widest first,
  // leaving each at least one cell.
  const auto widen = [&](size_t c, size_t deficit, bool cut_text) {
    const auto give = [&](size_t from, size_t cells) {
      widths[from] = static_cast<uint16_t>(widths[from] - cells);
      widths[c] = static_cast<uint16_t>(widths[c] + cells);
      deficit -= cells;
    };
    for (size_t d = n; d-- > 0 && deficit > 0;) {
      // Only cells beyond a column's own content are taken, so the subtraction cannot go below its
      // content.
      if (d != c && widths[d] > content[d]) give(d, std::min(widths[d] - content[d], deficit));
    }
    while (cut_text && deficit > 0) {
      size_t widest = n;
      for (size_t d = 0; d < n; ++d) {
        // With `>=`, ties go to the later column; a Text column is never cut below one cell.
        if (d != c && is_text(d) && widths[d] > 1 && (widest == n || widths[d] >= widths[widest])) {
          widest = d;
        }
      }
      // When no Text column has a cell to spare, the loop ends with part of the deficit left over.
      if (widest == n) break;
      give(widest, 1);
    }
  };
  // Numbers first, at the cost of the texts; then whatever room is left goes to the columns
  // still short of their content (a cut text, a long header).
  for (size_t c = 0; c < n; ++c) {
    // Number columns are served first and may cut Text columns; the later pass only takes surplus,
    // so it never cuts anything.
    if (!is_text(c) && widths[c] < number[c]) widen(c, number[c] - widths[c], true);
  }
  for (size_t c = 0; c < n; ++c) {
    if (widths[c] < content[c]) widen(c, content[c] - widths[c], false);
  }
  return widths;
}

namespace {

void draw_row(Buffer& buf, const Row& row, uint16_t y, uint16_t row_x, uint16_t row_width,
              const std::vector<uint16_t>& col_x, const std::vector<uint16_t>& col_w,
              const std::vector<ColumnFit>* fits) {
  // The row style goes over the whole row width before any cell is drawn.
  buf.set_style(Rect{row_x, y, row_width, 1}, row.style);
  const uint32_t right = uint32_t{row_x} + row_width;
  const size_t n = std::min(row.cells.size(), col_w.size());
  for (size_t c = 0; c < n; ++c) {
    const Line& cell = row.cells[c];
    // Column starts are clamped to the inner right edge and never decrease, so once one reaches
    // it, every later one does too.
    if (col_x[c] >= right) break;
    const auto w = static_cast<uint16_t>(std::min<uint32_t>(col_w[c], right - col_x[c]));
    if (w == 0) continue;
    // Only rows drawn with `fits` get the ellipsis; the header is passed null, so a wide header
    // cell is cut instead.
    if (fits != nullptr && c < fits->size() && (*fits)[c] == ColumnFit::Number &&
        cell.width() > w) {
      // The ellipsis keeps the first span's style and the cell's own line style.
      Line cut("…", cell.spans.empty() ? Style{} : cell.spans.front().style);
      cut.style = cell.style;
      buf.set_line(col_x[c], y, cut, w);
      continue;
    }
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
  // With no room inside the block, the offset is still clamped against the row count, with zero
  // rows visible.
  if (inner.empty()) {
    state.offset = scroll_offset(state.offset, state.selected, 0, total);
    return;
  }
  buf.set_style(inner, style);

  // Capping the symbol at the inner width keeps `columns_width` from going below zero.
  const auto symbol_width =
      static_cast<uint16_t>(std::min<size_t>(display_width(highlight_symbol), inner.width));
  const auto columns_width = static_cast<uint16_t>(inner.width - symbol_width);
  const size_t n = widths.size();
  const uint32_t gaps = n > 0 ? uint32_t{column_spacing} * static_cast<uint32_t>(n - 1) : 0;
  const auto usable = static_cast<uint16_t>(columns_width > gaps ? columns_width - gaps : 0);
  std::vector<uint16_t> col_w = split_sizes(usable, widths);

  // The header takes the first inner row, so body rows start one line lower.
  const uint16_t first_row_y = header ? static_cast<uint16_t>(inner.y + 1) : inner.y;
  const size_t visible = inner.bottom() > first_row_y ? inner.bottom() - first_row_y : 0;
  state.offset = scroll_offset(state.offset, state.selected, visible, total);
  // `shown` counts the rows that actually exist from the offset, at most `visible`.
  const size_t shown = std::min(visible, total > state.offset ? total - state.offset : 0);

  Row scratch;
  // A built row lives in `scratch`, so the reference is valid only until the next `row_at` call.
  const auto row_at = [&](size_t index) -> const Row& {
    if (!row_builder) return rows[index];
    row_builder(index, scratch);
    return scratch;
  };

  if (!fits.empty()) {
    // Measured over the rows shown. Built rows are built once more to be drawn: one reused
    // row keeps a draw's allocations independent of its height.
    std::vector<size_t> content(n, 0);
    std::vector<size_t> number(n, 0);
    const auto measure = [&](const Row& row, bool body) {
      for (size_t c = 0; c < std::min(n, row.cells.size()); ++c) {
        const size_t w = row.cells[c].width();
        content[c] = std::max(content[c], w);
        if (body && c < fits.size() && fits[c] == ColumnFit::Number) {
          number[c] = std::max(number[c], w);
        }
      }
    };
    if (header) measure(*header, false);
    for (size_t i = 0; i < shown; ++i) measure(row_at(state.offset + i), true);
    col_w = fit_widths(std::move(col_w), fits, content, number);
  }

  std::vector<uint16_t> col_x(n, 0);
  {
    uint32_t x = uint32_t{inner.x} + symbol_width;
    for (size_t c = 0; c < n; ++c) {
      // Positions add up in 32 bits and are clamped to the inner right edge, so wide columns
      // cannot wrap.
      col_x[c] = static_cast<uint16_t>(std::min<uint32_t>(x, inner.right()));
      x += col_w[c] + column_spacing;
    }
  }

  const std::vector<ColumnFit>* row_fits = fits.empty() ? nullptr : &fits;
  if (header) draw_row(buf, *header, inner.y, inner.x, inner.width, col_x, col_w, nullptr);
  for (size_t i = 0; i < shown; ++i) {
    const size_t index = state.offset + i;
    const Row& row = row_at(index);
    const auto row_y = static_cast<uint16_t>(first_row_y + i);
    draw_row(buf, row, row_y, inner.x, inner.width, col_x, col_w, row_fits);
    // The symbol uses the row's style and is limited to the symbol column's width.
    if (symbol_width > 0 && state.selected == index) {
      buf.set_string(inner.x, row_y, highlight_symbol, row.style, symbol_width);
    }
    // Highlight comes last so it wins over the row and cell styles; an empty selection matches no
    // index.
    if (state.selected == index) {
      buf.set_style(Rect{inner.x, row_y, inner.width, 1}, highlight_style);
    }
  }
}

}  // namespace pltrader::ui
