// The three connector threads with scaled periods: order updates, position polling, P&L;
// how they end; and the account switch they announce.

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "ibkr_test_util.h"

namespace pltrader {
namespace {

using namespace ibkr_test;

const char* kOrderExit = "[ibkr] order stream thread exited";
const char* kPollExit = "[ibkr] position polling thread exited";
const char* kPnlExit = "[ibkr] P&L stream thread exited";

fake_tws::OpenOrder open_order(int id, const std::string& account = "DU111") {
  fake_tws::OpenOrder o;
  o.order_id = id;
  o.contract = contract(8314, "ABC");
  o.account = account;
  return o;
}

fake_tws::OrderStatus order_status(int id, const std::string& status, const std::string& filled,
                                   const std::string& remaining, const std::string& avg) {
  fake_tws::OrderStatus s;
  s.order_id = id;
  s.status = status;
  s.filled = filled;
  s.remaining = remaining;
  s.avg_fill_price = avg;
  return s;
}

struct Streaming {
  FakeTws tws;
  Session session;
  Receiver<StateUpdate> rx;

  explicit Streaming(Script script = {}, IbkrOptions options = fast_options(nullptr),
                     bool start = true) {
    if (script.accounts == "DU111") script.accounts = "DU111,DU222";
    install(tws, script);
    session = connect_session(config_for(tws), std::move(options));
    if (start && session.starter) {
      auto started = session.starter();
      if (started) {
        rx = std::move(started->updates);
        started->thread.detach();
      }
    }
  }
  ~Streaming() {
    if (session.broker) {
      session.broker->disconnect();
      session.log->wait_for(kPollExit);
      session.log->wait_for(kOrderExit);
      session.log->wait_for(kPnlExit);
    }
  }
  IbkrBroker& broker() { return *session.broker; }
};

// Options whose polling never comes within a test's time, so only the pushed messages count.
IbkrOptions quiet_polling() {
  IbkrOptions o = fast_options(nullptr);
  o.timings.poll_interval = 600s;
  return o;
}

TEST(IbkrOrderThread, StatusBeforeOpenOrderAndLaterStatuses) {
  Streaming s({}, quiet_polling());
  ASSERT_TRUE(s.rx);
  s.tws.push(fake_tws::order_status(order_status(5, "PreSubmitted", "30", "70", "10.1")));
  s.tws.push(fake_tws::exec_details(-1, 5, contract(8314, "ABC"), "e1", "BOT", "30", "10.1"));
  s.tws.push(fake_tws::commission_report("e1", "1.0", ""));
  s.tws.push(fake_tws::open_order(open_order(5)));
  s.tws.push(fake_tws::order_status(order_status(5, "Filled", "100", "0", "10.2")));
  auto got = receive(s.rx, 2);
  ASSERT_EQ(got.size(), 2u);
  auto* first = std::get_if<update::Orders>(&got[0]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->account_id, "DU111");
  ASSERT_EQ(first->orders.size(), 1u);
  EXPECT_EQ(first->orders[0].order_id, "5");
  EXPECT_EQ(first->orders[0].status, "PENDING");  // from the earlier status, not the order state
  EXPECT_EQ(first->orders[0].filled_quantity, 30.0);
  EXPECT_EQ(first->orders[0].remaining_quantity, 70.0);
  auto* second = std::get_if<update::Orders>(&got[1]);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->orders.size(), 1u);
  EXPECT_EQ(second->orders[0].status, "FILLED");
  EXPECT_EQ(second->orders[0].filled_quantity, 100.0);
  EXPECT_EQ(second->orders[0].remaining_quantity, 0.0);
  EXPECT_EQ(second->orders[0].average_price, 10.2);
  EXPECT_EQ(second->orders[0].limit_price, 10.25);  // from the cached open order

  // Executions and commissions alone send nothing: the next update is the next order's.
  s.tws.push(fake_tws::exec_details(-1, 5, contract(8314, "ABC"), "e2", "BOT", "1", "10.2"));
  s.tws.push(fake_tws::open_order(open_order(6)));
  auto next = receive(s.rx, 1);
  ASSERT_EQ(next.size(), 1u);
  auto* third = std::get_if<update::Orders>(&next[0]);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->orders.at(0).order_id, "6");
}

