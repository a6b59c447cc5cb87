// Drawing a frame must not allocate per cell: counts operator new while a full screen is drawn.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "ui/block.h"
#include "ui/buffer.h"
#include "ui/clear.h"
#include "ui/layout.h"
#include "ui/paragraph.h"
#include "ui/table.h"

namespace {
// The replacement operator new reads this flag, so only the code between setting and clearing it
// is counted. Atomics keep other threads' allocations well-defined.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

// This replaces the global allocator for the whole test binary, and the default array new forwards
// here, so array allocations are counted too. A zero size becomes 1 because malloc(0) may return
// null, which would look like a failure.
void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The replacement pair uses malloc/free on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// The sized form is also replaced, so sized deallocation never reaches the default implementation
// paired with the standard new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace pltrader::ui {
namespace {

using C = Constraint;

// Widgets built once (as a caller keeps them between frames); the count covers drawing only.
struct Screen {
  // The header mixes multi-byte characters (dash, ×, ½, arrows), so the drawing path must measure
  // widths without allocating.
  Paragraph header{Line{Span(" dxTrade ", Style{}.with_fg(Color::Black).with_bg(Color::Cyan)),
                        Span("  press c to connect — ×½ → …"),
                        Span(" DISCONNECTED ", Style{}.with_fg(Color::White).with_bg(Color::Red))}};
  Block figures;
  Table table;
  Paragraph footer{
      Line("v0.5.43 (6dfad086) ", Style::fg_only(Color::DarkGray)).aligned(Alignment::Right)};
  Block popup;
  TableState state;

  Screen() {
    figures.borders = true;
    figures.border_style = Style::fg_only(Color::Gray);
    table.block.borders = true;
    table.block.title = Line(" Orders (500) — Tab:switch ");
    table.header =
        Row({"Symbol", "Side", "Type", "Qty", "Limit", "Fill", "P&L", "Status", "Time", ""},
            Style::fg_only(Color::Yellow).bold());
    table.widths = {C::percentage(10), C::percentage(7), C::percentage(7), C::percentage(7),
                    C::percentage(8),  C::percentage(8), C::percentage(9), C::percentage(12),
                    C::percentage(12), C::percentage(10)};
    table.highlight_style = Style{}.with_fg(Color::White).with_bg(Color::Blue).bold();
    // With 500 rows and row 250 selected, the table must scroll and pick the visible rows, not
    // draw them all.
    for (int i = 0; i < 500; ++i) {
      table.rows.push_back(Row({Line("AAPL"), Line("BUY", Style::fg_only(Color::Green).bold()),
                                Line("LIMIT"), Line("100.0"), Line("189.25"), Line("--"),
                                Line("+12.50", Style::fg_only(Color::Green)),
                                Line("WORKING", Style::fg_only(Color::Cyan)), Line("14:03:22"),
                                Line("x:cancel", Style::fg_only(Color::Gray))}));
    }
    state.selected = 250;
    popup.borders = true;
    popup.title = Line(" Order Entry ");
  }

  void draw(Buffer& buf) {
    buf.reset();
    const Rect area = buf.area();
    // There are four bands. Row 0 is the header and rows 1–4 hold the figures box. The table runs
    // from row 5 with height - 6 rows, and the last row is the footer. At 40x20 the table gets
    // rows 5–18 and the footer row 19.
    const Rect rows[] = {area.row(0), Rect{0, 1, area.width, 4},
                         Rect{0, 5, area.width, static_cast<uint16_t>(area.height - 6)},
                         area.row(static_cast<uint16_t>(area.height - 1))};
    header.render(rows[0], buf);
    figures.render(rows[1], buf);
    table.render(rows[2], buf, state);
    footer.render(rows[3], buf);
    // The 86-column popup is clamped so it stays inside a narrower screen. Clear blanks the cells
    // beneath it before its border is drawn.
    const Rect pop = Rect{10, 10, 86, 8}.clamp(area);
    Clear{}.render(pop, buf);
    popup.render(pop, buf);
  }
};

// The first draw lets any buffer kept between frames grow, so only the second draw, the steady
// state, is counted.
long allocations_while_drawing(uint16_t width, uint16_t height) {
  Screen screen;
  Buffer buf(width, height);
  screen.draw(buf);  // warm-up
  g_allocations = 0;
  g_counting = true;
  screen.draw(buf);
  g_counting = false;
  // The footer text on the last row shows the counted draw really happened, so a zero count is not
  // a no-op.
  EXPECT_EQ(buf.line(static_cast<uint16_t>(height - 1)).find("v0.5.43") != std::string::npos, true);
  return g_allocations.load();
}

// 40x20 is 800 cells and 200x60 is 12000, so equal counts show nothing is allocated per cell or
// per row.
TEST(Drawing, AllocationsDoNotGrowWithTheScreen) {
  const long small = allocations_while_drawing(40, 20);
  const long big = allocations_while_drawing(200, 60);
  // A table draw lays out its columns once (a couple of small vectors); nothing per cell or row.
  EXPECT_LE(big, 4);
  EXPECT_EQ(big, small);
}

// This checks the counter itself. The vector of three rows, the cells vector and a string longer
// than the small-string buffer each allocate, which gives at least 3.
TEST(Drawing, CounterSeesAllocations) {
  g_allocations = 0;
  g_counting = true;
  std::vector<Row> rows(3);
  rows[1].cells.push_back(Line("a text long enough to leave the small-string buffer"));
  g_counting = false;
  EXPECT_GE(g_allocations.load(), 3);
  EXPECT_EQ(rows[1].cells[0].spans.size(), 1u);
}

// A block, a paragraph drawn on 58 rows and a clear together must allocate nothing at all.
TEST(Drawing, PlainWidgetsDoNotAllocate) {
  Buffer buf(200, 60);
  Paragraph p{Line{Span("  Equity "), Span("123.45", Style::fg_only(Color::White).bold())}};
  Block b;
  b.borders = true;
  b.title = Line(" Positions (3) ");
  g_allocations = 0;
  g_counting = true;
  buf.reset();
  b.render(buf.area(), buf);
  for (uint16_t y = 1; y < 59; ++y) p.render(Rect{1, y, 198, 1}, buf);
  Clear{}.render(Rect{50, 20, 100, 20}, buf);
  g_counting = false;
  EXPECT_EQ(g_allocations.load(), 0);
}

}  // namespace
}  // namespace pltrader::ui
