/*
 * Implements a TWS API client over one TCP socket. Client::connect opens the socket, sends the
 * handshake prefix, starts a detached reader thread and waits until the server version and
 * nextValidId have arrived. The shared Core holds the socket, the session phase and per-kind
 * routing tables of reply queues. Each public call registers a queue under mutex_ and then sends a
 * framed request under a separate write lock. The reader thread splits incoming bytes into frames,
 * decodes them, and dispatch pushes each message onto the queues whose request id, order id or
 * single place matches. Subscriptions reach back through a weak pointer to unregister their route
 * and send the matching cancel, and close ends every queue and shuts the socket down.
 */
#include "ibkr/tws/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "stderr_line.h"

namespace pltrader::tws {

namespace {

// Request ids count up from here. dispatch looks an error's id up in the request maps before
// treating it as an order id, so this high start keeps request ids apart from order ids below it.
constexpr int kFirstRequestId = 2'000'000'000;

std::string errno_text(int err) { return std::strerror(err); }

struct HostPort {
  std::string host;
  std::string port;
};

// Splits at the last colon, or takes "[host]:port" for bracketed hosts: "[::1]:7497" gives host
// "::1" and port "7497". The port must be one to five digits and at most 65535, so "99999" passes
// the digit test but fails the range check. The five-digit limit also keeps stoi from overflowing.
Result<HostPort> split_address(std::string_view address) {
  HostPort hp;
  if (!address.empty() && address.front() == '[') {
    size_t close = address.find(']');
    // A bracketed host needs ":" right after "]"; "[::1]" or "[::1]x80" is rejected here, and
    // "[::1]:" fails later on its empty port.
    if (close == std::string_view::npos || close + 1 >= address.size() ||
        address[close + 1] != ':') {
      return CoreError::io(fmt::format("invalid address '{}': expected host:port", address));
    }
    hp.host = std::string(address.substr(1, close - 1));
    hp.port = std::string(address.substr(close + 2));
  } else {
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) {
      return CoreError::io(fmt::format("invalid address '{}': expected host:port", address));
    }
    hp.host = std::string(address.substr(0, colon));
    hp.port = std::string(address.substr(colon + 1));
  }
  bool digits =
      !hp.port.empty() && hp.port.size() <= 5 &&
      std::all_of(hp.port.begin(), hp.port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (hp.host.empty() || !digits || std::stoi(hp.port) > 65535) {
    return CoreError::io(fmt::format("invalid address '{}': expected host:port", address));
  }
  return hp;
}

// Connects with a deadline; gives a blocking socket.
Result<int> open_socket(std::string_view address, std::chrono::milliseconds timeout) {
  // Tries each resolved address in order and stops at the first one that connects. On failure the
  // error names the whole address and the last address's errno text.
  auto hp = split_address(address);
  if (!hp) return hp.take_error();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(hp->host.c_str(), hp->port.c_str(), &hints, &found);
  if (rc != 0) {
    return CoreError::io(fmt::format("cannot resolve '{}': {}", hp->host, gai_strerror(rc)));
  }
  std::string last_error = "no address found";
  int result_fd = -1;
  // One deadline covers every address tried, so a slow first address leaves less time for the ones
  // after it.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (addrinfo* ai = found; ai != nullptr && result_fd < 0; ai = ai->ai_next) {
    // SOCK_CLOEXEC keeps the descriptor from leaking into child processes started by exec.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_error = errno_text(errno);
      continue;
    }
    int flags = fcntl(fd, F_GETFL, 0);
    // Non-blocking only for the connect: EINPROGRESS then lets poll bound the wait by the time
    // left.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int err = 0;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLOUT, 0};
        // The time left is clamped at zero, so a spent deadline makes poll return at once and the
        // attempt counts as ETIMEDOUT.
        int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        if (ready == 0) {
          err = ETIMEDOUT;
        } else if (ready < 0) {
          err = errno;
        } else {
          socklen_t len = sizeof err;
          // Once the socket is writable, SO_ERROR holds the outcome of the connect; zero means
          // connected.
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        }
      }
    }
    if (err != 0) {
      last_error = errno_text(err);
      ::close(fd);
      continue;
    }
    // Back to the original flags, because the reader and sender use blocking recv and send.
    // TCP_NODELAY sends small frames without waiting to batch them.
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    result_fd = fd;
  }
  freeaddrinfo(found);
  if (result_fd < 0) {
    return CoreError::io(fmt::format("cannot connect to {}: {}", address, last_error));
  }
  return result_fd;
}

}  // namespace

bool ConnectionWatch::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::string ConnectionWatch::reason() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

bool ConnectionWatch::wait_closed_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // True as soon as closed_ is set, false if the timeout passes first; the predicate guards
  // against spurious wake-ups.
  return changed_.wait_for(lock, timeout, [&] { return closed_; });
}

void ConnectionWatch::mark_closed(const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    // Only the first reason is kept; later calls return without notifying.
    if (closed_) return;
    closed_ = true;
    reason_ = reason;
  }
  changed_.notify_all();
}

