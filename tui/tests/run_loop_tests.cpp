#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "connection.h"
#include "fake_broker.h"
#include "orders_map.h"
#include "realized_pnl.h"
#include "run_loop.h"
#include "test_orders.h"

namespace pltrader {
namespace {

using testing_support::FakeBroker;
using testing_support::make_order;
using testing_support::make_position;

// A journal that the test reads: the starter hands out the sending end of a channel it keeps.
struct TestJournal {
  std::optional<Receiver<JournalMessage>> rx;
  int started = 0;

  JournalStarter starter() {
    return [this]() -> Result<OrderLogger> {
      auto [tx, r] = make_channel<JournalMessage>();
      rx = std::move(r);
      ++started;
      return OrderLogger(std::move(tx));
    };
  }
  std::vector<JournalMessage> drain() {
    std::vector<JournalMessage> out;
    if (!rx) return out;
    for (;;) {
      auto got = rx->try_recv();
      if (got.status != RecvStatus::Item) break;
      out.push_back(std::move(*got.item));
    }
    return out;
  }
};

Connected connected_value(std::shared_ptr<FakeBroker> broker, AccountState state,
                          Result<StreamStarted> (*start)(Receiver<StateUpdate>&),
                          Receiver<StateUpdate> updates) {
  auto holder = std::make_shared<Receiver<StateUpdate>>(std::move(updates));
  return Connected{std::move(state), std::move(broker),
                   StreamStarter([holder, start]() { return start(*holder); })};
}

Result<StreamStarted> start_ok(Receiver<StateUpdate>& updates) {
  return StreamStarted{std::move(updates), std::thread()};
}
Result<StreamStarted> start_fail(Receiver<StateUpdate>&) {
  return CoreError::websocket("handshake refused");
}

class RunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { app.journal_starter = journal.starter(); }

  void give_connect_result(ConnectResult result) {
    auto [tx, rx] = make_channel<ConnectResult>();
    ASSERT_TRUE(tx.send(std::move(result)));
    app.connect_rx = std::move(rx);
    app.connecting = true;
  }

  App app;
  TestJournal journal;
};

TEST_F(RunLoopTest, ConnectErrorSetsStatusAndClearsConnecting) {
  give_connect_result(CoreError::config("IBKR connector not built"));
  prepare_turn(app);
  EXPECT_EQ(app.status, "Connection failed: config error: IBKR connector not built");
  EXPECT_FALSE(app.connecting);
  EXPECT_FALSE(app.connect_rx.has_value());
  EXPECT_EQ(journal.started, 0);
}

TEST_F(RunLoopTest, ConnectionThreadDyingWithoutResult) {
  {
    auto [tx, rx] = make_channel<ConnectResult>();
    app.connect_rx = std::move(rx);
    app.connecting = true;
  }  // sender gone, nothing sent
  prepare_turn(app);
  EXPECT_EQ(app.status, "Connection thread died");
  EXPECT_FALSE(app.connecting);
  EXPECT_FALSE(app.connect_rx.has_value());
}

TEST_F(RunLoopTest, NothingWaitingLeavesTheConnectRunning) {
  auto [tx, rx] = make_channel<ConnectResult>();
  app.connect_rx = std::move(rx);
  app.connecting = true;
  prepare_turn(app);
  EXPECT_TRUE(app.connecting);
  EXPECT_TRUE(app.connect_rx.has_value());
  EXPECT_EQ(app.status, "");
}

TEST_F(RunLoopTest, ConnectedValueStartsStreamAndJournal) {
  auto broker = std::make_shared<FakeBroker>();
  broker->broker_name = "ibkr";
  AccountState snapshot = initial_state();
  snapshot.positions = {make_position("AAPL", 5)};
  auto [utx, urx] = make_channel<StateUpdate>();
  give_connect_result(connected_value(broker, snapshot, start_ok, std::move(urx)));

  prepare_turn(app);
  EXPECT_EQ(app.status, "Connected to ibkr");
  EXPECT_EQ(app.broker_name, "ibkr");
  EXPECT_EQ(app.broker, broker);
  EXPECT_TRUE(app.update_rx.has_value());
  EXPECT_FALSE(app.connecting);
  EXPECT_FALSE(app.connect_rx.has_value());
  EXPECT_EQ(journal.started, 1);
  EXPECT_TRUE(app.journal_tx.has_value());
  ASSERT_EQ(app.state.positions.size(), 1u);
  EXPECT_TRUE(broker->calls.empty());  // no selection yet: no subscription
}

TEST_F(RunLoopTest, StreamFailureKeepsSnapshotDropsBrokerAndStillStartsJournal) {
  auto broker = std::make_shared<FakeBroker>();
  AccountState snapshot = initial_state();
  snapshot.positions = {make_position("MSFT", 1)};
  auto [utx, urx] = make_channel<StateUpdate>();
  give_connect_result(connected_value(broker, snapshot, start_fail, std::move(urx)));
  std::weak_ptr<FakeBroker> weak = broker;
  broker.reset();

  prepare_turn(app);
  EXPECT_EQ(app.status, "Stream failed: WebSocket error: handshake refused");
  EXPECT_FALSE(app.broker);
  EXPECT_FALSE(app.update_rx.has_value());
  EXPECT_EQ(app.broker_name, "dxtrade");
  EXPECT_EQ(app.state.positions.size(), 1u);
  EXPECT_EQ(journal.started, 1);
  EXPECT_FALSE(app.connecting);
  EXPECT_TRUE(weak.expired());  // released, and never disconnected while we held it
}

TEST_F(RunLoopTest, BurstOfUpdatesAppliedInOrderEachOrdersUpdateLoggedBeforeApply) {
  auto [utx, urx] = make_channel<StateUpdate>();
  app.update_rx = std::move(urx);
  auto [jtx, jrx] = make_channel<JournalMessage>();
  app.journal_tx = jtx;
  journal.rx = std::move(jrx);

  // 50 updates: accounts first, then orders lists growing one order at a time.
  Account acc;
  acc.id = "A1";
  ASSERT_TRUE(utx.send(update::Accounts{{acc}, acc}));
  for (int i = 0; i < 49; ++i) {
    std::vector<Order> orders;
    for (int k = 0; k <= i; ++k) orders.push_back(make_order("C" + std::to_string(k), "O"));
    ASSERT_TRUE(utx.send(update::Orders{"A1", orders}));
  }
  prepare_turn(app);

  const auto logged = journal.drain();
  ASSERT_EQ(logged.size(), 49u);
  for (size_t i = 0; i < logged.size(); ++i) {
    const auto* o = std::get_if<JournalMessage::Orders>(&logged[i].value);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->account_id, "A1");
    EXPECT_EQ(o->orders.size(), i + 1);
  }
  EXPECT_EQ(app.state.orders.size(), 49u);  // the last list won
  EXPECT_EQ(app.orders.size(), 49u);        // and was merged the same turn
}