TEST(IbkrOrderThread, TwsEnteredOrdersStayApart) {
  Streaming s({}, quiet_polling());
  ASSERT_TRUE(s.rx);
  auto a = open_order(0);
  a.perm_id = "900001";
  auto b = open_order(0);
  b.perm_id = "900002";
  s.tws.push(fake_tws::open_order(a));
  s.tws.push(fake_tws::open_order(b));
  auto st = order_status(0, "Filled", "100", "0", "9");
  st.perm_id = "900002";
  s.tws.push(fake_tws::order_status(st));
  auto got = receive(s.rx, 3);
  ASSERT_EQ(got.size(), 3u);
  std::vector<std::string> chains, statuses;
  for (auto& u : got) {
    auto& o = std::get<update::Orders>(u).orders.at(0);
    chains.push_back(*o.order_chain_id);
    statuses.push_back(*o.status);
  }
  EXPECT_EQ(chains, (std::vector<std::string>{"perm:900001", "perm:900002", "perm:900002"}));
  EXPECT_EQ(statuses, (std::vector<std::string>{"WORKING", "WORKING", "FILLED"}));
}

TEST(IbkrThreads, AllEndOnDisconnect) {
  Streaming s({}, quiet_polling());
  ASSERT_TRUE(s.rx);
  s.broker().disconnect();
  EXPECT_TRUE(s.session.log->wait_for(kOrderExit));
  EXPECT_TRUE(s.session.log->wait_for(kPollExit));
  EXPECT_TRUE(s.session.log->wait_for(kPnlExit));
  EXPECT_TRUE(s.tws.wait_disconnected());
}

TEST(IbkrThreads, DroppedReceiverEndsEachAtItsNextSend) {
  Script script;
  script.positions = {position("DU111", 1, "A", "1", "1")};
  IbkrOptions o = fast_options(nullptr);
  o.timings.poll_interval = 50ms;
  Streaming s(script, o);
  ASSERT_TRUE(s.rx);
  ASSERT_TRUE(receive_kind<update::Positions>(s.rx));
  s.rx.reset();
  EXPECT_TRUE(s.session.log->wait_for(kPollExit));
  // Without an order message the order thread runs on; the next one ends it.
  EXPECT_FALSE(s.session.log->wait_for(kOrderExit, 1, 100ms));
  s.tws.push(fake_tws::open_order(open_order(9)));
  EXPECT_TRUE(s.session.log->wait_for(kOrderExit));
  // The P&L thread ends at its next update.
  EXPECT_FALSE(s.session.log->wait_for(kPnlExit, 1, 50ms));
  ASSERT_EQ(s.tws.received(92).size(), 1u);
  s.tws.push(fake_tws::pnl(std::stoi(s.tws.received(92)[0].at(1)), "1", "2", "3"));
  EXPECT_TRUE(s.session.log->wait_for(kPnlExit));
  // Nothing was disconnected meanwhile.
  EXPECT_FALSE(s.broker().shutdown_flag()->load());
}

TEST(IbkrPolling, SendsPositionsOfTheCurrentAccountEachPeriod) {
  Script script;
  script.positions = {position("DU111", 1, "A", "1", "1"), position("DU222", 2, "B", "2", "2")};
  IbkrOptions o = fast_options(nullptr);
  o.timings.poll_interval = 40ms;
  Streaming s(script, o);
  ASSERT_TRUE(s.rx);
  const size_t at_connect = s.tws.received(61).size();
  for (int i = 0; i < 2; ++i) {
    auto p = receive_kind<update::Positions>(s.rx);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->account_id, "DU111");
    ASSERT_EQ(p->positions.size(), 1u);
    EXPECT_EQ(p->positions[0].symbol, "A");
  }
  EXPECT_GE(s.tws.received(61).size(), at_connect + 2);

  // After a switch the account state is told first, then positions follow the new account.
  ASSERT_TRUE(s.broker().switch_account("DU222"));
  std::optional<update::Positions> after;
  bool announced = false;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto item = s.rx.recv_for(100ms);
    if (!item.item) continue;
    if (auto* sw = std::get_if<update::AccountSwitched>(&*item.item)) {
      EXPECT_EQ(sw->account_id, "DU222");
      announced = true;
    } else if (auto* p = std::get_if<update::Positions>(&*item.item)) {
      if (p->account_id == "DU111") {
        EXPECT_FALSE(announced) << "a list for the old account after the announcement";
        continue;
      }
      after = *p;
      break;
    }
  }
  EXPECT_TRUE(announced);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->positions.size(), 1u);
  EXPECT_EQ(after->positions[0].symbol, "B");
}

