/*
 * Provides the shared scaffolding for the connector tests. LogLines collects the broker's log
 * output under a mutex and wakes waiters on each new line. install teaches a FakeTws to answer the
 * snapshot requests from a Script. config_for and fast_options build the inputs that
 * connect_session passes to ibkr_connect_with, and connect_session unpacks the result into a
 * Session. receive and receive_kind drain a StateUpdate receiver against one overall deadline. In
 * the tests shown, the script is installed before connecting, and handlers added afterwards with
 * tws.on replace the answers for later requests.
 */
#pragma once

// Shared set-up of the connector tests: a scripted fake TWS, a captured "[ibkr]" log and
// connect helpers.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "fake_tws.h"
#include "ibkr/ibkr_broker.h"

namespace pltrader::ibkr_test {

using namespace std::chrono_literals;

// Shared through a shared_ptr between the log callback, which the broker may call from its own
// threads, and the test thread; mutex_ guards lines_ and changed_ signals every addition.
class LogLines {
 public:
  void add(std::string_view line) {
    {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    }
    // Notifies after the lock is released, so a woken waiter can take the mutex at once instead of
    // blocking on the writer.
    changed_.notify_all();
  }
  // Returns a copy, so the caller can inspect the lines without holding the lock while the broker
  // keeps logging.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Waits until `line` has been written `count` times in all.
  bool wait_for(const std::string& line, size_t count = 1,
                std::chrono::milliseconds timeout = 10s) const {
    std::unique_lock lock(mutex_);
    // The predicate recounts the whole history on every wake, so counts are totals since the start
    // and not lines added after the call: with the line already logged once, wait_for(line)
    // returns true at once and wait_for(line, 2) waits for a second copy.
    return changed_.wait_for(lock, timeout, [&] {
      return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line)) >= count;
    });
  }
  // Waits for a line that starts with `prefix`.
  bool wait_for_prefix(const std::string& prefix, size_t count = 1,
                       std::chrono::milliseconds timeout = 10s) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](auto& l) {
               // rfind with start position 0 only looks for a match at index 0, which makes this a
               // starts-with test.
               return l.rfind(prefix, 0) == 0;
             })) >= count;
    });
  }

 private:
  // Mutable so the const lines and wait methods can still lock and wait.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Timers scaled down so the thread tests run in milliseconds.
inline IbkrOptions fast_options(const std::shared_ptr<LogLines>& log) {
  IbkrOptions o;
  o.timings.poll_interval = 100ms;
  o.timings.flag_check = 10ms;
  o.timings.order_idle = 5ms;
  o.timings.cancel_timeout = 300ms;
  o.timings.pnl_account_check = 10ms;
  o.client.connect_timeout = 5000ms;
  o.client.request_timeout = 5000ms;
  // connect_session overwrites this callback with one writing to the Session's own log, so when
  // the options go through it the LogLines given here is never written to; tests pass nullptr in
  // that case.
  o.log = [log](std::string_view line) { log->add(line); };
  return o;
}

struct SummaryRow {
  std::string account, tag, value, currency;
};

// What the fake answers to the snapshot requests; each reply ends with its end marker.
struct Script {
  std::string accounts = "DU111";
  std::vector<fake_tws::Position> positions;
  // Replies to the all-open-orders request, in order (open orders and statuses mixed).
  std::vector<fake_tws::Fields> open_order_replies;
  std::vector<SummaryRow> summary;
};

inline void install(FakeTws& tws, const Script& script) {
  // Each handler captures its part of the script by value, so a temporary Script such as Script{}
  // may be destroyed right after install.
  tws.on(17, [accounts = script.accounts](FakeTws& t, const fake_tws::Fields&) {
    t.push(fake_tws::managed_accounts(accounts));
  });
  tws.on(61, [positions = script.positions](FakeTws& t, const fake_tws::Fields&) {
    for (const auto& p : positions) t.push(fake_tws::position(p));
    t.push(fake_tws::position_end());
  });
  tws.on(16, [replies = script.open_order_replies](FakeTws& t, const fake_tws::Fields&) {
    for (const auto& r : replies) t.push(r);
    t.push(fake_tws::open_order_end());
  });
  tws.on(62, [rows = script.summary](FakeTws& t, const fake_tws::Fields& f) {
    // Field 2 of the incoming request is echoed as the request id in every row and in the end
    // marker; std::stoi throws if that field is not a number.
    int req = std::stoi(f.at(2));
    for (const auto& r : rows)
      t.push(fake_tws::account_summary(req, r.account, r.tag, r.value, r.currency));
    t.push(fake_tws::account_summary_end(req));
  });
}

