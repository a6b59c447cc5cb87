// The main-screen key handler: selection movement, focus, `x`, `r`, the popup keys and the
// connection keys, on an App with a recording fake broker.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "key_handler.h"
#include "key_test_support.h"
#include "orders_map.h"
#include "run_loop.h"
#include "test_orders.h"

namespace pltrader {
namespace {

using testing_support::ConnectedApp;
using testing_support::DebugLogCapture;
using testing_support::make_order;
using testing_support::make_position;
using testing_support::press;
using ui::KeyKind;
using ui::Modifiers;

// paper defaults to true; nullopt can be passed for an account whose mode is unknown.
Account account(std::string id, std::optional<bool> paper = true) {
  Account a;
  a.id = std::move(id);
  a.paper_money = paper;
  return a;
}

// Symbols P0, P1, … each with quantity 1.0, in index order.
void fill_positions(App& app, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    app.state.positions.push_back(make_position("P" + std::to_string(i), 1.0));
  }
}

// Each order's id serves as both its chain id and its order id. Its time ends in its index digit,
// so for up to 10 orders a higher index is newer.
void fill_orders(App& app, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const std::string id = "O" + std::to_string(i);
    app.orders[id] = make_order(id, id, "2026-03-10 10:00:0" + std::to_string(i));
  }
}

// name labels failures; selected is the focused table's selection before the key, and expected is
// the selection after it.
struct NavCase {
  const char* name;
  Focus focus;
  size_t rows;
  std::optional<size_t> selected;
  ui::KeyEvent key;
  std::optional<size_t> expected;
};

// Moving past either end wraps around. With no selection, down picks the first row and up the
// last; with one row both give 0. On an empty table the selection stays empty.
TEST(MainKeysTest, SelectionMovesWithWrapAndStartsFromNoSelectionAtAnEnd) {
  const std::vector<NavCase> cases = {
      {"down from none of five", Focus::Positions, 5, std::nullopt, press(KeyKind::Down), 0},
      {"up from none of five", Focus::Positions, 5, std::nullopt, press(KeyKind::Up), 4},
      {"down from none of one", Focus::Positions, 1, std::nullopt, press(KeyKind::Down), 0},
      {"up from none of one", Focus::Positions, 1, std::nullopt, press(KeyKind::Up), 0},
      {"up on row 0 of three", Focus::Positions, 3, 0, press(KeyKind::Up), 2},
      {"down on row 2 of three", Focus::Positions, 3, 2, press(KeyKind::Down), 0},
      {"k moves up", Focus::Positions, 3, 2, press(U'k'), 1},
      {"j moves down", Focus::Positions, 3, 0, press(U'j'), 1},
      {"Alt+j is j", Focus::Positions, 3, 0, press(U'j', Modifiers::Alt), 1},
      {"up on an empty table", Focus::Positions, 0, std::nullopt, press(KeyKind::Up), std::nullopt},
      {"down on an empty table", Focus::Positions, 0, std::nullopt, press(KeyKind::Down),
       std::nullopt},
      {"orders: down from none of four", Focus::Orders, 4, std::nullopt, press(KeyKind::Down), 0},
      {"j from none of four", Focus::Orders, 4, std::nullopt, press(U'j'), 0},
      {"k from none of four", Focus::Orders, 4, std::nullopt, press(U'k'), 3},
      {"orders: up on row 0 of four", Focus::Orders, 4, 0, press(U'k'), 3},
      {"orders: empty", Focus::Orders, 0, std::nullopt, press(U'j'), std::nullopt},
  };
  // A fresh App per case, so no selection carries over between cases.
  for (const NavCase& c : cases) {
    App app;
    app.focus = c.focus;
    // The other table has rows too, so a move on the wrong table would show.
    fill_positions(app, c.focus == Focus::Positions ? c.rows : 6);
    fill_orders(app, c.focus == Focus::Orders ? c.rows : 6);
    TableSelection& focused = c.focus == Focus::Orders ? app.orders_table : app.positions_table;
    const TableSelection& other = c.focus == Focus::Orders ? app.positions_table : app.orders_table;
    focused.selected = c.selected;
    // false means the key did not ask to quit.
    EXPECT_FALSE(handle_key(app, c.key)) << c.name;
    EXPECT_EQ(focused.selected, c.expected) << c.name;
    EXPECT_EQ(other.selected, std::nullopt) << c.name;
    // Moving the selection sets no status text.
    EXPECT_EQ(app.status, "") << c.name;
  }
}