TEST(IbkrPolling, EmptyAccountSendsEmptyLists) {
  IbkrOptions o = fast_options(nullptr);
  o.timings.poll_interval = 30ms;
  Streaming s({}, o);
  ASSERT_TRUE(s.rx);
  auto p = receive_kind<update::Positions>(s.rx);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->positions.empty());
}

// The channel's end, seen by the receiver; false when it stayed open for 30 s.
bool channel_closes(Receiver<StateUpdate>& rx, std::vector<StateUpdate>* got = nullptr) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto item = rx.recv_for(100ms);
    if (item.status == RecvStatus::Closed) return true;
    if (item.item && got) got->push_back(std::move(*item.item));
  }
  return false;
}

// From now on positions requests go unanswered; returns once one of them has arrived, by
// which time every update of an earlier poll is in the channel: `rx` is emptied of them.
void hold_positions_replies(FakeTws& tws, Receiver<StateUpdate>& rx) {
  auto held = std::make_shared<std::atomic<int>>(0);
  tws.on(61, [held](FakeTws&, const fake_tws::Fields&) { ++*held; });
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (held->load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GT(held->load(), 0) << "no positions request came";
  while (rx.try_recv().item) {
  }
}

// A closed connection ends the stream at once, whatever each thread was doing: polling waits
// far longer than the test, no P&L update comes and no order message either.
TEST(IbkrThreads, AClosedConnectionEndsEveryThreadAndTheChannel) {
  struct Case {
    const char* name;
    bool during_fetch;  // the positions reply is held and the close comes meanwhile
    bool reset;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"peer close while idle", false, false,
       "connection closed by peer (failed to fill whole buffer)"},
      {"reset while idle", false, true, "connection reset by peer"},
      {"peer close during a poll", true, false,
       "connection closed by peer (failed to fill whole buffer)"},
      {"reset during a poll", true, true, "connection reset by peer"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    IbkrOptions o = quiet_polling();
    if (row.during_fetch) o.timings.poll_interval = 20ms;
    o.timings.query_timeout = 600s;
    Streaming s({}, o);
    ASSERT_TRUE(s.rx);
    if (row.during_fetch) hold_positions_replies(s.tws, s.rx);
    if (row.reset) {
      s.tws.reset_connection();
    } else {
      s.tws.close_connection();
    }
    std::vector<StateUpdate> got;
    EXPECT_TRUE(channel_closes(s.rx, &got));
    for (const auto& u : got) EXPECT_FALSE(std::holds_alternative<update::Positions>(u));
    EXPECT_TRUE(s.session.log->wait_for(kOrderExit, 1, 0ms));
    EXPECT_TRUE(s.session.log->wait_for(kPollExit, 1, 0ms));
    EXPECT_TRUE(s.session.log->wait_for(kPnlExit, 1, 0ms));
    EXPECT_TRUE(s.session.log->wait_for("[ibkr] TWS connection lost: " + row.reason, 1, 0ms));
    EXPECT_FALSE(s.broker().shutdown_flag()->load());
  }
}

TEST(IbkrPolling, AFetchWithoutEndMarkerTimesOutAndSendsNothing) {
  Script script;
  script.positions = {position("DU111", 1, "A", "1", "1")};
  IbkrOptions o = fast_options(nullptr);
  o.timings.poll_interval = 30ms;
  o.timings.query_timeout = 200ms;
  Streaming s(script, o);
  ASSERT_TRUE(s.rx);
  ASSERT_TRUE(receive_kind<update::Positions>(s.rx));
  s.tws.on(61, [](FakeTws&, const fake_tws::Fields&) {});
  // Two timed-out polls: the first one's update, had there been one, came before the second.
  const std::string line =
      "[ibkr] failed to fetch positions: no positions reply from TWS within 200 ms";
  ASSERT_TRUE(s.session.log->wait_for(line, 2, 30s));
  for (;;) {
    auto item = s.rx.try_recv();
    if (!item.item) break;
    EXPECT_FALSE(std::holds_alternative<update::Positions>(*item.item));
  }
  // Each given-up request was cancelled, so the next one could be made.
  EXPECT_GE(s.tws.received(64).size(), 1u);
  EXPECT_FALSE(s.session.log->wait_for(kPollExit, 1, 0ms));
}

// TWS's reply to the first positions request from now on: row A, then a pause; the rest (B
// and the end marker) comes on release, or before the next request's answer at the latest, as
// TWS answers in order. Every later request is answered with A, B and the end.
class PausedPositions {
 public:
  static std::shared_ptr<PausedPositions> install(FakeTws& tws) {
    auto paused = std::make_shared<PausedPositions>();
    tws.on(61, [paused](FakeTws& t, const fake_tws::Fields&) { paused->answer(t); });
    return paused;
  }
  void release(FakeTws& t) {
    std::lock_guard lock(mutex_);
    rest_locked(t);
  }
  // True once `n` requests have come.
  bool wait_requests(int n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_ >= n; });
  }
  static std::vector<std::string> whole() { return {"A", "B"}; }

 private:
  static fake_tws::Fields row(int con_id, const char* symbol) {
    return fake_tws::position(position("DU111", con_id, symbol, "1", "1"));
  }
  void answer(FakeTws& t) {
    std::lock_guard lock(mutex_);
    if (requests_++ == 0) {
      t.push(row(1, "A"));
      owed_ = true;
    } else {
      rest_locked(t);
      t.push(row(1, "A"));
      t.push(row(2, "B"));
      t.push(fake_tws::position_end());
    }
    changed_.notify_all();
  }
  void rest_locked(FakeTws& t) {
    if (!owed_) return;
    owed_ = false;
    t.push(row(2, "B"));
    t.push(fake_tws::position_end());
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int requests_ = 0;
  bool owed_ = false;
};