namespace detail {

// Handshake turns into Starting when the version reply is read and Starting into Ready on
// nextValidId; any phase can turn into Closed, and nothing leaves Closed.
enum class Phase { Handshake, Starting, Ready, Closed };

using Clock = std::chrono::steady_clock;

// The one place of a request kind whose replies carry no request id (see PlaceBounds).
template <typename T>
struct Place {
  std::shared_ptr<Queue<T>> queue;  // the request's; null once it was given up
  // The place is held, with or without a queue; take_place waits while this is true.
  bool taken = false;
  bool end_seen = false;         // its end marker came: cancelling it frees the place
  bool cancelling = false;       // its cancel is being written; the place is not free yet
  Clock::time_point hold_until;  // a given-up request holds the place no longer
};

// Session state shared by Client, the detached reader thread (by shared_ptr) and subscriptions (by
// weak_ptr through cancel_route).
class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(int fd, ClientOptions options) : fd_(fd), options_(std::move(options)) {}
  // The descriptor is closed only here, after the last owner, often the reader thread, lets go.
  ~Core() { ::close(fd_); }

  const ClientOptions& options() const { return options_; }
  const std::shared_ptr<ConnectionWatch>& watch() const { return watch_; }

  void log(std::string_view line) const {
    if (options_.log) {
      options_.log(line);
    } else {
      write_stderr_line(line);
    }
  }
  // Set before the reader thread starts; START_API carries it.
  void set_client_id(int id) { start_client_id_ = id; }
  // Stored once by the reader during the handshake and read without mutex_ by every encoder that
  // needs it.
  int server_version() const { return server_version_.load(); }

  std::string connection_time() {
    std::lock_guard lock(mutex_);
    return connection_time_;
  }

  bool is_connected() {
    std::lock_guard lock(mutex_);
    return phase_ != Phase::Closed;
  }

