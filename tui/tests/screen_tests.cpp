/*
 * Tests how the terminal UI draws into an in-memory ui::Buffer, either as whole screens compared
 * line by line or as single widgets whose text, colours and modifiers are checked cell by cell.
 * Each test starts from disconnected_app(), sets only the App fields it cares about, calls one
 * draw function into a buffer of a chosen size, then reads rows back with to_lines() or line() and
 * cells with cell(). The fixture helpers convert the byte offsets of UTF-8 rows into cell columns,
 * because box-drawing, arrow and ellipsis characters take several bytes but one cell. SetUp runs
 * before every test, so each one draws under a UTF-8 character-type locale.
 */
#include <clocale>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fake_broker.h"
#include "orders_map.h"
#include "realized_pnl.h"
#include "run_loop.h"
#include "screen.h"
#include "test_orders.h"
#include "ui/buffer.h"

namespace pltrader {
namespace {

using testing_support::FakeBroker;
using testing_support::make_order;
using testing_support::make_position;
using ui::Color;

// Rows wider than the column limit are split into adjacent literals on purpose.
// NOLINTBEGIN(bugprone-suspicious-missing-comma)
const std::vector<std::string> kDisconnected120x30 = {
    " dxTrade   press c to connect   DISCONNECTED",
    "┌─────────────────────────────────────────────────────────────────────────────────────────────"
    "─────────────────────────┐",
    "│  Equity --     BP --     Open P&L --                                                        "
    "                         │",
    "│  Day RPL --     Margin --                                                                   "
    "                         │",
    "└─────────────────────────────────────────────────────────────────────────────────────────────"
    "─────────────────────────┘",
    "  navigate to a position or order — that symbol becomes active for hotkeys",
    "┌ Positions (0) — Tab:switch "
    "──────────────────────────────────────────────────────────────────────────────────────────┐",
    "│Symbol                          Qty               Cost                   Cost Basis          "
    "                         │",
    "│                                                                                             "
    "                         │",
    "│                                                                                             "
    "                         │",
    "│                                                                                             "
    "                         │",
    "│                                                                                             "
    "                         │",
    "│                                                                                             "
    "                         │",
    "│                                                                                             "
    "                         │",
    "└─────────────────────────────────────────────────────────────────────────────────────────────"
    "─────────────────────────┘",
    "┌ Orders (0) "
    "──────────────────────────────────────────────────────────────────────────────────────────────"
    "────────────┐",
    "│Symbol     Side    Type    Qty     Limit    Fill     P&L       Status        Time            "
    "                         │",
    "│                                                                                             "
    "                         │",
    "│                                                                                             "
    "                         │",
    "│                                                                                             "
    "                         │",
    "│                                                                                             "
    "                         │",
    "│                                                                                             "
    "                         │",
    "│                                                                                             "
    "                         │",
    "│                                                                                             "
    "                         │",
    "│                                                                                             "
    "                         │",
    "│                                                                                             "
    "                         │",
    "│                                                                                             "
    "                         │",
    "│                                                                                             "
    "                         │",
    "└─────────────────────────────────────────────────────────────────────────────────────────────"
    "─────────────────────────┘",
    " c:connect  Esc:config  q:quit                                                                "
    "       v0.5.43 (6dfad086)",
};
// NOLINTEND(bugprone-suspicious-missing-comma)

const std::vector<std::string> kDisconnected60x20 = {
    " dxTrade   press c to connect   DISCONNECTED",
    "┌──────────────────────────────────────────────────────────┐",
    "│  Equity --     BP --     Open P&L --                     │",
    "│  Day RPL --     Margin --                                │",
    "└──────────────────────────────────────────────────────────┘",
    "  navigate to a position or order — that symbol becomes acti",
    "┌ Positions (0) — Tab:switch ──────────────────────────────┐",
    "│Symbol          Qty      Cost       Cost Basis            │",
    "│                                                          │",
    "│                                                          │",
    "└──────────────────────────────────────────────────────────┘",
    "┌ Orders (0) ──────────────────────────────────────────────┐",
    "│Symbol Side Type Qty Limit Fill P&L  Status Time          │",
    "│                                                          │",
    "│                                                          │",
    "│                                                          │",
    "│                                                          │",
    "│                                                          │",
    "└──────────────────────────────────────────────────────────┘",
    " c:connect  Esc:config  q:quit           v0.5.43 (6dfad086)",
};

// Shared fixture: the helpers are static, so tests call them without fixture state, and each test
// builds its own App.
class ScreenTest : public ::testing::Test {
 protected:
  // Switches the character-type locale to UTF-8 before each test, so any locale-dependent
  // character handling reads the multi-byte border and arrow characters as UTF-8.
  void SetUp() override { std::setlocale(LC_CTYPE, "C.UTF-8"); }

  // An App with no broker, the DxTrade kind configured and the default hotkeys; with no broker
  // held, the header label " dxTrade " comes from this configured kind.
  static App disconnected_app() {
    App app;
    app.config.broker.broker_type = BrokerType::DxTrade;
    app.config.broker.base_url = "https://demo.example";
    app.config.hotkeys = default_hotkeys();
    return app;
  }

  // Draws the full UI into a fresh w×h buffer and returns its rows as UTF-8 strings, one per
  // screen row.
  static std::vector<std::string> render(App& app, uint16_t w, uint16_t h) {
    ui::Buffer buf(w, h);
    draw_ui(app, buf);
    return buf.to_lines();
  }

