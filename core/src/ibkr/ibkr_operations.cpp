/*
 * Carries out the broker's order, position and instrument requests against a TWS client and turns
 * TWS replies and failures into the Result and Status values callers get. Each request that needs
 * TWS first takes the client through client() and returns that error when there is none, so a call
 * after disconnect fails at once. positions and open_orders share one query window through
 * refresh_window_: a successful positions call stores its window, and the next open_orders call
 * takes it once. Requests the broker does not serve return either a default Status or a fixed
 * error.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include "ibkr/ibkr_broker.h"

namespace pltrader {

namespace {

// The returned function refers to broker, so it must not be called after the broker is gone.
std::function<void(std::string_view)> logger(const IbkrBroker& broker) {
  return [&broker](std::string_view line) { broker.log(line); };
}

// The statuses after which an order can no longer change (as the orders table reads them).
bool is_final_status(const std::string& ibkr_status) {
  static const std::array<const char*, 6> finals{"FILLED",   "COMPLETED", "CANCELLED",
                                                 "CANCELED", "REJECTED",  "EXPIRED"};
  // The mapped text is compared, so "Inactive" counts as final through its mapping to REJECTED,
  // while "PreSubmitted" maps to PENDING and keeps a cancel waiting.
  const std::string mapped = map_ibkr_status(ibkr_status);
  return std::any_of(finals.begin(), finals.end(), [&](const char* f) { return mapped == f; });
}

// TWS's "Order Canceled - reason:" message: the cancel took effect.
constexpr int32_t kOrderCanceledCode = 202;

// Shared by the three short locate calls, each of which always fails with this error.
Status short_locate_unsupported() { return CoreError::http("Short locate not supported"); }

// A default-made Status, returned by calls that send nothing to TWS.
Status no_op() { return {}; }

}  // namespace

// Accepts one optional sign followed only by decimal digits, and the value must fit int32_t: "+42"
// gives 42 and "-7" gives -7, while "", "+", "4x" and "99999999999" give nullopt.
std::optional<int32_t> parse_order_id(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes a leading "-" but no "+".
  std::string_view number = text.front() == '+' ? digits : text;
  int32_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

Result<std::string> IbkrBroker::place_order(const std::string& symbol, const std::string& side,
                                            const std::string& order_type, double quantity,
                                            std::optional<double> limit_price,
                                            const std::string& time_in_force,
                                            const std::optional<std::string>& /*position_effect*/,
                                            const std::optional<std::string>& /*instrument_id*/) {
  tws::StockOrder order;
  order.symbol = symbol;
  // Any side other than exactly "BUY" becomes a sell.
  order.action = side == "BUY" ? tws::Action::Buy : tws::Action::Sell;
  order.quantity = quantity;
  if (order_type == "MARKET") {
    order.type = tws::OrderType::Market;
  } else if (order_type == "LIMIT") {
    // A LIMIT order without a price fails before any client is taken, so nothing reaches TWS.
    if (!limit_price) return CoreError::config("Limit price required for LIMIT orders");
    order.type = tws::OrderType::Limit;
    order.limit_price = limit_price;
  } else {
    return CoreError::config(fmt::format("Unsupported order type: {}", order_type));
  }
  // Only "GTC" and "IOC" are recognised; every other value, including an empty one, is sent as a
  // day order.
  order.tif = time_in_force == "GTC"   ? tws::TimeInForce::Gtc
              : time_in_force == "IOC" ? tws::TimeInForce::Ioc
                                       : tws::TimeInForce::Day;
  order.account = current_account();
  auto c = client();
  if (!c) return c.take_error();
  // The id is drawn from the client just before sending, and the returned text names it, e.g.
  // "Order 17 submitted".
  const int order_id = (*c)->next_order_id();
  if (auto placed = (*c)->place_order(order_id, order); !placed) {
    return CoreError::config(fmt::format("Failed to place order: {}", placed.error().detail()));
  }
  return fmt::format("Order {} submitted", order_id);
}

