/*
 * Runs a loopback TCP server that speaks a length-prefixed protocol whose messages are
 * NUL-terminated text fields, and provides builders in `fake_tws` that encode server messages as
 * field lists. FakeTws accepts one connection at a time on its own thread. For each connection it
 * records the API prefix and answers it with a server-version frame unless the handshake hook
 * declines. It then splits incoming frames into fields, records them, and dispatches each one by
 * its numeric first field to a registered handler, which replies through push. Shared state sits
 * behind `mutex_`, and `write_mutex_` keeps each outgoing frame whole. `serve_demo` installs
 * handlers that answer from a small in-memory demo account.
 */
#include "fake_tws.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace pltrader {

namespace fake_tws {

namespace {

// Writes the low 32 bits of n, most significant byte first, and drops any higher bits; for
// example, 258 becomes 00 00 01 02.
void append_be32(std::string& out, size_t n) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
}

// Fields go out in a fixed positional order, so the reader depends on it. An empty local symbol
// falls back to the symbol. An empty trading class becomes "NMS" for "STK" and stays empty
// otherwise. Every caller in this file passes false, so the primary exchange is never written
// here.
void add_contract(Fields& f, const Contract& c, bool with_primary_exchange) {
  f.push_back(std::to_string(c.con_id));
  f.push_back(c.symbol);
  f.push_back(c.sec_type);
  f.push_back(c.last_trade_date);
  f.push_back(c.strike);
  f.push_back(c.right);
  f.push_back(c.multiplier);
  f.push_back(c.exchange);
  if (with_primary_exchange) f.push_back(c.primary_exchange);
  f.push_back(c.currency);
  f.push_back(c.local_symbol.empty() ? c.symbol : c.local_symbol);
  f.push_back(c.trading_class.empty() ? (c.sec_type == "STK" ? "NMS" : "") : c.trading_class);
}

}  // namespace