TEST(MainKeysTest, TabSelectsTheFirstRowOfAnUnselectedTableAndKeepsSelections) {
  App app;
  fill_positions(app, 4);
  fill_orders(app, 3);
  app.positions_table.selected = 2;
  // Focus moves to Orders and, since that table had no selection, row 0 is selected.
  handle_key(app, press(KeyKind::Tab));
  EXPECT_EQ(app.focus, Focus::Orders);
  EXPECT_EQ(app.orders_table.selected, 0u);
  // Down moves the Orders selection to 1.
  handle_key(app, press(KeyKind::Down));
  handle_key(app, press(KeyKind::Tab));
  EXPECT_EQ(app.focus, Focus::Positions);
  // Going back keeps the Positions selection at 2 rather than resetting it.
  EXPECT_EQ(app.positions_table.selected, 2u);
  handle_key(app, press(KeyKind::Tab));
  // The Orders selection of 1 also survived the two Tabs.
  EXPECT_EQ(app.orders_table.selected, 1u);

  App empty;
  // Focus still switches with both tables empty, but there is no row to select.
  handle_key(empty, press(KeyKind::Tab));
  EXPECT_EQ(empty.focus, Focus::Orders);
  EXPECT_EQ(empty.orders_table.selected, std::nullopt);
}

// status is the exact status text expected after `x`, and calls is the fake broker's call record.
struct CancelCase {
  const char* name;
  std::vector<Order> orders;
  std::optional<size_t> selected;
  Result<std::string> broker_answer;
  std::string status;
  std::vector<std::string> calls;
};

// Takes the order by value and returns the changed copy.
Order with_status(Order o, std::string status) {
  o.status = std::move(status);
  return o;
}

// Orders are listed newest first, so row 0 is the later one. Only the exact uppercase CANCELED,
// FILLED and EXPIRED count as finished. The chain id, not the order id, is sent, and a broker
// error still records the call.
TEST(MainKeysTest, CancelSelectedOrderEveryBranch) {
  const Result<std::string> ok = std::string("server text");
  const std::vector<CancelCase> cases = {
      {"no orders", {}, std::nullopt, ok, "No order selected — use ↑↓ to select", {}},
      {"selection beyond the rows",
       {make_order("C1", "O1")},
       3,
       ok,
       "No order selected — use ↑↓ to select",
       {}},
      {"no selection sends nothing",
       {make_order("OLD", "o1", "2026-03-10 09:00:00"),
        make_order("NEW", "o2", "2026-03-10 11:00:00")},
       std::nullopt,
       ok,
       "No order selected — use ↑↓ to select",
       {}},
      {"row 0 is the newest",
       {make_order("OLD", "o1", "2026-03-10 09:00:00"),
        make_order("NEW", "o2", "2026-03-10 11:00:00")},
       0,
       ok,
       "Cancelling NEW",
       {"cancel_order ACC1 NEW"}},
      {"row 1 is the older one",
       {make_order("OLD", "o1", "2026-03-10 09:00:00"),
        make_order("NEW", "o2", "2026-03-10 11:00:00")},
       1,
       ok,
       "Cancelling OLD",
       {"cancel_order ACC1 OLD"}},
      {"finished CANCELED",
       {with_status(make_order("C1", "O1"), "CANCELED")},
       0,
       ok,
       "Order already CANCELED",
       {}},
      {"finished FILLED",
       {with_status(make_order("C1", "O1"), "FILLED")},
       0,
       ok,
       "Order already FILLED",
       {}},
      {"finished EXPIRED",
       {with_status(make_order("C1", "O1"), "EXPIRED")},
       0,
       ok,
       "Order already EXPIRED",
       {}},
      {"Cancelled in other letters is live",
       {with_status(make_order("C1", "O1"), "Cancelled")},
       0,
       ok,
       "Cancelling C1",
       {"cancel_order ACC1 C1"}},
      {"chain id wins over order id",
       {make_order("C1", "O1")},
       0,
       ok,
       "Cancelling C1",
       {"cancel_order ACC1 C1"}},
      {"broker failure",
       {make_order("C1", "O1")},
       0,
       CoreError::http("HTTP 500: boom"),
       "Cancel error: HTTP error: HTTP 500: boom",
       {"cancel_order ACC1 C1"}},
  };
  // A fresh connected App per case, so calls and status start empty.
  for (const CancelCase& c : cases) {
    ConnectedApp t;
    t.app.focus = Focus::Orders;
    t.app.state.current_account = account("ACC1");
    // Fills the App's order map keyed as merge_orders keys it; row order comes from the order
    // times.
    merge_orders(t.app.orders, c.orders);
    t.app.orders_table.selected = c.selected;
    t.broker->cancel_result = c.broker_answer;
    EXPECT_FALSE(handle_key(t.app, press(U'x'))) << c.name;
    EXPECT_EQ(t.app.status, c.status) << c.name;
    // The fake broker records "cancel_order <account> <id>" for each call that reached it.
    EXPECT_EQ(t.broker->calls, c.calls) << c.name;
  }
}

