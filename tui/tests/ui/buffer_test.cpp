/*
 * Checks the UI's styles and cell buffer: how a style patch merges only the parts it names, how
 * writing a string places characters and reports the next column, and how it clips, sanitizes,
 * handles wide characters and combining marks, and lays a line style under span styles. Results
 * are read back through line and to_lines, which join the cell texts, so the expected strings are
 * byte-exact and count one column per cell.
 */
#include "ui/buffer.h"
#include "ui/style.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pltrader::ui {
namespace {

// patch copies only the colours set in the other style, and merges its added and removed modifier
// sets.
TEST(Style, PatchSetsOnlyWhatItNames) {
  const Style base = Style{}.with_fg(Color::White).with_bg(Color::Blue).bold();
  // Only a foreground: background and bold stay.
  const Style a = base.patch(Style::fg_only(Color::Red));
  EXPECT_EQ(a.fg, Color::Red);
  EXPECT_EQ(a.bg, Color::Blue);
  EXPECT_TRUE(has(a.add_modifier, Modifier::Bold));
  // An empty style changes nothing.
  EXPECT_EQ(base.patch(Style{}), base);
  // Removing a modifier.
  const Style b = base.patch(Style{}.remove(Modifier::Bold));
  // The removal is also kept in sub_modifier, so patching this style onto another one still
  // removes Bold there.
  EXPECT_FALSE(has(b.add_modifier, Modifier::Bold));
  EXPECT_TRUE(has(b.sub_modifier, Modifier::Bold));
  EXPECT_EQ(b.fg, Color::White);
}

// A cell keeps one flattened modifier set. Dim and then Bold give Dim|Bold, and a later removal of
// Dim leaves Bold.
TEST(Cell, StylePatchKeepsUnnamedParts) {
  Cell cell;
  cell.set_style(Style{}.with_fg(Color::Gray).add(Modifier::Dim));
  cell.set_style(Style{}.with_bg(Color::Blue).bold());
  EXPECT_EQ(cell.fg, Color::Gray);
  EXPECT_EQ(cell.bg, Color::Blue);
  EXPECT_EQ(cell.modifier, Modifier::Dim | Modifier::Bold);
  cell.set_style(Style{}.remove(Modifier::Dim));
  EXPECT_EQ(cell.modifier, Modifier::Bold);
  EXPECT_EQ(cell.style(), Style{}.with_fg(Color::Gray).with_bg(Color::Blue).bold());
}

TEST(Buffer, SetStringWritesAndReturnsNextColumn) {
  Buffer buf(10, 2);
  // The return value is the column after the last character: 1 + 5 = 6. Cells outside that range
  // keep Reset.
  EXPECT_EQ(buf.set_string(1, 0, "hello", Style::fg_only(Color::Cyan)), 6);
  EXPECT_EQ(buf.to_lines(), (std::vector<std::string>{" hello    ", "          "}));
  EXPECT_EQ(buf.cell(1, 0).fg, Color::Cyan);
  EXPECT_EQ(buf.cell(5, 0).fg, Color::Cyan);
  EXPECT_EQ(buf.cell(0, 0).fg, Color::Reset);
  EXPECT_EQ(buf.cell(6, 0).fg, Color::Reset);
}

TEST(Buffer, SetStringIsCutAtMaxWidthAndRightEdge) {
  Buffer buf(6, 1);
  // A max width of 3 stops after "abc" and returns 3.
  EXPECT_EQ(buf.set_string(0, 0, "abcdef", {}, 3), 3);
  EXPECT_EQ(buf.line(0), "abc   ");
  buf.reset();
  // Starting at column 3 of 6, three single-width characters fit, and the call returns the right
  // edge, 6.
  EXPECT_EQ(buf.set_string(3, 0, "—…→×½", {}), 6);
  EXPECT_EQ(buf.line(0), "   —…→");
  // Outside the buffer nothing happens.
  EXPECT_EQ(buf.set_string(0, 5, "x", {}), 0);
  EXPECT_EQ(buf.set_string(9, 0, "x", {}), 9);
}

TEST(Buffer, SetStringSanitizes) {
  Buffer buf(12, 1);
  // ESC, 0xFF and the newline each become U+FFFD in one column. a, r, [2J, b, r, r fill
  // 1+1+3+1+1+1 = 8 columns, leaving 4 blanks.
  buf.set_string(0, 0, "a\x1b[2Jb\xFF\n", {});
  EXPECT_EQ(buf.line(0), "a\xEF\xBF\xBD[2Jb\xEF\xBF\xBD\xEF\xBF\xBD    ");
  // No cell may hold a raw ESC byte.
  for (const auto& cell : buf.cells()) {
    for (char ch : cell.text()) EXPECT_NE(ch, '\x1b');
  }
}

TEST(Buffer, PatchesStyleOverExistingCells) {
  Buffer buf(4, 1);
  // The background comes first. The string then patches foreground and bold over it and keeps the
  // blue. Cell 3 is never written, so it keeps only the background.
  buf.set_style(buf.area(), Style{}.with_bg(Color::Blue));
  buf.set_string(0, 0, "ab", Style::fg_only(Color::Green).bold());
  EXPECT_EQ(buf.cell(0, 0).style(), Style{}.with_fg(Color::Green).with_bg(Color::Blue).bold());
  EXPECT_EQ(buf.cell(3, 0).style(), Style{}.with_fg(Color::Reset).with_bg(Color::Blue));
}

TEST(Buffer, WideCharactersTakeTwoColumns) {
  Buffer buf(5, 1);
  // "日" fills columns 0–1 and column 1 is marked skip, so x lands at column 2 and the call returns
  // 3.
  EXPECT_EQ(buf.set_string(0, 0, "日x", {}), 3);
  EXPECT_EQ(buf.line(0), "日x  ");
  EXPECT_TRUE(buf.cell(1, 0).skip);
  // A wide character that does not fit is left out.
  buf.reset();
  // 'a' lands at column 3. "日" would need columns 4–5 of a 5-wide buffer, so it is omitted and the
  // call returns 4.
  EXPECT_EQ(buf.set_string(3, 0, "a日", {}), 4);
  EXPECT_EQ(buf.line(0), "   a ");
  // Overwriting either half blanks the other half.
  buf.reset();
  // "日本" fills columns 0–3. Writing x at 1 blanks column 0, and writing y at 2 then blanks column
  // 3.
  buf.set_string(0, 0, "日本", {});
  buf.set_string(1, 0, "x", {});
  EXPECT_EQ(buf.line(0), " x本 ");
  buf.set_string(2, 0, "y", {});
  EXPECT_EQ(buf.line(0), " xy  ");
}

TEST(Buffer, CombiningMarkJoinsPreviousCell) {
  Buffer buf(3, 1);
  // The mark's bytes join cell 0 and take no column, so x lands at column 1 and the call returns
  // 2.
  EXPECT_EQ(buf.set_string(0, 0, "e\xCC\x81x", {}), 2);
  EXPECT_EQ(buf.cell(0, 0).text(), "e\xCC\x81");
  EXPECT_EQ(buf.line(0), "e\xCC\x81x ");
}

TEST(Buffer, SetLineUsesLineStyleUnderSpans) {
  Buffer buf(8, 1);
  Line line{Span("ab", Style::fg_only(Color::Red)), Span("cd")};
  line.style = Style{}.with_fg(Color::Gray).with_bg(Color::Black);
  // At x=1 with a width of 3, "abc" is written and 4 is returned. Span styles patch over the line
  // style, so cell 1 gets red from its span and black from the line, while 'c' keeps the line's
  // gray.
  EXPECT_EQ(buf.set_line(1, 0, line, 3), 4);
  EXPECT_EQ(buf.line(0), " abc    ");
  EXPECT_EQ(buf.cell(1, 0).fg, Color::Red);
  EXPECT_EQ(buf.cell(1, 0).bg, Color::Black);
  EXPECT_EQ(buf.cell(3, 0).fg, Color::Gray);
  EXPECT_EQ(buf.cell(4, 0).fg, Color::Reset);
}

// reset restores the default Cell. resize changes the size to 2 wide and 3 high and blanks every
// cell, so column 2 is now outside and get returns nullptr.
TEST(Buffer, ResizeAndResetBlankEveryCell) {
  Buffer buf(3, 2);
  buf.set_string(0, 0, "xyz", Style{}.with_bg(Color::Red));
  buf.reset();
  EXPECT_EQ(buf.to_lines(), (std::vector<std::string>{"   ", "   "}));
  EXPECT_EQ(buf.cell(0, 0), Cell{});
  buf.resize(2, 3);
  EXPECT_EQ(buf.to_lines(), (std::vector<std::string>{"  ", "  ", "  "}));
  EXPECT_EQ(buf.area(), (Rect{0, 0, 2, 3}));
  EXPECT_EQ(buf.get(2, 0), nullptr);
}

TEST(Buffer, CellTextIsCutAtACharacterBoundary) {
  Cell cell;
  cell.set_text("abcdefghijklm—");  // 13 + 3 bytes: the dash does not fit
  EXPECT_EQ(cell.text(), "abcdefghijklm");
}

}  // namespace
}  // namespace pltrader::ui