// Inverse of append_be32, with no bounds check: callers must make sure `at + 4 <= s.size()`. For
// example, bytes 00 00 01 02 read back as 258.
size_t read_be32(const std::string& s, size_t at) {
  size_t n = 0;
  for (size_t i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(s[at + i]);
  return n;
}

// Every field, including the last, is followed by a NUL, and the body is prefixed with its 4-byte
// big-endian length. For example, {"9","1","5"} gives a 6-byte body and the prefix 00 00 00 06.
std::string frame(const Fields& fields) {
  std::string body;
  for (const auto& field : fields) {
    body += field;
    body += '\0';
  }
  std::string out;
  append_be32(out, body.size());
  return out + body;
}

// Unlike the other builders, this has no message-id field; handle_connection sends it as the first
// frame after the prefix.
Fields server_version_reply(int version, const std::string& connection_time) {
  return {std::to_string(version), connection_time};
}

Fields next_valid_id(int order_id) { return {"9", "1", std::to_string(order_id)}; }

Fields managed_accounts(const std::string& accounts_csv) { return {"15", "1", accounts_csv}; }

// The demo handlers pass only three arguments, so reject_json takes its default from the
// declaration.
Fields error(int id, int code, const std::string& message, const std::string& reject_json) {
  return {"4", "2", std::to_string(id), std::to_string(code), message, reject_json};
}

// Builds one long positional record whose length varies with the order. The delta-neutral block
// adds 8 fields, each combo leg adds 8, each leg price adds 1, and each algo parameter adds 2.
// Adding or dropping any literal shifts every later field for the reader.
Fields open_order(const OpenOrder& o) {
  Fields f{"5", std::to_string(o.order_id)};
  add_contract(f, o.contract, false);
  // action … sharesAllocation
  f.insert(f.end(),
           {o.action, o.quantity, o.order_type, o.limit_price, o.aux_price, o.tif, "", o.account,
            "", "0", "", std::to_string(o.client_id), o.perm_id, "0", "0", "0", "", ""});
  // faGroup … triggerMethod (faProfile present below 177)
  f.insert(f.end(), {"", "", "", "",  "",  "",  "",  "", "",  "0", "",  "-1", "0",         "", "",
                     "", "", "", "0", "0", "0", "0", "", "0", "0", "0", "",   o.parent_id, "0"});
  // volatility, volatilityType, deltaNeutralOrderType, deltaNeutralAuxPrice
  f.insert(f.end(), {"", "0", o.delta_neutral_order_type, ""});
  // These eight extra fields appear only when a delta-neutral order type is set, so an empty type
  // leaves them out entirely.
  if (!o.delta_neutral_order_type.empty()) {
    f.insert(f.end(), {"0", "", "", "", "?", "0", "0", ""});
  }
  // continuousUpdate, referencePriceType, trailStopPrice, trailingPercent, basisPoints,
  // basisPointsType, comboLegsDescrip
  f.insert(f.end(), {"0", "0", "", "", "", "", ""});
  // The leg count comes first, then 8 fields per leg.
  f.push_back(std::to_string(o.combo_legs.size()));
  for (const auto& leg : o.combo_legs) {
    f.insert(f.end(), {std::to_string(leg.con_id), std::to_string(leg.ratio), leg.action,
                       leg.exchange, "0", "0", "", "-1"});
  }
  // The count of leg prices comes first, followed by the price strings as given.
  f.push_back(std::to_string(o.order_combo_leg_prices.size()));
  f.insert(f.end(), o.order_combo_leg_prices.begin(), o.order_combo_leg_prices.end());
  f.push_back("0");  // smartComboRoutingParams count
  // scaleInitLevelSize, scaleSubsLevelSize, scalePriceIncrement, hedgeType, optOutSmartRouting,
  // clearingAccount, clearingIntent, notHeld, deltaNeutralContract present
  f.insert(f.end(), {"", "", "", "", "0", "", "IB", "0", "0"});
  // The strategy name is always written; the parameter count and tag/value pairs follow only when
  // the name is non-empty.
  f.push_back(o.algo_strategy);
  if (!o.algo_strategy.empty()) {
    f.push_back(std::to_string(o.algo_params.size()));
    for (const auto& [tag, value] : o.algo_params) f.insert(f.end(), {tag, value});
  }
  f.push_back("0");  // solicited
  // whatIf, status, 9 margin fields, 4 commission fields, warningText
  f.insert(f.end(),
           {"0", o.status, "", "", "", "", "", "", "", "", "", "", "", "", "", o.warning_text});
  f.insert(f.end(), {"0", "0"});  // randomizeSize, randomizePrice
  f.push_back("0");               // conditions count
  // adjustedOrderType, triggerPrice, trailStopPrice, lmtPriceOffset, adjustedStopPrice,
  // adjustedStopLimitPrice, adjustedTrailingAmount, adjustableTrailingUnit
  f.insert(f.end(), {"None", "", "", "", "", "", "", "0"});
  // softDollarTier name, value, displayName, cashQty, dontUseAutoPriceForHedge, isOmsContainer,
  // discretionaryUpToLimitPrice, usePriceMgmtAlgo, duration, postToAts, autoCancelParent,
  // minTradeQty, minCompeteSize, competeAgainstBestOffset, midOffsetAtWhole, midOffsetAtHalf
  f.insert(f.end(), {"", "", "", "0", "0", "0", "0", "0", "", "", "0", "", "", "", "", ""});
  return f;
}

Fields order_status(const OrderStatus& s) {
  return {"3",
          std::to_string(s.order_id),
          s.status,
          s.filled,
          s.remaining,
          s.avg_fill_price,
          s.perm_id,
          "0",
          s.last_fill_price,
          std::to_string(s.client_id),
          "",
          "0"};
}

Fields open_order_end() { return {"53", "1"}; }

// The execution time and account are fixed strings. Shares and price are each written twice, the
// second time after the "0" that follows the client id.
Fields exec_details(int req_id, int order_id, const Contract& c, const std::string& exec_id,
                    const std::string& side, const std::string& shares, const std::string& price,
                    const std::string& perm_id, int client_id) {
  Fields f{"11", std::to_string(req_id), std::to_string(order_id)};
  add_contract(f, c, false);
  f.insert(f.end(),
           {exec_id, "20250101 10:00:00 US/Eastern", "DU1234567", c.exchange, side, shares, price,
            perm_id, std::to_string(client_id), "0", shares, price, "", "", "", "", "1"});
  return f;
}

Fields commission_report(const std::string& exec_id, const std::string& commission,
                         const std::string& realized_pnl) {
  // The currency is fixed to USD. The long literal is the largest finite double, written as a
  // fixed field.
  return {"59", "1", exec_id, commission, "USD", realized_pnl, "1.7976931348623157E308", ""};
}

Fields position(const Position& p) {
  Fields f{"61", "3", p.account};
  add_contract(f, p.contract, false);
  f.push_back(p.position);
  f.push_back(p.avg_cost);
  return f;
}

Fields position_end() { return {"62", "1"}; }

Fields account_summary(int req_id, const std::string& account, const std::string& tag,
                       const std::string& value, const std::string& currency) {
  return {"63", "1", std::to_string(req_id), account, tag, value, currency};
}

Fields account_summary_end(int req_id) { return {"64", "1", std::to_string(req_id)}; }

// Each description writes its derivative-type count and then the type names. Description and
// issuer id are added only when version is 176 or higher, so the same list encodes differently per
// server version.
Fields symbol_samples(int req_id, const std::vector<ContractDescription>& list, int version) {
  Fields f{"79", std::to_string(req_id), std::to_string(list.size())};
  for (const auto& d : list) {
    f.insert(f.end(), {std::to_string(d.con_id), d.symbol, d.sec_type, d.primary_exchange,
                       d.currency, std::to_string(d.derivative_sec_types.size())});
    f.insert(f.end(), d.derivative_sec_types.begin(), d.derivative_sec_types.end());
    if (version >= 176) f.insert(f.end(), {d.description, d.issuer_id});
  }
  return f;
}

// Most fields are fixed literals. The local symbol falls back to the symbol, and the trading class
// falls back to the market name rather than to the add_contract defaults.
Fields contract_details(const ContractDetails& d) {
  const Contract& c = d.contract;
  return {"10",
          std::to_string(d.req_id),
          c.symbol,
          c.sec_type,
          c.last_trade_date,
          c.strike,
          c.right,
          c.exchange,
          c.currency,
          c.local_symbol.empty() ? c.symbol : c.local_symbol,
          d.market_name,
          c.trading_class.empty() ? d.market_name : c.trading_class,
          std::to_string(c.con_id),
          d.min_tick,
          c.multiplier,
          "ACTIVETIM,AD,ALERT,LMT,MKT",
          "SMART,NASDAQ,ARCA",
          "1",
          "0",
          d.long_name,
          c.primary_exchange,
          "",
          "Technology",
          "Computers",
          "Computers",
          d.time_zone_id,
          d.trading_hours,
          d.liquid_hours,
          "",
          "",
          "0",
          "1",
          "",
          "",
          "26,26",
          "",
          "COMMON",
          "0.0001",
          "0.0001",
          "100"};
}

Fields contract_details_end(int req_id) { return {"52", "1", std::to_string(req_id)}; }

// Unrealized is included from version 129 and realized from 135. For example, version 130 yields
// id, req, daily and unrealized only.
Fields pnl(int req_id, const std::string& daily, const std::string& unrealized,
           const std::string& realized, int version) {
  Fields f{"94", std::to_string(req_id), daily};
  if (version >= 129) f.push_back(unrealized);
  if (version >= 135) f.push_back(realized);
  return f;
}

}  // namespace fake_tws