  // Raw bytes (the handshake prefix) or a framed message, under the one write lock.
  Status send_bytes(const std::string& bytes) {
    {
      // The closed check takes mutex_ and the write takes only write_mutex_, so a slow socket
      // never blocks dispatch or registration.
      std::lock_guard lock(mutex_);
      if (phase_ == Phase::Closed) {
        return CoreError::io(fmt::format("not connected to TWS: {}", close_reason_));
      }
    }
    // write_mutex_ is held for the whole loop, so frames from concurrent callers never interleave
    // on the wire.
    std::lock_guard lock(write_mutex_);
    size_t sent = 0;
    while (sent < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE; a
      // partial send continues from `sent`.
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return CoreError::io(fmt::format("cannot send to TWS: {}", errno_text(errno)));
      }
      sent += static_cast<size_t>(n);
    }
    return {};
  }

  Status send(const Fields& fields) {
    // The hook sees the fields before encoding, including fields that then fail to encode.
    if (options_.before_send) options_.before_send(fields);
    auto frame = encode_frame(fields);
    if (!frame) return frame.take_error();
    return send_bytes(*frame);
  }

  // fetch_add returns the value before the increment, so concurrent callers get distinct ids.
  int new_request_id() { return next_request_id_.fetch_add(1); }

  int next_order_id() { return next_order_id_.fetch_add(1); }

  // Lifts the counter to at least `floor`; it never moves down.
  void raise_order_id(int floor) {
    // Example: with the counter at 5, floor 9 stores 9 and floor 3 changes nothing. A failed
    // compare_exchange_weak reloads current, so the loop also stops once another thread has raised
    // it to at least floor.
    int current = next_order_id_.load();
    while (current < floor && !next_order_id_.compare_exchange_weak(current, floor)) {
    }
  }

  // Ends the session: every subscription ends, the socket is shut down (closed by ~Core, when
  // no thread can still be using the descriptor).
  void close(const std::string& reason) {
    std::vector<std::shared_ptr<QueueBase>> queues;
    {
      std::lock_guard lock(mutex_);
      // Only the first call does the work; the reader's own close after shutdown returns here.
      if (phase_ == Phase::Closed) return;
      // Kept so wait_ready can tell a failed handshake from a failed start-up.
      closed_during_ = phase_;
      phase_ = Phase::Closed;
      close_reason_ = reason;
      // Queues are collected and the tables cleared under mutex_, so dispatch has nothing left to
      // push to; the queues are ended after the lock is released.
      for (auto& [id, q] : account_summary_) queues.push_back(q);
      if (positions_.queue) queues.push_back(positions_.queue);
      if (open_orders_.queue) queues.push_back(open_orders_.queue);
      for (auto& q : order_updates_) queues.push_back(q);
      for (auto& [id, q] : order_waits_) queues.push_back(q);
      for (auto& [id, q] : pnl_) queues.push_back(q);
      for (auto& [id, q] : symbols_) queues.push_back(q);
      for (auto& [id, q] : details_) queues.push_back(q);
      for (auto& q : accounts_) queues.push_back(q);
      account_summary_.clear();
      positions_ = {};
      open_orders_ = {};
      order_updates_.clear();
      order_waits_.clear();
      pnl_.clear();
      symbols_.clear();
      details_.clear();
      accounts_.clear();
    }
    state_changed_.notify_all();
    // Told before the queues end, so a reader that sees its queue end finds the close.
    watch_->mark_closed(reason);
    for (auto& q : queues) q->end();
    ::shutdown(fd_, SHUT_RDWR);
  }

  // Waits for start-up; on failure the text names the stage and the reason.
  Status wait_ready(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    bool done = state_changed_.wait_until(
        lock, deadline, [&] { return phase_ == Phase::Ready || phase_ == Phase::Closed; });
    if (!done) {
      // Still in Handshake means no version reply came; in Starting, nextValidId never came.
      std::string what = phase_ == Phase::Handshake ? "the server version" : "nextValidId";
      // Released first because close takes mutex_ itself.
      lock.unlock();
      close("start-up timed out");
      return CoreError::io(fmt::format("TWS API start-up timed out after {} ms waiting for {}",
                                       options_.connect_timeout.count(), what));
    }
    if (phase_ == Phase::Ready) return {};
    std::string stage =
        closed_during_ == Phase::Handshake ? "TWS API handshake failed" : "TWS API start-up failed";
    std::string text = fmt::format("{}: {}", stage, close_reason_);
    // A negative-id error recorded before Ready is appended, so the message carries what TWS
    // itself reported.
    if (startup_error_) {
      text += fmt::format("; TWS error {}: {}", startup_error_->code, startup_error_->message);
    }
    return CoreError::io(text);
  }

  void reader_loop();

  // ---- registration ----

  template <typename T>
  Result<std::shared_ptr<Queue<T>>> make_queue_locked() {
    // The caller holds mutex_. After close no queue is made, so nothing can be registered once
    // close has cleared the tables.
    if (phase_ == Phase::Closed) {
      return CoreError::io(fmt::format("not connected to TWS: {}", close_reason_));
    }
    return std::make_shared<Queue<T>>();
  }

  Result<Subscription<AccountSummaryEvent>> account_summary(const std::string& group,
                                                            const std::string& tags) {
    // The route is in place before the request is sent, so a reply read right after the send
    // already finds its queue.
    int req_id = new_request_id();
    std::shared_ptr<Queue<AccountSummaryEvent>> q;
    {
      std::lock_guard lock(mutex_);
      auto made = make_queue_locked<AccountSummaryEvent>();
      if (!made) return made.take_error();
      q = *made;
      account_summary_[req_id] = q;
    }
    Subscription<AccountSummaryEvent> sub(q, weak_from_this(),
                                          {RouteKind::AccountSummary, req_id, q.get()});
    if (auto sent = send(encode_req_account_summary(req_id, group, tags)); !sent) {
      // The queue pointer in the key makes unregister drop only this registration.
      unregister({RouteKind::AccountSummary, req_id, q.get()});
      return sent.take_error();
    }
    return sub;
  }

  PlaceBounds default_bounds() const {
    // With request_timeout 5000 ms, a request waits up to 5000 ms for the place, and take_place
    // sets hold_until to 10000 ms ahead.
    return {options_.now() + options_.request_timeout, options_.request_timeout};
  }

  Result<Subscription<PositionEvent>> positions(const PlaceBounds& bounds) {
    // Position replies carry no request id, so one request holds the place at a time; this may
    // block until it is free.
    auto q = take_place(positions_, bounds, "positions");
    if (!q) return q.take_error();
    if (auto sent = send(encode_req_positions()); !sent) {
      free_unsent(positions_, *q);
      return sent.take_error();
    }
    return Subscription<PositionEvent>(*q, weak_from_this(), {RouteKind::Positions, 0, q->get()});
  }

  Result<Subscription<OpenOrderEvent>> all_open_orders(const PlaceBounds& bounds) {
    auto q = take_place(open_orders_, bounds, "open orders");
    if (!q) return q.take_error();
    if (auto sent = send(encode_req_all_open_orders()); !sent) {
      free_unsent(open_orders_, *q);
      return sent.take_error();
    }
    return Subscription<OpenOrderEvent>(*q, weak_from_this(), {RouteKind::OpenOrders, 0, q->get()});
  }

  Result<Subscription<OrderEvent>> order_updates() {
    // Registers a listener only; nothing is sent. Every order status, open order, execution,
    // commission report and order-id error reaches each such queue.
    std::lock_guard lock(mutex_);
    auto made = make_queue_locked<OrderEvent>();
    if (!made) return made.take_error();
    order_updates_.push_back(*made);
    return Subscription<OrderEvent>(*made, weak_from_this(),
                                    {RouteKind::OrderUpdates, 0, made->get()});
  }

  Result<Subscription<OrderEvent>> cancel_order(int order_id) {
    std::shared_ptr<Queue<OrderEvent>> q;
    {
      std::lock_guard lock(mutex_);
      auto made = make_queue_locked<OrderEvent>();
      if (!made) return made.take_error();
      q = *made;
      // A multimap, so several waits on one order id each get every event for that order.
      order_waits_.emplace(order_id, q);
    }
    Subscription<OrderEvent> sub(q, weak_from_this(), {RouteKind::OrderWait, order_id, q.get()});
    if (auto sent = send(encode_cancel_order(order_id, server_version())); !sent) {
      unregister({RouteKind::OrderWait, order_id, q.get()});
      return sent.take_error();
    }
    return sub;
  }

  Result<Subscription<PnlEvent>> pnl(const std::string& account, const std::string& model_code) {
    int req_id = new_request_id();
    // Encoded before anything is registered, so an encoding failure leaves no route behind.
    auto fields = encode_req_pnl(req_id, account, model_code, server_version());
    if (!fields) return fields.take_error();
    std::shared_ptr<Queue<PnlEvent>> q;
    {
      std::lock_guard lock(mutex_);
      auto made = make_queue_locked<PnlEvent>();
      if (!made) return made.take_error();
      q = *made;
      pnl_[req_id] = q;
    }
    Subscription<PnlEvent> sub(q, weak_from_this(), {RouteKind::Pnl, req_id, q.get()});
    if (auto sent = send(*fields); !sent) {
      unregister({RouteKind::Pnl, req_id, q.get()});
      return sent.take_error();
    }
    return sub;
  }

  Result<std::vector<std::string>> managed_accounts() {
    std::shared_ptr<Queue<ManagedAccounts>> q;
    {
      std::lock_guard lock(mutex_);
      auto made = make_queue_locked<ManagedAccounts>();
      if (!made) return made.take_error();
      q = *made;
      // Every queue in accounts_ gets each managedAccounts reply, so concurrent calls can be
      // answered by the same message.
      accounts_.push_back(q);
    }
    auto drop = [&] {
      std::lock_guard lock(mutex_);
      std::erase(accounts_, q);
    };
    if (auto sent = send(encode_req_managed_accounts()); !sent) {
      drop();
      return sent.take_error();
    }
    auto got = q->pop_for(options_.request_timeout);
    // The route goes on every exit once the wait is over, whether it got a reply or not.
    drop();
    if (got.item) return std::move(got.item->accounts);
    // Ended only when close ended the queue; a plain timeout falls through to the next line.
    if (got.status == NextStatus::Ended) return closed_error();
    return CoreError::io(
        fmt::format("no managed accounts from TWS within {} ms", options_.request_timeout.count()));
  }

  Result<std::vector<ContractDescription>> matching_symbols(const std::string& pattern) {
    int req_id = new_request_id();
    auto fields = encode_req_matching_symbols(req_id, pattern, server_version());
    if (!fields) return fields.take_error();
    // Made directly rather than through make_queue_locked, so the closed check is done by hand
    // under the lock.
    auto q = std::make_shared<Queue<std::variant<SymbolSamples, ErrorMessage>>>();
    {
      std::lock_guard lock(mutex_);
      if (phase_ == Phase::Closed) return closed_error_locked();
      symbols_[req_id] = q;
    }
    auto drop = [&] {
      std::lock_guard lock(mutex_);
      symbols_.erase(req_id);
    };
    if (auto sent = send(*fields); !sent) {
      drop();
      return sent.take_error();
    }
    auto got = q->pop_for(options_.request_timeout);
    drop();
    // A close ends the queue, and this call then returns an empty list rather than an error.
    if (got.status == NextStatus::Ended) return std::vector<ContractDescription>{};
    if (!got.item) {
      return CoreError::io(fmt::format("no matching symbols reply from TWS within {} ms",
                                       options_.request_timeout.count()));
    }
    // dispatch pushes only non-notice errors onto this queue, so any error item ends the request.
    if (auto* e = std::get_if<ErrorMessage>(&*got.item)) return tws_error(*e);
    return std::move(std::get<SymbolSamples>(*got.item).contracts);
  }

  Result<std::vector<ContractDetails>> contract_details(const ContractQuery& contract) {
    int req_id = new_request_id();
    auto q = std::make_shared<
        Queue<std::variant<ContractDetailsItem, ContractDetailsEnd, ErrorMessage>>>();
    {
      std::lock_guard lock(mutex_);
      if (phase_ == Phase::Closed) return closed_error_locked();
      details_[req_id] = q;
    }
    auto drop = [&] {
      std::lock_guard lock(mutex_);
      details_.erase(req_id);
    };
    if (auto sent = send(encode_req_contract_details(req_id, contract, server_version())); !sent) {
      drop();
      return sent.take_error();
    }
    std::vector<ContractDetails> list;
    // One deadline spans all items: with request_timeout 5000 ms and 3000 ms already spent, the
    // next pop waits at most 2000 ms.
    auto deadline = std::chrono::steady_clock::now() + options_.request_timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      auto got = q->pop_for(std::max(left, std::chrono::milliseconds(0)));
      if (got.status == NextStatus::Ended) {
        drop();
        return closed_error();
      }
      if (!got.item) {
        drop();
        return CoreError::io(fmt::format("contract details from TWS incomplete after {} ms",
                                         options_.request_timeout.count()));
      }
      if (auto* item = std::get_if<ContractDetailsItem>(&*got.item)) {
        list.push_back(std::move(item->details));
      } else if (std::holds_alternative<ContractDetailsEnd>(*got.item)) {
        drop();
        return list;
      } else {
        const auto& e = std::get<ErrorMessage>(*got.item);
        // Notices are forwarded by dispatch but do not end the request.
        if (e.is_notice()) continue;
        drop();
        return tws_error(e);
      }
    }
  }

  void unregister(const RouteKey& key) {
    bool send_cancel = false;
    {
      std::lock_guard lock(mutex_);
      switch (key.kind) {
        case RouteKind::AccountSummary: {
          auto it = account_summary_.find(key.id);
          // Matching the queue pointer as well as the id keeps a stale key from removing a newer
          // route under the same id.
          if (it != account_summary_.end() && it->second.get() == key.queue) {
            account_summary_.erase(it);
            send_cancel = true;
          }
          break;
        }
        case RouteKind::Positions:
          // The place stays taken until the cancel is on the wire (see below).
          if (positions_.queue.get() == key.queue) {
            // With the queue gone, dispatch stops pushing positions, and the cancelling flag keeps
            // the place taken.
            positions_.queue.reset();
            positions_.cancelling = true;
            send_cancel = true;
          }
          break;
        case RouteKind::OpenOrders:
          // Its openOrderEnd frees the place; a request that got it is no longer there.
          if (open_orders_.queue.get() == key.queue) give_up_locked(open_orders_);
          break;
        case RouteKind::OrderUpdates:
          // No cancel is sent for order listeners or order waits; the route just disappears.
          std::erase_if(order_updates_, [&](auto& q) { return q.get() == key.queue; });
          break;
        case RouteKind::OrderWait: {
          auto [first, last] = order_waits_.equal_range(key.id);
          for (auto it = first; it != last; ++it) {
            if (it->second.get() == key.queue) {
              // Only this entry goes; other waits on the same order id stay.
              order_waits_.erase(it);
              break;
            }
          }
          break;
        }
        case RouteKind::Pnl: {
          auto it = pnl_.find(key.id);
          if (it != pnl_.end() && it->second.get() == key.queue) {
            pnl_.erase(it);
            send_cancel = true;
          }
          break;
        }
        case RouteKind::Other: break;
      }
      // Once closed, no cancel goes out.
      if (phase_ == Phase::Closed) send_cancel = false;
    }
    state_changed_.notify_all();  // a request may be waiting for the place
    if (!send_cancel) return;
    switch (key.kind) {
      case RouteKind::AccountSummary: (void)send(encode_cancel_account_summary(key.id)); break;
      case RouteKind::Positions: {
        (void)send(encode_cancel_positions());
        {
          std::lock_guard lock(mutex_);
          // Checked again after the send: a close in between has reset the place and left nothing
          // to free. If the end marker came, the place is freed now. Otherwise it stays taken with
          // no queue until end_marker_locked frees it or hold_until passes.
          if (positions_.taken && positions_.cancelling) {
            positions_.cancelling = false;
            if (positions_.end_seen) positions_ = {};
          }
        }
        state_changed_.notify_all();
        break;
      }
      case RouteKind::Pnl: (void)send(encode_cancel_pnl(key.id)); break;
      default: break;
    }
  }

 private:
  // Waits for the place, then takes it for a new queue.
  template <typename T>
  Result<std::shared_ptr<Queue<T>>> take_place(Place<T>& place, const PlaceBounds& bounds,
                                               const char* what) {
    std::unique_lock lock(mutex_);
    bool held = false;  // another request had the place
    for (;;) {
      if (phase_ == Phase::Closed) return closed_error_locked();
      const auto now = options_.now();
      // Remembers that the place was busy on any pass, even if it has been freed since.
      held = held || place.taken;
      // A given-up place whose hold time has passed is freed here, because its end marker may
      // never come.
      if (place.taken && !place.queue && !place.cancelling && now >= place.hold_until) {
        place = {};
      }
      const bool out_of_time = now >= bounds.wait_until;
      // Sent with no time left, it would fail before TWS could answer and then hold the place.
      if (!place.taken && !(held && out_of_time)) {
        auto q = std::make_shared<Queue<T>>();
        place.queue = q;
        place.taken = true;
        place.end_seen = false;
        // Example: with a bound of 5000 ms, a holder that gives up before its end keeps the place
        // for 10000 ms after it was taken.
        place.hold_until = now + 2 * bounds.bound;
        return q;
      }
      if (out_of_time) {
        return CoreError::io(fmt::format("another {} request is still running after {} ms", what,
                                         bounds.bound.count()));
      }
      // Only a given-up place can expire by time; then the wait also ends at hold_until so the
      // expiry is noticed. Otherwise a notify from unregister, free_unsent, end_marker_locked or
      // close, or the request's own deadline, ends the wait.
      const bool may_expire = place.taken && !place.queue && !place.cancelling;
      // A span, not a time point: the bounds are on options_.now, not on the wait's clock.
      state_changed_.wait_for(
          lock,
          (may_expire ? std::min(bounds.wait_until, place.hold_until) : bounds.wait_until) - now);
    }
  }

  // The caller stops reading: the place is free once the reply is complete, otherwise the
  // request keeps it (see Place).
  template <typename T>
  static void give_up_locked(Place<T>& place) {
    // With the reply complete the place is free at once; otherwise it stays taken with no queue,
    // and later replies are dropped.
    if (place.end_seen) {
      place = {};
    } else {
      place.queue.reset();
    }
  }

  // No reply will come for a request that never went out.
  template <typename T>
  void free_unsent(Place<T>& place, const std::shared_ptr<Queue<T>>& q) {
    {
      std::lock_guard lock(mutex_);
      // Compared so that a close that already reset the place is left alone.
      if (place.queue == q) place = {};
    }
    state_changed_.notify_all();
  }

  // The end marker of the request holding the place: the request has it, and a given-up one
  // lets the place go.
  template <typename T, typename End>
  void end_marker_locked(Place<T>& place, End end, bool frees) {
    // A marker with no request holding the place is dropped.
    if (!place.taken) return;
    if (place.queue) {
      place.queue->push(T(end));
      place.end_seen = true;
      // Positions keep their queue open after the marker; only open orders end the queue and free
      // the place here.
      if (!frees) return;
      place.queue->end();
    } else if (place.cancelling) {
      place.end_seen = true;  // the canceller frees the place once its cancel is out
      return;
    }
    // Reached when the request was given up and no cancel is pending: the place is freed and
    // waiters in take_place are woken.
    place = {};
    state_changed_.notify_all();
  }

  CoreError closed_error_locked() {
    return CoreError::io(fmt::format("not connected to TWS: {}", close_reason_));
  }
  CoreError closed_error() {
    std::lock_guard lock(mutex_);
    return closed_error_locked();
  }
  static CoreError tws_error(const ErrorMessage& e) {
    return CoreError::io(fmt::format("TWS error {}: {}", e.code, e.message));
  }

  void handle_frame(const Fields& fields);
  void dispatch(Incoming& msg);
  template <typename T>
  void to_order_listeners(int order_id, const T& item);

  const int fd_;
  const ClientOptions options_;
  // Plain int: set before the reader thread starts and read only by that thread.
  int start_client_id_ = 0;
  // Guards socket writes only, apart from mutex_.
  std::mutex write_mutex_;

  std::mutex mutex_;  // everything below
  std::condition_variable state_changed_;
  Phase phase_ = Phase::Handshake;
  Phase closed_during_ = Phase::Handshake;
  std::string close_reason_;
  std::string connection_time_;
  // The last non-notice error with a negative id seen before Ready.
  std::optional<ErrorMessage> startup_error_;

  std::map<int, std::shared_ptr<Queue<AccountSummaryEvent>>> account_summary_;
  Place<PositionEvent> positions_;
  Place<OpenOrderEvent> open_orders_;
  std::vector<std::shared_ptr<Queue<OrderEvent>>> order_updates_;
  std::multimap<int, std::shared_ptr<Queue<OrderEvent>>> order_waits_;
  std::map<int, std::shared_ptr<Queue<PnlEvent>>> pnl_;
  std::map<int, std::shared_ptr<Queue<std::variant<SymbolSamples, ErrorMessage>>>> symbols_;
  std::map<int, std::shared_ptr<
                    Queue<std::variant<ContractDetailsItem, ContractDetailsEnd, ErrorMessage>>>>
      details_;
  std::vector<std::shared_ptr<Queue<ManagedAccounts>>> accounts_;

  const std::shared_ptr<ConnectionWatch> watch_ = std::make_shared<ConnectionWatch>();
  std::set<std::string> undecodable_ids_;  // reader thread only

  std::atomic<int> server_version_{0};
  // Raised by nextValidId and by every order id seen in a reply; it never moves down.
  std::atomic<int> next_order_id_{0};
  std::atomic<int> next_request_id_{kFirstRequestId};
};

