/*
 * Checks the widgets that draw into a Buffer: Block borders and titles, Paragraph alignment and
 * cutting, Table layout, highlighting and scrolling, and Clear. Each test renders into a small
 * Buffer and compares the text rows from to_lines or line, plus the styles of chosen cells. Table
 * render also updates the TableState offset by the rule tested directly through scroll_offset, and
 * it can build rows on demand through row_builder; fit_widths is checked on its own.
 */
#include "ui/block.h"
#include "ui/buffer.h"
#include "ui/clear.h"
#include "ui/paragraph.h"
#include "ui/table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pltrader::ui {
namespace {

using Lines = std::vector<std::string>;
using C = Constraint;

// The title starts right after the top-left corner and is drawn in the border style merged with
// title_style; the border cells after it stay plain, and inner is the area less one cell on every
// side: 12x3 gives {1,1,10,1}.
TEST(Block, BorderWithTitle) {
  Buffer buf(12, 3);
  Block block;
  block.borders = true;
  block.title = Line(" Title ");
  block.border_style = Style::fg_only(Color::Cyan);
  block.title_style = Style{}.bold();
  block.render(buf.area(), buf);
  EXPECT_EQ(buf.to_lines(), (Lines{"┌ Title ───┐", "│          │", "└──────────┘"}));
  EXPECT_EQ(buf.cell(0, 0).fg, Color::Cyan);
  EXPECT_EQ(buf.cell(11, 2).fg, Color::Cyan);
  EXPECT_EQ(buf.cell(2, 0).style(), Style{}.with_fg(Color::Cyan).with_bg(Color::Reset).bold());
  EXPECT_EQ(buf.cell(9, 0).modifier, Modifier::None);
  // The inside is untouched.
  EXPECT_EQ(buf.cell(5, 1).fg, Color::Reset);
  EXPECT_EQ(block.inner(buf.area()), (Rect{1, 1, 10, 1}));
}

TEST(Block, TitleIsCutBeforeTheCorner) {
  Buffer buf(10, 3);
  Block block;
  block.borders = true;
  block.title = Line(" Positions (3) — Tab:switch ");
  // In an area eight wide only six cells lie between the corners, so the title is cut to " Posit"
  // and the top-right corner survives; cells outside the area stay blank.
  block.render(Rect{1, 0, 8, 3}, buf);
  EXPECT_EQ(buf.to_lines(), (Lines{" ┌ Posit┐ ", " │      │ ", " └──────┘ "}));
}

TEST(Block, TinyAreasAndNoBorders) {
  Buffer buf(3, 3);
  Block block;
  block.borders = true;
  // A 2x2 block is corners only, and nothing is left inside.
  block.render(Rect{0, 0, 2, 2}, buf);
  EXPECT_EQ(buf.to_lines(), (Lines{"┌┐ ", "└┘ ", "   "}));
  EXPECT_TRUE(block.inner(Rect{0, 0, 2, 2}).empty());

  Buffer plain(3, 1);
  Block none;
  none.title = Line("T");
  none.style = Style{}.with_bg(Color::Blue);
  // Without borders the title is not drawn, but the block style still fills the area, and inner is
  // the whole area.
  none.render(plain.area(), plain);
  EXPECT_EQ(plain.line(0), "   ");
  EXPECT_EQ(plain.cell(2, 0).bg, Color::Blue);
  EXPECT_EQ(none.inner(plain.area()), plain.area());
}

TEST(Paragraph, AlignmentAndCut) {
  struct Case {
    const char* name;
    Line line;
    std::string expected;
  };
  // In ten cells "abc" leaves 7 spare; centring puts 3 before and 4 after. A line longer than the
  // area is cut at the right edge even when right-aligned.
  const std::vector<Case> cases = {
      {"left", Line("abc"), "abc       "},
      {"right", Line("abc").aligned(Alignment::Right), "       abc"},
      {"center, odd remainder down", Line("abc").aligned(Alignment::Center), "   abc    "},
      {"left cut", Line("abcdefghijkl"), "abcdefghij"},
      {"right-aligned but too long starts at the left",
       Line("abcdefghijkl").aligned(Alignment::Right), "abcdefghij"},
      {"exact width right", Line("0123456789").aligned(Alignment::Right), "0123456789"},
      {"multibyte right", Line("v0.5 →").aligned(Alignment::Right), "    v0.5 →"},
  };
  for (const auto& c : cases) {
    Buffer buf(10, 1);
    Paragraph(c.line).render(buf.area(), buf);
    EXPECT_EQ(buf.line(0), c.expected) << c.name;
  }
}

// Lines beyond the area's rows are not drawn.
TEST(Paragraph, OneLinePerRowAndNothingBelow) {
  Buffer buf(5, 2);
  Paragraph p({Line("one"), Line("two"), Line("three")});
  p.render(buf.area(), buf);
  EXPECT_EQ(buf.to_lines(), (Lines{"one  ", "two  "}));
}

TEST(Paragraph, RightAlignedOverExistingText) {
  // The footer: status on the left, then the version right-aligned on the same row.
  Buffer buf(24, 1);
  Paragraph(Line{Span(" Refreshed ", Style{}.with_fg(Color::White).with_bg(Color::DarkGray)),
                 Span("  c:connect", Style::fg_only(Color::Gray))})
      .render(buf.area(), buf);
  Paragraph(Line("v1.2 ", Style::fg_only(Color::DarkGray)).aligned(Alignment::Right))
      .render(buf.area(), buf);
  // The second paragraph overwrites only the five cells its text covers, columns 19 to 23, so the
  // first paragraph's text and styles remain in columns 0 to 18.
  EXPECT_EQ(buf.line(0), " Refreshed   c:connv1.2 ");
  EXPECT_EQ(buf.cell(1, 0).bg, Color::DarkGray);
  EXPECT_EQ(buf.cell(13, 0).fg, Color::Gray);
  EXPECT_EQ(buf.cell(19, 0).fg, Color::DarkGray);
  // The overwriting cell takes the new line's style as a whole, and since that line sets no
  // background, bg falls back to Reset.
  EXPECT_EQ(buf.cell(19, 0).bg, Color::Reset);
}

TEST(Paragraph, SpansKeepTheirStyles) {
  Buffer buf(20, 1);
  // Drawn from x=1 in 19 columns, so column 0 stays blank and the last span is cut to "-1.0".
  Paragraph(Line{Span("  Equity "), Span("12.50", Style::fg_only(Color::White).bold()),
                 Span(" -1.00", Style::fg_only(Color::Red))})
      .render(Rect{1, 0, 19, 1}, buf);
  EXPECT_EQ(buf.line(0), "   Equity 12.50 -1.0");
  EXPECT_EQ(buf.cell(3, 0).fg, Color::Reset);
  EXPECT_EQ(buf.cell(10, 0).style(), Style{}.with_fg(Color::White).with_bg(Color::Reset).bold());
  EXPECT_EQ(buf.cell(16, 0).fg, Color::Red);
  EXPECT_EQ(buf.cell(16, 0).modifier, Modifier::None);
}

// A bordered table with a header, columns of 50% and 25% and ten rows, r0 to r9 with v0 to v9.
Table ten_row_table() {
  Table t;
  t.block.borders = true;
  t.block.title = Line(" T ");
  t.header = Row({Line("Name"), Line("Value")}, Style::fg_only(Color::Yellow).bold());
  t.widths = {C::percentage(50), C::percentage(25)};
  t.highlight_style = Style{}.with_fg(Color::White).with_bg(Color::Blue).bold();
  for (int i = 0; i < 10; ++i) {
    t.rows.push_back(Row({Line("r" + std::to_string(i)), Line("v" + std::to_string(i))}));
  }
  return t;
}

TEST(Table, HeaderColumnsSelectionAndScroll) {
  // Inner width 28: 27 after one spacing cell; 50 % → 13, 25 % → 6 plus the 8 left over.
  Buffer buf(30, 6);
  Table t = ten_row_table();
  TableState state;
  state.selected = 5;
  t.render(buf.area(), buf, state);
  // Six rows less two borders and the header leave three visible rows; to show row 5 as the last
  // of them the offset becomes 5-3+1=3.
  EXPECT_EQ(state.offset, 3u);
  EXPECT_EQ(buf.to_lines(), (Lines{
                                "┌ T ─────────────────────────┐",
                                "│Name          Value         │",
                                "│r3            v3            │",
                                "│r4            v4            │",
                                "│r5            v5            │",
                                "└────────────────────────────┘",
                            }));
  // Header style over the whole header row.
  EXPECT_EQ(buf.cell(1, 1).style(), Style{}.with_fg(Color::Yellow).with_bg(Color::Reset).bold());
  EXPECT_EQ(buf.cell(28, 1).fg, Color::Yellow);
  // The selected row is highlighted across the inner width only.
  for (uint16_t x = 1; x <= 28; ++x) {
    EXPECT_EQ(buf.cell(x, 4).style(), Style{}.with_fg(Color::White).with_bg(Color::Blue).bold());
  }
  EXPECT_EQ(buf.cell(0, 4).bg, Color::Reset);
  EXPECT_EQ(buf.cell(29, 4).bg, Color::Reset);
  EXPECT_EQ(buf.cell(1, 3).bg, Color::Reset);

  // Selecting an earlier row scrolls back just enough.
  state.selected = 1;
  buf.reset();
  t.render(buf.area(), buf, state);
  // A selection above the view moves the offset back to the selection itself.
  EXPECT_EQ(state.offset, 1u);
  EXPECT_EQ(buf.line(2), "│r1            v1            │");
  EXPECT_EQ(buf.cell(1, 2).bg, Color::Blue);
  // A row inside the view does not scroll.
  state.selected = 3;
  t.render(buf.area(), buf, state);
  // Row 3 lies within rows 1 to 3, so the offset stays.
  EXPECT_EQ(state.offset, 1u);
}

TEST(Table, ScrollOffsetRule) {
  struct Case {
    size_t offset;
    std::optional<size_t> selected;
    size_t visible, total, expected;
  };
  // A selection below the view gives selected-visible+1 (5 gives 3), one above it gives the
  // selection (2), and with no selection the offset is cut to total-visible (9 gives 7). A
  // selection past the end is ignored, zero visible rows keep the offset, and an empty list gives
  // 0.
  const std::vector<Case> cases = {
      {0, std::nullopt, 3, 10, 0},
      {5, std::nullopt, 3, 10, 5},
      {0, 5, 3, 10, 3},
      {4, 2, 3, 10, 2},
      {2, 3, 3, 10, 2},
      {9, std::nullopt, 3, 10, 7},  // no blank rows while earlier rows are hidden
      {50, 1, 3, 2, 0},             // the list shrank
      {0, 9, 3, 10, 7},
      {0, 12, 3, 10, 0},  // a selection past the end is ignored
      {3, 5, 0, 10, 3},   // nothing visible
      {3, std::nullopt, 5, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scroll_offset(c.offset, c.selected, c.visible, c.total), c.expected)
        << c.offset << " " << c.selected.value_or(99) << " " << c.visible << " " << c.total;
  }
}

TEST(Table, RowAndCellStylesUnderHighlight) {
  Buffer buf(20, 3);
  Table t;
  t.widths = {C::percentage(50), C::percentage(50)};
  t.highlight_style = Style{}.with_fg(Color::White).with_bg(Color::Blue).bold();
  Line pnl("+12.50", Style::fg_only(Color::Green));
  t.rows.push_back(Row({Line("AAPL"), pnl}, Style::fg_only(Color::Gray)));
  t.rows.push_back(Row({Line("MSFT", Style::fg_only(Color::Cyan)), Line("x")}));
  TableState state;
  state.selected = 1;
  // Two 50% columns of 20 cells with one spacing cell split into 9 and 10, so the second column
  // starts at x=10.
  t.render(buf.area(), buf, state);
  EXPECT_EQ(buf.to_lines(),
            (Lines{"AAPL      +12.50    ", "MSFT      x         ", "                    "}));
  EXPECT_EQ(buf.cell(0, 0).fg, Color::Gray);    // row style
  EXPECT_EQ(buf.cell(19, 0).fg, Color::Gray);   // over the whole row
  EXPECT_EQ(buf.cell(10, 0).fg, Color::Green);  // a cell's own colour wins over the row's
  // The highlight replaces the whole style of the selected row, the cell's own Cyan included.
  EXPECT_EQ(buf.cell(0, 1).style(), Style{}.with_fg(Color::White).with_bg(Color::Blue).bold());
  EXPECT_EQ(buf.cell(2, 2).bg, Color::Reset);
}

TEST(Table, CellsAreCutAtTheirColumn) {
  Buffer buf(11, 1);
  Table t;
  t.widths = {C::length(4), C::length(6)};
  t.rows.push_back(Row({Line("ABCDEFG"), Line("12345678")}));
  TableState state;
  t.render(buf.area(), buf, state);
  // Lengths 4 and 6 plus one spacing cell fill the 11 cells exactly, and each cell's text is cut
  // at its column's width.
  EXPECT_EQ(buf.line(0), "ABCD 123456");
}

TEST(Table, RightAlignedCell) {
  Buffer buf(11, 1);
  Table t;
  t.widths = {C::length(5), C::length(5)};
  t.rows.push_back(Row({Line("1.5").aligned(Alignment::Right), Line("a")}));
  TableState state;
  t.render(buf.area(), buf, state);
  // Alignment works inside the column: "1.5" sits at the right of its five cells.
  EXPECT_EQ(buf.line(0), "  1.5 a    ");
}

TEST(Table, HighlightSymbolColumn) {
  Buffer buf(10, 2);
  Table t;
  t.widths = {C::percentage(100)};
  t.highlight_symbol = "> ";
  t.highlight_style = Style{}.bold();
  t.rows.push_back(Row({Line("a")}));
  t.rows.push_back(Row({Line("b")}));
  TableState state;
  state.selected = 1;
  t.render(buf.area(), buf, state);
  // The highlight symbol takes a column of its own width before the cells; rows that are not
  // selected get blanks of the same width, so the columns line up.
  EXPECT_EQ(buf.to_lines(), (Lines{"  a       ", "> b       "}));
}

TEST(Table, EmptyTableShowsHeaderOnly) {
  Buffer buf(12, 4);
  Table t;
  t.block.borders = true;
  t.header = Row({Line("Sym")}, Style::fg_only(Color::Yellow));
  t.widths = {C::percentage(100)};
  TableState state;
  state.offset = 4;
  t.render(buf.area(), buf, state);
  // With no rows a stale offset falls back to 0, and only the header is drawn.
  EXPECT_EQ(state.offset, 0u);
  EXPECT_EQ(buf.to_lines(),
            (Lines{"┌──────────┐", "│Sym       │", "│          │", "└──────────┘"}));
}

TEST(Table, RowBuilderBuildsVisibleRowsOnly) {
  Buffer buf(10, 4);
  Table t;
  t.widths = {C::percentage(100)};
  t.row_count = 10000;
  std::vector<size_t> built;
  t.row_builder = [&built](size_t i, Row& row) {
    built.push_back(i);
    row.cells.resize(1);
    row.cells[0] = Line("n" + std::to_string(i));
  };
  TableState state;
  state.selected = 5000;
  t.render(buf.area(), buf, state);
  // Without border or header all four rows are visible, so showing row 5000 needs offset
  // 5000-4+1=4997, and the builder runs only for those four rows, in order, despite row_count
  // 10000.
  EXPECT_EQ(state.offset, 4997u);
  EXPECT_EQ(built, (std::vector<size_t>{4997, 4998, 4999, 5000}));
  EXPECT_EQ(buf.line(3), "n5000     ");
}

TEST(Table, FitWidthsRule) {
  const ColumnFit T = ColumnFit::Text;
  const ColumnFit N = ColumnFit::Number;
  struct Case {
    const char* name;
    std::vector<uint16_t> widths;
    std::vector<ColumnFit> fits;
    std::vector<size_t> content, number;
    std::vector<uint16_t> expected;
  };
  // Arguments are the current widths, the column kinds, the content widths and the widths the
  // numbers need. In the second case the last column has 9 cells for 7 of content, and those 2
  // cells bring the number column to 6. In the third the text columns are cut to one cell each, so
  // the number column gets 9-2=7, still short of 8. In the last case the last column's 3 spare
  // cells widen the first to its full 5, while the number column keeps its 8.
  const std::vector<Case> cases = {
      {"everything fits: unchanged", {6, 5, 9}, {T, N, T}, {4, 5, 2}, {0, 5, 0}, {6, 5, 9}},
      {"room beyond content, from the last column back",
       {6, 4, 9},
       {T, N, T},
       {4, 6, 7},
       {0, 6, 0},
       {6, 6, 7}},
      {"then text is cut, widest first, down to one cell each",
       {3, 4, 2},
       {T, N, T},
       {5, 8, 5},
       {0, 8, 0},
       {1, 7, 1}},
      {"a number that cannot be helped stays short",
       {1, 2, 1},
       {T, N, T},
       {3, 9, 3},
       {0, 9, 0},
       {1, 2, 1}},
      {"room left widens a cut text without cutting others",
       {2, 8, 6},
       {T, N, T},
       {5, 6, 3},
       {0, 6, 0},
       {5, 8, 3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_widths(c.widths, c.fits, c.content, c.number), c.expected) << c.name;
  }
}

TEST(Clear, BlanksTheAreaOnly) {
  Buffer buf(5, 3);
  for (uint16_t y = 0; y < 3; ++y) buf.set_string(0, y, "xxxxx", Style{}.with_bg(Color::Red));
  // The area runs past the buffer's bottom and is clipped to it; the cells inside become exactly a
  // default Cell, while those outside keep their text and red background.
  Clear{}.render(Rect{1, 1, 3, 5}, buf);
  EXPECT_EQ(buf.to_lines(), (Lines{"xxxxx", "x   x", "x   x"}));
  EXPECT_EQ(buf.cell(2, 1), Cell{});
  EXPECT_EQ(buf.cell(0, 1).bg, Color::Red);
  EXPECT_EQ(buf.cell(4, 2).bg, Color::Red);
}

TEST(Clear, WideCharacterCutByTheEdgeGoesWhole) {
  Buffer buf(6, 1);
  buf.set_string(0, 0, "日本語", {});
  // Each character takes two columns, so columns 1 and 2 cut into the halves of 日 and 本; both are
  // cleared whole, leaving four blanks before 語.
  Clear{}.render(Rect{1, 0, 2, 1}, buf);
  EXPECT_EQ(buf.line(0), "    語");
}

}  // namespace
}  // namespace pltrader::ui