FakeTws::FakeTws() : FakeTws(Options{}) {}

// Binds to loopback on `options_.port`; port 0 lets the kernel choose. If bind or listen fails,
// the socket is closed and the constructor throws.
FakeTws::FakeTws(Options options) : options_(std::move(options)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("fake TWS: socket failed");
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(options_.port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 8) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error(std::string("fake TWS: bind/listen failed: ") + std::strerror(errno));
  }
  socklen_t len = sizeof addr;
  // Reads back the port actually bound, which matters when 0 was requested.
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Starts the thread only after `port_` and the listening socket are ready, since serve uses them
  // immediately.
  thread_ = std::thread([this] { serve(); });
}

// Sets `stopping_` before waking anything, so serve exits instead of accepting again. Shutting
// down the live connection ends its recv, and shutting down the listener ends accept. The join
// comes before the listener is closed, so serve never touches a closed descriptor.
FakeTws::~FakeTws() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (conn_fd_ >= 0) ::shutdown(conn_fd_, SHUT_RDWR);
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  ::close(listen_fd_);
}

std::string FakeTws::address() const { return "127.0.0.1:" + std::to_string(port_); }

// Replaces any earlier handler for the id. Handlers run on the server thread without `mutex_`
// held, so they may call push and other members.
void FakeTws::on(int msg_id, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[msg_id] = std::move(handler);
}