template <typename T>
void Core::to_order_listeners(int order_id, const T& item) {
  for (auto& q : order_updates_) q->push(OrderEvent(item));
  if (open_orders_.queue) open_orders_.queue->push(OpenOrderEvent(item));
  auto [first, last] = order_waits_.equal_range(order_id);
  for (auto it = first; it != last; ++it) it->second->push(OrderEvent(item));
}

void Core::dispatch(Incoming& msg) {
  // Held for the whole message, so no route can be added or removed while it is pushed.
  std::unique_lock lock(mutex_);
  if (auto* s = std::get_if<OrderStatus>(&msg)) {
    // Example: a status for order 41 makes the next handed-out id at least 42, so next_order_id
    // does not repeat an id TWS already holds.
    raise_order_id(s->order_id + 1);
    to_order_listeners(s->order_id, *s);
  } else if (auto* o = std::get_if<OpenOrder>(&msg)) {
    raise_order_id(o->order_id + 1);
    to_order_listeners(o->order_id, *o);
  } else if (auto* ex = std::get_if<Execution>(&msg)) {
    for (auto& q : order_updates_) q->push(*ex);
  } else if (auto* cr = std::get_if<CommissionReport>(&msg)) {
    for (auto& q : order_updates_) q->push(*cr);
  } else if (auto* e = std::get_if<ErrorMessage>(&msg)) {
    // Errors with a negative id are not for any request; only non-notice ones before Ready are
    // kept, the rest are dropped.
    if (e->id < 0) {
      if (phase_ != Phase::Ready && !e->is_notice()) startup_error_ = *e;
      return;
    }
    // A non-notice error ends an account summary or PnL subscription and removes its route;
    // notices are passed on and the subscription stays.
    bool ends = !e->is_notice();
    if (auto it = account_summary_.find(e->id); it != account_summary_.end()) {
      it->second->push(*e);
      if (ends) {
        it->second->end();
        account_summary_.erase(it);
      }
    } else if (auto pit = pnl_.find(e->id); pit != pnl_.end()) {
      pit->second->push(*e);
      if (ends) {
        pit->second->end();
        pnl_.erase(pit);
      }
    } else if (auto sit = symbols_.find(e->id); sit != symbols_.end()) {
      // Notices for a symbol search are dropped.
      if (ends) sit->second->push(*e);
    } else if (auto dit = details_.find(e->id); dit != details_.end()) {
      dit->second->push(*e);
    } else {
      // An id that matches no request is taken as an order id.
      to_order_listeners(e->id, *e);
    }
  } else if (auto* n = std::get_if<NextValidId>(&msg)) {
    raise_order_id(n->order_id);
    // Only the first nextValidId while Starting makes the session Ready; later ones only raise the
    // counter.
    if (phase_ == Phase::Starting) {
      phase_ = Phase::Ready;
      // Unlocked before notifying so the woken wait_ready can take mutex_ at once.
      lock.unlock();
      state_changed_.notify_all();
    }
  } else if (auto* ma = std::get_if<ManagedAccounts>(&msg)) {
    for (auto& q : accounts_) q->push(*ma);
  } else if (auto* row = std::get_if<AccountSummaryRow>(&msg)) {
    if (auto it = account_summary_.find(row->req_id); it != account_summary_.end()) {
      it->second->push(*row);
    }
  } else if (auto* end = std::get_if<AccountSummaryEnd>(&msg)) {
    if (auto it = account_summary_.find(end->req_id); it != account_summary_.end()) {
      it->second->push(*end);
    }
  } else if (auto* p = std::get_if<Position>(&msg)) {
    // With the request given up or cancelling, positions are dropped.
    if (positions_.queue) positions_.queue->push(*p);
  } else if (std::holds_alternative<PositionEnd>(msg)) {
    // Positions keep streaming after their end until cancelled, so the cancel frees the place.
    end_marker_locked(positions_, PositionEnd{}, false);
  } else if (std::holds_alternative<OpenOrderEnd>(msg)) {
    end_marker_locked(open_orders_, OpenOrderEnd{}, true);
  } else if (auto* ss = std::get_if<SymbolSamples>(&msg)) {
    if (auto it = symbols_.find(ss->req_id); it != symbols_.end()) it->second->push(*ss);
  } else if (auto* cd = std::get_if<ContractDetailsItem>(&msg)) {
    if (auto it = details_.find(cd->req_id); it != details_.end()) it->second->push(*cd);
  } else if (auto* cde = std::get_if<ContractDetailsEnd>(&msg)) {
    if (auto it = details_.find(cde->req_id); it != details_.end()) it->second->push(*cde);
  } else if (auto* pl = std::get_if<Pnl>(&msg)) {
    if (auto it = pnl_.find(pl->req_id); it != pnl_.end()) it->second->push(*pl);
  }
}