TEST(MainKeysTest, CancelNeedsAnOrderIdAndAnAccountIsOptional) {
  // The map's key may come from order_id while order_chain_id is absent; an order that somehow
  // has neither (or an empty chain id) is refused.
  ConnectedApp t;
  t.app.focus = Focus::Orders;
  t.app.orders_table.selected = 0;
  Order no_ids;
  // A default Order has neither id, yet it still sits in the map under key "k".
  t.app.orders["k"] = no_ids;
  handle_key(t.app, press(U'x'));
  EXPECT_EQ(t.app.status, "No order ID");

  // An empty chain id is refused even though an order id exists.
  t.app.orders["k"] = make_order("", "O1");
  handle_key(t.app, press(U'x'));
  EXPECT_EQ(t.app.status, "No order ID");
  EXPECT_TRUE(t.broker->calls.empty());

  // An absent chain id falls back to the order id, 42.
  t.app.orders["k"] = make_order(std::nullopt, "42");
  handle_key(t.app, press(U'x'));
  EXPECT_EQ(t.app.status, "Cancelling 42");
  // No current account: an empty account id.
  EXPECT_EQ(t.broker->calls, std::vector<std::string>{"cancel_order  42"});
}

// status and calls are the expected status text and broker call record after `x` on Positions.
struct CloseCase {
  const char* name;
  std::vector<Position> positions;
  std::optional<size_t> selected;
  Result<std::string> broker_answer;
  std::string status;
  std::vector<std::string> calls;
};

// A position key is set only when a code is given, with its first field left absent.
Position keyed_position(std::optional<std::string> symbol, std::optional<std::string> uid,
                        std::optional<std::string> code) {
  Position p;
  p.symbol = std::move(symbol);
  p.uid = std::move(uid);
  if (code) p.position_key = PositionKey{std::nullopt, std::move(code)};
  return p;
}