  // Removes trailing spaces only, so expected rows can leave out the padding up to the right edge;
  // a row of all spaces becomes empty.
  static std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  // Compares whole screens: every row is rtrimmed on the drawn side only, so each expected row
  // must already have no trailing spaces.
  static void expect_screen(const std::vector<std::string>& got,
                            const std::vector<std::string>& want) {
    // ASSERT stops the test on a row-count mismatch, so the loop below never indexes past the end
    // of got.
    ASSERT_EQ(got.size(), want.size());
    // The whole drawn screen, printed with each mismatching row so a failure shows its context.
    std::string dump;
    for (const auto& l : got) dump += rtrim(l) + "\n";
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(rtrim(got[i]), want[i]) << "line " << i << "\nwhole screen:\n" << dump;
    }
  }

  // One line of a bordered box `width` wide: the content padded inside the two side borders.
  static std::string boxed(size_t width, const std::string& content) {
    // Counts code points and treats each as one column, which holds for the characters used in
    // these tests; e.g. width 100 with 40 columns of content pads 58 spaces between the two
    // borders.
    size_t cols = 0;
    for (size_t i = 0; i < content.size();) {
      // The second member of decode_utf8's result is used as the byte length of the code point, so
      // a 3-byte "—" advances i by 3 but counts one column.
      i += ui::decode_utf8(std::string_view(content).substr(i)).second;
      ++cols;
    }
    return "│" + content + std::string(width - 2 - cols, ' ') + "│";
  }

  // Only the orders table, over the whole buffer, as the screen draws it.
  static void draw_ui_orders(App& app, ui::Buffer& buf) {
    // Sorts the orders into display rows and works out realized P&L from those same rows, then
    // draws the table over the whole buffer with the app's own table state, so selection and
    // offset behave as on the full screen.
    const std::vector<const Order*> rows = sorted_row_refs(app.orders);
    draw_orders_table(app, rows, realized_pnl_of_rows(rows), buf.area(), buf, app.orders_table);
  }

  // Column of text on row y; a miss is reported with EXPECT so the test goes on, and 0 is returned
  // so the caller's cell() lookup stays inside the buffer.
  static uint16_t col(const ui::Buffer& buf, uint16_t y, const std::string& text) {
    const int at = find(buf, y, text);
    EXPECT_GE(at, 0) << text << " not on line " << y << ": " << buf.line(y);
    return static_cast<uint16_t>(at < 0 ? 0 : at);
  }