void Core::handle_frame(const Fields& fields) {
  if (fields.empty()) return;
  Phase phase;
  {
    std::lock_guard lock(mutex_);
    // A snapshot; only this thread moves Handshake on, so it cannot go stale except by a close.
    phase = phase_;
  }
  if (phase == Phase::Handshake) {
    // Other messages can come before the two-field version reply; they are skipped.
    if (fields.size() != 2) return;
    // A first field of "-1" asks for a redirect, which this client turns into a close.
    if (fields[0] == "-1") {
      close(
          fmt::format("TWS asked to redirect to {}, which this client does not follow", fields[1]));
      return;
    }
    auto v = parse_int(fields[0]);
    // The version must parse to a number; an empty or unreadable field closes the session.
    if (!v.ok || !v.value) {
      close(fmt::format("TWS sent an unreadable server version '{}'", fields[0]));
      return;
    }
    if (*v.value < kMinClientVersion) {
      close(fmt::format("TWS server version {} is below {}, the lowest this client supports",
                        *v.value, kMinClientVersion));
      return;
    }
    if (*v.value > kMaxClientVersion) {
      close(fmt::format("TWS answered server version {} although the client offered at most {}",
                        *v.value, kMaxClientVersion));
      return;
    }
    // Stored before the phase changes, so every later frame is decoded against this version.
    server_version_.store(*v.value);
    {
      std::lock_guard lock(mutex_);
      connection_time_ = fields[1];
      // Only if no close has come in between.
      if (phase_ == Phase::Handshake) phase_ = Phase::Starting;
    }
    // START_API goes out from the reader thread; its nextValidId reply is what makes the session
    // Ready.
    if (auto sent = send(encode_start_api(start_client_id_)); !sent) {
      close(sent.error().detail());
    }
    return;
  }
  // Decoding depends on the server version agreed in the handshake.
  auto decoded = decode_or_explain(fields, server_version());
  if (auto* failure = std::get_if<Undecodable>(&decoded)) {
    // Dropped, and the stream goes on. Only known ids can fail, so one line per id stays few;
    // ids that are no number share one.
    const std::string key = failure->id.rfind('"', 0) == 0 ? "?" : failure->id;
    // insert reports whether the key is new, so each key is logged once per session.
    if (undecodable_ids_.insert(key).second) {
      log(fmt::format("[ibkr] could not decode message {}: {}", failure->id, failure->reason));
    }
    return;
  }
  dispatch(std::get<Incoming>(decoded));
}