Result<std::string> IbkrBroker::cancel_order(const std::string& /*account_id*/,
                                             const std::string& order_id) {
  // The id is checked first, so a malformed one fails without touching the client.
  auto id = parse_order_id(order_id);
  if (!id) return CoreError::config(fmt::format("Invalid order ID: {}", order_id));
  auto c = client();
  if (!c) return c.take_error();
  auto replies = (*c)->cancel_order(*id);
  if (!replies) {
    return CoreError::config(fmt::format("Failed to cancel order: {}", replies.error().detail()));
  }
  // Bounded: a cancel TWS only answers with notices, or not at all, must not freeze the caller.
  const auto deadline = std::chrono::steady_clock::now() + options_.timings.cancel_timeout;
  for (;;) {
    // Rounded up, so a remaining fraction of a millisecond still gives a real wait instead of
    // reading as zero.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Reaching the deadline also ends the wait, and the method then still returns the cancelled
    // text.
    if (left <= std::chrono::milliseconds(0)) break;
    auto got = replies->next_for(left);
    if (got.status == tws::NextStatus::Ended) break;
    if (got.status == tws::NextStatus::Empty) continue;  // the loop tests the deadline
    if (auto* s = std::get_if<tws::OrderStatus>(&*got.item)) {
      // A final status of any kind, FILLED included, ends the wait with the same cancelled text.
      if (is_final_status(s->status)) break;
    } else if (auto* e = std::get_if<tws::ErrorMessage>(&*got.item)) {
      if (e->code == kOrderCanceledCode) break;
      if (e->is_notice()) continue;
      // A non-notice error other than code 202 is the only outcome after sending that is reported
      // as a failure.
      return CoreError::config(
          fmt::format("Failed to cancel order: TWS error {}: {}", e->code, e->message));
    }
  }
  return fmt::format("Order {} cancelled", *id);
}

// Always fails and names the symbol, pointing callers to close_symbol_position.
Result<std::string> IbkrBroker::close_position(const std::string& /*position_code*/,
                                               const std::string& symbol) {
  return CoreError::config(fmt::format("Use close_symbol_position for {} instead", symbol));
}

Status IbkrBroker::subscribe_symbols(const std::vector<std::string>& /*symbols*/) {
  return no_op();
}

// An incomplete reply is a failure here: the caller replaces its table with the list.
Result<std::vector<Position>> IbkrBroker::positions() {
  {
    // The old window is dropped first, so while this fetch runs, or after it fails, open_orders
    // makes its own window instead of reusing an old one.
    std::lock_guard lock(refresh_mutex_);
    refresh_window_.reset();
  }
  auto c = client();
  if (!c) return c.take_error();
  const auto window = QueryWindow::from_now(**c, options_.timings.query_timeout);
  auto fetch = fetch_positions_checked(**c, current_account(), window, logger(*this));
  if (fetch.error) return CoreError::config(*fetch.error);
  {
    std::lock_guard lock(refresh_mutex_);
    // Stored only after a complete reply, so open_orders can read its list within the same
    // deadline as these positions.
    refresh_window_ = window;
  }
  return std::move(fetch.items);
}

Result<std::vector<Order>> IbkrBroker::open_orders() {
  std::optional<QueryWindow> window;
  {
    std::lock_guard lock(refresh_mutex_);
    // swap takes the stored window and leaves the slot empty, so one positions call lends its
    // window to at most one open_orders call.
    window.swap(refresh_window_);
  }
  auto c = client();
  if (!c) return c.take_error();
  // Without a lent window, a fresh one starting now with query_timeout is used.
  if (!window) window = QueryWindow::from_now(**c, options_.timings.query_timeout);
  auto fetch = fetch_open_orders_checked(**c, *window, logger(*this));
  if (fetch.error) return CoreError::config(*fetch.error);
  return std::move(fetch.items);
}

std::string IbkrBroker::name() const { return "ibkr"; }

Status IbkrBroker::request_order_history(int64_t /*from_ms*/, int64_t /*to_ms*/) { return no_op(); }

Status IbkrBroker::issue_short_locate(const std::string& /*symbol*/, int64_t /*quantity*/) {
  return short_locate_unsupported();
}

Status IbkrBroker::accept_short_locate(const std::string& /*locate_id*/) {
  return short_locate_unsupported();
}

Status IbkrBroker::decline_short_locate(const std::string& /*locate_id*/) {
  return short_locate_unsupported();
}