// The cases trace where the close gets its values. The code comes from uid, else the position
// key's code, else empty. The symbol comes from symbol, else the key's code, and an empty symbol
// is refused without falling back.
TEST(MainKeysTest, CloseSelectedPositionEveryBranch) {
  const Result<std::string> ok = std::string("server text");
  // The same HTTP error is used twice. With request_sent set, the status warns that the close may
  // stand; without it, the plain error text is shown.
  CoreError unanswered_close =
      CoreError::http("error sending request for url (u): connection reset");
  unanswered_close.set_request_sent(true);
  const std::vector<CloseCase> cases = {
      {"no positions", {}, std::nullopt, ok, "No position selected — use ↑↓ to select", {}},
      {"selection beyond the list",
       {keyed_position("AAPL", "U1", std::nullopt)},
       1,
       ok,
       "No position selected — use ↑↓ to select",
       {}},
      {"no selection sends nothing",
       {keyed_position("AAPL", "U1", std::nullopt), keyed_position("MSFT", "U2", std::nullopt)},
       std::nullopt,
       ok,
       "No position selected — use ↑↓ to select",
       {}},
      {"selected first",
       {keyed_position("AAPL", "U1", std::nullopt), keyed_position("MSFT", "U2", std::nullopt)},
       0,
       ok,
       "Closing AAPL",
       {"close_position U1 AAPL"}},
      {"selected second",
       {keyed_position("AAPL", "U1", std::nullopt), keyed_position("MSFT", "U2", std::nullopt)},
       1,
       ok,
       "Closing MSFT",
       {"close_position U2 MSFT"}},
      {"symbol and code from the position key",
       {keyed_position(std::nullopt, std::nullopt, "AAPL")},
       0,
       ok,
       "Closing AAPL",
       {"close_position AAPL AAPL"}},
      {"uid before the position key",
       {keyed_position("TSLA", "U9", "K9")},
       0,
       ok,
       "Closing TSLA",
       {"close_position U9 TSLA"}},
      {"no uid and no key: empty code",
       {keyed_position("TSLA", std::nullopt, std::nullopt)},
       0,
       ok,
       "Closing TSLA",
       {"close_position  TSLA"}},
      {"neither symbol nor key",
       {keyed_position(std::nullopt, "U1", std::nullopt)},
       0,
       ok,
       "No symbol for position",
       {}},
      {"empty symbol does not fall back",
       {keyed_position("", "U1", "AAPL")},
       0,
       ok,
       "No symbol for position",
       {}},
      {"broker failure",
       {keyed_position("AAPL", "U1", std::nullopt)},
       0,
       CoreError::config("Position not found"),
       "Close error: config error: Position not found",
       {"close_position U1 AAPL"}},
      {"request sent, no reply",
       {keyed_position("AAPL", "U1", std::nullopt)},
       0,
       unanswered_close,
       "Close error: no reply, the close may stand — check Positions before resending (HTTP "
       "error: error sending request for url (u): connection reset)",
       {"close_position U1 AAPL"}},
      {"no reply, request not sent whole",
       {keyed_position("AAPL", "U1", std::nullopt)},
       0,
       CoreError::http("error sending request for url (u): connection reset"),
       "Close error: HTTP error: error sending request for url (u): connection reset",
       {"close_position U1 AAPL"}},
  };
  // Focus is left at its default, and the case expects `x` to act on Positions.
  for (const CloseCase& c : cases) {
    ConnectedApp t;
    t.app.state.positions = c.positions;
    t.app.positions_table.selected = c.selected;
    t.broker->close_result = c.broker_answer;
    handle_key(t.app, press(U'x'));
    EXPECT_EQ(t.app.status, c.status) << c.name;
    EXPECT_EQ(t.broker->calls, c.calls) << c.name;
  }
}

TEST(MainKeysTest, KeysThatNeedABrokerSayNotConnected) {
  // Each of these keys needs a broker. Without one they only set "Not connected" and open no
  // popup.
  for (char32_t c : {U'x', U'r', U'a', U'd'}) {
    App app;
    fill_positions(app, 2);
    handle_key(app, press(c));
    EXPECT_EQ(app.status, "Not connected") << static_cast<char>(c);
    EXPECT_EQ(app.popup, Popup::None);
  }
  App app;
  // Order entry and its sell counterpart add the hint to press c.
  handle_key(app, press(U'b'));
  EXPECT_EQ(app.status, "Not connected — press c to connect");
  handle_key(app, press(U's'));
  EXPECT_EQ(app.status, "Not connected — press c to connect");
  EXPECT_EQ(app.popup, Popup::None);
}

