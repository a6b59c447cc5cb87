#pragma once

// The Interactive Brokers connector: the connector record shared by the broker operations and
// the three background threads, the snapshot queries, the order mapping and the threads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "account_state.h"
#include "broker.h"
#include "channel.h"
#include "config.h"
#include "ibkr/tws/client.h"
#include "result.h"

namespace pltrader {

using TwsClient = std::shared_ptr<tws::Client>;
using UpdateSender = Sender<StateUpdate>;

// Periods of the connector; tests run them scaled down.
struct IbkrTimings {
  std::chrono::milliseconds poll_interval{10000};     // positions sent this often
  std::chrono::milliseconds flag_check{1000};         // polling thread's shutdown-flag test
  std::chrono::milliseconds order_idle{100};          // order-update thread's idle sleep
  std::chrono::milliseconds cancel_timeout{10000};    // longest cancel wait
  std::chrono::milliseconds pnl_account_check{1000};  // P&L thread's look at the current account
  std::chrono::milliseconds query_timeout{10000};     // longest wait for a query's end marker
};

// The time a positions or open-orders query may take, waiting for its place included: it gives
// up at `deadline`, read on the client's clock (tws::Client::now). `bound` is the window's whole
// length; failure texts name it, and a given-up request keeps its place at most twice that long
// (see tws::PlaceBounds).
struct QueryWindow {
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds bound;
  static QueryWindow from_now(const tws::Client& client, std::chrono::milliseconds bound) {
    return {client.now() + bound, bound};
  }
};

struct IbkrOptions {
  IbkrTimings timings;
  tws::ClientOptions client;
  // Where the "[ibkr]" lines go; empty means standard error.
  std::function<void(std::string_view)> log;
};

// The connector record behind the Broker handle.
class IbkrBroker final : public Broker {
 public:
  IbkrBroker(TwsClient client, std::string account, IbkrOptions options);

  Result<std::string> place_order(const std::string& symbol, const std::string& side,
                                  const std::string& order_type, double quantity,
                                  std::optional<double> limit_price,
                                  const std::string& time_in_force,
                                  const std::optional<std::string>& position_effect,
                                  const std::optional<std::string>& instrument_id) override;
  Result<std::string> cancel_order(const std::string& account_id,
                                   const std::string& order_id) override;
  Result<std::string> close_position(const std::string& position_code,
                                     const std::string& symbol) override;
  Result<std::vector<SymbolMatch>> search_symbols(const std::string& pattern) override;
  Result<Instrument> instrument_info(const std::string& symbol) override;
  Status switch_account(const std::string& account_id) override;
  Status subscribe_symbols(const std::vector<std::string>& symbols) override;
  Result<std::vector<Position>> positions() override;
  Result<std::vector<Order>> open_orders() override;
  std::string name() const override;
  Status request_order_history(int64_t from_ms, int64_t to_ms) override;
  Status issue_short_locate(const std::string& symbol, int64_t quantity) override;
  Status accept_short_locate(const std::string& locate_id) override;
  Status decline_short_locate(const std::string& locate_id) override;
  void disconnect() override;

  // The client slot: a new reference, or "IBKR client disconnected" once the slot is empty.
  Result<TwsClient> client();
  std::string current_account() const;

  // Sends the update that `make` builds for the current account (nothing when it gives none),
  // preceded by an AccountSwitched for that account when the account was switched since the
  // last announcement. Serialised, so no thread's update can overtake the announcement and
  // every update is built for the account announced last. False when the receiver is gone.
  using UpdateMaker = std::function<std::optional<StateUpdate>(const std::string& current)>;
  bool send_update(const UpdateSender& sender, const UpdateMaker& make);

  void log(std::string_view line) const;
  const IbkrTimings& timings() const { return options_.timings; }
  // The connection's closed state; null when the record was built without a client.
  const std::shared_ptr<const tws::ConnectionWatch>& connection_watch() const {
    return connection_watch_;
  }
  const std::shared_ptr<std::atomic<bool>>& shutdown_flag() const { return shutdown_; }

 private:
  const std::shared_ptr<std::atomic<bool>> shutdown_;
  std::mutex client_mutex_;
  TwsClient client_;  // null once disconnect emptied the slot
  const std::shared_ptr<const tws::ConnectionWatch> connection_watch_;

  mutable std::shared_mutex account_mutex_;
  std::string current_account_;
  uint64_t account_generation_ = 0;  // bumped by every switch

  std::mutex announce_mutex_;
  uint64_t announced_generation_ = 0;

  // positions() opens the window of the refresh it starts and open_orders(), the refresh's next
  // query, takes what is left of it: `r` waits one query bound in all.
  std::mutex refresh_mutex_;
  std::optional<QueryWindow> refresh_window_;

