#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/block.h"
#include "ui/buffer.h"
#include "ui/layout.h"
#include "ui/rect.h"
#include "ui/style.h"
#include "ui/text.h"

namespace pltrader::ui {

// Selection and scroll position of a table; owned by the caller and kept between draws.
struct TableState {
  std::optional<size_t> selected;
  size_t offset = 0;  // index of the first row shown
  bool operator==(const TableState&) const = default;
};

// How a column gives way when the table is narrower than its content.
enum class ColumnFit : uint8_t {
  Text,    // may be cut at its edge
  Number,  // shown whole, or as "…" when it cannot be
};

// One table row (one line high). Each cell is a Line: its style and its spans' styles patch the
// row style; its alignment places it in its column.
struct Row {
  std::vector<Line> cells;
  Style style;

  Row() = default;
  Row(std::vector<Line> c, Style s = {}) : cells(std::move(c)), style(s) {}  // NOLINT
};

// A table inside an optional Block: a header row, then the rows from `state.offset`.
// Column widths come from `widths` laid out over the inner width minus the column spacing,
// with the rules of `split_sizes` (so Percentage(p) is p % of that width and, with no Min
// column, the last column takes what the shares leave over). Cell texts are cut at the column
// edge.
//
// Drawing order for a row: `row.style` over the whole row width, then each cell's line, then,
// for the selected row, `highlight_style` over the whole row (so it wins over the cells' own
// colours). With a non-empty `highlight_symbol`, a column of its width comes first: the symbol
// on the selected row, blanks on the others.
//
// Before drawing, `state.offset` is adjusted so the selected row is visible (scrolling the least)
// and clamped so no blank rows show below the last row while earlier rows are hidden; the new
// offset is written back into `state` (see `scroll_offset`). `state.selected` is not changed;
// a selection past the last row highlights nothing.
//
// With `fits` given (one per column), the laid-out widths are then fitted to the rows shown:
// a Number column narrower than its widest cell widens, taking first the room other columns
// have beyond their own content (from the last column back), then cells from the Text
// columns, widest first, down to one cell each; a number that still does not fit is drawn
// as "…" rather than cut into another number. Room still left over then widens the columns
// short of their content (header included), without cutting any other.
//
// Rows can be given whole (`rows`) or built lazily for the visible ones only
// (`row_count` + `row_builder`, which fills a reused Row for index i) — for big tables.
//
//   Table t;
//   t.block.borders = true;
//   t.header = Row({"Symbol", "Qty"}, Style::fg_only(Color::Yellow).bold());
//   t.widths = {Constraint::percentage(28), Constraint::percentage(15)};
//   t.rows.push_back(Row({"AAPL", "10.0"}));
//   t.highlight_style = Style{}.with_fg(Color::White).with_bg(Color::Blue).bold();
//   t.render(area, buf, state);
struct Table {
  Block block;
  std::optional<Row> header;
  std::vector<Constraint> widths;
  std::vector<ColumnFit> fits;  // empty: the widths as laid out, every cell cut at its edge
  uint16_t column_spacing = 1;
  Style style;  // patched over the whole area (inside the block)
  Style highlight_style;
  std::string highlight_symbol;

  std::vector<Row> rows;
  size_t row_count = 0;  // used when row_builder is set
  std::function<void(size_t index, Row& row)> row_builder;

  size_t total_rows() const { return row_builder ? row_count : rows.size(); }
  void render(Rect area, Buffer& buf, TableState& state) const;
};

// The scroll rule on its own: the offset that shows `selected` within `visible` rows out of
// `total`, starting from `offset`.
size_t scroll_offset(size_t offset, std::optional<size_t> selected, size_t visible, size_t total);

// The fitting rule on its own: `widths` (as laid out) adjusted for columns whose content is
// `content` cells wide (header and rows) and whose widest row cell is `number` cells wide (0 for
// Text columns).
std::vector<uint16_t> fit_widths(std::vector<uint16_t> widths, const std::vector<ColumnFit>& fits,
                                 const std::vector<size_t>& content,
                                 const std::vector<size_t>& number);

}  // namespace pltrader::ui