TEST(MainKeysTest, OnlyQAndCtrlCQuit) {
  App app;
  // Plain q and Ctrl+q quit; Shift+Q does not.
  EXPECT_TRUE(handle_key(app, press(U'q')));
  EXPECT_TRUE(handle_key(app, press(U'q', Modifiers::Ctrl)));
  EXPECT_FALSE(handle_key(app, press(U'Q', Modifiers::Shift)));
  // Ctrl+C quits and starts no connect; Alt+c is still `c`.
  EXPECT_TRUE(handle_key(app, press(U'c', Modifiers::Ctrl)));
  // Any Ctrl+c quits, even with Alt also held.
  EXPECT_TRUE(handle_key(app, press(U'c', Modifiers::Ctrl | Modifiers::Alt)));
  // The quitting Ctrl+c left no connect in progress and set no status.
  EXPECT_FALSE(app.connecting);
  EXPECT_EQ(app.status, "");
  for (const ui::KeyEvent& key :
       {press(KeyKind::Enter), press(U'z'), press(U' '), press(KeyKind::F), press(KeyKind::Left)}) {
    EXPECT_FALSE(handle_key(app, key));
  }
}

// Ctrl+C reaches no popup handler: the run loop quits at once, whichever popup is open.
TEST(MainKeysTest, CtrlCQuitsFromEveryPopup) {
  // Covers the main screen and each popup, one fresh App per popup.
  for (Popup popup : {Popup::None, Popup::OrderEntry, Popup::SwitchAccount, Popup::Configuration}) {
    ConnectedApp t;
    t.app.state.accounts = {account("A1"), account("A2")};
    t.app.popup = popup;
    const OrderEntryForm order_form = t.app.order_form;
    const ConfigForm config_form = t.app.config_form;
    // dispatch_key returns true to quit before any popup handler sees the key.
    EXPECT_TRUE(dispatch_key(t.app, press(U'c', Modifiers::Ctrl))) << static_cast<int>(popup);
    // The popup is left as it was; quitting does not close it first.
    EXPECT_EQ(t.app.popup, popup);
    EXPECT_EQ(t.app.order_form, order_form);    // no "c" typed into the Order Entry form
    EXPECT_EQ(t.app.config_form, config_form);  // nor into the Configuration form
    EXPECT_EQ(t.app.account_selection, 0u);
    EXPECT_TRUE(t.broker->calls.empty());
    EXPECT_FALSE(t.app.connecting);
  }
  // Other keys still go to the popup.
  ConnectedApp t;
  t.app.popup = Popup::OrderEntry;
  // Without Ctrl, c is typed into the symbol field in uppercase, and q does not quit.
  EXPECT_FALSE(dispatch_key(t.app, press(U'c')));
  EXPECT_EQ(t.app.order_form.symbol, "C");
  EXPECT_FALSE(dispatch_key(t.app, press(U'q')));
}

// The terminal runs with nonl: Enter arrives as CR, and a line feed is Ctrl+J, which acts as j.
TEST(MainKeysTest, CtrlJMovesDownLikeJ) {
  App app;
  fill_positions(app, 3);
  app.positions_table.selected = 0;
  // Ctrl+J moves the selection down from 0 to 1, as j does.
  handle_key(app, press(U'j', Modifiers::Ctrl));
  EXPECT_EQ(app.positions_table.selected, 1u);
}

