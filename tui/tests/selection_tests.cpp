// The tables' selections stay on their items through turns of the run loop: new rows, re-sorts,
// removed items, and the keys that act on the selected item, on an App with a recording broker.

#include <clocale>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "key_handler.h"
#include "key_test_support.h"
#include "run_loop.h"
#include "screen.h"
#include "selection.h"
#include "test_orders.h"
#include "ui/buffer.h"

namespace pltrader {
namespace {

using testing_support::ConnectedApp;
using testing_support::make_order;
using testing_support::press;

Order order(const std::string& key, const std::string& symbol, const std::string& time) {
  Order o = make_order(key, "id-" + key, "2026-03-10T" + time + ".000Z");
  o.instrument = symbol;
  o.side = "BUY";
  o.status = "WORKING";
  return o;
}

Position position(const std::string& uid, std::optional<std::string> symbol) {
  Position p = testing_support::make_position(std::move(symbol), 10.0);
  p.uid = uid;
  return p;
}

class SelectionTest : public ::testing::Test {
 protected:
  SelectionTest() {
    auto [tx, rx] = make_channel<StateUpdate>();
    updates = std::move(tx);
    t.app.update_rx = std::move(rx);
    Account acc;
    acc.id = "ACC1";
    acc.paper_money = true;
    t.app.state.accounts = {acc};
    t.app.state.current_account = acc;
  }

  // The stream's next lists, then one turn of the run loop.
  void turn(std::optional<std::vector<Order>> orders,
            std::optional<std::vector<Position>> positions = std::nullopt) {
    if (orders) {
      ASSERT_TRUE(updates.send(update::Orders{"ACC1", std::move(*orders)}));
    }
    if (positions) {
      ASSERT_TRUE(updates.send(update::Positions{"ACC1", std::move(*positions)}));
    }
    prepare_turn(t.app);
  }
  // The chain id of the order on the orders table's selected row.
  std::optional<std::string> selected_order() {
    const auto& rows = t.app.turn_cache.rows;
    const auto& sel = t.app.orders_table.selected;
    if (!sel || *sel >= rows.size()) return std::nullopt;
    return rows[*sel]->order_chain_id;
  }
  std::optional<std::string> selected_position() {
    const auto& positions = t.app.state.positions;
    const auto& sel = t.app.positions_table.selected;
    if (!sel || *sel >= positions.size()) return std::nullopt;
    return positions[*sel].uid;
  }

