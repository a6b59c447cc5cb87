#pragma once

// The project's client of the TWS / IB Gateway socket API.
//
// Using it:
//   auto client = tws::Client::connect("127.0.0.1:4002", client_id);  // Result<shared_ptr<Client>>
//   client->server_version();                  // negotiated, within 100..176
//   client->managed_accounts();                // Result<vector<string>>, TWS's order (msg 17)
//   int id = client->next_order_id();          // atomic take-and-advance
//   client->place_order(id, tws::StockOrder{…});                      // Status (msg 3)
//   auto wait = client->cancel_order(id);      // Result<Subscription<OrderEvent>> (msg 4)
//   auto sub  = client->account_summary("All", tags);   // msg 62, cancel 63
//   auto pos  = client->positions();           // msg 61, cancel 64; one at a time
//   auto oo   = client->all_open_orders();     // msg 16; OpenOrderEnd item, then the end;
//                                              // one at a time
//   auto upd  = client->order_updates();       // every order message of the connection
//   auto pnl  = client->pnl(account, "");      // msg 92, cancel 93
//   client->matching_symbols(pattern);         // Result<vector<ContractDescription>> (msg 81)
//   client->contract_details(query);           // Result<vector<ContractDetails>> (msg 9)
//
// Errors are CoreError values of kind Io whose detail() is the client's own text; wrap that
// text into the connector's messages. Connect failures read, for the two cases that matter:
//   peer closed before the start-up completed -> "... (failed to fill whole buffer)"
//   connection reset                          -> "... connection reset by peer"
//   refused TCP connect                       -> "cannot connect to H:P: Connection refused"
//
// A message that cannot be decoded is dropped and named once per message id per connection:
//   "[ibkr] could not decode message {id}: {reason}" through ClientOptions::log.
// connection_watch() tells the close of the connection (peer close, reset, read error, the
// client dropped) to threads that must not keep the client alive.
//
// Subscriptions are closable queues fed by the client's reader thread:
//   next()          blocks for the next item; nullopt once the subscription has ended
//   try_next()      never blocks: Item, Empty or Ended
//   next_for(d)     as next, Empty when nothing came within d
//   cancel()        stops delivery (and sends the request's cancel message while connected);
//                   dropping a subscription cancels it
// Items already queued when a subscription ends are still delivered before the end. A
// subscription holds only a weak reference to the client: dropping the last
// shared_ptr<Client> closes the socket and ends every subscription, waking every blocked next.
//
// Routing: openOrder and orderStatus reach every order-update subscription, the pending
// all-open-orders request and every cancel wait of that order id. An error naming a request id
// goes to that request (and ends it, unless it is a warning); one naming any other id goes where
// order messages go; id -1 notices (2104, 2106, 2158, …) reach no subscription and never fail
// anything. The order-id counter only moves up: past nextValidId and every id seen in openOrder
// and orderStatus. Request ids are counted from 2'000'000'000, far from order ids.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ibkr/tws/messages.h"
#include "result.h"

namespace pltrader::tws {

// Items of the subscriptions.
using AccountSummaryEvent = std::variant<AccountSummaryRow, AccountSummaryEnd, ErrorMessage>;
using PositionEvent = std::variant<Position, PositionEnd>;
// OpenOrderEnd comes last, so an end without it is a reply cut short.
using OpenOrderEvent = std::variant<OpenOrder, OrderStatus, ErrorMessage, OpenOrderEnd>;
using OrderEvent = std::variant<OpenOrder, OrderStatus, Execution, CommissionReport, ErrorMessage>;
using PnlEvent = std::variant<Pnl, ErrorMessage>;

enum class NextStatus { Item, Empty, Ended };

template <typename T>
struct TryNext {
  NextStatus status;
  std::optional<T> item;  // present when status == Item
};

struct ClientOptions {
  // TCP connect, handshake and start-up (until nextValidId) together.
  std::chrono::milliseconds connect_timeout{10000};
  // Blocking requests: managed accounts, matching symbols, contract details; and the place
  // bounds of positions and open-orders requests made without bounds of their own.
  std::chrono::milliseconds request_timeout{10000};
  // Where the client's diagnostic lines go; empty means standard error.
  std::function<void(std::string_view)> log;
  // Test seam: runs on the sending thread, holding none of the client's locks, just before each
  // message after the handshake prefix is written.
  std::function<void(const Fields&)> before_send;
  // The clock that place bounds (PlaceBounds) and the queries' windows are read on; tests drive
  // their own.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// The closed state of one connection; outlives the client.
class ConnectionWatch {
 public:
  bool closed() const;
  // Why the connection closed; empty while it is open.
  std::string reason() const;
  // True once closed; waits up to `timeout` for it.
  bool wait_closed_for(std::chrono::milliseconds timeout) const;
  void mark_closed(const std::string& reason);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool closed_ = false;
  std::string reason_;
};

// A positions or open-orders request takes its kind's one place when it goes out. A request
// given up before its end marker keeps the place, so that its late replies join no other
// request's list, until that marker arrives, the connection closes, or it has been outstanding
// twice `bound`. A new request waits for the place until `wait_until`, then fails with
// "another {positions|open orders} request is still running after {bound} ms"; so does one that
// finds the place held and would get it only with no time left. A positions request's place
// goes to the next request only once its cancel has been written, since TWS can't tell whose
// request a cancel ends.
struct PlaceBounds {
  std::chrono::steady_clock::time_point wait_until;
  std::chrono::milliseconds bound{10000};
};

namespace detail {

class Core;

class QueueBase {
 public:
  virtual ~QueueBase() = default;
  virtual void end() = 0;
};

template <typename T>
class Queue final : public QueueBase {
 public:
  void push(T item) {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      items_.push_back(std::move(item));
    }
    ready_.notify_all();
  }
  void end() override {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    ready_.notify_all();
  }
  void discard_and_end() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      dropped.swap(items_);
    }
    ready_.notify_all();
  }
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !items_.empty() || ended_; });
    return take_locked().item;
  }
  TryNext<T> try_pop() {
    std::lock_guard lock(mutex_);
    return take_locked();
  }
  TryNext<T> pop_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return !items_.empty() || ended_; });
    return take_locked();
  }

 private:
  TryNext<T> take_locked() {
    if (!items_.empty()) {
      TryNext<T> got{NextStatus::Item, std::move(items_.front())};
      items_.pop_front();
      return got;
    }
    return {ended_ ? NextStatus::Ended : NextStatus::Empty, std::nullopt};
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool ended_ = false;
};