  // The column of the first cell of `text` on row y, or -1.
  static int find(const ui::Buffer& buf, uint16_t y, const std::string& text) {
    // The row as a UTF-8 string, so find() below gives a byte offset, not a column.
    const std::string line = buf.line(y);
    const size_t at = line.find(text);
    // -1 on a miss lets callers tell "absent" from column 0.
    if (at == std::string::npos) return -1;
    // Convert the byte offset to a column (every cell here is one column).
    int col = 0;
    // Walks the code points before the match, one column each: in "│AAPL", "AAPL" starts at byte 3
    // but column 1.
    for (size_t i = 0; i < at;) {
      const auto [cp, len] = ui::decode_utf8(std::string_view(line).substr(i));
      (void)cp;
      i += len;
      ++col;
    }
    return col;
  }
};

// The same disconnected app at two sizes: at 60×20 the hint row is cut at the right edge and each
// table keeps fewer empty rows than at 120×30.
TEST_F(ScreenTest, DisconnectedScreenWholeAtTwoSizes) {
  App app = disconnected_app();
  expect_screen(render(app, 120, 30), kDisconnected120x30);
  expect_screen(render(app, 60, 20), kDisconnected60x20);
}

// One connection state for the badge test: three inputs, then the expected badge text, its colours
// and the footer's leading text.
struct BadgeCase {
  const char* name;
  bool connecting;
  bool broker;
  // Turned into a channel whose only sender is dropped before drawing.
  bool stream_closed;  // the update channel closed while the broker is held
  const char* badge;
  Color fg;
  Color bg;
  const char* footer;
};

TEST_F(ScreenTest, ConnectionBadgesAndFooterHelp) {
  // Idle, connecting, connected and stream-ended states; the connected and stream-ended footers
  // list the selection keys, the others only connect or quit keys.
  const std::vector<BadgeCase> cases = {
      {"idle", false, false, false, " DISCONNECTED ", Color::White, Color::Red,
       " c:connect  Esc:config  q:quit"},
      {"connecting", true, false, false, " CONNECTING… ", Color::Black, Color::Yellow,
       " connecting…  q:quit"},
      {"connected", false, true, false, " CONNECTED ", Color::Black, Color::Green,
       " ↑↓/jk:select  Tab:focus  b:buy  s:sell  x:close/cancel  a:accounts  r:refresh  "
       "Esc:config  q:quit"},
      {"stream ended", false, true, true, " STREAM ENDED ", Color::White, Color::Red,
       " Stream ended — press d to disconnect   ↑↓/jk:select  Tab:focus  b:buy"},
  };
  for (const auto& c : cases) {
    // A fresh app per case, so no state carries from one case to the next.
    App app = disconnected_app();
    app.connecting = c.connecting;
    if (c.broker) {
      app.broker = std::make_shared<FakeBroker>();
      app.broker_name = "dxtrade";
    }
    if (c.stream_closed) {
      // tx is destroyed when this block ends, leaving app.update_rx as a receiver with no sender.
      auto [tx, rx] = make_channel<StateUpdate>();
      app.update_rx = std::move(rx);
    }
    // Called in every case so the app picks up the channel state before drawing; with no receiver
    // set it leaves the idle, connecting and connected cases unchanged, as their expected badges
    // show.
    drain_state_updates(app);
    ui::Buffer buf(140, 20);
    draw_ui(app, buf);
    const int at = find(buf, 0, c.badge);
    ASSERT_GE(at, 0) << c.name << ": " << buf.line(0);
    // at is the column of the badge's leading space, so at + 1 is its first letter, whose style is
    // checked.
    const auto& cell = buf.cell(static_cast<uint16_t>(at + 1), 0);
    EXPECT_EQ(cell.fg, c.fg) << c.name;
    EXPECT_EQ(cell.bg, c.bg) << c.name;
    EXPECT_TRUE(ui::has(cell.modifier, ui::Modifier::Bold)) << c.name;
    // " DISCONNECTED " cannot match " CONNECTED " because "DIS" comes before "CONNECTED", so this
    // checks that only the connected case shows the connected badge.
    EXPECT_EQ(find(buf, 0, " CONNECTED ") >= 0, std::string(c.badge) == " CONNECTED ") << c.name;
    // rfind(prefix, 0) == 0 is a prefix test: the footer row must start with the case's help text.
    EXPECT_EQ(buf.line(19).rfind(c.footer, 0), 0u) << c.name << ": " << buf.line(19);
    // Cell 1 is the footer's first letter: White when it starts with the stream-ended warning,
    // Gray for ordinary help.
    EXPECT_EQ(buf.cell(1, 19).fg, c.stream_closed ? Color::White : Color::Gray) << c.name;
    // The broker label: the connected broker's name, else the configured kind.
    const std::string label = c.broker ? " dxtrade " : " dxTrade ";
    EXPECT_EQ(buf.line(0).rfind(label, 0), 0u) << c.name;
    // The broker label is Black on Cyan in every case, whatever the connection state.
    EXPECT_EQ(buf.cell(1, 0).bg, Color::Cyan);
    EXPECT_EQ(buf.cell(1, 0).fg, Color::Black);
  }
}

// The header's account piece: id or code, paper or live, and an account count with the switch key
// when several accounts are known.
TEST_F(ScreenTest, HeaderAccountPiece) {
  App app = disconnected_app();
  app.broker = std::make_shared<FakeBroker>();
  app.broker_name = "ibkr";
  Account du1;
  du1.id = "DU1";
  du1.paper_money = true;
  Account du2;
  du2.id = "DU2";
  Account u3;
  u3.id = "U3";
  app.state.accounts = {du1, du2, u3};
  app.state.current_account = du1;
  ui::Buffer buf(120, 20);
  draw_header(app, buf.area().row(0), buf);
  // Three accounts: the paper account DU1 shows "PAPER" and the piece adds the count of accounts
  // with the a:switch hint.
  EXPECT_EQ(rtrim(buf.line(0)), " ibkr   DU1  PAPER  (3 accounts — a:switch)   CONNECTED");
  // A cell inside the account piece just after the broker label is drawn White.
  EXPECT_EQ(buf.cell(7, 0).fg, Color::White);

  // A single known account: no count or switch hint is drawn.
  app.state.accounts = {du1};
  Account live;
  live.id = "U9";
  live.account_code = "Main";
  app.state.current_account = live;
  buf.reset();
  draw_header(app, buf.area().row(0), buf);
  // The account code "Main" is drawn instead of the id "U9", and an account with paper_money unset
  // is "LIVE".
  EXPECT_EQ(rtrim(buf.line(0)), " ibkr   Main  LIVE   CONNECTED");

  // Connected without a current account: an empty account piece.
  app.state.current_account.reset();
  buf.reset();
  draw_header(app, buf.area().row(0), buf);
  EXPECT_EQ(rtrim(buf.line(0)), " ibkr    CONNECTED");

  // A stream that failed: configured name, disconnected badge, snapshot account kept.
  app.broker.reset();
  app.config.broker.broker_type = BrokerType::Ibkr;
  app.state.current_account = du1;
  buf.reset();
  draw_header(app, buf.area().row(0), buf);
  // Without a broker the label falls back to the configured kind in capitals and the badge to
  // DISCONNECTED, while the current account from the last snapshot is still drawn.
  EXPECT_EQ(rtrim(buf.line(0)), " IBKR   DU1  PAPER   DISCONNECTED");
}

// The figures box: unset figures are "--", set ones have two decimals, and only profit-and-loss
// figures take a sign colour.
TEST_F(ScreenTest, FiguresTextsAndColours) {
  App app = disconnected_app();
  AccountMetrics m;
  m.stock_buying_power = 2500.5;
  m.open_pl = -12.345;
  m.day_closed_pl = 0;
  m.initial_margin = 100;
  // Equity is left unset, so it draws as "--".
  app.state.metrics = m;
  ui::Buffer buf(100, 4);
  draw_figures(app, buf.area(), buf);
  // Two decimals with rounding: 2500.5 shows as 2500.50 and -12.345 as -12.35.
  EXPECT_EQ(rtrim(buf.line(1)), boxed(100, "  Equity --     BP 2500.50     Open P&L -12.35"));
  EXPECT_EQ(rtrim(buf.line(2)), boxed(100, "  Day RPL 0.00     Margin 100.00"));
  struct Style {
    uint16_t y;
    const char* text;
    Color fg;
  };
  // Open P&L and Day RPL are coloured by sign (negative Red, zero Green); buying power, margin and
  // the unset equity are White; the labels are Gray.
  for (const Style& s : std::vector<Style>{{1, "--", Color::White},
                                           {1, "2500.50", Color::White},
                                           {1, "-12.35", Color::Red},
                                           {2, "0.00", Color::Green},
                                           {2, "100.00", Color::White},
                                           {1, "Equity", Color::Gray},
                                           {2, "Margin", Color::Gray}}) {
    const int at = find(buf, s.y, s.text);
    ASSERT_GE(at, 0) << s.text;
    const auto& cell = buf.cell(static_cast<uint16_t>(at), s.y);
    EXPECT_EQ(cell.fg, s.fg) << s.text;
    // Only values must be bold; the Gray labels are not checked for a modifier.
    if (s.fg != Color::Gray) {
      EXPECT_TRUE(ui::has(cell.modifier, ui::Modifier::Bold)) << s.text;
    }
  }
  EXPECT_EQ(buf.cell(0, 0).fg, Color::Gray);  // the box border
}

// colored_amount gives text with two decimals and a colour from the value's sign, with fixed texts
// for unset, NaN and infinite values.
TEST_F(ScreenTest, ColouredAmounts) {
  struct Case {
    std::optional<double> value;
    const char* text;
    Color colour;
  };
  // -0.004 rounds to "-0.00" yet stays Red, so the colour follows the value's sign, not the
  // rounded text; NaN is Red with either sign bit and +inf is Green.
  for (const Case& c : std::vector<Case>{{std::nullopt, "--", Color::DarkGray},
                                         {0.0, "0.00", Color::Green},
                                         {-0.004, "-0.00", Color::Red},
                                         {12.345, "12.35", Color::Green},
                                         {-12.345, "-12.35", Color::Red},
                                         {std::nan(""), "NaN", Color::Red},
                                         {-std::nan(""), "NaN", Color::Red},
                                         {HUGE_VAL, "inf", Color::Green},
                                         {-HUGE_VAL, "-inf", Color::Red}}) {
    const auto got = colored_amount(c.value);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.color, c.colour) << c.text;
  }
  // amount_text gives the same texts without a colour: "--" when unset and two decimals otherwise.
  EXPECT_EQ(amount_text(std::nullopt), "--");
  EXPECT_EQ(amount_text(3.14159), "3.14");
  EXPECT_EQ(amount_text(std::nan("")), "NaN");
}