std::vector<std::string> symbols_of(const std::vector<Position>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& p : list) out.push_back(p.symbol.value_or("?"));
  return out;
}

// A positions reply that pauses past the bound, given up by a poll or by a refresh: its late
// rows and end marker reach no other request, so the lists after it are whole.
TEST(IbkrPolling, APausedPositionsReplyJoinsNoOtherList) {
  const std::string gave_up = "positions reply from TWS incomplete after 2000 ms";
  for (bool by_poll : {true, false}) {
    SCOPED_TRACE(by_poll ? "given up by a poll" : "given up by a refresh");
    IbkrOptions o = by_poll ? fast_options(nullptr) : quiet_polling();
    if (by_poll) o.timings.poll_interval = 30ms;
    o.timings.query_timeout = 2000ms;
    Streaming s({}, o);
    ASSERT_TRUE(s.rx);
    auto paused = PausedPositions::install(s.tws);
    std::future<Result<std::vector<Position>>> refresh;
    if (by_poll) {
      ASSERT_TRUE(s.session.log->wait_for("[ibkr] failed to fetch positions: " + gave_up, 1, 30s));
      while (s.rx.try_recv().item) {
      }
    } else {
      auto first = s.broker().positions();
      ASSERT_FALSE(first);
      EXPECT_EQ(first.error().text(), "config error: " + gave_up);
      refresh = std::async(std::launch::async, [&] { return s.broker().positions(); });
    }
    // Asked at once, the next request would get the rest of the paused reply as its own.
    paused->wait_requests(2, 300ms);
    paused->release(s.tws);
    if (by_poll) {
      for (int i = 0; i < 2; ++i) {
        auto next = receive_kind<update::Positions>(s.rx);
        ASSERT_TRUE(next);
        EXPECT_EQ(symbols_of(next->positions), PausedPositions::whole()) << "poll " << i;
      }
      refresh = std::async(std::launch::async, [&] { return s.broker().positions(); });
    }
    auto refreshed = refresh.get();
    ASSERT_TRUE(refreshed) << refreshed.error().text();
    EXPECT_EQ(symbols_of(*refreshed), PausedPositions::whole());
  }
}

// disconnect never waits for a thread's query: the polling thread still waits for its reply
// when disconnect has returned, and ends once that wait is over.
TEST(IbkrThreads, DisconnectReturnsWhileAQueryWaits) {
  IbkrOptions o = fast_options(nullptr);
  o.timings.poll_interval = 20ms;
  o.timings.query_timeout = 600s;
  Streaming s({}, o);
  ASSERT_TRUE(s.rx);
  hold_positions_replies(s.tws, s.rx);
  s.broker().disconnect();
  EXPECT_FALSE(s.session.log->wait_for(kPollExit, 1, 0ms));
  EXPECT_TRUE(s.session.log->wait_for(kOrderExit, 1, 30s));
  // The polling thread's own handle keeps the client until its query ends.
  s.tws.close_connection();
  EXPECT_TRUE(s.session.log->wait_for(kPollExit, 1, 30s));
  EXPECT_TRUE(s.session.log->wait_for(kPnlExit, 1, 30s));
  EXPECT_TRUE(channel_closes(s.rx));
  // After a disconnect the close is no loss worth a line.
  for (const auto& l : s.session.log->lines())
    EXPECT_EQ(l.rfind("[ibkr] TWS connection lost", 0), std::string::npos);
}