std::vector<std::string> row_ids(const std::vector<const Order*>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const Order* o : rows) out.push_back(*o->order_id);
  return out;
}

TEST_F(RunLoopTest, RowsFollowEveryChangeOfTheOrders) {
  auto [utx, urx] = make_channel<StateUpdate>();
  app.update_rx = std::move(urx);
  ASSERT_TRUE(utx.send(update::Orders{"",
                                      {make_order("A", "A1", "2024-05-01T10:00:00Z"),
                                       make_order("B", "B1", "2024-05-01T11:00:00Z")}}));
  EXPECT_EQ(row_ids(prepare_turn(app)), (std::vector<std::string>{"B1", "A1"}));
  EXPECT_EQ(row_ids(prepare_turn(app)), (std::vector<std::string>{"B1", "A1"}));  // unchanged

  // A newer version of A moves it to the top.
  ASSERT_TRUE(utx.send(update::Orders{"", {make_order("A", "A2", "2024-05-01T12:00:00Z")}}));
  EXPECT_EQ(row_ids(prepare_turn(app)), (std::vector<std::string>{"A2", "B1"}));

  // Changed in place with its time kept: the same rows, showing the new content.
  Order a2_filled = make_order("A", "A2", "2024-05-01T12:00:00Z");
  a2_filled.status = "FILLED";
  ASSERT_TRUE(utx.send(update::Orders{"", {a2_filled}}));
  const std::vector<const Order*>& rows = prepare_turn(app);
  ASSERT_EQ(row_ids(rows), (std::vector<std::string>{"A2", "B1"}));
  EXPECT_EQ(rows[0]->status, std::optional<std::string>("FILLED"));

  // Its time moved behind B's: sorted again.
  ASSERT_TRUE(utx.send(update::Orders{"", {make_order("A", "A2", "2024-05-01T09:00:00Z")}}));
  EXPECT_EQ(row_ids(prepare_turn(app)), (std::vector<std::string>{"B1", "A2"}));

  // Emptied between turns (as an account switch does): the state's current list (A2 only) is
  // merged back in; B1, seen only in an earlier list, is gone.
  app.orders.clear();
  EXPECT_EQ(row_ids(prepare_turn(app)), (std::vector<std::string>{"A2"}));

  // A handler's own merge between turns (the refresh) is seen too.
  app.state.orders = {make_order("C", "C1", "2024-05-01T13:00:00Z")};
  merge_orders(app);
  EXPECT_EQ(row_ids(prepare_turn(app)), (std::vector<std::string>{"C1", "A2"}));

  // A disconnect empties both.
  teardown_connection(app);
  EXPECT_TRUE(prepare_turn(app).empty());
}