// The quote line: symbol, whichever of bid, ask and last are set, then a legend of hotkeys after a
// "│" separator.
TEST_F(ScreenTest, QuoteLineWithLegend) {
  App app = disconnected_app();
  app.active_symbol = "AAPL";
  Quote q;
  q.symbol = "AAPL";
  q.last = 101.5;
  app.state.quotes["AAPL"] = q;
  ui::Buffer buf(160, 1);
  draw_quote_line(app, buf.area(), buf);
  // Only the last price is set, so no Bid or Ask appears; the legend lists the default hotkeys in
  // order.
  EXPECT_EQ(rtrim(buf.line(0)),
            "  AAPL  Last 101.50  │  S-!:buy×1  S-@:buy×2  M-1:sell×1  M-2:sell×2  S-C:½close  "
            "S-X:close");
  // Cell 2 starts "AAPL", cell 8 starts "Last " and cell 13 starts the price, after two leading
  // spaces and two after the symbol.
  EXPECT_EQ(buf.cell(2, 0).fg, Color::White);
  EXPECT_EQ(buf.cell(8, 0).fg, Color::DarkGray);  // "Last "
  EXPECT_EQ(buf.cell(13, 0).fg, Color::White);    // the last price
  // Each legend key is Cyan.
  EXPECT_EQ(buf.cell(col(buf, 0, "S-!"), 0).fg, Color::Cyan);

  q.bid = 9.98;
  q.ask = 10.02;
  app.state.quotes["AAPL"] = q;
  // Custom bindings: Ctrl+Alt+x with quantity 2.9 becomes "C-M-x:sell×2", the quantity cut to a
  // whole number; the unknown action "dance" is shown by its own name.
  app.config.hotkeys = {{"Ctrl+Alt+x", "limit_sell", 2.9, std::nullopt},
                        {"F5", "dance", std::nullopt, std::nullopt}};
  buf.reset();
  draw_quote_line(app, buf.area(), buf);
  EXPECT_EQ(rtrim(buf.line(0)),
            "  AAPL  Bid 9.98  Ask 10.02  Last 101.50  │  C-M-x:sell×2  F5:dance");
  // Bid is Green and ask Red.
  EXPECT_EQ(buf.cell(col(buf, 0, "9.98"), 0).fg, Color::Green);
  EXPECT_EQ(buf.cell(col(buf, 0, "10.02"), 0).fg, Color::Red);

  app.state.quotes.clear();
  app.config.hotkeys.clear();
  buf.reset();
  draw_quote_line(app, buf.area(), buf);
  // With no quote and no hotkeys only "no quote" is drawn, without the separator.
  EXPECT_EQ(rtrim(buf.line(0)), "  AAPL  no quote");
}

// hotkey_legend_entry: modifiers shortened (Shift to S, Alt to M, Ctrl to C) and the quantity cut
// toward zero to a whole number.
TEST_F(ScreenTest, LegendEntries) {
  struct Case {
    HotkeyBinding binding;
    const char* text;
  };
  // -3.7 becomes -3, 1e300 is held at the largest signed 64-bit value, NaN becomes 0 and an unset
  // quantity gives ×1 whatever the fourth field; action names match exactly, so "Limit_Buy" is
  // shown unchanged.
  for (const Case& c :
       std::vector<Case>{{{"Shift+!", "limit_buy", 1.0, std::nullopt}, "S-!:buy×1"},
                         {{"Alt+1", "limit_sell", std::nullopt, 0.05}, "M-1:sell×1"},
                         {{"Shift+Alt+2", "limit_buy", -3.7, std::nullopt}, "S-M-2:buy×-3"},
                         {{"x", "limit_buy", 1e300, std::nullopt}, "x:buy×9223372036854775807"},
                         {{"y", "limit_buy", std::nan(""), std::nullopt}, "y:buy×0"},
                         {{"Shift+C", "close_half", std::nullopt, std::nullopt}, "S-C:½close"},
                         {{"Shift+X", "close_position", std::nullopt, std::nullopt}, "S-X:close"},
                         {{"Shift++", "Limit_Buy", std::nullopt, std::nullopt}, "S-+:Limit_Buy"}}) {
    EXPECT_EQ(hotkey_legend_entry(c.binding), c.text);
  }
}