TEST(IbkrPolling, EndsOnTheFlagWithinACheck) {
  IbkrOptions o = fast_options(nullptr);
  o.timings.poll_interval = 600s;
  o.timings.flag_check = 10ms;
  Streaming s({}, o);
  ASSERT_TRUE(s.rx);
  s.broker().disconnect();
  EXPECT_TRUE(s.session.log->wait_for(kPollExit, 1, 5s));
  EXPECT_EQ(receive_kind<update::Positions>(s.rx, 50ms), std::nullopt);
}

TEST(IbkrPnl, MetricsOnEveryUpdateAndTheLastGoodSummary) {
  Script script;
  script.summary = {{"DU111", "EquityWithLoanValue", "1000", "USD"},
                    {"DU111", "BuyingPower", "4000", "USD"},
                    {"DU111", "UnrealizedPnL", "77", "USD"}};
  Streaming s(script, quiet_polling());
  ASSERT_TRUE(s.rx);
  ASSERT_TRUE(s.tws.wait_for(92));
  const int req = std::stoi(s.tws.received(92).at(0).at(1));
  s.tws.push(fake_tws::pnl(req, "123.45", "1250.5", "-75.25"));
  auto m = receive_kind<update::AccountMetrics>(s.rx);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->account_id, "DU111");
  EXPECT_EQ(m->metrics.equity, 1000.0);
  EXPECT_EQ(m->metrics.stock_buying_power, 4000.0);
  EXPECT_EQ(m->metrics.open_pl, 1250.5);
  EXPECT_EQ(m->metrics.day_closed_pl, -75.25);
  EXPECT_EQ(m->metrics.day_net_pl, 123.45);

  // The summary now fails: the figures of the last good one stay.
  s.tws.on(62, [](FakeTws& t, const fake_tws::Fields& f) {
    t.push(fake_tws::error(std::stoi(f.at(2)), 321, "Error validating request"));
  });
  const size_t summaries = s.tws.received(62).size();
  s.tws.push(fake_tws::pnl(req, "1", "2", "3"));
  auto again = receive_kind<update::AccountMetrics>(s.rx);
  ASSERT_TRUE(again);
  EXPECT_EQ(s.tws.received(62).size(), summaries + 1);
  EXPECT_EQ(again->metrics.equity, 1000.0);
  EXPECT_EQ(again->metrics.stock_buying_power, 4000.0);
  EXPECT_EQ(again->metrics.open_pl, 2.0);
  EXPECT_EQ(again->metrics.day_closed_pl, 3.0);
  EXPECT_EQ(again->metrics.day_net_pl, 1.0);
}

TEST(IbkrPnl, ASummaryWithoutEndMarkerTimesOutAndTheMetricsStillCome) {
  Script script;
  script.summary = {{"DU111", "EquityWithLoanValue", "1000", "USD"}};
  IbkrOptions o = quiet_polling();
  o.timings.query_timeout = 2000ms;
  Streaming s(script, o);
  ASSERT_TRUE(s.rx);
  ASSERT_TRUE(s.tws.wait_for(92));
  const int req = std::stoi(s.tws.received(92).at(0).at(1));
  // Rows, but no end marker.
  s.tws.on(62, [](FakeTws& t, const fake_tws::Fields& f) {
    t.push(fake_tws::account_summary(std::stoi(f.at(2)), "DU111", "NetLiquidation", "5", "USD"));
  });
  s.tws.push(fake_tws::pnl(req, "1", "2", "3"));
  auto m = receive_kind<update::AccountMetrics>(s.rx, 30s);
  ASSERT_TRUE(m);
  EXPECT_TRUE(s.session.log->wait_for(
      "[ibkr] failed to fetch account summary: account summary reply from TWS incomplete after "
      "2000 ms",
      1, 0ms));
  EXPECT_EQ(m->metrics.net_liquidation, 5.0);  // what came is used
  EXPECT_EQ(m->metrics.day_net_pl, 1.0);
  EXPECT_FALSE(s.session.log->wait_for(kPnlExit, 1, 0ms));
}