TEST(MainKeysTest, EscOpensTheConfigurationRefilledFromTheSettings) {
  App app;
  app.config.broker.broker_type = BrokerType::Ibkr;
  app.config.broker.gateway_address = "127.0.0.1:4002";
  // The negative client id is shown as its text, "-5".
  app.config.broker.client_id = -5;
  app.config_form.status = "Save error: old";
  // A stale status and a focus of 7 are both reset when the form opens.
  app.config_form.focus = 7;
  handle_key(app, press(KeyKind::Esc));
  EXPECT_EQ(app.popup, Popup::Configuration);
  EXPECT_EQ(app.config_form.broker, BrokerType::Ibkr);
  EXPECT_EQ(app.config_form.gateway, "127.0.0.1:4002");
  EXPECT_EQ(app.config_form.client_id, "-5");
  EXPECT_EQ(app.config_form.status, "");
  EXPECT_EQ(app.config_form.focus, 0u);
}

TEST(MainKeysTest, SwitchAccountOpensOnTheCurrentAccount) {
  ConnectedApp t;
  // With no accounts there is nothing to pick, so the popup stays closed.
  handle_key(t.app, press(U'a'));
  EXPECT_EQ(t.app.status, "No accounts available");
  EXPECT_EQ(t.app.popup, Popup::None);

  t.app.state.accounts = {account("A1"), account("A2"), account("A3")};
  t.app.state.current_account = account("A3");
  handle_key(t.app, press(U'a'));
  EXPECT_EQ(t.app.popup, Popup::SwitchAccount);
  // A3 is at index 2 in the list, so the selection opens there.
  EXPECT_EQ(t.app.account_selection, 2u);

  // A current account missing from the list puts the selection on row 0.
  t.app.popup = Popup::None;
  t.app.state.current_account = account("GONE");
  handle_key(t.app, press(U'a'));
  EXPECT_EQ(t.app.account_selection, 0u);

  // Without a current account the selection keeps its value.
  t.app.popup = Popup::None;
  t.app.account_selection = 1;
  t.app.state.current_account.reset();
  handle_key(t.app, press(U'a'));
  EXPECT_EQ(t.app.account_selection, 1u);
}

TEST(MainKeysTest, DisconnectWhileIdleOnlySaysNotConnected) {
  App app;
  fill_positions(app, 3);
  app.positions_table.selected = 1;
  app.active_symbol = "P1";
  // With no broker, d changes neither the selection, the active symbol nor the positions.
  handle_key(app, press(U'd'));
  EXPECT_EQ(app.status, "Not connected");
  EXPECT_EQ(app.positions_table.selected, 1u);
  EXPECT_EQ(app.active_symbol, "P1");
  EXPECT_EQ(app.state.positions.size(), 3u);
}

TEST(MainKeysTest, DisconnectKeyTearsDownTheConnection) {
  ConnectedApp t;
  t.app.active_symbol = "AAPL";
  // Ctrl+d also disconnects. The App drops its broker after the fake records "disconnect".
  handle_key(t.app, press(U'd', Modifiers::Ctrl));
  EXPECT_EQ(t.app.status, "Disconnected");
  EXPECT_EQ(t.app.broker, nullptr);
  EXPECT_EQ(t.broker->calls, std::vector<std::string>{"disconnect"});
}

TEST(MainKeysTest, AfterTheStreamEndedOrderEntryCancelCloseRefreshAndDisconnectWork) {
  ConnectedApp t;
  {
    // tx is destroyed at the end of the block, so the channel is closed with nothing sent.
    // Draining then sees the stream's end.
    auto [tx, rx] = make_channel<StateUpdate>();
    t.app.update_rx = std::move(rx);
  }
  drain_state_updates(t.app);
  ASSERT_EQ(t.app.status, "Stream ended — press d to disconnect");
  t.app.state.positions = {make_position("AAPL", 2.0)};
  t.app.orders["C1"] = make_order("C1", "O1", "2026-03-10 10:00:00");
  t.app.active_symbol = "AAPL";
  t.app.positions_table.selected = 0;

  // The stream has ended, but the broker remains, so order entry still opens.
  handle_key(t.app, press(U'b'));
  EXPECT_EQ(t.app.popup, Popup::OrderEntry);
  t.app.popup = Popup::None;

  handle_key(t.app, press(U'x'));
  EXPECT_EQ(t.app.status, "Closing AAPL");
  handle_key(t.app, press(KeyKind::Tab));
  handle_key(t.app, press(U'x'));
  EXPECT_EQ(t.app.status, "Cancelling C1");
  handle_key(t.app, press(U'r'));
  EXPECT_EQ(t.app.status, "Refreshed");
  handle_key(t.app, press(U'd'));
  EXPECT_EQ(t.app.status, "Disconnected");
  EXPECT_EQ(t.app.broker, nullptr);
  // Only the first four calls are compared, because refresh may make more after "positions". The
  // account fields are empty because there is no current account.
  std::vector<std::string> head(t.broker->calls.begin(), t.broker->calls.begin() + 4);
  EXPECT_EQ(head, (std::vector<std::string>{"subscribe_symbols AAPL", "close_position  AAPL",
                                            "cancel_order  C1", "positions"}));
  EXPECT_EQ(t.broker->calls.back(), "disconnect");
}