// The footer: status first, then the key help, then the version at the right when there is room.
TEST_F(ScreenTest, FooterStatusAndVersionOnNarrowTerminal) {
  App app = disconnected_app();
  app.broker = std::make_shared<FakeBroker>();
  app.status = "Refreshed";
  ui::Buffer buf(200, 1);
  draw_footer(app, buf.area(), buf);
  const std::string line = rtrim(buf.line(0));
  EXPECT_EQ(line.rfind(" Refreshed   ↑↓/jk:select  Tab:focus", 0), 0u) << line;
  // The status is White on DarkGray; cell 12, past " Refreshed " and into the key help, is Gray.
  EXPECT_EQ(buf.cell(1, 0).fg, Color::White);
  EXPECT_EQ(buf.cell(1, 0).bg, Color::DarkGray);
  EXPECT_EQ(buf.cell(12, 0).fg, Color::Gray);
  // The version is all ASCII, so its 18 bytes are also its last 18 columns; the line's last cell
  // stays blank.
  EXPECT_EQ(line.substr(line.size() - 18), "v0.5.43 (6dfad086)");
  EXPECT_EQ(buf.cell(199, 0).text(), " ");

  // Too narrow for the status, the keys and the version: the version goes first, so the end
  // of the status and the keys stay readable.
  app.status = "Cancel error: HTTP error: HTTP 500: internal";
  // 60 columns cannot hold status, keys and version, so the version is left out and the status
  // stays whole, followed by as many keys as fit.
  ui::Buffer narrow(60, 1);
  draw_footer(app, narrow.area(), narrow);
  EXPECT_EQ(narrow.line(0), " Cancel error: HTTP error: HTTP 500: internal   ↑↓/jk:select");
  EXPECT_EQ(narrow.line(0).find("v0.5.43"), std::string::npos);

  // The version is drawn only into the room left after the status and the keys.
  app.broker.reset();
  app.status.clear();
  // The idle keys take 30 columns and the version 18; with the last cell left blank, 49 is the
  // narrowest width that holds both, and 48 drops the version.
  for (const auto& [width, drawn] :
       std::vector<std::pair<uint16_t, bool>>{{49, true}, {48, false}}) {
    ui::Buffer idle(width, 1);
    draw_footer(app, idle.area(), idle);
    const std::string text = rtrim(idle.line(0));
    EXPECT_EQ(text.rfind(" c:connect  Esc:config  q:quit", 0), 0u) << width;
    EXPECT_EQ(text.ends_with("v0.5.43 (6dfad086)"), drawn) << text;
  }
}

// Text from outside, such as a broker error, is drawn with no control effect.
TEST_F(ScreenTest, OutsideTextCannotBreakTheLine) {
  App app = disconnected_app();
  app.status = "Connection failed: bad\x1b[31mred\nnext\xff";
  ui::Buffer buf(80, 1);
  draw_footer(app, buf.area(), buf);
  // The escape byte, the newline and the invalid byte \xff each become U+FFFD (bytes EF BF BD),
  // while the printable "[31m" after the escape stays as text.
  EXPECT_EQ(
      buf.line(0).rfind(
          " Connection failed: bad\xEF\xBF\xBD[31mred\xEF\xBF\xBDnext\xEF\xBF\xBD   c:connect", 0),
      0u)
      << buf.line(0);
}

// Positions table: quantities with one decimal, cost and cost basis with two or "--", hints,
// colours and the selected row.
TEST_F(ScreenTest, PositionsTableCellsStylesAndSelection) {
  App app = disconnected_app();
  Position coded;
  // A key with no first member but a symbol still shows the symbol, "MSFT".
  coded.position_key = PositionKey{std::nullopt, "MSFT"};
  coded.quantity = 2;
  Position flat = make_position("IBM", 0);
  flat.cost = 1234.5;
  flat.cost_basis = -3;
  app.state.positions = {make_position("AAPL", 10), make_position("TSLA", -5), coded,
                         make_position(std::nullopt, std::nullopt), flat};
  app.active_symbol = "AAPL";
  // Index 1 is TSLA, drawn on row 3 because row 0 is the border and row 1 the header.
  app.positions_table.selected = 1;
  ui::Buffer buf(100, 9);
  draw_positions_table(app, buf.area(), buf, app.positions_table);
  const auto lines = buf.to_lines();
  EXPECT_EQ(rtrim(lines[0]),
            "┌ Positions (5) — Tab:switch "
            "──────────────────────────────────────────────────────────────────────┐");
  EXPECT_EQ(rtrim(lines[1]),
            boxed(100, "Symbol                     Qty            Cost               Cost Basis"));
  // Rows with a nonzero quantity end with the x:close hint while the positions table has focus;
  // zero-quantity rows get none.
  EXPECT_EQ(rtrim(lines[2]), boxed(100,
                                   "AAPL                       10.0           --                 "
                                   "--                   x:close"));
  EXPECT_EQ(rtrim(lines[3]), boxed(100,
                                   "TSLA                       -5.0           --                 "
                                   "--                   x:close"));
  EXPECT_EQ(rtrim(lines[4]), boxed(100,
                                   "MSFT                       2.0            --                 "
                                   "--                   x:close"));
  EXPECT_EQ(rtrim(lines[5]),
            boxed(100, "?                          0.0            --                 --"));
  EXPECT_EQ(rtrim(lines[6]),
            boxed(100, "IBM                        0.0            1234.50            -3.00"));
  EXPECT_EQ(buf.cell(1, 1).fg, Color::Yellow);  // header
  // The active symbol's name is Cyan and bold; other names, like MSFT on row 4, are White.
  EXPECT_EQ(buf.cell(1, 2).fg, Color::Cyan);    // the active symbol
  EXPECT_TRUE(ui::has(buf.cell(1, 2).modifier, ui::Modifier::Bold));
  EXPECT_EQ(buf.cell(1, 4).fg, Color::White);
  // Cell 28 starts the Qty column: AAPL's 10.0 is Green.
  EXPECT_EQ(buf.cell(28, 2).fg, Color::Green);
  EXPECT_EQ(buf.cell(0, 0).fg, Color::Cyan);  // focused border
  // The selected row: White on Blue, bold, over the cells' own colours (TSLA's red quantity).
  for (const uint16_t x : std::vector<uint16_t>{1, 28, 60}) {
    EXPECT_EQ(buf.cell(x, 3).fg, Color::White) << x;
    EXPECT_EQ(buf.cell(x, 3).bg, Color::Blue) << x;
    EXPECT_TRUE(ui::has(buf.cell(x, 3).modifier, ui::Modifier::Bold)) << x;
  }
  // An unselected row keeps the Reset background.
  EXPECT_EQ(buf.cell(28, 4).bg, Color::Reset);

  // Moving focus to the orders table drops the "— Tab:switch" title part, the x:close hints and
  // the Cyan border.
  app.focus = Focus::Orders;
  buf.reset();
  draw_positions_table(app, buf.area(), buf, app.positions_table);
  EXPECT_EQ(rtrim(buf.line(0)).rfind("┌ Positions (5) ─", 0), 0u);
  EXPECT_EQ(rtrim(buf.line(2)),
            boxed(100, "AAPL                       10.0           --                 --"));
  EXPECT_EQ(buf.cell(0, 0).fg, Color::Gray);
  // The selection is still drawn while the table has no focus.
  EXPECT_EQ(buf.cell(28, 3).bg, Color::Blue);  // still selected
}