  const IbkrOptions options_;
};

using IbkrHandle = std::shared_ptr<IbkrBroker>;

// ---- connect ----

ConnectResult ibkr_connect_with(const Config& config, const IbkrOptions& options);
// IBKR connect attempts made so far in this process (the client-id offset of the next one).
uint64_t ibkr_connect_attempts();
Account account_from_ibkr_id(const std::string& id);
// The connect failure text's hint for the client's description `e` (may be empty).
std::string connect_failure_hint(const std::string& e);

// ---- queries ----

// The 30 account-summary tags joined with ",".
const std::string& account_summary_tags();
// Standard decimal notation only: optional sign, digits, point, exponent, inf/infinity/nan;
// nothing around it.
std::optional<double> parse_strict_double(std::string_view text);
using LogFn = std::function<void(std::string_view)>;

// Each query waits at most `timeout` for its end marker. A summary that times out keeps what
// came and writes "[ibkr] failed to fetch account summary: {}".
std::optional<AccountMetrics> fetch_account_metrics(tws::Client& client, const std::string& account,
                                                    std::chrono::milliseconds timeout,
                                                    const LogFn& log);

// What a query got; `error` tells why it is not the whole answer (not sent, cut short by the
// connection's end, or no end marker in time). Every failure writes one "[ibkr]" line.
template <typename T>
struct QueryFetch {
  std::vector<T> items;
  std::optional<std::string> error;
};
QueryFetch<Position> fetch_positions_checked(tws::Client& client, const std::string& account,
                                             const QueryWindow& window, const LogFn& log);
QueryFetch<Position> fetch_positions_checked(tws::Client& client, const std::string& account,
                                             std::chrono::milliseconds timeout, const LogFn& log);
// The positions received, also from an incomplete reply.
std::vector<Position> fetch_positions(tws::Client& client, const std::string& account,
                                      std::chrono::milliseconds timeout, const LogFn& log);
Position map_ibkr_position(const tws::Position& p);

std::string map_ibkr_status(const std::string& status);
Order map_ibkr_order(const tws::OpenOrder& order, const tws::OrderStatus* status);
QueryFetch<Order> fetch_open_orders_checked(tws::Client& client, const QueryWindow& window,
                                            const LogFn& log);
QueryFetch<Order> fetch_open_orders_checked(tws::Client& client, std::chrono::milliseconds timeout,
                                            const LogFn& log);
std::vector<Order> fetch_open_orders(tws::Client& client, std::chrono::milliseconds timeout,
                                     const LogFn& log);

// Orders entered in TWS itself carry order id 0; they are told apart by their permanent id.
struct IbkrOrderKey {
  int32_t order_id = 0;
  int64_t perm_id = 0;
  bool operator<(const IbkrOrderKey& o) const {
    return order_id != o.order_id ? order_id < o.order_id : perm_id < o.perm_id;
  }
};
IbkrOrderKey order_key(int32_t order_id, int64_t perm_id);

// ---- threads ----

struct IbkrSubscriptions {
  tws::Subscription<tws::OrderEvent> orders;
  tws::Subscription<tws::PnlEvent> pnl;
  std::string pnl_account;  // the account the P&L subscription was opened for
};

// The stream starter's body: makes the channel and starts the polling thread.
Result<StreamStarted> ibkr_start_stream(IbkrHandle broker, IbkrSubscriptions subscriptions,
                                        std::shared_ptr<std::atomic<bool>> shutdown);
void ibkr_position_poll_thread(UpdateSender sender, IbkrSubscriptions subscriptions,
                               IbkrHandle broker, std::shared_ptr<std::atomic<bool>> shutdown);
void ibkr_order_stream_thread(tws::Subscription<tws::OrderEvent> subscription, IbkrHandle broker,
                              UpdateSender sender, std::shared_ptr<std::atomic<bool>> shutdown);
void run_order_updates(tws::Subscription<tws::OrderEvent>& subscription, IbkrBroker& broker,
                       const UpdateSender& sender, const std::atomic<bool>& shutdown);
void ibkr_pnl_stream_thread(UpdateSender sender, tws::Subscription<tws::PnlEvent> subscription,
                            std::string subscription_account, IbkrHandle broker);
// Metrics of one P&L update: the summary's figures (if any) and the update's P&L.
AccountMetrics pnl_metrics(const std::optional<AccountMetrics>& summary, const tws::Pnl& pnl);

// ---- instruments ----

std::string security_type_text(const std::string& code);
SymbolMatch map_symbol_match(const tws::ContractDescription& d);
Instrument map_instrument(const tws::ContractDetails& d);
// A signed 32-bit decimal: one optional "+" or "-", then digits only.
std::optional<int32_t> parse_order_id(std::string_view text);

}  // namespace pltrader