void Core::reader_loop() {
  FrameBuffer frames;
  char buf[65536];
  for (;;) {
    // Blocks until data comes. The shutdown in close ends it with 0 or an error, and the close
    // that follows here then returns early.
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n == 0) {
      close("connection closed by peer (failed to fill whole buffer)");
      return;
    }
    if (n < 0) {
      int err = errno;
      if (err == EINTR) continue;
      if (err == ECONNRESET) {
        close("connection reset by peer");
      } else {
        close(fmt::format("read from TWS failed: {}", errno_text(err)));
      }
      return;
    }
    frames.append(std::string_view(buf, static_cast<size_t>(n)));
    for (;;) {
      auto frame = frames.next();
      // A framing error ends the session, because later bytes can no longer be split reliably.
      if (!frame) {
        close(frame.error().detail());
        return;
      }
      // No whole frame yet: the remaining bytes wait in the buffer for the next recv.
      if (!*frame) break;
      handle_frame(split_fields(**frame));
      // handle_frame may have closed the session, for example on a failed handshake.
      if (!is_connected()) return;
    }
  }
}

void cancel_route(const std::weak_ptr<Core>& core, const RouteKey& key) {
  // Does nothing once the Core is gone, so subscriptions can outlive the client.
  if (auto c = core.lock()) c->unregister(key);
}

}  // namespace detail