// A selection outside the visible rows moves the table's offset so the selection is shown.
TEST_F(ScreenTest, PositionsSelectionScrollsIntoView) {
  App app = disconnected_app();
  for (int i = 0; i < 50; ++i)
    app.state.positions.push_back(make_position("S" + std::to_string(i), 1));
  app.positions_table.selected = 40;
  // 7 rows are two borders, one header and four data rows.
  ui::Buffer buf(60, 7);  // 4 visible rows
  draw_positions_table(app, buf.area(), buf, app.positions_table);
  // Offset 37 shows positions 37 to 40, putting the selected 40 on the last visible row.
  EXPECT_EQ(app.positions_table.offset, 37u);
  // The border "│" is 3 bytes, so the first 7 bytes hold it and "S40 ".
  EXPECT_EQ(rtrim(buf.line(5)).substr(0, 7), "│S40 ");
}

// An AAPL LIMIT order with quantity -100 and limit 10.5; the table draws the quantity without its
// sign, as "100.0".
Order table_order(const char* key, const char* time, const char* side, const char* status) {
  Order o = make_order(key, key, time);
  o.instrument = "AAPL";
  o.side = side;
  o.order_type = "LIMIT";
  o.status = status;
  o.quantity = -100;
  o.limit_price = 10.5;
  return o;
}

// Orders table: row order, fill and P&L texts, placeholders for missing fields and dimming of
// finished orders.
TEST_F(ScreenTest, OrdersTableRowsInDisplayOrderWithFinishedRowsDimmed) {
  App app = disconnected_app();
  app.focus = Focus::Orders;
  Order open = table_order("O1", "2024-05-01T10:00:00.000Z", "BUY", "FILLED");
  open.average_price = 10.0;
  open.filled_quantity = 100;
  // The opening fill at 10.00 is what the closing fill is measured against.
  open.legs = testing_support::legs_with_effect("OPENING");
  Order close = table_order("C1", "2024-05-01T14:03:22.123Z", "SELL", "FILLED");
  // Closing 100 at 10.126 after opening at 10.00 gives (10.126 - 10.00) × 100 = +12.60, drawn on
  // the closing row with the fill rounded to 10.13.
  close.average_price = 10.126;
  close.filled_quantity = 100;
  close.legs = testing_support::legs_with_effect("CLOSING");
  Order working = table_order("W1", "09:30", "SELL", "WORKING");
  // With no quantity and no limit, the row draws "0.0" and "--".
  working.quantity.reset();
  working.limit_price.reset();
  // An order with no fields set draws "?" for symbol, side, type and status and "--" for the time.
  Order bare = make_order("N1", "N1");
  app.orders = {{"O1", open}, {"C1", close}, {"W1", working}, {"N1", bare}};
  // Index 2 in display order is the working order, drawn on row 4.
  app.orders_table.selected = 2;
  ui::Buffer buf(120, 8);
  draw_ui_orders(app, buf);
  const auto lines = buf.to_lines();
  EXPECT_EQ(rtrim(lines[0]).rfind("┌ Orders (4) — Tab:switch ─", 0), 0u);
  EXPECT_EQ(
      rtrim(lines[1]),
      boxed(120,
            "Symbol     Side    Type    Qty     Limit    Fill     P&L       Status        Time"));
  // Rows come in display order: the closing fill, the opening fill, the working order, then the
  // bare one; times keep only the clock part.
  EXPECT_EQ(
      rtrim(lines[2]),
      boxed(
          120,
          "AAPL       SELL    LIMIT   100.0   10.50    10.13    +12.60    FILLED        14:03:22"));
  EXPECT_EQ(
      rtrim(lines[3]),
      boxed(
          120,
          "AAPL       BUY     LIMIT   100.0   10.50    10.00              FILLED        10:00:00"));
  // Unfinished orders end with the x:cancel hint while the orders table has focus.
  EXPECT_EQ(rtrim(lines[4]), boxed(120,
                                   "AAPL       SELL    LIMIT   0.0     --       --                 "
                                   "WORKING       09:30         x:cancel"));
  EXPECT_EQ(rtrim(lines[5]), boxed(120,
                                   "?          ?       ?       0.0     --       --                 "
                                   "?             --            x:cancel"));
  // A finished row is Gray throughout except its P&L.
  for (const uint16_t x : std::vector<uint16_t>{1, 12, 28, 64, 78})
    EXPECT_EQ(buf.cell(x, 2).fg, Color::Gray) << x;
  // Cell 55 is the start of "+12.60": a positive P&L stays Green on a finished row.
  EXPECT_EQ(buf.cell(55, 2).fg, Color::Green);
  EXPECT_EQ(buf.cell(12, 3).fg, Color::Gray);  // finished BUY: no green side
  // An unfinished row keeps its own colours.
  EXPECT_EQ(buf.cell(12, 5).fg, Color::Red);  // side "?" is not BUY
  EXPECT_TRUE(ui::has(buf.cell(12, 5).modifier, ui::Modifier::Bold));
  EXPECT_EQ(buf.cell(64, 5).fg, Color::Cyan);  // status
  EXPECT_EQ(buf.cell(92, 5).fg, Color::Gray);  // hint
  EXPECT_EQ(buf.cell(1, 5).fg, Color::White);
  // Selected row 2 (the working order): White on Blue.
  EXPECT_EQ(buf.cell(64, 4).fg, Color::White);
  EXPECT_EQ(buf.cell(64, 4).bg, Color::Blue);
}