TEST_F(RunLoopTest, OrdersUpdatesWithoutJournalAreAppliedNotLogged) {
  auto [utx, urx] = make_channel<StateUpdate>();
  app.update_rx = std::move(urx);
  ASSERT_TRUE(utx.send(update::Orders{"", {make_order("C1", "O1")}}));
  prepare_turn(app);
  EXPECT_EQ(app.orders.size(), 1u);
  EXPECT_FALSE(app.journal_tx.has_value());
}

TEST_F(RunLoopTest, ClosedStreamWhileConnectedIsReportedOnce) {
  app.broker = std::make_shared<FakeBroker>();
  {
    auto [utx, urx] = make_channel<StateUpdate>();
    app.update_rx = std::move(urx);
    ASSERT_TRUE(utx.send(update::Tick{}));
  }
  prepare_turn(app);
  EXPECT_EQ(app.status, "Stream ended — press d to disconnect");
  EXPECT_TRUE(app.update_rx.has_value());  // kept; the broker stays too
  EXPECT_TRUE(app.broker);
  app.status = "Refreshed";
  prepare_turn(app);
  EXPECT_EQ(app.status, "Refreshed");
}

TEST_F(RunLoopTest, ClosedStreamWithoutBrokerIsSilent) {
  {
    auto [utx, urx] = make_channel<StateUpdate>();
    app.update_rx = std::move(urx);
  }
  prepare_turn(app);
  EXPECT_EQ(app.status, "");
}

TEST_F(RunLoopTest, SelectionsClampToTheirLists) {
  struct Case {
    std::optional<size_t> selected;
    size_t count;
    std::optional<size_t> expected;
  };
  for (const Case& c : std::vector<Case>{
           {4, 2, 1}, {4, 0, std::nullopt}, {1, 2, 1}, {std::nullopt, 3, std::nullopt}}) {
    App a;
    for (size_t i = 0; i < c.count; ++i) a.state.positions.push_back(make_position("S", 1));
    for (size_t i = 0; i < c.count; ++i) a.orders["K" + std::to_string(i)] = make_order("K", "O");
    a.positions_table.selected = c.selected;
    a.positions_table.offset = 3;
    a.orders_table.selected = c.selected;
    clamp_selections(a);
    EXPECT_EQ(a.positions_table.selected, c.expected);
    EXPECT_EQ(a.orders_table.selected, c.expected);
    if (c.count == 0) {
      EXPECT_EQ(a.positions_table.offset, 0u);
    }
  }
  App a;
  a.account_selection = 7;
  clamp_selections(a);
  EXPECT_EQ(a.account_selection, 7u);  // no accounts: unchanged
  a.state.accounts.resize(3);
  clamp_selections(a);
  EXPECT_EQ(a.account_selection, 2u);
}

TEST_F(RunLoopTest, ActiveSymbolFollowsTheFocusedSelectionAndSubscribesOnChange) {
  auto broker = std::make_shared<FakeBroker>();
  app.broker = broker;
  app.state.positions = {make_position("AAPL", 1), make_position("AAPL", 2),
                         make_position(std::nullopt, 3), make_position("MSFT", 4)};
  prepare_turn(app);
  EXPECT_FALSE(app.active_symbol);  // no selection: nothing

  app.positions_table.selected = 0;
  prepare_turn(app);
  EXPECT_EQ(app.active_symbol, "AAPL");
  app.positions_table.selected = 1;  // same symbol: no new subscription
  prepare_turn(app);
  app.positions_table.selected = 2;  // no symbol: unchanged
  prepare_turn(app);
  EXPECT_EQ(app.active_symbol, "AAPL");
  app.positions_table.selected = 3;
  prepare_turn(app);
  EXPECT_EQ(app.active_symbol, "MSFT");
  EXPECT_EQ(broker->calls,
            (std::vector<std::string>{"subscribe_symbols AAPL", "subscribe_symbols MSFT"}));

  // Orders focus: rows in displayed order (newest first).
  Order older = make_order("C1", "O1", "2024-05-01T10:00:00Z");
  older.instrument = "IBM";
  Order newer = make_order("C2", "O2", "2024-05-01T11:00:00Z");
  newer.instrument = "TSLA";
  apply_state_update(app.state, update::Orders{"", {older, newer}});
  app.focus = Focus::Orders;
  app.orders_table.selected = 0;
  prepare_turn(app);
  EXPECT_EQ(app.active_symbol, "TSLA");
  EXPECT_EQ(broker->calls.back(), "subscribe_symbols TSLA");
}