Result<std::shared_ptr<Client>> Client::connect(std::string_view address, int client_id,
                                                const ClientOptions& options) {
  // Taken before the socket opens, so connect_timeout covers both the TCP connect and the API
  // start-up.
  auto deadline = std::chrono::steady_clock::now() + options.connect_timeout;
  auto fd = open_socket(address, options.connect_timeout);
  if (!fd) return fd.take_error();
  auto core = std::make_shared<detail::Core>(*fd, options);
  core->set_client_id(client_id);
  // The prefix goes out before the reader starts; the reader then reads the version reply.
  if (auto sent = core->send_bytes(handshake_prefix()); !sent) return sent.take_error();
  try {
    // The lambda copies the shared_ptr, keeping Core alive while the reader runs; detached, so
    // dropping the Client never joins it.
    std::thread reader([core] {
      pthread_setname_np(pthread_self(), "tws-reader");
      core->reader_loop();
    });
    reader.detach();
  } catch (const std::system_error& e) {
    core->close("reader thread not started");
    return CoreError::io(fmt::format("cannot start the TWS reader thread: {}", e.what()));
  }
  // On failure wait_ready has already closed the session; the reader then exits and its reference,
  // the last one, closes the descriptor.
  if (auto ready = core->wait_ready(deadline); !ready) return ready.take_error();
  return std::make_shared<Client>(std::move(core));
}