// The hook runs on the server thread after the prefix is recorded. If it returns false, the
// automatic server-version reply is skipped and the hook can send its own.
void FakeTws::on_handshake(std::function<bool(FakeTws&)> handler) {
  std::lock_guard lock(mutex_);
  on_handshake_ = std::move(handler);
}

// Loops over partial sends. MSG_NOSIGNAL turns a vanished peer into an error return instead of a
// signal. Returns false on the first error or zero-byte send, leaving bytes already sent in place.
bool FakeTws::send_to(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void FakeTws::push(const Fields& fields) { push_raw(fake_tws::frame(fields)); }

// `write_mutex_` keeps frames from the test thread and from handlers from interleaving. serve
// takes the same lock before closing the socket, so a write never lands on a closed or reused
// descriptor. With no connection nothing is sent, and send failures are ignored.
void FakeTws::push_raw(std::string_view bytes) {
  std::lock_guard write(write_mutex_);
  int fd;
  {
    std::lock_guard lock(mutex_);
    fd = conn_fd_;
  }
  if (fd >= 0) send_to(fd, std::string(bytes));
}

// Uses shutdown rather than close so the server thread still owns and closes the descriptor. Its
// recv then fails and it goes back to accept.
void FakeTws::close_connection() {
  std::lock_guard lock(mutex_);
  if (conn_fd_ >= 0) ::shutdown(conn_fd_, SHUT_RDWR);
}

void FakeTws::reset_connection() {
  std::lock_guard lock(mutex_);
  if (conn_fd_ < 0) return;
  reset_requested_ = true;
  // Wakes the server thread's read without sending anything; it then closes with linger 0.
  ::shutdown(conn_fd_, SHUT_RD);
}

std::string FakeTws::handshake() const {
  std::lock_guard lock(mutex_);
  return handshake_;
}

// Holds every frame received on every connection, in arrival order; the list is never cleared
// between connections.
std::vector<FakeTws::Fields> FakeTws::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// Compares the first field as text against the decimal id, so a field of "05" does not match id 5.
std::vector<FakeTws::Fields> FakeTws::received(int msg_id) const {
  std::lock_guard lock(mutex_);
  std::vector<Fields> out;
  std::string id = std::to_string(msg_id);
  for (const auto& f : received_) {
    if (!f.empty() && f[0] == id) out.push_back(f);
  }
  return out;
}

// Counts matches across all connections. The predicate is re-evaluated on every notify, and the
// call returns false if the timeout expires first.
bool FakeTws::wait_for(int msg_id, size_t count, std::chrono::milliseconds timeout) const {
  std::string id = std::to_string(msg_id);
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<size_t>(std::count_if(received_.begin(), received_.end(), [&](auto& f) {
             return !f.empty() && f[0] == id;
           })) >= count;
  });
}

// True only once at least one connection has been accepted and none is current, so it keeps
// waiting before the first connect.
bool FakeTws::wait_disconnected(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return !connected_ && connections_ > 0; });
}

size_t FakeTws::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

