// `r` on an Interactive Brokers connection against the fake TWS: how long it holds the keys
// when TWS is slow or silent, and what a request TWS never answers costs later refreshes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_tws.h"
#include "ibkr/ibkr_broker.h"
#include "key_handler.h"
#include "key_test_support.h"

namespace pltrader {
namespace {

using namespace std::chrono_literals;
using testing_support::press;
using Clock = std::chrono::steady_clock;

fake_tws::Fields position_row() {
  fake_tws::Position p;
  p.account = "DU111";
  p.contract.con_id = 1;
  p.contract.symbol = "A";
  return fake_tws::position(p);
}

fake_tws::Fields order_row() {
  fake_tws::OpenOrder o;
  o.order_id = 7;
  o.account = "DU111";
  o.contract.con_id = 1;
  o.contract.symbol = "A";
  return fake_tws::open_order(o);
}

// What connect asks answered at once, so the connection is up before the test's script.
void answer_connect(FakeTws& tws) {
  tws.on(17,
         [](FakeTws& t, const fake_tws::Fields&) { t.push(fake_tws::managed_accounts("DU111")); });
  tws.on(61, [](FakeTws& t, const fake_tws::Fields&) { t.push(fake_tws::position_end()); });
  tws.on(16, [](FakeTws& t, const fake_tws::Fields&) { t.push(fake_tws::open_order_end()); });
  tws.on(62, [](FakeTws& t, const fake_tws::Fields& f) {
    t.push(fake_tws::account_summary_end(std::stoi(f.at(2))));
  });
}

// An App connected to the fake TWS through the real connector.
struct IbkrApp {
  FakeTws tws;
  App app;
  StreamStarter starter;

  explicit IbkrApp(std::chrono::milliseconds query_bound, std::chrono::milliseconds poll = 600s) {
    answer_connect(tws);
    Config config;
    config.broker.broker_type = BrokerType::Ibkr;
    config.broker.gateway_address = tws.address();
    IbkrOptions options;
    options.timings.poll_interval = poll;
    options.timings.flag_check = 10ms;
    options.timings.query_timeout = query_bound;
    options.client.connect_timeout = 5000ms;
    options.client.request_timeout = 5000ms;
    options.log = [](std::string_view) {};
    auto connected = ibkr_connect_with(config, options);
    if (!connected) {
      ADD_FAILURE() << "connect failed: " << connected.error().text();
      return;
    }
    app.broker = connected->broker;
    app.state = std::move(connected->state);
    starter = std::move(connected->start_stream);
    app.now = [] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(1773154800));
    };
  }
  ~IbkrApp() {
    if (app.broker) app.broker->disconnect();
  }
  // Starts the position polling (and the other connector threads).
  bool start_stream() {
    auto started = starter();
    if (!started) return false;
    started->thread.detach();
    receiver = std::move(started->updates);
    return true;
  }
  Clock::duration refresh() {
    const auto start = Clock::now();
    handle_key(app, press(U'r'));
    return Clock::now() - start;
  }

  Receiver<StateUpdate> receiver;
};

// However long TWS takes, and whatever `r` waits for (the positions place, the positions reply,
// the open-orders reply), it gives the keys back within one query bound.
TEST(IbkrRefresh, HoldsTheKeysAtMostOneQueryBound) {
  constexpr auto kBound = 3000ms;
  constexpr auto kMargin = 1000ms;  // room for a loaded machine
  struct Case {
    const char* name;
    bool poll_first;  // a poll's positions request is out, unanswered, before `r`
    std::chrono::milliseconds positions_delay;  // 0: positions never answered
    std::string status;
  };
  const std::vector<Case> cases = {
      {"nothing answered", false, 0ms,
       "Refresh error: config error: no positions reply from TWS within 3000 ms"},
      {"nothing answered, a poll holds the positions place", true, 0ms,
       "Refresh error: config error: another positions request is still running after 3000 ms"},
      {"positions late, open orders never", false, 1500ms,
       "Refresh error: config error: no open orders reply from TWS within 3000 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IbkrApp t(kBound, c.poll_first ? 20ms : 600s);
    ASSERT_TRUE(t.app.broker);
    auto positions_asked = std::make_shared<std::atomic<int>>(0);
    t.tws.on(61,
             [delay = c.positions_delay, positions_asked](FakeTws& tws, const fake_tws::Fields&) {
               ++*positions_asked;
               if (delay == 0ms) return;
               std::this_thread::sleep_for(delay);
               tws.push(position_row());
               tws.push(fake_tws::position_end());
             });
    t.tws.on(16, [](FakeTws&, const fake_tws::Fields&) {});
    if (c.poll_first) {
      ASSERT_TRUE(t.start_stream());
      const auto deadline = Clock::now() + 30s;
      while (positions_asked->load() == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
      ASSERT_GT(positions_asked->load(), 0) << "no poll came";
    }
    const auto took = t.refresh();
    EXPECT_EQ(t.app.status, c.status);
    EXPECT_LT(took, kBound + kMargin)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  }
}

// An open-orders request that TWS never answers keeps its place for a while: the refresh right
// after it may fail on that (clearly, once), and every refresh after that has the orders.
TEST(IbkrRefresh, AnOpenOrdersRequestNeverAnsweredCostsAtMostTheNextRefresh) {
  IbkrApp t(1000ms);
  ASSERT_TRUE(t.app.broker);
  t.tws.on(61, [](FakeTws& tws, const fake_tws::Fields&) {
    tws.push(position_row());
    tws.push(fake_tws::position_end());
  });
  auto asked = std::make_shared<std::atomic<int>>(0);
  t.tws.on(16, [asked](FakeTws& tws, const fake_tws::Fields&) {
    if (++*asked == 1) return;  // never answered
    tws.push(order_row());
    tws.push(fake_tws::open_order_end());
  });
  t.refresh();
  EXPECT_EQ(t.app.status,
            "Refresh error: config error: no open orders reply from TWS within 1000 ms");
  const std::vector<std::string> may_fail = {
      "Refresh error: config error: another open orders request is still running after 1000 ms",
      "Refresh error: config error: no open orders reply from TWS within 1000 ms",
  };
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    t.app.orders.clear();
    t.refresh();
    if (i == 1 && t.app.status != "Refreshed") {
      EXPECT_THAT(t.app.status, ::testing::AnyOfArray(may_fail));
      continue;
    }
    EXPECT_EQ(t.app.status, "Refreshed");
    ASSERT_EQ(t.app.orders.size(), 1u);
    EXPECT_EQ(t.app.orders.begin()->first, "7");
    ASSERT_EQ(t.app.state.positions.size(), 1u);
  }
}

}  // namespace
}  // namespace pltrader