// Opening short 50 at 20 and closing at 21 loses (20 - 21) × 50 = -50.00, drawn with its minus
// sign and in Red.
TEST_F(ScreenTest, NegativePnlIsRedWithoutPlus) {
  App app = disconnected_app();
  Order open = table_order("O1", "1", "SELL", "FILLED");
  open.average_price = 20;
  open.filled_quantity = -50;
  open.legs = testing_support::legs_with_effect("OPENING");
  Order close = table_order("C1", "2", "BUY", "FILLED");
  close.average_price = 21;
  close.filled_quantity = 50;
  close.legs = testing_support::legs_with_effect("CLOSING");
  app.orders = {{"O1", open}, {"C1", close}};
  ui::Buffer buf(120, 6);
  draw_ui_orders(app, buf);
  EXPECT_NE(buf.line(2).find(" -50.00 "), std::string::npos) << buf.line(2);
  EXPECT_EQ(buf.cell(col(buf, 2, "-50.00"), 2).fg, Color::Red);
  EXPECT_EQ(buf.line(2).find("x:cancel"), std::string::npos);  // not focused, and finished
}

// order_time_text prefers the transaction time, falls back to the issue time and gives "--" when
// both are unset.
TEST_F(ScreenTest, OrderTimeTexts) {
  struct Case {
    std::optional<std::string> transaction, issue;
    const char* text;
  };
  // An ISO time keeps its clock part, with or without fraction and zone; a time with no date, like
  // "09:30", is drawn unchanged even when an issue time is set.
  for (const Case& c : std::vector<Case>{{"2024-05-01T14:03:22.123Z", std::nullopt, "14:03:22"},
                                         {"2024-05-01T14:03:22", std::nullopt, "14:03:22"},
                                         {"09:30", "2024-05-01T11:00:00Z", "09:30"},
                                         {std::nullopt, "2024-05-01T11:00:00Z", "11:00:00"},
                                         {std::nullopt, std::nullopt, "--"}}) {
    Order o;
    o.transaction_time = c.transaction;
    o.issue_time = c.issue;
    EXPECT_EQ(order_time_text(o), c.text);
  }
  Order wide;
  // Multi-byte characters where the clock part is taken from.
  wide.transaction_time = "2024-05-01T1é:03:22ééé";  // cut inside a character: must not fail
  ui::Buffer buf(20, 1);
  // Drawing the cut text must not fail.
  buf.set_string(0, 0, order_time_text(wide), {});
  // The result is 8 bytes long here.
  EXPECT_EQ(order_time_text(wide).size(), 8u);
}
}  // namespace
}  // namespace pltrader

namespace pltrader {
namespace {

// Orders and positions with 5-digit prices: more than 80 columns of content.
App wide_content_app(App app) {
  // O1 opens 100 at 11999.5 and C1 closes at 12345.67: (12345.67 - 11999.5) × 100 = +34617.00.
  Order open = table_order("O1", "2024-05-01T10:00:00.000Z", "BUY", "FILLED");
  open.instrument = "NVDA";
  open.quantity = 100;
  open.limit_price = 12000.0;
  open.average_price = 11999.5;
  open.filled_quantity = 100;
  open.legs = testing_support::legs_with_effect("OPENING");
  Order close = table_order("C1", "2024-05-01T14:03:22.123Z", "SELL", "FILLED");
  close.instrument = "NVDA";
  close.limit_price = 12345.0;
  close.average_price = 12345.67;
  close.filled_quantity = 100;
  close.legs = testing_support::legs_with_effect("CLOSING");
  // Two working orders in different symbols, so there are more rows and symbols whose text columns
  // can be cut.
  Order working = table_order("W1", "2024-05-01T15:00:00Z", "BUY", "WORKING");
  working.instrument = "AAPL";
  working.quantity = 25;
  working.limit_price = 115.86;
  Order other = table_order("W2", "2024-05-01T15:30:00Z", "SELL", "WORKING");
  other.instrument = "MSFT";
  other.quantity = -10;
  other.limit_price = 110.0;
  app.orders = {{"O1", open}, {"C1", close}, {"W1", working}, {"W2", other}};
  Position nvda = make_position("NVDA", 100);
  // A seven-digit cost that needs its whole width.
  nvda.cost = 1199950.0;
  nvda.cost_basis = 11999.5;
  Position aapl = make_position("AAPL", -25);
  aapl.cost = -2896.5;
  aapl.cost_basis = 115.86;
  app.state.positions = {nvda, aapl};
  return app;
}

}  // namespace
}  // namespace pltrader