// Serves connections strictly one after another; a second client waits in the listen backlog until
// the current one ends. EINTR and ECONNABORTED are retried, and any other accept error ends the
// thread.
void FakeTws::serve() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    {
      std::lock_guard lock(mutex_);
      // The destructor can set stopping between accept returning and this check, so the new socket
      // is dropped.
      if (stopping_) {
        ::close(fd);
        return;
      }
      conn_fd_ = fd;
      connected_ = true;
      // Cleared for each connection so a reset requested on an earlier one cannot carry over.
      reset_requested_ = false;
      ++connections_;
    }
    changed_.notify_all();
    handle_connection(fd);
    {
      // Locks in the same order as push_raw (write, then state); reversing it could deadlock
      // against a concurrent push.
      std::lock_guard write(write_mutex_);
      std::lock_guard lock(mutex_);
      if (reset_requested_) {
        // Linger on with a zero timeout makes close send a reset and discard any unsent data.
        linger lg{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
      }
      conn_fd_ = -1;
      connected_ = false;
      ::close(fd);
    }
    changed_.notify_all();
  }
}

// `buffer` keeps partial input across reads. The function returns when recv reports end of stream
// or an error, whether during the prefix or later.
void FakeTws::handle_connection(int fd) {
  std::string buffer;
  char chunk[65536];
  bool greeted = false;
  auto read_more = [&]() {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  };
  // The API prefix: "API\0", a length, the version range.
  while (!greeted) {
    if (buffer.size() >= 8) {
      size_t len = fake_tws::read_be32(buffer, 4);
      if (buffer.size() >= 8 + len) {
        {
          std::lock_guard lock(mutex_);
          handshake_ = buffer.substr(0, 8 + len);
        }
        buffer.erase(0, 8 + len);
        greeted = true;
        break;
      }
    }
    // A client that disconnects before sending a full prefix gets no reply.
    if (!read_more()) return;
  }
  // The hook is copied under the lock and called without it, so it can call push or on.
  std::function<bool(FakeTws&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = on_handshake_;
  }
  // Wakes waiters now that the handshake is recorded.
  changed_.notify_all();
  if (!hook || hook(*this)) {
    push(fake_tws::server_version_reply(options_.server_version, options_.connection_time));
  }
  for (;;) {
    // One recv may hold several frames, and a trailing partial frame stays buffered. Splitting on
    // NUL drops the final empty piece, so "a\0\0b\0" yields "a", "", "b", and an empty body yields
    // no fields.
    while (buffer.size() >= 4) {
      size_t len = fake_tws::read_be32(buffer, 0);
      if (buffer.size() < 4 + len) break;
      Fields fields;
      std::string body = buffer.substr(4, len);
      buffer.erase(0, 4 + len);
      size_t start = 0;
      while (start < body.size()) {
        size_t nul = body.find('\0', start);
        if (nul == std::string::npos) nul = body.size();
        fields.push_back(body.substr(start, nul - start));
        start = nul + 1;
      }
      // The handler is copied under the lock and invoked without it, so it can call push, on or
      // received without deadlocking.
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        received_.push_back(fields);
        if (!fields.empty()) {
          // atoi maps a non-numeric id to 0, so such frames go to any handler registered for 0.
          auto it = handlers_.find(std::atoi(fields[0].c_str()));
          if (it != handlers_.end()) handler = it->second;
        }
      }
      changed_.notify_all();
      if (handler) {
        handler(*this, fields);
      } else if (!fields.empty() && fields[0] == "71" && options_.send_start_messages) {
        push(fake_tws::managed_accounts(options_.accounts));
        push(fake_tws::next_valid_id(options_.next_valid_id));
      }
    }
    if (!read_more()) return;
  }
}

// ---- demo account ----

namespace {

// Only the con id and symbol are set, so add_contract writes the symbol as the local symbol and
// picks the trading class from the default sec_type.
fake_tws::Contract demo_contract(int con_id, const std::string& symbol) {
  fake_tws::Contract c;
  c.con_id = con_id;
  c.symbol = symbol;
  return c;
}

}  // namespace