void IbkrBroker::disconnect() {
  log("[ibkr] disconnect: setting shutdown flag");
  // Set first, so the polling thread, which tests this flag, does not log the coming close as a
  // lost connection.
  shutdown_->store(true);
  TwsClient taken;
  {
    std::lock_guard lock(client_mutex_);
    // Moved out and reset under the lock, so any later client() call finds no client; the release
    // itself happens outside the lock.
    taken = std::move(client_);
    client_.reset();
  }
  if (taken) {
    // Threads inside a query keep their own reference; the client closes with the last one.
    taken.reset();
    log("[ibkr] disconnect: client dropped, subscriptions will unblock");
  } else {
    log("[ibkr] disconnect: client already gone");
  }
}

// ---- instruments ----

std::string security_type_text(const std::string& code) {
  // Known TWS security-type codes and their names; any other code becomes Other("...") with quotes
  // and backslashes escaped, e.g. code A"B gives Other("A\"B") and an empty code gives Other("").
  static const std::array<std::pair<const char*, const char*>, 14> known{{
      {"STK", "Stock"},
      {"OPT", "Option"},
      {"FUT", "Future"},
      {"IND", "Index"},
      {"FOP", "FuturesOption"},
      {"CASH", "ForexPair"},
      {"BAG", "Spread"},
      {"WAR", "Warrant"},
      {"BOND", "Bond"},
      {"CMDTY", "Commodity"},
      {"NEWS", "News"},
      {"FUND", "MutualFund"},
      {"CRYPTO", "Crypto"},
      {"CFD", "CFD"},
  }};
  for (const auto& [tws_code, text] : known) {
    if (code == tws_code) return text;
  }
  std::string out = "Other(\"";
  for (char ch : code) {
    if (ch == '"' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  out += "\")";
  return out;
}

SymbolMatch map_symbol_match(const tws::ContractDescription& d) {
  SymbolMatch m;
  // The contract id becomes the match id; an empty description leaves that field unset.
  m.id = std::to_string(d.contract.con_id);
  m.symbol = d.contract.symbol;
  if (!d.contract.description.empty()) m.description = d.contract.description;
  m.instrument_type = security_type_text(d.contract.sec_type);
  return m;
}

Instrument map_instrument(const tws::ContractDetails& d) {
  Instrument i;
  i.id = std::to_string(d.contract.con_id);
  i.symbol = d.contract.symbol;
  // Falls back to the long name when the contract has no description.
  i.description = d.contract.description.empty() ? d.long_name : d.contract.description;
  i.instrument_type = security_type_text(d.contract.sec_type);
  i.currency = d.contract.currency;
  // A missing or non-positive tick leaves price_increment unset.
  if (d.min_tick && *d.min_tick > 0) i.price_increment = d.min_tick;
  // A multiplier that is not a plain number yields nullopt through parse_strict_double.
  if (!d.contract.multiplier.empty()) i.multiplier = parse_strict_double(d.contract.multiplier);
  // Entries are joined with "; ", e.g. {"A", "B"} gives "A; B"; an empty list leaves trading_hours
  // unset.
  if (!d.trading_hours.empty()) {
    std::string joined;
    for (const auto& entry : d.trading_hours) {
      if (!joined.empty()) joined += "; ";
      joined += entry;
    }
    i.trading_hours = joined;
  }
  return i;
}

Result<std::vector<SymbolMatch>> IbkrBroker::search_symbols(const std::string& pattern) {
  auto c = client();
  if (!c) return c.take_error();
  auto found = (*c)->matching_symbols(pattern);
  if (!found) {
    return CoreError::config(fmt::format("Symbol search failed: {}", found.error().detail()));
  }
  std::vector<SymbolMatch> out;
  // Matches keep the order in which TWS returned them.
  for (const auto& d : *found) out.push_back(map_symbol_match(d));
  return out;
}

Result<Instrument> IbkrBroker::instrument_info(const std::string& symbol) {
  auto c = client();
  if (!c) return c.take_error();
  tws::ContractQuery query;
  query.symbol = symbol;
  auto details = (*c)->contract_details(query);
  if (!details) {
    return CoreError::config(fmt::format("Contract details failed: {}", details.error().detail()));
  }
  if (details->empty()) return CoreError::config(fmt::format("No contract found for {}", symbol));
  // Only the first of several matching contracts is returned.
  return map_instrument(details->front());
}

}  // namespace pltrader