TEST(IbkrPnl, FollowsTheCurrentAccount) {
  Script script;
  script.summary = {{"DU111", "NetLiquidation", "1", "USD"},
                    {"DU222", "NetLiquidation", "2", "USD"}};
  Streaming s(script, quiet_polling());
  ASSERT_TRUE(s.rx);
  // Only the new account's P&L is answered: the stream thread may ask for the old one's before
  // this handler is in place or after it, and an answer would race the switch.
  s.tws.on(92, [](FakeTws& t, const fake_tws::Fields& f) {
    if (f.at(2) == "DU222") t.push(fake_tws::pnl(std::stoi(f.at(1)), "5", "", ""));
  });
  ASSERT_TRUE(s.tws.wait_for(92));
  const std::string old_req = s.tws.received(92).at(0).at(1);
  ASSERT_TRUE(s.broker().switch_account("DU222"));
  ASSERT_TRUE(s.tws.wait_for(92, 2));
  EXPECT_EQ(s.tws.received(92).at(1).at(2), "DU222");
  ASSERT_TRUE(s.tws.wait_for(93));
  EXPECT_EQ(s.tws.received(93).at(0), (fake_tws::Fields{"93", old_req}));

  auto got = receive(s.rx, 2);
  ASSERT_EQ(got.size(), 2u);
  auto* sw = std::get_if<update::AccountSwitched>(&got[0]);
  ASSERT_NE(sw, nullptr);
  EXPECT_EQ(sw->account_id, "DU222");
  auto* m = std::get_if<update::AccountMetrics>(&got[1]);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->account_id, "DU222");
  EXPECT_EQ(m->metrics.net_liquidation, 2.0);
  EXPECT_EQ(m->metrics.open_pl, std::nullopt);
  EXPECT_EQ(m->metrics.day_closed_pl, 0.0);
  EXPECT_EQ(m->metrics.day_net_pl, 5.0);
}

TEST(IbkrPnl, EndsWithItsSubscription) {
  Streaming s({}, quiet_polling());
  ASSERT_TRUE(s.rx);
  ASSERT_TRUE(s.tws.wait_for(92));
  s.tws.push(fake_tws::error(std::stoi(s.tws.received(92).at(0).at(1)), 321, "P&L refused"));
  EXPECT_TRUE(s.session.log->wait_for(kPnlExit));
  EXPECT_FALSE(s.session.log->wait_for(kOrderExit, 1, 50ms));
}

TEST(IbkrThreads, SwitchAnnouncedOnceBeforeTheNextUpdateOfAnyThread) {
  Streaming s({}, quiet_polling());
  ASSERT_TRUE(s.rx);
  ASSERT_TRUE(s.broker().switch_account("DU222"));
  s.tws.push(fake_tws::open_order(open_order(11)));
  s.tws.push(fake_tws::open_order(open_order(12)));
  auto got = receive(s.rx, 3);
  ASSERT_EQ(got.size(), 3u);
  ASSERT_TRUE(std::holds_alternative<update::AccountSwitched>(got[0]));
  EXPECT_EQ(std::get<update::AccountSwitched>(got[0]).account_id, "DU222");
  // Order updates carry the current account, whatever the order's own account.
  EXPECT_EQ(std::get<update::Orders>(got[1]).account_id, "DU222");
  EXPECT_EQ(std::get<update::Orders>(got[1]).orders.at(0).account, "DU111");
  EXPECT_EQ(std::get<update::Orders>(got[2]).account_id, "DU222");

  // Applied in order, the account state now shows the new account and keeps its orders.
  AccountState state = s.session.state;
  for (auto& u : got) apply_state_update(state, std::move(u));
  ASSERT_TRUE(state.current_account);
  EXPECT_EQ(state.current_account->id, "DU222");
  ASSERT_EQ(state.orders.size(), 1u);
  EXPECT_EQ(state.orders[0].order_id, "12");
}

TEST(IbkrStarter, DroppedUncalledReleasesTheSubscriptions) {
  Streaming s({}, quiet_polling(), false);
  ASSERT_TRUE(s.session.starter);
  ASSERT_TRUE(s.tws.wait_for(92));
  s.session.starter = StreamStarter();
  ASSERT_TRUE(s.tws.wait_for(93));
  EXPECT_EQ(s.tws.received(93).at(0).at(1), s.tws.received(92).at(0).at(1));
  s.session.broker->disconnect();
  EXPECT_TRUE(s.tws.wait_disconnected());
  s.session.broker.reset();
}

}  // namespace
}  // namespace pltrader