// --- refresh -------------------------------------------------------------------------------

struct RefreshFixture : ::testing::Test {
  ConnectedApp t;
  Receiver<JournalMessage> journal_rx;

  // The journal channel's receiver is kept so each test can read what a refresh sent to the
  // journal.
  void SetUp() override {
    auto [tx, rx] = make_channel<JournalMessage>();
    t.app.journal_tx = std::move(tx);
    journal_rx = std::move(rx);
    t.app.state.current_account = account("ACC1");
    t.app.state.positions = {make_position("OLD", 1.0)};
    // With ibkr, the fetched positions replace the shown ones.
    t.broker->broker_name = "ibkr";  // its positions query answers what the account holds
  }
};

// shown lists the symbols of the positions after `r`, with "?" for a position that has none.
struct RefreshPositionsCase {
  const char* broker;
  std::vector<Position> fetched;
  std::vector<std::string> shown;  // symbols of the positions after `r`
};

// dxtrade keeps the two stream positions and ignores the fetch. ibkr replaces them with the fetch,
// even when it is empty.
TEST_F(RefreshFixture, DxTradeKeepsTheStreamsPositionsIbkrTakesTheFetch) {
  const std::vector<RefreshPositionsCase> cases = {
      {"dxtrade", {}, {"OLD", "MSFT"}},
      {"ibkr", {make_position("AAPL", 5.0)}, {"AAPL"}},
      {"ibkr", {}, {}},
  };
  for (const RefreshPositionsCase& c : cases) {
    t.broker->broker_name = c.broker;
    // The call record is cleared so front() is the first call of this case.
    t.broker->calls.clear();
    t.app.state.positions = {make_position("OLD", 1.0), make_position("MSFT", -2.0)};
    t.broker->positions_result = c.fetched;
    handle_key(t.app, press(U'r'));
    EXPECT_EQ(t.app.status, "Refreshed") << c.broker;
    EXPECT_EQ(t.broker->calls.front(), "positions") << c.broker;
    std::vector<std::string> shown;
    for (const Position& p : t.app.state.positions) shown.push_back(p.symbol.value_or("?"));
    EXPECT_EQ(shown, c.shown) << c.broker;
  }
}

TEST_F(RefreshFixture, NotConnected) {
  // Only the App's broker is dropped; the fake stays alive, so its empty record shows nothing was
  // called.
  t.app.broker.reset();
  handle_key(t.app, press(U'r'));
  EXPECT_EQ(t.app.status, "Not connected");
  EXPECT_TRUE(t.broker->calls.empty());
}

TEST_F(RefreshFixture, PositionsFailing) {
  t.broker->positions_result = CoreError::config("no session");
  // Refresh stops at the failed positions query: open orders are not asked for, and the old
  // positions remain.
  handle_key(t.app, press(U'r'));
  EXPECT_EQ(t.app.status, "Refresh error: config error: no session");
  EXPECT_EQ(t.broker->calls, std::vector<std::string>{"positions"});
  ASSERT_EQ(t.app.state.positions.size(), 1u);
  EXPECT_EQ(t.app.state.positions[0].symbol, "OLD");
}