namespace pltrader {
namespace {

// Narrower than their content, the tables cut the text columns and keep every number whole
// ("115.86", never "115.8").
TEST_F(ScreenTest, NumbersStayWholeAt80x24And60x20) {
  // Orders get focus so the working rows carry their x:cancel hints.
  App app = wide_content_app(disconnected_app());
  app.focus = Focus::Orders;
  struct Size {
    uint16_t width, height;
    size_t positions_line, orders_line;  // the tables' header lines
    std::vector<std::string> positions, orders;
  };
  // At 80 columns the text columns shrink to their header width; at 60 they are cut to two or
  // three letters and the hint to "x:", while every number keeps all its digits.
  const std::vector<Size> sizes = {
      {80,
       24,
       7,
       13,
       {"Symbol               Qty         Cost           Cost Basis",
        "NVDA                 100.0       1199950.00     11999.50",
        "AAPL                 -25.0       -2896.50       115.86"},
       {"Symbol Side Type  Qty   Limit    Fill     P&L       Status   Time",
        "MSFT   SELL LIMIT 10.0  110.00   --                 WORKING  15:30:00 x:cancel",
        "AAPL   BUY  LIMIT 25.0  115.86   --                 WORKING  15:00:00 x:cancel",
        "NVDA   SELL LIMIT 100.0 12345.00 12345.67 +34617.00 FILLED   14:03:22",
        "NVDA   BUY  LIMIT 100.0 12000.00 11999.50           FILLED   10:00:00"}},
      {60,
       20,
       7,
       12,
       {"Symbol          Qty      Cost       Cost Basis",
        "NVDA            100.0    1199950.00 11999.50",
        "AAPL            -25.0    -2896.50   115.86"},
       {"Sym Si Ty Qty   Limit    Fill     P&L       St Time",
        "MSF SE LI 10.0  110.00   --                 WO 15:30:00 x:",
        "AAP BU LI 25.0  115.86   --                 WO 15:00:00 x:",
        "NVD SE LI 100.0 12345.00 12345.67 +34617.00 FI 14:03:22",
        "NVD BU LI 100.0 12000.00 11999.50           FI 10:00:00"}},
  };
  for (const Size& size : sizes) {
    const std::vector<std::string> lines = render(app, size.width, size.height);
    std::string dump;
    for (const auto& l : lines) dump += rtrim(l) + "\n";
    // Rows after the header line are the first data rows in display order.
    for (size_t i = 0; i < size.positions.size(); ++i) {
      EXPECT_EQ(rtrim(lines[size.positions_line + i]), boxed(size.width, size.positions[i]))
          << size.width << "\n"
          << dump;
    }
    for (size_t i = 0; i < size.orders.size(); ++i) {
      EXPECT_EQ(rtrim(lines[size.orders_line + i]), boxed(size.width, size.orders[i]))
          << size.width << "\n"
          << dump;
    }
  }
}

// A figure that is not a number is drawn "NaN" in every number form, whatever its sign bit.
TEST_F(ScreenTest, NotANumberIsDrawnAsNaN) {
  App app = disconnected_app();
  const double nan = std::nan("");
  // The quantity is NaN with its sign bit set and still draws as "NaN".
  app.state.positions = {make_position("AAPL", -nan)};
  app.state.positions[0].cost = nan;
  Order o = table_order("O1", "1", "BUY", "WORKING");
  o.limit_price = nan;
  o.quantity = nan;
  app.orders = {{"O1", o}};
  app.active_symbol = "AAPL";
  Quote q;
  q.symbol = "AAPL";
  q.bid = nan;
  app.state.quotes["AAPL"] = q;
  AccountMetrics m;
  m.equity = nan;
  app.state.metrics = m;
  const std::vector<std::string> lines = render(app, 120, 30);
  std::string dump;
  for (const auto& l : lines) dump += rtrim(l) + "\n";
  // No lowercase "nan" anywhere on screen.
  EXPECT_EQ(dump.find("nan"), std::string::npos) << dump;
  // Rows 2, 5, 8 and 17 are the figures box, the quote line, the first position and the first
  // order at 120×30.
  EXPECT_NE(lines[2].find("Equity NaN "), std::string::npos) << lines[2];
  EXPECT_NE(lines[5].find("Bid NaN  "), std::string::npos) << lines[5];
  EXPECT_EQ(lines[8].rfind("│AAPL                            NaN               NaN      ", 0), 0u)
      << lines[8];
  EXPECT_NE(lines[17].find("LIMIT   NaN     NaN      --"), std::string::npos) << lines[17];
}

// Too narrow even with the texts cut to one cell: a number that does not fit is "…", never a
// shorter number; the ones that fit are whole.
TEST_F(ScreenTest, ANumberThatCannotFitIsAnEllipsis) {
  // Only the orders table, in 40 columns, where even texts cut to one letter leave too little
  // room.
  App app = wide_content_app(disconnected_app());
  app.focus = Focus::Orders;
  ui::Buffer buf(40, 7);
  draw_ui_orders(app, buf);
  const auto lines = buf.to_lines();
  // The working MSFT row keeps 10.0 and 110.00 whole, while its time, which cannot fit, is drawn
  // as "…".
  EXPECT_EQ(rtrim(lines[2]), "│M S L 10.0  110.00   --        W …   x│");
  // On the closing NVDA row the fill, P&L and time cannot fit, so each is "…" rather than a
  // shortened number.
  EXPECT_EQ(rtrim(lines[4]), "│N S L 100.0 12345.00 …      …  F …    │");
  // The ellipsis keeps the cell's colour: a positive P&L is Green.
  EXPECT_EQ(buf.cell(col(buf, 4, "…  F"), 4).fg, Color::Green);
}

}  // namespace
}  // namespace pltrader