Client::Client(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

// Closing wakes and ends the reader; subscriptions hold only weak references, so the Core goes
// with the reader's last reference.
Client::~Client() { core_->close("client dropped"); }

int Client::server_version() const { return core_->server_version(); }
std::string Client::connection_time() const { return core_->connection_time(); }
bool Client::is_connected() const { return core_->is_connected(); }
std::shared_ptr<const ConnectionWatch> Client::connection_watch() const { return core_->watch(); }
// The clock PlaceBounds are measured on, the same one take_place reads.
std::chrono::steady_clock::time_point Client::now() const { return core_->options().now(); }
int Client::next_order_id() { return core_->next_order_id(); }

Result<std::vector<std::string>> Client::managed_accounts() { return core_->managed_accounts(); }

Result<Subscription<AccountSummaryEvent>> Client::account_summary(const std::string& group,
                                                                  const std::string& tags) {
  return core_->account_summary(group, tags);
}

Result<Subscription<PositionEvent>> Client::positions() {
  return core_->positions(core_->default_bounds());
}

Result<Subscription<PositionEvent>> Client::positions(const PlaceBounds& bounds) {
  return core_->positions(bounds);
}

Result<Subscription<OpenOrderEvent>> Client::all_open_orders() {
  return core_->all_open_orders(core_->default_bounds());
}

Result<Subscription<OpenOrderEvent>> Client::all_open_orders(const PlaceBounds& bounds) {
  return core_->all_open_orders(bounds);
}

Result<Subscription<OrderEvent>> Client::order_updates() { return core_->order_updates(); }

Status Client::place_order(int order_id, const StockOrder& order) {
  // No route is registered; replies for the order reach order_updates and cancel_order
  // subscriptions through dispatch.
  auto fields = encode_place_order(order_id, order, core_->server_version());
  if (!fields) return fields.take_error();
  return core_->send(*fields);
}

Result<Subscription<OrderEvent>> Client::cancel_order(int order_id) {
  return core_->cancel_order(order_id);
}

Result<std::vector<ContractDescription>> Client::matching_symbols(const std::string& pattern) {
  return core_->matching_symbols(pattern);
}

Result<std::vector<ContractDetails>> Client::contract_details(const ContractQuery& contract) {
  return core_->contract_details(contract);
}

Result<Subscription<PnlEvent>> Client::pnl(const std::string& account,
                                           const std::string& model_code) {
  return core_->pnl(account, model_code);
}

}  // namespace pltrader::tws