TEST_F(RefreshFixture, OpenOrdersFailingKeepsTheNewPositionsAndJournalsNothing) {
  t.broker->positions_result = std::vector<Position>{make_position("AAPL", 5.0)};
  t.broker->open_orders_result = CoreError::http("HTTP 503: busy");
  // Positions were applied before open orders failed, and nothing reached the journal.
  handle_key(t.app, press(U'r'));
  EXPECT_EQ(t.app.status, "Refresh error: HTTP error: HTTP 503: busy");
  EXPECT_EQ(t.broker->calls, (std::vector<std::string>{"positions", "open_orders"}));
  ASSERT_EQ(t.app.state.positions.size(), 1u);
  EXPECT_EQ(t.app.state.positions[0].symbol, "AAPL");
  EXPECT_EQ(journal_rx.try_recv().status, RecvStatus::Empty);
}

TEST_F(RefreshFixture, SuccessJournalsAppliesMergesAndAsksForTodaysHistory) {
  t.broker->positions_result = std::vector<Position>{make_position("AAPL", 5.0)};
  t.broker->open_orders_result =
      std::vector<Order>{make_order("C1", "O1"), make_order(std::nullopt, "O2")};
  handle_key(t.app, press(U'r'));
  EXPECT_EQ(t.app.status, "Refreshed");
  // The history request uses the window computed from the App's fixed clock.
  const auto [from, to] = order_history_window(t.app.now());
  EXPECT_EQ(t.broker->calls,
            (std::vector<std::string>{
                "positions", "open_orders",
                "request_order_history " + std::to_string(from) + " " + std::to_string(to)}));
  // 2026-03-10 is after the DST change in New York: midnight there is 04:00 UTC.
  EXPECT_EQ(from, 1773115200000);
  // 1773154800 s × 1000 = 1773154800000 ms, the fixed clock's own time, so the window ends at now.
  EXPECT_EQ(to, 1773154800000);
  // The order without a chain id is keyed by its order id, O2.
  EXPECT_EQ(t.app.state.orders.size(), 2u);
  EXPECT_EQ(t.app.orders.count("C1"), 1u);
  EXPECT_EQ(t.app.orders.count("O2"), 1u);

  // Exactly one journal message, holding the current account and both fetched orders.
  TryRecv<JournalMessage> logged = journal_rx.try_recv();
  ASSERT_EQ(logged.status, RecvStatus::Item);
  const auto* orders = std::get_if<JournalMessage::Orders>(&logged.item->value);
  ASSERT_NE(orders, nullptr);
  EXPECT_EQ(orders->account_id, "ACC1");
  EXPECT_EQ(orders->orders.size(), 2u);
  EXPECT_EQ(journal_rx.try_recv().status, RecvStatus::Empty);
}

TEST_F(RefreshFixture, FailedHistoryRequestGoesToTheDebugLogOnly) {
  DebugLogCapture log;
  t.broker->history_result = CoreError::http("HTTP 404: nope");
  // A failed history request does not change the Refreshed status.
  handle_key(t.app, press(U'r'));
  EXPECT_EQ(t.app.status, "Refreshed");
  EXPECT_EQ(log.text(), "request_order_history failed: HTTP error: HTTP 404: nope\n");
}

TEST_F(RefreshFixture, WithoutAJournalNothingIsLogged) {
  // Dropping the only sender closes the channel, so the receiver reports Closed rather than Empty.
  t.app.journal_tx.reset();
  t.broker->open_orders_result = std::vector<Order>{make_order("C1", "O1")};
  handle_key(t.app, press(U'r'));
  EXPECT_EQ(t.app.status, "Refreshed");
  EXPECT_EQ(journal_rx.try_recv().status, RecvStatus::Closed);
}

}  // namespace
}  // namespace pltrader