// What a subscription is registered as inside the client, so cancel can find it again.
enum class RouteKind { AccountSummary, Positions, OpenOrders, OrderUpdates, OrderWait, Pnl, Other };
struct RouteKey {
  RouteKind kind = RouteKind::Other;
  int id = 0;  // request id, or the order id of a cancel wait
  const QueueBase* queue = nullptr;
};

// Unregisters the route and, where the request has one, sends its cancel message.
void cancel_route(const std::weak_ptr<Core>& core, const RouteKey& key);

}  // namespace detail

template <typename T>
class Subscription {
 public:
  Subscription() = default;
  Subscription(std::shared_ptr<detail::Queue<T>> queue, std::weak_ptr<detail::Core> core,
               detail::RouteKey key)
      : queue_(std::move(queue)), core_(std::move(core)), key_(key) {}
  Subscription(Subscription&& other) noexcept
      : queue_(std::move(other.queue_)), core_(std::move(other.core_)), key_(other.key_) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      queue_ = std::move(other.queue_);
      core_ = std::move(other.core_);
      key_ = other.key_;
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }

  std::optional<T> next() { return queue_ ? queue_->pop() : std::nullopt; }
  TryNext<T> try_next() {
    return queue_ ? queue_->try_pop() : TryNext<T>{NextStatus::Ended, std::nullopt};
  }
  TryNext<T> next_for(std::chrono::milliseconds timeout) {
    return queue_ ? queue_->pop_for(timeout) : TryNext<T>{NextStatus::Ended, std::nullopt};
  }
  void cancel() {
    if (!queue_) return;
    detail::cancel_route(core_, key_);
    queue_->discard_and_end();
    queue_.reset();
  }
  // The request id (0 for requests without one).
  int req_id() const { return key_.id; }

 private:
  std::shared_ptr<detail::Queue<T>> queue_;
  std::weak_ptr<detail::Core> core_;
  detail::RouteKey key_;
};

class Client {
 public:
  // `address` is "host:port" ("[::1]:4002" for IPv6). Performs the handshake (v100..176),
  // refuses a server version outside 100..176, sends START_API and waits for nextValidId.
  static Result<std::shared_ptr<Client>> connect(std::string_view address, int client_id,
                                                 const ClientOptions& options = {});

  explicit Client(std::shared_ptr<detail::Core> core);
  ~Client();  // closes the socket and ends every subscription
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int server_version() const;
  std::string connection_time() const;
  bool is_connected() const;
  std::shared_ptr<const ConnectionWatch> connection_watch() const;
  // ClientOptions::now.
  std::chrono::steady_clock::time_point now() const;

  // Takes the next order id and advances the counter by one in one atomic step.
  int next_order_id();

  Result<std::vector<std::string>> managed_accounts();
  Result<Subscription<AccountSummaryEvent>> account_summary(const std::string& group,
                                                            const std::string& tags);
  // Position and open-order replies carry no request id, so one request of each kind runs at a
  // time (see PlaceBounds). Without bounds both wait and hold for request_timeout.
  Result<Subscription<PositionEvent>> positions();
  Result<Subscription<PositionEvent>> positions(const PlaceBounds& bounds);
  Result<Subscription<OpenOrderEvent>> all_open_orders();
  Result<Subscription<OpenOrderEvent>> all_open_orders(const PlaceBounds& bounds);
  Result<Subscription<OrderEvent>> order_updates();
  Status place_order(int order_id, const StockOrder& order);
  // Sends the cancel and returns the replies for that order id (the listener is in place
  // before the request goes out).
  Result<Subscription<OrderEvent>> cancel_order(int order_id);
  // The first reply decides: the descriptions, or the TWS error as a failure; the connection
  // ending before any reply gives an empty list.
  Result<std::vector<ContractDescription>> matching_symbols(const std::string& pattern);
  // Every details reply until the end marker; a TWS error for the request, the connection
  // ending first or the time-out is a failure.
  Result<std::vector<ContractDetails>> contract_details(const ContractQuery& contract);
  Result<Subscription<PnlEvent>> pnl(const std::string& account, const std::string& model_code);

 private:
  std::shared_ptr<detail::Core> core_;
};

}  // namespace pltrader::tws