TEST_F(RunLoopTest, ActiveSymbolWithoutBrokerChangesWithoutSubscribing) {
  app.state.positions = {make_position("AAPL", 1)};
  app.positions_table.selected = 0;
  prepare_turn(app);
  EXPECT_EQ(app.active_symbol, "AAPL");
}

TEST_F(RunLoopTest, ConnectActionThenTakeResultThroughTheThread) {
  app.connect_function = [](const Config& c) -> ConnectResult {
    return CoreError::config(c.broker.broker_type == BrokerType::Ibkr ? "ibkr" : "dx");
  };
  app.config.broker.broker_type = BrokerType::Ibkr;
  connect_action(app);
  EXPECT_EQ(app.status, "Connecting to IBKR…");
  EXPECT_TRUE(app.connecting);
  connect_action(app);
  EXPECT_EQ(app.status, "Already connected — press d to disconnect");
  // The thread sends its one result; wait for it on the channel itself.
  ASSERT_TRUE(app.connect_rx.has_value());
  for (int i = 0; i < 10000 && app.connecting; ++i) {
    take_connect_result(app);
    if (app.connecting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(app.status, "Connection failed: config error: ibkr");
}

TEST_F(RunLoopTest, TeardownStopsJournalOnceAndResets) {
  auto broker = std::make_shared<FakeBroker>();
  app.broker = broker;
  auto [jtx, jrx] = make_channel<JournalMessage>();
  app.journal_tx = jtx;
  jtx.reset();
  journal.rx = std::move(jrx);
  app.orders["A"] = make_order("A", "1");
  app.positions_table.selected = 2;
  app.focus = Focus::Orders;
  app.account_selection = 3;
  app.active_symbol = "AAPL";
  app.popup = Popup::OrderEntry;
  app.order_form.symbol = "X";
  app.broker_name = "dxtrade";

  teardown_connection(app);
  teardown_connection(app);
  EXPECT_EQ(broker->calls, std::vector<std::string>{"disconnect"});
  const auto sent = journal.drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<JournalMessage::Stop>(sent[0].value));
  EXPECT_EQ(app.status, "Disconnected");
  EXPECT_TRUE(app.orders.empty());
  EXPECT_EQ(app.positions_table, TableSelection{});
  EXPECT_EQ(app.order_form, OrderEntryForm{});
  EXPECT_FALSE(app.active_symbol);
  EXPECT_EQ(app.popup, Popup::None);
  EXPECT_EQ(app.broker_name, "");
  EXPECT_EQ(app.focus, Focus::Orders);
  EXPECT_EQ(app.account_selection, 3u);
}

Account paper_account(const std::string& id) {
  Account a;
  a.id = id;
  a.paper_money = true;
  return a;
}

// After a switch the map stays empty, whatever the state still holds or is sent for the old
// account, until the new account is current; then only its orders come in.
TEST_F(RunLoopTest, AnAccountSwitchShowsOnlyTheNewAccountsOrders) {
  const std::chrono::steady_clock::time_point still = std::chrono::steady_clock::now();
  app.steady_now = [still] { return still; };  // the wait must not run out on a slow machine
  auto broker = std::make_shared<FakeBroker>();
  app.broker = broker;
  auto [utx, urx] = make_channel<StateUpdate>();
  app.update_rx = std::move(urx);
  Order a1 = make_order("A1", "a1", "2024-05-01T10:00:00Z");
  a1.instrument = "AAPL";
  a1.side = "BUY";
  a1.status = "FILLED";
  a1.average_price = 100;
  a1.filled_quantity = 1;
  a1.legs = testing_support::legs_with_effect("OPENING");
  Order a2 = make_order("A2", "a2", "2024-05-01T11:00:00Z");
  a2.instrument = "AAPL";
  a2.side = "SELL";
  a2.status = "FILLED";
  a2.average_price = 110;
  a2.filled_quantity = 1;
  a2.legs = testing_support::legs_with_effect("CLOSING");
  ASSERT_TRUE(
      utx.send(update::Accounts{{paper_account("A"), paper_account("B")}, paper_account("A")}));
  ASSERT_TRUE(utx.send(update::Orders{"A", {a1}}));
  prepare_turn(app);
  ASSERT_EQ(app.orders.size(), 1u);

  app.popup = Popup::SwitchAccount;
  app.account_selection = 1;
  dispatch_key(app, ui::KeyEvent{ui::KeyCode::named(ui::KeyKind::Enter), ui::Modifiers::None});
  ASSERT_EQ(app.status, "Switching to B");
  ASSERT_EQ(broker->calls.front(), "switch_account B");

  // The state still shows A, and A's lists keep coming, also through a refresh.
  const std::vector<std::vector<Order>> old_lists = {{a1}, {a1, a2}};
  for (const auto& list : old_lists) {
    ASSERT_TRUE(utx.send(update::Orders{"A", list}));
    prepare_turn(app);
    EXPECT_TRUE(app.orders.empty());
    EXPECT_TRUE(app.turn_cache.rows.empty());
    EXPECT_TRUE(app.turn_cache.pnl.empty());
  }
  broker->open_orders_result = std::vector<Order>{a1, a2};
  dispatch_key(app, ui::KeyEvent{ui::KeyCode::character(U'r'), ui::Modifiers::None});
  EXPECT_EQ(app.status, "Refreshed");
  prepare_turn(app);
  EXPECT_TRUE(app.orders.empty());
  app.focus = Focus::Orders;
  app.orders_table.selected = 0;
  dispatch_key(app, ui::KeyEvent{ui::KeyCode::character(U'x'), ui::Modifiers::None});
  EXPECT_EQ(app.status, "No order selected — use ↑↓ to select");
  for (const std::string& call : broker->calls)
    EXPECT_EQ(call.rfind("cancel_order", 0), std::string::npos);

  // B becomes current: its orders, and only they, fill the map.
  ASSERT_TRUE(utx.send(update::AccountSwitched{"B"}));
  ASSERT_TRUE(utx.send(update::Orders{"A", {a1, a2}}));  // late, for A: dropped by the state
  ASSERT_TRUE(utx.send(update::Orders{"B", {make_order("B1", "b1", "2024-05-01T12:00:00Z")}}));
  prepare_turn(app);
  ASSERT_EQ(app.orders.size(), 1u);
  EXPECT_TRUE(app.orders.count("B1"));
  EXPECT_FALSE(app.switching_to);
  // From then on the merge works as before.
  ASSERT_TRUE(utx.send(update::Orders{"B", {make_order("B2", "b2", "2024-05-01T13:00:00Z")}}));
  prepare_turn(app);
  EXPECT_EQ(row_ids(app.turn_cache.rows), (std::vector<std::string>{"b2", "b1"}));
}

TEST_F(RunLoopTest, ASwitchToTheCurrentAccountMergesAtOnceAndADisconnectEndsTheWait) {
  auto broker = std::make_shared<FakeBroker>();
  app.broker = broker;
  apply_state_update(
      app.state, update::Accounts{{paper_account("A"), paper_account("B")}, paper_account("A")});
  apply_state_update(app.state, update::Orders{"A", {make_order("A1", "a1")}});
  prepare_turn(app);
  app.popup = Popup::SwitchAccount;
  app.account_selection = 0;
  dispatch_key(app, ui::KeyEvent{ui::KeyCode::named(ui::KeyKind::Enter), ui::Modifiers::None});
  EXPECT_TRUE(app.orders.empty());
  prepare_turn(app);
  EXPECT_EQ(app.orders.size(), 1u);  // the account's own orders

  app.popup = Popup::SwitchAccount;
  app.account_selection = 1;
  dispatch_key(app, ui::KeyEvent{ui::KeyCode::named(ui::KeyKind::Enter), ui::Modifiers::None});
  ASSERT_TRUE(app.switching_to);
  teardown_connection(app);
  EXPECT_FALSE(app.switching_to);
  // A later connection whose snapshot shows A again is merged.
  app.state.current_account = paper_account("A");
  apply_state_update(app.state, update::Orders{"A", {make_order("A9", "a9")}});
  prepare_turn(app);
  EXPECT_EQ(app.orders.size(), 1u);
}

// A switch the server never confirms gives up its wait, at the bound or when the update
// channel closes first: the status says so, the state's orders (still the old account's) are
// merged from then on, and `r` fills the table.
TEST_F(RunLoopTest, ASwitchNeverConfirmedEndsItsWait) {
  struct Case {
    const char* name;
    bool close_channel;  // else the bound passes
  };
  const std::vector<Case> cases = {{"the bound passes", false}, {"the channel closes", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app = App{};
    std::chrono::steady_clock::time_point clock{std::chrono::hours(480'000)};
    app.steady_now = [&clock] { return clock; };
    auto broker = std::make_shared<FakeBroker>();
    broker->broker_name = "ibkr";
    app.broker = broker;
    auto [tx, urx] = make_channel<StateUpdate>();
    std::optional<Sender<StateUpdate>> utx(std::move(tx));
    app.update_rx = std::move(urx);
    ASSERT_TRUE(
        utx->send(update::Accounts{{paper_account("A"), paper_account("B")}, paper_account("A")}));
    ASSERT_TRUE(utx->send(update::Orders{"A", {make_order("A1", "a1", "2024-05-01T10:00:00Z")}}));
    prepare_turn(app);
    ASSERT_EQ(app.orders.size(), 1u);

    app.popup = Popup::SwitchAccount;
    app.account_selection = 1;
    dispatch_key(app, ui::KeyEvent{ui::KeyCode::named(ui::KeyKind::Enter), ui::Modifiers::None});
    ASSERT_EQ(app.status, "Switching to B");
    clock += std::chrono::milliseconds(9'999);
    prepare_turn(app);
    EXPECT_EQ(app.status, "Switching to B");
    EXPECT_TRUE(app.orders.empty());

    if (c.close_channel) {
      utx.reset();
    } else {
      clock += std::chrono::milliseconds(1);
    }
    prepare_turn(app);
    EXPECT_EQ(app.status, "Account switch to B not confirmed — press r");
    EXPECT_TRUE(app.turn_cache.news);  // drawn even when nothing else arrived
    EXPECT_FALSE(app.switching_to);
    EXPECT_EQ(row_ids(app.turn_cache.rows), (std::vector<std::string>{"a1"}));

    // The next turns merge what the state shows.
    apply_state_update(app.state, update::Orders{"A",
                                                 {make_order("A1", "a1", "2024-05-01T10:00:00Z"),
                                                  make_order("A2", "a2", "2024-05-01T11:00:00Z")}});
    prepare_turn(app);
    EXPECT_EQ(row_ids(app.turn_cache.rows), (std::vector<std::string>{"a2", "a1"}));
    EXPECT_EQ(app.status, "Account switch to B not confirmed — press r");

    // `r` fills the table at once.
    broker->open_orders_result = std::vector<Order>{make_order("A3", "a3", "2024-05-01T12:00:00Z")};
    dispatch_key(app, ui::KeyEvent{ui::KeyCode::character(U'r'), ui::Modifiers::None});
    EXPECT_EQ(app.status, "Refreshed");
    EXPECT_EQ(app.orders.size(), 3u);
    EXPECT_TRUE(app.orders.count("A3"));
  }
}

// The wait also ends when `r` is the first thing after the bound.
TEST_F(RunLoopTest, RefreshAfterTheBoundOfAnUnconfirmedSwitchFillsTheTable) {
  std::chrono::steady_clock::time_point clock{std::chrono::hours(480'000)};
  app.steady_now = [&clock] { return clock; };
  app.switch_confirm_ms = 50;
  auto broker = std::make_shared<FakeBroker>();
  broker->broker_name = "ibkr";
  app.broker = broker;
  apply_state_update(
      app.state, update::Accounts{{paper_account("A"), paper_account("B")}, paper_account("A")});
  app.popup = Popup::SwitchAccount;
  app.account_selection = 1;
  dispatch_key(app, ui::KeyEvent{ui::KeyCode::named(ui::KeyKind::Enter), ui::Modifiers::None});
  broker->open_orders_result = std::vector<Order>{make_order("A1", "a1")};
  clock += std::chrono::milliseconds(49);
  dispatch_key(app, ui::KeyEvent{ui::KeyCode::character(U'r'), ui::Modifiers::None});
  EXPECT_TRUE(app.orders.empty());  // still waiting
  clock += std::chrono::milliseconds(1);
  dispatch_key(app, ui::KeyEvent{ui::KeyCode::character(U'r'), ui::Modifiers::None});
  EXPECT_EQ(app.status, "Refreshed");
  EXPECT_EQ(app.orders.size(), 1u);
  EXPECT_FALSE(app.switching_to);
}

// Whenever the state's current account becomes another, the table holds only that account's
// orders, and `x` can reach no other: after a switch confirmed in time, one confirmed after its
// wait gave up while the old account's orders kept coming, and one the server made on its own.
TEST_F(RunLoopTest, AnotherCurrentAccountLeavesOnlyItsOrdersInTheTable) {
  struct Case {
    const char* name;
    bool switch_made;  // `a` Enter on B first
    bool wait_gives_up;
    StateUpdate change;  // what makes B current
    const char* status;  // once B is current
  };
  const std::vector<Account> accounts = {paper_account("A"), paper_account("B")};
  const std::vector<Case> cases = {
      {"confirmed in time", true, false, update::AccountSwitched{"B"}, "Switching to B"},
      {"confirmed after the wait", true, true, update::AccountSwitched{"B"}, "Switched to B"},
      {"the server's own switch", false, false, update::AccountSwitched{"B"}, "Connected"},
      {"the server's own accounts list", false, false, update::Accounts{accounts, accounts[1]},
       "Connected"},
  };
  const Order a1 = make_order("A1", "a1", "2024-05-01T10:00:00Z");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app = App{};
    std::chrono::steady_clock::time_point clock{std::chrono::hours(480'000)};
    app.steady_now = [&clock] { return clock; };
    auto broker = std::make_shared<FakeBroker>();
    app.broker = broker;
    app.status = "Connected";
    auto [utx, urx] = make_channel<StateUpdate>();
    app.update_rx = std::move(urx);
    ASSERT_TRUE(utx.send(update::Accounts{accounts, accounts[0]}));
    prepare_turn(app);
    if (c.switch_made) {
      app.popup = Popup::SwitchAccount;
      app.account_selection = 1;
      dispatch_key(app, ui::KeyEvent{ui::KeyCode::named(ui::KeyKind::Enter), ui::Modifiers::None});
      ASSERT_EQ(app.status, "Switching to B");
    }
    if (c.wait_gives_up) {
      clock += std::chrono::milliseconds(app.switch_confirm_ms);
      prepare_turn(app);
      ASSERT_EQ(app.status, "Account switch to B not confirmed — press r");
    }
    // The old account's order, in the table unless a switch still waits.
    ASSERT_TRUE(utx.send(update::Orders{"A", {a1}}));
    prepare_turn(app);
    ASSERT_EQ(app.orders.size(), c.switch_made && !c.wait_gives_up ? 0u : 1u);

    ASSERT_TRUE(utx.send(StateUpdate(c.change)));
    prepare_turn(app);
    ASSERT_EQ(current_account_id(app.state), "B");
    EXPECT_TRUE(app.orders.empty());
    EXPECT_TRUE(app.turn_cache.rows.empty());
    EXPECT_EQ(app.status, c.status);

    ASSERT_TRUE(utx.send(update::Orders{"A", {a1}}));  // late, for A: dropped by the state
    ASSERT_TRUE(utx.send(update::Orders{"B", {make_order("B1", "b1", "2024-05-01T09:00:00Z")}}));
    prepare_turn(app);
    EXPECT_EQ(row_ids(app.turn_cache.rows), (std::vector<std::string>{"b1"}));
    EXPECT_EQ(app.status, c.status);

    // `x` on every row the keys can reach cancels B's order, under B, and nothing else.
    app.focus = Focus::Orders;
    broker->calls.clear();
    for (size_t row = 0; row < 2; ++row) {
      app.orders_table.selected = row;
      dispatch_key(app, ui::KeyEvent{ui::KeyCode::character(U'x'), ui::Modifiers::None});
    }
    EXPECT_EQ(broker->calls, (std::vector<std::string>{"cancel_order B B1"}));
  }
}

// The wait after a switch is measured on the steady clock: a step of the wall clock, forward or
// back, neither ends it early nor holds it past its bound.
TEST_F(RunLoopTest, AWallClockStepNeitherEndsNorStretchesTheSwitchWait) {
  struct Case {
    const char* name;
    std::chrono::system_clock::duration step;
  };
  const std::vector<Case> cases = {
      {"an hour forward", std::chrono::hours(1)},
      {"an hour back", -std::chrono::hours(1)},
      {"five seconds back", -std::chrono::seconds(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app = App{};
    std::chrono::system_clock::time_point wall{std::chrono::hours(480'000)};
    std::chrono::steady_clock::time_point steady{std::chrono::hours(1)};
    app.now = [&wall] { return wall; };
    app.steady_now = [&steady] { return steady; };
    auto broker = std::make_shared<FakeBroker>();
    app.broker = broker;
    apply_state_update(
        app.state, update::Accounts{{paper_account("A"), paper_account("B")}, paper_account("A")});
    prepare_turn(app);
    app.popup = Popup::SwitchAccount;
    app.account_selection = 1;
    dispatch_key(app, ui::KeyEvent{ui::KeyCode::named(ui::KeyKind::Enter), ui::Modifiers::None});
    ASSERT_EQ(app.status, "Switching to B");

    wall += c.step;
    const auto pass = [&](std::chrono::milliseconds ms) {
      wall += ms;
      steady += ms;
      prepare_turn(app);
    };
    pass(std::chrono::milliseconds(5'000));
    pass(std::chrono::milliseconds(4'999));
    EXPECT_EQ(app.status, "Switching to B");
    EXPECT_TRUE(app.switching_to);
    pass(std::chrono::milliseconds(1));
    EXPECT_EQ(app.status, "Account switch to B not confirmed — press r");
    EXPECT_FALSE(app.switching_to);
  }
}

// `r` gives the state a new list; one built later may get the very buffer of the list it
// replaced, with the same length. It is merged all the same.
TEST_F(RunLoopTest, ANewListInTheBufferOfTheLastOneIsMerged) {
  Order working = make_order("C1", "O1", "2024-05-01T10:00:00Z");
  working.status = "WORKING";
  apply_state_update(app.state, update::Orders{"", {working}});
  prepare_turn(app);
  ASSERT_EQ(app.orders.at("C1").status, "WORKING");

  std::vector<Order> next = std::move(app.state.orders);
  const Order* buffer = next.data();
  next[0].status = "FILLED";
  apply_state_update(app.state, update::Orders{"", std::move(next)});
  ASSERT_EQ(app.state.orders.data(), buffer);
  ASSERT_EQ(app.state.orders.size(), 1u);
  prepare_turn(app);
  EXPECT_EQ(app.orders.at("C1").status, "FILLED");
}

// What the turn keeps from turn to turn must be what working it out afresh gives: the rows are
// the map's entries newest first and the P&L is that of those rows, through a long mix of
// whole lists sent again, single orders, new orders, clears and a refresh's own merge.
TEST_F(RunLoopTest, KeptRowsAndPnlAlwaysMatchWorkingThemOutAgain) {
  auto [utx, urx] = make_channel<StateUpdate>();
  app.update_rx = std::move(urx);
  std::mt19937 random(20261215);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto make = [&](int k, bool wide = false) {
    Order o = make_order("K" + std::to_string(k), "O" + std::to_string(k),
                         "2024-05-01T10:" + std::to_string(10 + pick(50)) + ":00Z");
    o.instrument = "S" + std::to_string(k / 2 % 4);  // an opening and a closing on each
    if (pick(12) == 0) o.instrument.reset();         // now and then none, or another one
    if (pick(12) == 0) o.instrument = "S" + std::to_string(pick(24));
    if (wide) o.instrument = "W" + std::to_string(k / 2);  // more than a turn works out alone
    o.legs = testing_support::legs_with_effect(k % 2 ? "OPENING" : "CLOSING");
    o.status = pick(3) ? "FILLED" : "WORKING";
    o.side = pick(2) ? "BUY" : "SELL";
    o.average_price = 10.0 + pick(20);
    o.filled_quantity = 1.0 + pick(5);
    return o;
  };
  std::vector<Order> list;
  list.reserve(30);
  for (int k = 0; k < 30; ++k) list.push_back(make(k));
  int next_key = 30;
  bool matched = false;

  for (int step = 0; step < 400; ++step) {
    bool sent = true;
    switch (pick(10)) {
      case 0:  // a quiet turn
        sent = false;
        break;
      case 1: {  // one order alone
        const size_t i = static_cast<size_t>(pick(static_cast<int>(list.size())));
        list[i] = make(std::stoi(list[i].order_chain_id->substr(1)));
        ASSERT_TRUE(utx.send(update::Orders{"", {list[i]}}));
        break;
      }
      case 2:  // a new order
        list.push_back(make(next_key++));
        ASSERT_TRUE(utx.send(update::Orders{"", list}));
        break;
      case 7:  // every order changed at once
        for (Order& o : list) o = make(std::stoi(o.order_chain_id->substr(1)), pick(2) == 0);
        ASSERT_TRUE(utx.send(update::Orders{"", list}));
        break;
      case 3:  // the map emptied between turns, as a switch does
        app.orders.clear();
        sent = false;
        break;
      case 4: {  // a refresh's own merge between turns
        std::vector<Order> refreshed = list;
        std::reverse(refreshed.begin(), refreshed.end());
        app.state.orders = refreshed;
        merge_orders(app);
        sent = false;
        break;
      }
      default: {  // the whole list again, a few orders changed, sometimes in another order
        for (int n = pick(4); n > 0; --n) {
          const size_t i = static_cast<size_t>(pick(static_cast<int>(list.size())));
          list[i] = make(std::stoi(list[i].order_chain_id->substr(1)));
        }
        if (pick(4) == 0) std::shuffle(list.begin(), list.end(), random);
        ASSERT_TRUE(utx.send(update::Orders{"", list}));
      }
    }
    const std::vector<const Order*>& rows = prepare_turn(app);
    EXPECT_EQ(app.turn_cache.news, sent) << "step " << step;

    ASSERT_EQ(rows, sorted_row_refs(app.orders)) << "step " << step;
    ASSERT_EQ(app.turn_cache.pnl, realized_pnl_of_rows(rows)) << "step " << step;
    matched = matched || !app.turn_cache.pnl.empty();
  }
  EXPECT_TRUE(matched);  // the mix did match openings with closings
}

}  // namespace
}  // namespace pltrader
