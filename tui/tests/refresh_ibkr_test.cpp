// `r` on an Interactive Brokers connection against the fake TWS: how long it holds the keys
// when TWS is slow or silent, and what a request TWS never answers costs later refreshes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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

  explicit IbkrApp(std::chrono::milliseconds query_bound, std::chrono::milliseconds poll = 600s,
                   std::function<Clock::time_point()> now = Clock::now) {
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
    options.client.now = std::move(now);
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

// A clock that stands still until the test or the fake TWS moves it on, so what the client
// decides by the time follows the script, whatever the machine's speed.
class ScriptClock {
 public:
  Clock::time_point now() const { return start_ + std::chrono::milliseconds(at_.load()); }
  // Moves the clock to `at` after the start; never back.
  void move_to(std::chrono::milliseconds at) {
    auto current = at_.load();
    while (current < at.count() && !at_.compare_exchange_weak(current, at.count())) {
    }
  }

 private:
  const Clock::time_point start_ = Clock::now();
  std::atomic<std::chrono::milliseconds::rep> at_{0};
};

// `r`, on the script's clock. A refresh still running after 20 s waits for a time the script
// never reaches: the clock is then moved far on, so that it ends, and the test fails.
void refresh_on(IbkrApp& t, ScriptClock& clock) {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (changed.wait_for(lock, 20s, [&] { return done; })) return;
    ADD_FAILURE() << "the refresh waits for a time the script never reaches";
    clock.move_to(std::chrono::hours(1000));
  });
  handle_key(t.app, press(U'r'));
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  changed.notify_all();
  watchdog.join();
}

// An open-orders request that TWS never answers keeps its place for twice the query bound after
// it went out: a refresh whose bound ends within that time fails on it, clearly; one during
// which the place comes free has the orders, and so does every refresh after it.
TEST(IbkrRefresh, AnOpenOrdersRequestNeverAnsweredCostsAtMostTheNextRefresh) {
  constexpr auto kBound = 1000ms;
  // One `r`: the clock when it is pressed, and where it has moved once the positions are in
  // (the open-orders request then waits for the place until then).
  struct Step {
    std::chrono::milliseconds pressed_at;
    std::chrono::milliseconds positions_done_at;
    std::string status;
  };
  const std::string refreshed = "Refreshed";
  const std::string still_running =
      "Refresh error: config error: another open orders request is still running after 1000 ms";
  // Every case starts with the request that is never answered: `r` at 0, positions answered at
  // 500, the open-orders request out at 500 (its place held until 2500) and given up at 1000.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"pressed again at once: its bound ends before the place is free",
       {{1000ms, 2000ms, still_running}, {2000ms, 2500ms, refreshed}}},
      {"the place comes free while it waits", {{2000ms, 2500ms, refreshed}}},
      {"pressed after the place came free", {{3000ms, 3000ms, refreshed}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<ScriptClock>();
    IbkrApp t(kBound, 600s, [clock] { return clock->now(); });
    ASSERT_TRUE(t.app.broker);
    // Where the clock goes when TWS answers the positions (before the reply goes out, so no
    // deadline passes under it) and when the client cancels them.
    auto answer_at = std::make_shared<std::atomic<std::chrono::milliseconds::rep>>(0);
    auto done_at = std::make_shared<std::atomic<std::chrono::milliseconds::rep>>(0);
    t.tws.on(61, [clock, answer_at](FakeTws& tws, const fake_tws::Fields&) {
      clock->move_to(std::chrono::milliseconds(answer_at->load()));
      tws.push(position_row());
      tws.push(fake_tws::position_end());
    });
    t.tws.on(64, [clock, done_at](FakeTws&, const fake_tws::Fields&) {
      clock->move_to(std::chrono::milliseconds(done_at->load()));
    });
    auto asked = std::make_shared<std::atomic<int>>(0);
    t.tws.on(16, [clock, asked](FakeTws& tws, const fake_tws::Fields&) {
      if (++*asked == 1) {
        clock->move_to(1000ms);  // silent past the end of the first refresh's bound
        return;
      }
      tws.push(order_row());
      tws.push(fake_tws::open_order_end());
    });
    auto run = [&](const Step& step) {
      clock->move_to(step.pressed_at);
      answer_at->store(step.pressed_at.count());
      done_at->store(step.positions_done_at.count());
      t.app.orders.clear();
      refresh_on(t, *clock);
      EXPECT_EQ(t.app.status, step.status);
      if (step.status != refreshed) {
        EXPECT_TRUE(t.app.orders.empty());
        return;
      }
      ASSERT_EQ(t.app.orders.size(), 1u);
      EXPECT_EQ(t.app.orders.begin()->first, "7");
      ASSERT_EQ(t.app.state.positions.size(), 1u);
    };
    answer_at->store(500);
    done_at->store(500);
    refresh_on(t, *clock);
    EXPECT_EQ(t.app.status,
              "Refresh error: config error: no open orders reply from TWS within 1000 ms");
    std::vector<Step> steps = c.steps;
    const auto last = steps.back().positions_done_at;
    for (int i = 0; i < 2; ++i) steps.push_back({last, last, refreshed});  // and later ones
    for (size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE(i + 1);
      run(steps[i]);
    }
  }
}

}  // namespace
}  // namespace pltrader