  ConnectedApp t;
  Sender<StateUpdate> updates;
};

TEST_F(SelectionTest, NewTopOrderAndResortKeepTheHighlightOnTheSameOrder) {
  std::vector<Order> list = {order("A", "AAPL", "10:00:00"), order("B", "MSFT", "11:00:00"),
                             order("C", "TSLA", "12:00:00")};
  t.app.focus = Focus::Orders;
  turn(list);
  handle_key(t.app, press(U'j'));  // C, the newest
  handle_key(t.app, press(U'j'));  // B
  turn(std::nullopt);
  ASSERT_EQ(selected_order(), "B");
  EXPECT_EQ(t.app.active_symbol, "MSFT");

  list.push_back(order("D", "NVDA", "13:00:00"));  // a new order at the top
  turn(list);
  EXPECT_EQ(t.app.orders_table.selected, 2u);
  EXPECT_EQ(selected_order(), "B");

  list[0].transaction_time = "2026-03-10T14:00:00.000Z";  // A moves to the top: re-sorted
  turn(std::vector<Order>{list[0]});
  EXPECT_EQ(t.app.orders_table.selected, 3u);
  EXPECT_EQ(selected_order(), "B");
  EXPECT_EQ(t.app.active_symbol, "MSFT");
  EXPECT_EQ(t.broker->calls, std::vector<std::string>{"subscribe_symbols MSFT"});

  handle_key(t.app, press(U'x'));
  EXPECT_EQ(t.app.status, "Cancelling B");
  EXPECT_EQ(t.broker->calls.back(), "cancel_order ACC1 B");
}

TEST_F(SelectionTest, ActiveSymbolFollowsTheSelectedOrderNotItsRow) {
  std::vector<Order> list = {order("A", "AAPL", "10:00:00"), order("B", "MSFT", "11:00:00")};
  t.app.focus = Focus::Orders;
  turn(list);
  handle_key(t.app, press(U'j'));  // B, MSFT
  turn(std::nullopt);
  for (int i = 0; i < 3; ++i) {
    list.push_back(order("N" + std::to_string(i), "TSLA", "12:0" + std::to_string(i) + ":00"));
    turn(list);
  }
  EXPECT_EQ(selected_order(), "B");
  EXPECT_EQ(t.app.active_symbol, "MSFT");
  // Subscribed once for the selected order, never for the rows that slid under the selection.
  EXPECT_EQ(t.broker->calls, std::vector<std::string>{"subscribe_symbols MSFT"});
}

TEST_F(SelectionTest, TheSelectedPositionIsFollowedWhenTheListShifts) {
  t.app.state.positions = {position("U1", "AAPL"), position("U2", "TSLA"), position("U3", "NVDA")};
  turn(std::nullopt);
  handle_key(t.app, press(U'k'));  // from none: the last row, NVDA
  turn(std::nullopt);
  ASSERT_EQ(selected_position(), "U3");
  EXPECT_EQ(t.app.active_symbol, "NVDA");

  // TSLA closed: the rows shift up under the selection.
  turn(std::nullopt, std::vector<Position>{position("U1", "AAPL"), position("U3", "NVDA")});
  EXPECT_EQ(t.app.positions_table.selected, 1u);
  EXPECT_EQ(t.app.active_symbol, "NVDA");
  // A new position at the top shifts them down.
  turn(std::nullopt, std::vector<Position>{position("U4", "IBM"), position("U1", "AAPL"),
                                           position("U3", "NVDA")});
  EXPECT_EQ(t.app.positions_table.selected, 2u);
  EXPECT_EQ(t.app.active_symbol, "NVDA");
  handle_key(t.app, press(U'x'));
  EXPECT_EQ(t.broker->calls.back(), "close_position U3 NVDA");
}

TEST_F(SelectionTest, PositionKeysByUidThenCodeThenSymbol) {
  struct Case {
    const char* name;
    Position selected;
    std::vector<Position> next;
    size_t expected_row;
  };
  auto coded = [](std::optional<std::string> code, std::optional<std::string> symbol) {
    Position p = testing_support::make_position(std::move(symbol), 1.0);
    p.position_key = PositionKey{std::nullopt, std::move(code)};
    return p;
  };
  auto bare = [](const std::string& symbol) { return testing_support::make_position(symbol, 1.0); };
  const std::vector<Case> cases = {
      {"uid", position("U1", "AAPL"), {position("U2", "AAPL"), position("U1", "AAPL")}, 1},
      {"uid, symbol filled in later",
       position("U1", std::nullopt),
       {position("U2", "TSLA"), position("U1", "AAPL")},
       1},
      {"position code", coded("K1", "AAPL"), {coded("K2", "AAPL"), coded("K1", "AAPL")}, 1},
      {"symbol", bare("AAPL"), {bare("TSLA"), bare("AAPL")}, 1},
      // A position code that reads like another position's symbol is another key.
      {"kinds never meet", coded("TSLA", std::nullopt), {bare("TSLA"), coded("TSLA", "X")}, 1},
  };
  for (const Case& c : cases) {
    App app;
    app.state.positions = {c.selected};
    select_position_row(app, 0);
    app.state.positions = c.next;
    follow_selected_items(app, {});
    EXPECT_EQ(app.positions_table.selected, c.expected_row) << c.name;
  }
}

TEST_F(SelectionTest, AGoneItemLeavesTheSelectionToTheClampingAndItsRowsItemIsFollowedNext) {
  t.app.state.positions = {position("U1", "AAPL"), position("U2", "TSLA"), position("U3", "NVDA")};
  turn(std::nullopt);
  handle_key(t.app, press(U'k'));  // NVDA, the last row
  turn(std::nullopt);
  // NVDA gone from the end: clamped to the last row, TSLA.
  turn(std::nullopt, std::vector<Position>{position("U1", "AAPL"), position("U2", "TSLA")});
  EXPECT_EQ(t.app.positions_table.selected, 1u);
  EXPECT_EQ(selected_position(), "U2");
  // From then on TSLA is the selected item.
  turn(std::nullopt,
       std::vector<Position>{position("U5", "GE"), position("U1", "AAPL"), position("U2", "TSLA")});
  EXPECT_EQ(selected_position(), "U2");
  // Gone from the middle: the row stays, on the item now there.
  turn(std::nullopt,
       std::vector<Position>{position("U5", "GE"), position("U1", "AAPL"), position("U6", "F")});
  EXPECT_EQ(t.app.positions_table.selected, 2u);
  EXPECT_EQ(selected_position(), "U6");
  // All gone: no selection.
  turn(std::nullopt, std::vector<Position>{});
  EXPECT_EQ(t.app.positions_table.selected, std::nullopt);
  EXPECT_EQ(t.app.positions_table.item_key, std::nullopt);
}

TEST_F(SelectionTest, ASelectionSetElsewhereIsTakenAsItIs) {
  t.app.state.positions = {position("U1", "AAPL"), position("U2", "TSLA")};
  turn(std::nullopt);
  handle_key(t.app, press(U'j'));  // AAPL
  turn(std::nullopt);
  t.app.positions_table.selected = 1;  // not through the keys
  turn(std::nullopt, std::vector<Position>{position("U2", "TSLA"), position("U1", "AAPL")});
  EXPECT_EQ(selected_position(), "U1");  // row 1 as set, then followed as that row's item
  EXPECT_EQ(t.app.active_symbol, "AAPL");
}

TEST_F(SelectionTest, NothingSelectedRightAfterConnectingMeansXSendsNothing) {
  t.app.state.positions = {position("U1", "AAPL")};
  turn(std::vector<Order>{order("A", "AAPL", "10:00:00")});
  handle_key(t.app, press(U'x'));
  EXPECT_EQ(t.app.status, "No position selected — use ↑↓ to select");
  t.app.focus = Focus::Orders;
  handle_key(t.app, press(U'x'));
  EXPECT_EQ(t.app.status, "No order selected — use ↑↓ to select");
  EXPECT_TRUE(t.broker->calls.empty());
  EXPECT_FALSE(t.app.active_symbol);
}

TEST_F(SelectionTest, TheSelectedOrderIsScrolledIntoViewAndHighlighted) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  std::vector<Order> list;
  list.reserve(24);
  for (int i = 0; i < 4; ++i) {
    list.push_back(order("K" + std::to_string(i), "S" + std::to_string(i),
                         "10:0" + std::to_string(i) + ":00"));
  }
  t.app.focus = Focus::Orders;
  turn(list);
  handle_key(t.app, press(U'j'));  // K3, the newest
  ui::Buffer buf(100, 24);
  draw_ui(t.app, t.app.turn_cache.rows, t.app.turn_cache.pnl, buf);
  // Twenty newer orders push K3 far below the rows the table has room for.
  for (int i = 0; i < 20; ++i) {
    list.push_back(order("N" + std::to_string(i), "NEW", "11:" + std::to_string(10 + i) + ":00"));
  }
  turn(list);
  ASSERT_EQ(selected_order(), "K3");
  buf.reset();
  draw_ui(t.app, t.app.turn_cache.rows, t.app.turn_cache.pnl, buf);
  int highlighted = -1;
  for (uint16_t y = 0; y < buf.area().height; ++y) {
    if (buf.line(y).rfind("│", 0) != 0) continue;  // table rows only
    if (buf.line(y).find("S3 ") != std::string::npos) {
      EXPECT_EQ(buf.cell(1, y).bg, ui::Color::Blue) << buf.line(y);
      highlighted = y;
    } else if (buf.line(y).find("NEW") != std::string::npos) {
      EXPECT_NE(buf.cell(1, y).bg, ui::Color::Blue) << buf.line(y);
    }
  }
  EXPECT_GE(highlighted, 0) << "the selected order is not on the screen";
}

}  // namespace
}  // namespace pltrader