// Takes `mutex_`, so both tests and handlers on the server thread can add orders.
void FakeTws::add_demo_order(const fake_tws::OpenOrder& o) {
  std::lock_guard lock(mutex_);
  demo_orders_.push_back(o);
}

// Seeds order 1001 and registers handlers. Calling it twice adds a second 1001 and replaces each
// handler.
void FakeTws::serve_demo() {
  const std::string account = "DU1234567";
  {
    fake_tws::OpenOrder o;
    o.order_id = 1001;
    o.contract = demo_contract(265598, "AAPL");
    o.action = "BUY";
    o.quantity = "10";
    o.order_type = "LMT";
    o.limit_price = "145";
    o.tif = "GTC";
    o.account = account;
    o.perm_id = "900001";
    add_demo_order(o);
  }
  on(17, [account](FakeTws& tws, const Fields&) { tws.push(fake_tws::managed_accounts(account)); });
  // The request id is field 2. Rows go out in list order, AccountType with an empty currency,
  // followed by the end frame.
  on(62, [account](FakeTws& tws, const Fields& f) {
    int req = std::atoi(f.at(2).c_str());
    const std::vector<std::pair<std::string, std::string>> rows{
        {"AccountType", "INDIVIDUAL"},        {"NetLiquidation", "100000.00"},
        {"TotalCashValue", "50000.00"},       {"BuyingPower", "200000.00"},
        {"EquityWithLoanValue", "100000.00"}, {"AvailableFunds", "90000.00"},
        {"InitMarginReq", "10000.00"},        {"MaintMarginReq", "8000.00"},
        {"UnrealizedPnL", "1250.50"},         {"RealizedPnL", "-75.25"}};
    for (const auto& [tag, value] : rows) {
      tws.push(
          fake_tws::account_summary(req, account, tag, value, tag == "AccountType" ? "" : "USD"));
    }
    tws.push(fake_tws::account_summary_end(req));
  });
  on(61, [account](FakeTws& tws, const Fields&) {
    fake_tws::Position a;
    a.account = account;
    a.contract = demo_contract(265598, "AAPL");
    a.position = "100";
    a.avg_cost = "150.25";
    fake_tws::Position m;
    m.account = account;
    m.contract = demo_contract(272093, "MSFT");
    m.position = "-20";
    m.avg_cost = "310.5";
    tws.push(fake_tws::position(a));
    tws.push(fake_tws::position(m));
    tws.push(fake_tws::position_end());
  });
  // Copies the order list under the lock and pushes without it. Each order's status frame reuses
  // its status and sends the quantity as remaining. The same lambda serves ids 16 and 5.
  auto send_open_orders = [](FakeTws& tws, const Fields&) {
    std::vector<fake_tws::OpenOrder> orders;
    {
      std::lock_guard lock(tws.mutex_);
      orders = tws.demo_orders_;
    }
    for (const auto& o : orders) {
      tws.push(fake_tws::open_order(o));
      fake_tws::OrderStatus s;
      s.order_id = o.order_id;
      s.status = o.status;
      s.remaining = o.quantity;
      s.perm_id = o.perm_id;
      tws.push(fake_tws::order_status(s));
    }
    tws.push(fake_tws::open_order_end());
  };
  on(16, send_open_orders);
  on(5, send_open_orders);
  // Messages shorter than 24 fields are ignored with no reply. AAPL maps to 265598; any other
  // symbol gets 1000 plus its length, so "MSFT" becomes 1004, not the 272093 used elsewhere. An
  // empty limit price is stored as "0".
  on(3, [](FakeTws& tws, const Fields& f) {
    // placeOrder at 176: id, orderId, 14 contract fields, then action, quantity, type, lmtPrice,
    // auxPrice, tif, ocaGroup, account.
    if (f.size() < 24) return;
    fake_tws::OpenOrder o;
    o.order_id = std::atoi(f[1].c_str());
    o.contract =
        demo_contract(f[3] == "AAPL" ? 265598 : 1000 + static_cast<int>(f[3].size()), f[3]);
    o.action = f[16];
    o.quantity = f[17];
    o.order_type = f[18];
    o.limit_price = f[19].empty() ? "0" : f[19];
    o.tif = f[21];
    o.account = f[23];
    o.status = "PreSubmitted";
    tws.add_demo_order(o);
    tws.push(fake_tws::open_order(o));
    fake_tws::OrderStatus s;
    s.order_id = o.order_id;
    s.status = "PreSubmitted";
    s.remaining = o.quantity;
    tws.push(fake_tws::order_status(s));
  });
  // The order id is field 2, and only the first matching order is removed. A known id gets error
  // 202 and then a Cancelled status. An unknown id, including a second cancel of the same id, gets
  // only error 10147.
  on(4, [](FakeTws& tws, const Fields& f) {
    int id = std::atoi(f.at(2).c_str());
    bool known = false;
    {
      std::lock_guard lock(tws.mutex_);
      auto& orders = tws.demo_orders_;
      auto it =
          std::find_if(orders.begin(), orders.end(), [&](auto& o) { return o.order_id == id; });
      if (it != orders.end()) {
        orders.erase(it);
        known = true;
      }
    }
    if (!known) {
      tws.push(fake_tws::error(
          id, 10147,
          "OrderId " + std::to_string(id) + " that needs to be cancelled is not found."));
      return;
    }
    tws.push(fake_tws::error(id, 202, "Order Canceled - reason:"));
    fake_tws::OrderStatus s;
    s.order_id = id;
    s.status = "Cancelled";
    tws.push(fake_tws::order_status(s));
  });
  // Keeps the known symbols that start with field 2, so an empty pattern keeps all three. Con ids
  // follow list position regardless of filtering: "M" returns MSFT with 103.
  on(81, [](FakeTws& tws, const Fields& f) {
    int req = std::atoi(f.at(1).c_str());
    std::vector<fake_tws::ContractDescription> list;
    const std::vector<std::pair<std::string, std::string>> known{
        {"AAPL", "APPLE INC"}, {"AMD", "ADVANCED MICRO DEVICES"}, {"MSFT", "MICROSOFT CORP"}};
    int con_id = 100;
    for (const auto& [symbol, name] : known) {
      ++con_id;
      if (symbol.rfind(f.at(2), 0) != 0) continue;
      fake_tws::ContractDescription d;
      d.con_id = con_id;
      d.symbol = symbol;
      d.derivative_sec_types = {"OPT", "WAR"};
      d.description = name;
      list.push_back(d);
    }
    tws.push(fake_tws::symbol_samples(req, list, tws.server_version()));
  });
  // The symbol is field 4. Only AAPL and MSFT get details followed by an end frame; anything else
  // gets error 200 under the request id and no end frame.
  on(9, [](FakeTws& tws, const Fields& f) {
    int req = std::atoi(f.at(2).c_str());
    const std::string& symbol = f.at(4);
    if (symbol != "AAPL" && symbol != "MSFT") {
      tws.push(fake_tws::error(req, 200, "No security definition has been found for the request"));
      return;
    }
    fake_tws::ContractDetails d;
    d.req_id = req;
    d.contract = demo_contract(symbol == "AAPL" ? 265598 : 272093, symbol);
    d.long_name = symbol == "AAPL" ? "APPLE INC" : "MICROSOFT CORP";
    d.trading_hours = "20250101:0400-20250101:2000;20250102:0400-20250102:2000";
    d.liquid_hours = "20250101:0930-20250101:1600;20250102:0930-20250102:1600";
    tws.push(fake_tws::contract_details(d));
    tws.push(fake_tws::contract_details_end(req));
  });
  // The values are fixed; which of them are sent depends on the configured server version, as in
  // pnl.
  on(92, [](FakeTws& tws, const Fields& f) {
    int req = std::atoi(f.at(1).c_str());
    tws.push(fake_tws::pnl(req, "123.45", "1250.5", "-75.25", tws.server_version()));
  });
}

}  // namespace pltrader