inline Config config_for(const FakeTws& tws) {
  Config c;
  c.broker.broker_type = BrokerType::Ibkr;
  c.broker.gateway_address = tws.address();
  return c;
}

// A connected broker (stream not started yet).
struct Session {
  std::shared_ptr<LogLines> log = std::make_shared<LogLines>();
  std::shared_ptr<IbkrBroker> broker;
  AccountState state;
  StreamStarter starter;
};

// Options are taken by value, so replacing the log callback here leaves the caller's copy
// untouched.
inline Session connect_session(const Config& config, IbkrOptions options) {
  Session s;
  auto log = s.log;
  options.log = [log](std::string_view line) { log->add(line); };
  auto result = ibkr_connect_with(config, options);
  // ADD_FAILURE is non-fatal: the Session comes back with a null broker, which is why callers
  // check session.broker with ASSERT_TRUE before using it.
  if (!result) {
    ADD_FAILURE() << "connect failed: " << result.error().text();
    return s;
  }
  // dynamic_pointer_cast gives a null pointer if the returned broker is not an IbkrBroker, which
  // the callers' checks also catch.
  s.broker = std::dynamic_pointer_cast<IbkrBroker>(result->broker);
  s.state = std::move(result->state);
  // The stream starter is kept unstarted in the Session; the Disconnect test resets it to release
  // the owner of the subscriptions.
  s.starter = std::move(result->start_stream);
  return s;
}

inline Session connect_session(FakeTws& tws) {
  auto log = std::make_shared<LogLines>();
  return connect_session(config_for(tws), fast_options(log));
}

// The updates that arrive within `timeout`, until `count` have arrived.
inline std::vector<StateUpdate> receive(Receiver<StateUpdate>& rx, size_t count,
                                        std::chrono::milliseconds timeout = 10s) {
  std::vector<StateUpdate> got;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Stops on whichever comes first: count items received, the deadline, or a closed channel. With
  // timeout 10s and count 3, two items after 1s leave the loop waiting up to the full 10s for the
  // third.
  while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
    // The remaining time is recomputed on each pass, so the total wait stays bounded by timeout
    // however many recv_for calls it takes.
    auto item = rx.recv_for(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    // Keeps the item before the Closed check, so an item delivered together with the Closed status
    // is not lost.
    if (item.item) got.push_back(std::move(*item.item));
    if (item.status == RecvStatus::Closed) break;
  }
  return got;
}

// The next update of kind T, skipping others; nullopt when none came in time.
template <typename T>
std::optional<T> receive_kind(Receiver<StateUpdate>& rx, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each pass waits only for what is left of the one deadline, as in receive.
    auto item = rx.recv_for(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (item.status == RecvStatus::Closed) return std::nullopt;
    if (item.item) {
      // Updates of other kinds are consumed and dropped here, so a later receive on the same
      // receiver will not see them.
      if (auto* t = std::get_if<T>(&*item.item)) return std::move(*t);
    }
  }
  return std::nullopt;
}

inline fake_tws::Contract contract(int con_id, const std::string& symbol) {
  fake_tws::Contract c;
  c.con_id = con_id;
  c.symbol = symbol;
  return c;
}

// Size and cost stay strings because the fake sends them as wire fields; mapping_test checks how
// the connector parses such numbers.
inline fake_tws::Position position(const std::string& account, int con_id,
                                   const std::string& symbol, const std::string& size,
                                   const std::string& avg_cost) {
  fake_tws::Position p;
  p.account = account;
  p.contract = contract(con_id, symbol);
  p.position = size;
  p.avg_cost = avg_cost;
  return p;
}

}  // namespace pltrader::ibkr_test
