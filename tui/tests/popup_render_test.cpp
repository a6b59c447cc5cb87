// Drawing of the three popups: size and place by centered_rect, every line's text, the styles
// of fields and choices, and terminals too small for the popup.

#include <clocale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "key_test_support.h"
#include "popup_draw.h"
#include "screen.h"
#include "ui/buffer.h"

namespace pltrader {
namespace {

using ui::Color;
using ui::Rect;

// Removes only trailing spaces. Buffer lines come padded to the buffer width, and the expected
// lines are written without that padding.
std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Pads by bytes, so it is only exact for ASCII text.
std::string pad(const std::string& ascii, size_t width) {
  return ascii.size() >= width ? ascii : ascii + std::string(width - ascii.size(), ' ');
}

std::string repeat(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// A box line of `width` columns: the top border with its title, an inner line padded with
// spaces, the bottom border.
std::string top(const std::string& title, size_t width) {
  // Counts dashes in display columns, because the box characters are multibyte. For example, width
  // 50 with " Switch Account " (16 columns) gives 50 − 2 − 16 = 32 dashes. A title wider than
  // width − 2 would make the unsigned count wrap.
  return "┌" + title + repeat("─", width - 2 - ui::display_width(title)) + "┐";
}
std::string boxed(const std::string& inner, size_t width) {
  // Pads the inner text out to width − 2 columns with spaces, measured by display width as in
  // `top`.
  return "│" + inner + std::string(width - 2 - ui::display_width(inner), ' ') + "│";
}
std::string bottom(size_t width) { return "└" + repeat("─", width - 2) + "┘"; }

class PopupRenderTest : public ::testing::Test {
 protected:
  // Sets the C library's character-type locale to UTF-8 before every test in this fixture.
  void SetUp() override { std::setlocale(LC_CTYPE, "C.UTF-8"); }

  // Fills every cell with '#' first. Any cell the popup clears or draws over then stops showing
  // '#', and cells it leaves alone keep it.
  static ui::Buffer render(const App& app, uint16_t w, uint16_t h) {
    ui::Buffer buf(w, h);
    // Something under the popup, so the clearing shows.
    for (uint16_t y = 0; y < h; ++y) buf.set_string(0, y, std::string(w, '#'), {});
    draw_popup(app, buf.area(), buf);
    return buf;
  }

  // Compares the lines after trimming. On a mismatch it prints the whole trimmed screen along with
  // the index of the failing line.
  static void expect_lines(const ui::Buffer& buf, const std::vector<std::string>& want) {
    const std::vector<std::string> got = buf.to_lines();
    ASSERT_EQ(got.size(), want.size());
    std::string dump;
    for (const auto& l : got) dump += rtrim(l) + "\n";
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(rtrim(got[i]), want[i]) << "line " << i << "\n" << dump;
    }
  }

  // The column where `text` starts on row y (every cell here is one column wide), or -1.
  static int column_of(const ui::Buffer& buf, uint16_t y, const std::string& text) {
    // For each start column, joins cell texts until at least as many bytes as `text` have been
    // gathered, then checks for a prefix match. Returns the first column that matches.
    for (uint16_t x = 0; x < buf.width(); ++x) {
      std::string from;
      for (uint16_t i = x; i < buf.width() && from.size() < text.size(); ++i) {
        from += buf.cell(i, y).text();
      }
      if (from.rfind(text, 0) == 0) return x;
    }
    return -1;
  }

  // The style of the first cell of `text` on row y.
  static const ui::Cell& cell_at(const ui::Buffer& buf, uint16_t y, const std::string& text) {
    // A missing text is reported as a failure. The lookup then falls back to column 0, so the test
    // goes on without reading outside the buffer.
    const int x = column_of(buf, y, text);
    EXPECT_GE(x, 0) << "no \"" << text << "\" on row " << y << ": " << buf.line(y);
    return buf.cell(static_cast<uint16_t>(x < 0 ? 0 : x), y);
  }

  static void expect_style(const ui::Cell& cell, Color fg, Color bg, bool bold,
                           const std::string& what) {
    EXPECT_EQ(cell.fg, fg) << what;
    EXPECT_EQ(cell.bg, bg) << what;
    // Only bold is checked among the modifiers; other modifiers are not compared.
    EXPECT_EQ(ui::has(cell.modifier, ui::Modifier::Bold), bold) << what;
  }
};

TEST_F(PopupRenderTest, CenteredRect) {
  // Each case matches placement at half the leftover space, rounded down. Width: (120 − 50) / 2 =
  // 35. Height: (40 − 7) / 2 = 16. A requested size larger than the area gives the area itself.
  EXPECT_EQ(centered_rect(50, 7, Rect{0, 0, 120, 40}), (Rect{35, 16, 50, 7}));
  EXPECT_EQ(centered_rect(66, 16, Rect{0, 0, 60, 10}), (Rect{0, 0, 60, 10}));
  EXPECT_EQ(centered_rect(10, 4, Rect{0, 0, 21, 15}), (Rect{5, 5, 10, 4}));
  // The area's own offset is added: x = 3 + (21 − 10) / 2 = 8, and with no spare height y stays at
  // 2.
  EXPECT_EQ(centered_rect(10, 4, Rect{3, 2, 21, 4}), (Rect{8, 2, 10, 4}));
  EXPECT_EQ(centered_rect(10, 4, Rect{3, 2, 8, 2}), (Rect{3, 2, 8, 2}));
  // A zero size still gets centred: (5 − 0) / 2 = 2 on both axes.
  EXPECT_EQ(centered_rect(0, 0, Rect{0, 0, 5, 5}), (Rect{2, 2, 0, 0}));
}

App accounts_app(size_t count) {
  // Only the first account has a code. Even indexes are paper money, odd ones live.
  App app;
  app.popup = Popup::SwitchAccount;
  for (size_t i = 0; i < count; ++i) {
    Account a;
    a.id = "ACC" + std::to_string(i + 1);
    if (i == 0) a.account_code = "Main";
    a.paper_money = i % 2 == 0;
    app.state.accounts.push_back(a);
  }
  return app;
}

// A 50 × 7 buffer holds the popup exactly, with no '#' margin. Account 1 is current and marked
// with ●. `account_selection` 2 highlights the third row. Rows of accounts with no code repeat the
// id in the code column.
TEST_F(PopupRenderTest, SwitchAccountAtItsSize) {
  App app = accounts_app(3);
  app.state.current_account = app.state.accounts[1];
  app.account_selection = 2;
  const ui::Buffer buf = render(app, 50, 7);
  expect_lines(buf, {
                        top(" Switch Account ", 50),
                        boxed("  ACC1 · Main · PAPER", 50),
                        boxed("● ACC2 · ACC2 · LIVE", 50),
                        boxed("  ACC3 · ACC3 · PAPER", 50),
                        boxed("", 50),
                        boxed(" ↑↓:select  Enter:switch  Esc:cancel", 50),
                        bottom(50),
                    });
  expect_style(buf.cell(0, 0), Color::Cyan, Color::Reset, false, "border");
  expect_style(cell_at(buf, 1, "ACC1"), Color::White, Color::Reset, false, "plain row");
  expect_style(cell_at(buf, 2, "●"), Color::White, Color::Reset, true, "current row");
  expect_style(cell_at(buf, 3, "ACC3"), Color::Black, Color::Cyan, true, "selected row");
  expect_style(cell_at(buf, 5, "↑↓"), Color::Gray, Color::Reset, false, "help");
}

TEST_F(PopupRenderTest, SwitchAccountSelectedCurrentRowIsHighlighted) {
  App app = accounts_app(3);
  app.state.current_account = app.state.accounts[0];
  app.account_selection = 0;
  // 120 × 40 puts the 50 × 7 box at x 35, y 16, so its bottom-right corner is at 35 + 49 = 84 and
  // 16 + 6 = 22.
  const ui::Buffer buf = render(app, 120, 40);
  // 50 × 7 centred: x 35, y 16.
  EXPECT_EQ(buf.cell(35, 16).text(), "┌");
  EXPECT_EQ(buf.cell(84, 22).text(), "┘");
  EXPECT_EQ(buf.cell(34, 16).text(), "#");
  EXPECT_EQ(rtrim(buf.line(17)),
            std::string(35, '#') + boxed("● ACC1 · Main · PAPER", 50) + std::string(35, '#'));
  // A row that is both selected and current takes the selection colours, bold.
  expect_style(cell_at(buf, 17, "●"), Color::Black, Color::Cyan, true, "selected and current");
}

TEST_F(PopupRenderTest, SwitchAccountCutToAShortTerminal) {
  App app = accounts_app(9);
  // 60 columns leave (60 − 50) / 2 = 5 '#' cells on each side. The help line is kept while the
  // blank line and the later accounts are dropped.
  const ui::Buffer buf = render(app, 60, 6);
  // Height 13 cut to 6: four inner lines, three accounts and the help line.
  const std::string m(5, '#');
  expect_lines(buf, {
                        m + top(" Switch Account ", 50) + m,
                        m + boxed("  ACC1 · Main · PAPER", 50) + m,
                        m + boxed("  ACC2 · ACC2 · LIVE", 50) + m,
                        m + boxed("  ACC3 · ACC3 · PAPER", 50) + m,
                        m + boxed(" ↑↓:select  Enter:switch  Esc:cancel", 50) + m,
                        m + bottom(50) + m,
                    });
  // `account_selection` defaults to 0, so the first account is highlighted.
  expect_style(cell_at(buf, 1, "ACC1"), Color::Black, Color::Cyan, true, "selection 0");

  // Nothing to draw into: no crash, nothing outside the buffer.
  for (const uint16_t h : std::vector<uint16_t>{0, 1, 2, 3}) {
    const ui::Buffer tiny = render(app, 20, h);
    EXPECT_EQ(tiny.height(), h);
  }
  // At height 3 only one inner line fits, and it is the help line. It is cut to the 18 inner
  // columns of a 20-wide buffer.
  const ui::Buffer three = render(app, 20, 3);
  EXPECT_EQ(rtrim(three.line(1)), "│ ↑↓:select  Enter:│");
}

ConfigForm dx_form() {
  ConfigForm form;
  form.url = "https://demo.example";
  form.username = "trader";
  form.password = "secret";
  form.account = "ACC1";
  form.debug_log = "";
  return form;
}

TEST_F(PopupRenderTest, ConfigurationDxTradeAtItsSize) {
  App app;
  app.popup = Popup::Configuration;
  app.config_form = dx_form();
  // Focus 3 is the password row. It is drawn masked, one '*' for each of the six characters,
  // followed by the cursor and without padding.
  app.config_form.focus = 3;
  // 66 × 16 is the configuration popup's full size, so it fills the buffer.
  const ui::Buffer buf = render(app, 66, 16);
  auto row = [](const std::string& inner) { return boxed(inner, 66); };
  expect_lines(buf, {
                        top(" Configuration ", 66),
                        row(""),
                        row("  Broker     dxTrade  |  IBKR    ←→/Space:toggle"),
                        row(""),
                        row("  URL       " + pad("https://demo.example", 42)),
                        row("  Username  " + pad("trader", 42)),
                        row("  Password  ******▌"),
                        row(""),
                        row("  Account   " + pad("ACC1", 42) + "  optional"),
                        row("  Allow live No   |  Yes "),
                        // 12 + 42 + 13 columns: the hint is cut at the box.
                        row("  Debug log " + pad("", 42) + "  empty = "),
                        row(""),
                        row("  Tab:next field   Enter:save   Esc:cancel"),
                        row(""),
                        row(""),
                        bottom(66),
                    });
  expect_style(cell_at(buf, 2, "Broker"), Color::Gray, Color::Reset, false, "label");
  // The chosen broker is drawn black on cyan. The other one is dark gray while the broker line is
  // unfocused.
  expect_style(cell_at(buf, 2, " dxTrade "), Color::Black, Color::Cyan, true, "chosen broker");
  expect_style(cell_at(buf, 2, " IBKR "), Color::DarkGray, Color::Reset, false, "other broker");
  expect_style(cell_at(buf, 2, " | "), Color::DarkGray, Color::Reset, false, "separator");
  expect_style(cell_at(buf, 2, "←→"), Color::Gray, Color::Reset, false, "toggle help");
  expect_style(cell_at(buf, 4, "https"), Color::White, Color::Reset, false, "unfocused field");
  expect_style(cell_at(buf, 6, "******"), Color::Black, Color::White, true, "focused field");
  expect_style(cell_at(buf, 6, "▌"), Color::Black, Color::White, true, "cursor");
  expect_style(cell_at(buf, 8, "optional"), Color::DarkGray, Color::Reset, false, "hint");
  // Allow live is false in this form, so No is the chosen option.
  expect_style(cell_at(buf, 9, " No  "), Color::Black, Color::Cyan, true, "allow live: No");
  expect_style(cell_at(buf, 9, " Yes "), Color::DarkGray, Color::Reset, false, "Yes unfocused");
  expect_style(cell_at(buf, 12, "Tab:next"), Color::Gray, Color::Reset, false, "help");
}

TEST_F(PopupRenderTest, ConfigurationIbkrFocusStatusAndChoiceColours) {
  App app;
  app.popup = Popup::Configuration;
  app.config_form = dx_form();
  // This broker type swaps the URL and Username rows for Gateway and Client ID, and leaves the
  // password row blank.
  app.config_form.broker = BrokerType::Ibkr;
  app.config_form.gateway = "127.0.0.1:4002";
  app.config_form.client_id = "7";
  app.config_form.allow_live = true;
  app.config_form.focus = 0;
  app.config_form.status = "Gateway address is required";
  ui::Buffer buf = render(app, 66, 16);
  EXPECT_EQ(rtrim(buf.line(4)), boxed("  Gateway   " + pad("127.0.0.1:4002", 42), 66));
  EXPECT_EQ(rtrim(buf.line(5)), boxed("  Client ID " + pad("7", 42), 66));
  EXPECT_EQ(rtrim(buf.line(6)), boxed("", 66));
  // A non-empty status takes the row where the help line is drawn, in bold white.
  EXPECT_EQ(rtrim(buf.line(12)), boxed("  Gateway address is required", 66));
  expect_style(cell_at(buf, 12, "Gateway"), Color::White, Color::Reset, true, "status");
  expect_style(cell_at(buf, 2, " IBKR "), Color::Black, Color::Cyan, true, "chosen IBKR");
  // With focus 0 on the broker line, the unchosen option turns white instead of dark gray.
  expect_style(cell_at(buf, 2, " dxTrade "), Color::White, Color::Reset, false,
               "other option on the focused line");
  expect_style(cell_at(buf, 9, " Yes "), Color::Black, Color::Cyan, true, "allow live: Yes");
  expect_style(cell_at(buf, 9, " No  "), Color::DarkGray, Color::Reset, false, "No unfocused");

  // Focus 7 moves to the allow-live row, which brightens its unchosen No. The broker line falls
  // back to dark gray.
  app.config_form.focus = 7;
  buf = render(app, 66, 16);
  expect_style(cell_at(buf, 9, " No  "), Color::White, Color::Reset, false, "No focused line");
  expect_style(cell_at(buf, 2, " dxTrade "), Color::DarkGray, Color::Reset, false, "dxTrade");

  // Flipping the broker back in the form shows the dxTrade fields at once.
  app.config_form.broker = BrokerType::DxTrade;
  buf = render(app, 66, 16);
  EXPECT_NE(column_of(buf, 4, "URL"), -1);
  EXPECT_NE(column_of(buf, 6, "******"), -1);
}

TEST_F(PopupRenderTest, ConfigFieldText) {
  ConfigForm form;
  form.focus = 1;
  // The focused field, 1 here, shows its text plus the cursor with no padding.
  const ui::Span focused = config_field_text(form, "abc", 1);
  EXPECT_EQ(focused.content, "abc▌");
  EXPECT_EQ(focused.style, ui::Style{}.with_fg(Color::Black).with_bg(Color::White).bold());
  const ui::Span padded = config_field_text(form, "é", 2);
  // An unfocused field is padded to 42 characters, so the two-byte "é" gets 41 spaces.
  EXPECT_EQ(padded.content, "é" + std::string(41, ' '));  // characters, not bytes
  EXPECT_EQ(padded.style, ui::Style::fg_only(Color::White));
  const std::string fifty(50, 'u');
  // Text longer than 42 characters is left whole, not cut.
  EXPECT_EQ(config_field_text(form, fifty, 2).content, fifty);
}

TEST_F(PopupRenderTest, ConfigurationOnASmallTerminal) {
  App app;
  app.popup = Popup::Configuration;
  app.config_form = dx_form();
  // A 40 × 8 buffer is smaller than the popup's 66 × 16, so the box takes the whole buffer. Lines
  // are cut at the border, and rows below the password are dropped.
  const ui::Buffer buf = render(app, 40, 8);
  expect_lines(buf, {
                        top(" Configuration ", 40),
                        boxed("", 40),
                        boxed("  Broker     dxTrade  |  IBKR    ←→/Sp", 40),
                        boxed("", 40),
                        boxed("  URL       https://demo.example", 40),
                        boxed("  Username  trader", 40),
                        boxed("  Password  ******", 40),
                        bottom(40),
                    });
}

OrderEntryForm sell_market_gtc() {
  OrderEntryForm form;
  form.symbol = "AAPL";
  form.quantity = "10";
  form.price = "10.5";
  form.side = OrderSide::Sell;
  form.order_type = OrderKind::Market;
  form.time_in_force = OrderTif::Gtc;
  // Focus 2 is the price field.
  form.focus = 2;
  return form;
}

TEST_F(PopupRenderTest, OrderEntryOnAnEightyColumnTerminal) {
  App app;
  app.popup = Popup::OrderEntry;
  app.order_form = sell_market_gtc();
  Quote q;
  q.symbol = "AAPL";
  q.bid = 10.25;
  q.ask = 10.5;
  // The last price is shown rounded to two decimals, as "10.38".
  q.last = 10.375;
  app.state.quotes["AAPL"] = q;
  // 80 columns leave a 76-wide box, 80 − 4. Its height of 8 sits at (12 − 8) / 2 = 2.
  const ui::Buffer buf = render(app, 80, 12);
  // 76 × 8 at x 2, y 2.
  const std::string edge = "##";
  auto row = [&](const std::string& inner) { return edge + boxed(inner, 76) + edge; };
  expect_lines(buf,
               {
                   std::string(80, '#'),
                   std::string(80, '#'),
                   edge + top(" Order Entry ", 76) + edge,
                   row("  AAPL  Bid 10.25  Ask 10.50  Last 10.38"),
                   row(""),
                   row("  Symbol AAPL           Qty 10         Price 10.5▌"),
                   row("  Side  BUY | SELL     Type  LIMIT | MARKET     TIF  DAY | GTC      SEND "),
                   row("  Tab:next field   ←→ Space:toggle   Enter:send   Esc:back"),
                   row(""),
                   edge + bottom(76) + edge,
                   std::string(80, '#'),
                   std::string(80, '#'),
               });
  expect_style(cell_at(buf, 3, "AAPL"), Color::Cyan, Color::Reset, true, "symbol");
  expect_style(cell_at(buf, 3, "Bid"), Color::Gray, Color::Reset, false, "label");
  expect_style(cell_at(buf, 3, "10.25"), Color::Green, Color::Reset, true, "bid");
  expect_style(cell_at(buf, 3, "10.50"), Color::Red, Color::Reset, true, "ask");
  expect_style(cell_at(buf, 3, "10.38"), Color::White, Color::Reset, false, "last");
  expect_style(cell_at(buf, 5, "AAPL"), Color::White, Color::Reset, false, "unfocused symbol");
  expect_style(cell_at(buf, 5, "10.5▌"), Color::Black, Color::White, true, "focused price");
  // A chosen option is drawn on its own colour: SELL on red, MARKET on yellow, GTC on blue. SEND
  // is black on cyan.
  expect_style(cell_at(buf, 6, " SELL "), Color::Black, Color::Red, true, "SELL chosen");
  expect_style(cell_at(buf, 6, " MARKET "), Color::Black, Color::Yellow, true, "MARKET chosen");
  expect_style(cell_at(buf, 6, " GTC "), Color::Black, Color::Blue, true, "GTC chosen");
  expect_style(cell_at(buf, 6, " BUY "), Color::Gray, Color::Reset, false, "BUY not chosen");
  expect_style(cell_at(buf, 6, " LIMIT "), Color::Gray, Color::Reset, false, "LIMIT");
  expect_style(cell_at(buf, 6, " DAY "), Color::Gray, Color::Reset, false, "DAY");
  expect_style(cell_at(buf, 6, " SEND "), Color::Black, Color::Cyan, true, "SEND");
  expect_style(cell_at(buf, 6, "|"), Color::Gray, Color::Reset, false, "separator");
}

TEST_F(PopupRenderTest, OrderEntryChoiceFocusQuoteVariantsAndStatus) {
  App app;
  app.popup = Popup::OrderEntry;
  app.order_form = OrderEntryForm{};
  // A default form shows a hint in place of the quote line, and the cursor alone in the focused,
  // empty symbol field. Qty is padded to 8 columns and Price to 10.
  ui::Buffer buf = render(app, 80, 8);
  EXPECT_EQ(rtrim(buf.line(1)), "##" + boxed("  type a symbol, then Tab to Qty", 76) + "##");
  expect_style(cell_at(buf, 1, "type"), Color::Gray, Color::Reset, false, "hint");
  // Focused symbol field with an empty text: just the cursor.
  EXPECT_EQ(rtrim(buf.line(3)),
            "##" + boxed("  Symbol ▌   Qty " + pad("", 8) + "   Price " + pad("", 10), 76) + "##");
  // BUY takes green when chosen, while LIMIT and DAY use the same colours as MARKET and GTC.
  expect_style(cell_at(buf, 4, " BUY "), Color::Black, Color::Green, true, "BUY chosen");
  expect_style(cell_at(buf, 4, " LIMIT "), Color::Black, Color::Yellow, true, "LIMIT chosen");
  expect_style(cell_at(buf, 4, " DAY "), Color::Black, Color::Blue, true, "DAY chosen");

  app.order_form.symbol = "MSFT ";
  // Focus 3 is the side pair. Its unchosen option turns white, while the unchosen options of the
  // other pairs stay gray.
  app.order_form.focus = 3;
  app.order_form.status = "Sent: Order 12 submitted";
  buf = render(app, 80, 8);
  EXPECT_EQ(rtrim(buf.line(1)), "##" + boxed("  MSFT   no quote yet", 76) + "##");
  // The two spaces before the text are part of it (after the symbol's own trailing space).
  expect_style(cell_at(buf, 1, "  no quote yet"), Color::Gray, Color::Reset, false, "gap 1");
  expect_style(cell_at(buf, 1, " no quote yet"), Color::Gray, Color::Reset, false, "gap 2");
  expect_style(cell_at(buf, 4, " SELL "), Color::White, Color::Reset, false, "focused pair");
  expect_style(cell_at(buf, 4, " MARKET "), Color::Gray, Color::Reset, false, "other pair");
  // The status is shown in bold white on its own row inside the box.
  EXPECT_EQ(rtrim(buf.line(5)), "##" + boxed("  Sent: Order 12 submitted", 76) + "##");
  expect_style(cell_at(buf, 5, "Sent"), Color::White, Color::Reset, true, "status");

  Quote only_bid;
  only_bid.symbol = "MSFT ";
  only_bid.bid = 1;
  // The quote is looked up by the symbol exactly as typed, trailing space included. Only a bid is
  // shown, followed by two spaces.
  app.state.quotes["MSFT "] = only_bid;
  buf = render(app, 80, 8);
  EXPECT_EQ(rtrim(buf.line(1)), "##" + boxed("  MSFT   Bid 1.00  ", 76) + "##");
}

TEST_F(PopupRenderTest, OrderEntryWidthFollowsTheTerminal) {
  App app;
  app.popup = Popup::OrderEntry;
  // The box is 4 columns narrower than the terminal and at most 86 wide. At 200 columns, x = (200
  // − 86) / 2 = 57. The y of 16 is (40 − 8) / 2. At widths 3 and 4 the box has no width, so
  // nothing is drawn.
  const std::vector<std::pair<uint16_t, Rect>> cases = {
      {200, Rect{57, 16, 86, 8}}, {90, Rect{2, 16, 86, 8}}, {80, Rect{2, 16, 76, 8}},
      {4, Rect{2, 16, 0, 8}},     {3, Rect{1, 16, 0, 8}},
  };
  for (const auto& [width, box] : cases) {
    const ui::Buffer buf = render(app, width, 40);
    if (box.width > 0) {
      EXPECT_EQ(buf.cell(box.x, box.y).text(), "┌") << width;
      EXPECT_EQ(
          buf.cell(static_cast<uint16_t>(box.x + box.width - 1), static_cast<uint16_t>(box.y + 7))
              .text(),
          "┘")
          << width;
      if (box.x > 0) {
        EXPECT_EQ(buf.cell(static_cast<uint16_t>(box.x - 1), box.y).text(), "#") << width;
      }
    } else {
      // A zero-width box leaves its row fully covered in '#'.
      EXPECT_EQ(rtrim(buf.line(box.y)), std::string(width, '#')) << width;
    }
  }
}

TEST_F(PopupRenderTest, OrderEntryOnATinyTerminal) {
  App app;
  app.popup = Popup::OrderEntry;
  app.order_form = sell_market_gtc();
  // Only the top border, the quote line, one inner row and the bottom border fit in 4 rows.
  const ui::Buffer buf = render(app, 30, 4);
  // 26 wide (30 − 4), cut to the 4 lines there are.
  expect_lines(buf, {
                        "##" + top(" Order Entry ", 26) + "##",
                        "##" + boxed("  AAPL  no quote yet", 26) + "##",
                        "##" + boxed("", 26) + "##",
                        "##" + bottom(26) + "##",
                    });
}

TEST_F(PopupRenderTest, NoPopupDrawsNothing) {
  App app;
  // With no popup set, every '#' stays in place.
  const ui::Buffer buf = render(app, 20, 3);
  expect_lines(buf, {std::string(20, '#'), std::string(20, '#'), std::string(20, '#')});
}

}  // namespace
}  // namespace pltrader
