/*
 * Reads account figures, positions and open orders from a TWS client and turns the replies into
 * the app's records. Each fetch opens a subscription and pulls items through next_before until the
 * end marker, the deadline on the client's clock, or the reply's end. A missing end marker becomes
 * error text from incomplete_text, which is logged and returned in QueryFetch::error beside the
 * items already read. The plain fetch_positions and fetch_open_orders drop that error and keep the
 * items. The mapping helpers convert TWS codes, statuses and text, with to_upper decoding UTF-8
 * itself so non-ASCII statuses are upper-cased too.
 */
#include <fmt/format.h>
#include <locale.h>
#include <wctype.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

#include "ibkr/ibkr_broker.h"

namespace pltrader {

namespace {

using Clock = std::chrono::steady_clock;

// The next item before `deadline` on the client's clock; Empty once it has passed. That clock
// need not be the one the waits run on, so a wait that ends empty looks at it again.
template <typename T>
tws::TryNext<T> next_before(tws::Subscription<T>& sub, const tws::Client& client,
                            Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - client.now());
    // Once the deadline has passed, one non-blocking try still takes an item that is already
    // queued.
    if (left <= std::chrono::milliseconds(0)) return sub.try_next();
    auto got = sub.next_for(left);
    // An Empty wait is not taken as the deadline: the loop reads client.now() again and waits for
    // whatever time is left.
    if (got.status != tws::NextStatus::Empty) return got;
  }
}

// Why a reply has no end marker: `status` is Empty for the time-out, Ended for a reply that
// stopped (the connection's end gives its reason).
std::string incomplete_text(const char* what, tws::NextStatus status, bool got_any,
                            std::chrono::milliseconds timeout, const tws::Client& client) {
  // With a 3000 ms bound for positions, this gives "no positions reply from TWS within 3000 ms"
  // when nothing came and "positions reply from TWS incomplete after 3000 ms" when some rows came.
  if (status == tws::NextStatus::Empty) {
    return got_any ? fmt::format("{} reply from TWS incomplete after {} ms", what, timeout.count())
                   : fmt::format("no {} reply from TWS within {} ms", what, timeout.count());
  }
  // An Ended reply takes its reason from the connection watch; an empty reason reads "the request
  // ended".
  std::string reason = client.connection_watch()->reason();
  return fmt::format("{} reply from TWS cut short: {}", what,
                     reason.empty() ? "the request ended" : reason);
}

}  // namespace

// ---- account summary ----

const std::string& account_summary_tags() {
  // Built once, so every caller gets a reference to the same string.
  static const std::string tags =
      "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
      "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,"
      "SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,"
      "FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,LookAheadNextChange,"
      "LookAheadInitMarginReq,LookAheadMaintMarginReq,LookAheadAvailableFunds,"
      "LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";
  return tags;
}

std::optional<double> parse_strict_double(std::string_view text) {
  std::string_view rest = text;
  bool negative = false;
  // One leading sign is taken off and applied at the end, because from_chars rejects "+"; a second
  // sign, as in "+-1" or "--2", is rejected.
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty() || rest.front() == '+' || rest.front() == '-') return std::nullopt;
  // from_chars also takes "nan(chars)"; the standard notation has only the bare words.
  if (rest.find('(') != std::string_view::npos) return std::nullopt;
  double value = 0;
  // The general format takes both fixed and exponent forms, e.g. "-2.5e3" gives -2500; trailing
  // text such as "1.5x" and leading spaces fail.
  auto [end, ec] =
      std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
  if (ec != std::errc() || end != rest.data() + rest.size()) {
    // Out of range still has a value in standard notation: infinity or zero.
    if (ec == std::errc::result_out_of_range && end == rest.data() + rest.size()) {
      // strtod_l in the C locale reads "." as the decimal point whatever the global locale is, so
      // "1e400" gives infinity and "-1e400" negative infinity.
      static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
      double big = strtod_l(std::string(rest).c_str(), nullptr, c_locale);
      return negative ? -big : big;
    }
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<AccountMetrics> fetch_account_metrics(tws::Client& client, const std::string& account,
                                                    std::chrono::milliseconds timeout,
                                                    const LogFn& log) {
  // The "All" group returns rows for every account; only rows for account are kept below.
  auto sub = client.account_summary("All", account_summary_tags());
  if (!sub) return std::nullopt;
  const auto deadline = client.now() + timeout;
  std::unordered_map<std::string, double> values;
  bool got_any = false;
  for (;;) {
    auto got = next_before(*sub, client, deadline);
    // A time-out or ended reply is logged and stops the read, but values gathered so far are still
    // used.
    if (!got.item) {
      log(fmt::format("[ibkr] failed to fetch account summary: {}",
                      incomplete_text("account summary", got.status, got_any, timeout, client)));
      break;
    }
    got_any = true;
    auto& item = got.item;
    if (auto* row = std::get_if<tws::AccountSummaryRow>(&*item)) {
      if (row->account != account) continue;
      // Unparseable values are skipped, and a tag seen twice keeps its last value.
      if (auto v = parse_strict_double(row->value)) values[row->tag] = *v;
    } else if (std::holds_alternative<tws::AccountSummaryEnd>(*item)) {
      sub->cancel();
      break;
    } else {
      // Any other item kind ends the read.
      break;
    }
  }
  // No usable row at all gives nullopt rather than a record of empty fields.
  if (values.empty()) return std::nullopt;
  // A tag absent from the reply leaves its field unset rather than zero.
  auto get = [&](const char* tag) -> std::optional<double> {
    auto it = values.find(tag);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  AccountMetrics m;
  m.available_funds = get("AvailableFunds");
  m.open_pl = get("UnrealizedPnL");
  m.equity = get("EquityWithLoanValue");
  m.initial_margin = get("InitMarginReq");
  m.maintenance_margin = get("MaintMarginReq");
  m.net_liquidation = get("NetLiquidation");
  m.cash_without_loan = get("TotalCashValue");
  m.stock_buying_power = get("BuyingPower");
  m.day_closed_pl = get("RealizedPnL");
  return m;
}

// ---- positions ----

Position map_ibkr_position(const tws::Position& p) {
  Position out;
  const std::string con_id = std::to_string(p.contract.con_id);
  // The uid joins account and contract id, e.g. account U1 with con_id 265598 gives "U1-265598".
  out.uid = p.account + "-" + con_id;
  out.account_id = p.account;
  out.position_key = PositionKey{con_id, p.contract.symbol};
  out.quantity = p.position;
  const double avg = p.avg_cost.value_or(0.0);
  // cost uses the absolute size: a short of -100 at average 20 gives cost 2000 while quantity
  // stays -100; a missing average cost counts as 0.
  out.cost = std::fabs(p.position) * avg;
  out.cost_basis = avg;
  out.symbol = p.contract.symbol;
  return out;
}

QueryFetch<Position> fetch_positions_checked(tws::Client& client, const std::string& account,
                                             const QueryWindow& window, const LogFn& log) {
  QueryFetch<Position> out;
  // The request carries the window's deadline and bound, and the same deadline limits the reads
  // below.
  auto sub = client.positions({window.deadline, window.bound});
  if (!sub) {
    out.error = sub.error().detail();
  } else {
    bool got_any = false;
    for (;;) {
      auto got = next_before(*sub, client, window.deadline);
      if (!got.item) {
        out.error = incomplete_text("positions", got.status, got_any, window.bound, client);
        break;
      }
      got_any = true;
      if (auto* p = std::get_if<tws::Position>(&*got.item)) {
        // Rows for other accounts and flat positions (quantity 0) are dropped.
        if (p->account == account && p->position != 0.0) out.items.push_back(map_ibkr_position(*p));
      } else {
        break;  // the end marker
      }
    }
    // The subscription is cancelled whether the reply ended or timed out.
    sub->cancel();
  }
  if (out.error) log(fmt::format("[ibkr] failed to fetch positions: {}", *out.error));
  return out;
}

QueryFetch<Position> fetch_positions_checked(tws::Client& client, const std::string& account,
                                             std::chrono::milliseconds timeout, const LogFn& log) {
  // Starts a window now; positions() passes its own window instead so it can hand it on to
  // open_orders.
  return fetch_positions_checked(client, account, QueryWindow::from_now(client, timeout), log);
}

std::vector<Position> fetch_positions(tws::Client& client, const std::string& account,
                                      std::chrono::milliseconds timeout, const LogFn& log) {
  return fetch_positions_checked(client, account, timeout, log).items;
}

// ---- orders ----

namespace {

// Writes one code point as 1 to 4 UTF-8 bytes, e.g. U+00C9 gives 0xC3 0x89.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one code point at `i`; nullopt (and one byte consumed) for an invalid sequence.
std::optional<char32_t> next_code_point(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 0xxxxxxx one byte, 110xxxxx two, 1110xxxx three,
  // 11110xxx four; a continuation byte or a byte from 0xF8 up gives 0.
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // A sequence cut off by the end of the string also counts as invalid.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return std::nullopt;
  }
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    // Each following byte must be 10xxxxxx; otherwise only the lead byte is consumed, so the next
    // call starts again at the byte after it.
    if ((c >> 6) != 0x2) {
      ++i;
      return std::nullopt;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += len;
  return cp;
}

std::string to_upper(const std::string& text) {
  // Made once; if C.UTF-8 is not available the handle is null and non-ASCII letters are copied
  // unchanged.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    auto cp = next_code_point(text, i);
    if (!cp) {
      // Invalid bytes are copied through unchanged rather than dropped.
      out.append(text, start, i - start);
      continue;
    }
    if (*cp < 0x80) {
      // ASCII is upper-cased by arithmetic, with no locale involved, e.g. "Expired" gives
      // "EXPIRED".
      out.push_back(static_cast<char>(*cp >= 'a' && *cp <= 'z' ? *cp - 32 : *cp));
    } else if (*cp == 0xDF) {
      out += "SS";  // ß has no single upper-case letter
    } else if (utf8 != static_cast<locale_t>(nullptr)) {
      append_utf8(out, static_cast<char32_t>(towupper_l(static_cast<wint_t>(*cp), utf8)));
    } else {
      out.append(text, start, i - start);
    }
  }
  return out;
}

std::string map_order_type(const std::string& type) {
  if (type == "MKT") return "MARKET";
  if (type == "LMT") return "LIMIT";
  if (type == "STP") return "STOP";
  if (type == "STP LMT") return "STOP_LIMIT";
  // Unlisted TWS codes, e.g. "TRAIL", pass through as they are.
  return type;
}

std::string map_tif(const std::string& tif) {
  if (tif == "GTC" || tif == "IOC" || tif == "GTD") return tif;
  // Any other value, such as "OPG" or an empty one, is reported as DAY.
  return "DAY";
}

}  // namespace

std::string map_ibkr_status(const std::string& status) {
  // Several TWS states share one app status; is_final_status depends on this mapping to decide
  // when a cancel is settled.
  if (status == "ApiPending" || status == "PendingSubmit" || status == "PreSubmitted") {
    return "PENDING";
  }
  if (status == "Submitted") return "WORKING";
  if (status == "Filled") return "FILLED";
  if (status == "Cancelled" || status == "ApiCancelled") return "CANCELLED";
  if (status == "Inactive") return "REJECTED";
  // Unlisted statuses are upper-cased, e.g. "PendingCancel" gives "PENDINGCANCEL".
  return to_upper(status);
}

IbkrOrderKey order_key(int32_t order_id, int64_t perm_id) {
  // A nonzero order id is the whole key with the permanent id zeroed, so records with the same id
  // match even if only one carries a perm id; id 0 falls back to the perm id.
  return order_id != 0 ? IbkrOrderKey{order_id, 0} : IbkrOrderKey{0, perm_id};
}

Order map_ibkr_order(const tws::OpenOrder& order, const tws::OrderStatus* status) {
  Order out;
  out.account = order.account;
  out.order_id = std::to_string(order.order_id);
  out.order_type = map_order_type(order.order_type);
  out.instrument = order.contract.symbol;
  // A separate status record, when given, is used instead of the order's own status text.
  out.status = map_ibkr_status(status ? status->status : order.status);
  // Any action other than "BUY" is reported as SELL.
  out.side = order.action == "BUY" ? "BUY" : "SELL";
  out.tif = map_tif(order.tif);
  // An order entered in TWS itself has id 0; its permanent id keeps it apart from the others.
  out.order_chain_id = order.order_id != 0 ? *out.order_id : fmt::format("perm:{}", order.perm_id);
  out.quantity = order.total_quantity;
  out.limit_price = order.limit_price;
  if (status) {
    // A missing or non-positive average fill price leaves average_price unset.
    if (status->avg_fill_price && *status->avg_fill_price > 0)
      out.average_price = status->avg_fill_price;
    // Filled and remaining amounts are set only when a status record was matched.
    out.filled_quantity = status->filled;
    out.remaining_quantity = status->remaining;
  }
  out.time_in_force = out.tif;
  return out;
}

QueryFetch<Order> fetch_open_orders_checked(tws::Client& client, const QueryWindow& window,
                                            const LogFn& log) {
  QueryFetch<Order> out;
  auto sub = client.all_open_orders({window.deadline, window.bound});
  if (!sub) {
    out.error = sub.error().detail();
  } else {
    // Statuses are kept by key, so an OpenOrder arriving after its status gets it attached; a
    // status arriving after its order is not applied to the item already pushed.
    std::map<IbkrOrderKey, tws::OrderStatus> statuses;
    bool got_any = false;
    for (;;) {
      auto got = next_before(*sub, client, window.deadline);
      if (!got.item) {
        out.error = incomplete_text("open orders", got.status, got_any, window.bound, client);
        break;
      }
      got_any = true;
      auto& item = got.item;
      // Items of any other kind match none of these branches and are skipped while reading
      // continues.
      if (auto* s = std::get_if<tws::OrderStatus>(&*item)) {
        statuses[order_key(s->order_id, s->perm_id)] = *s;
      } else if (auto* o = std::get_if<tws::OpenOrder>(&*item)) {
        auto it = statuses.find(order_key(o->order_id, o->perm_id));
        out.items.push_back(map_ibkr_order(*o, it == statuses.end() ? nullptr : &it->second));
      } else if (std::holds_alternative<tws::OpenOrderEnd>(*item)) {
        break;
      }
    }
  }
  if (out.error) log(fmt::format("[ibkr] failed to fetch open orders: {}", *out.error));
  return out;
}

QueryFetch<Order> fetch_open_orders_checked(tws::Client& client, std::chrono::milliseconds timeout,
                                            const LogFn& log) {
  return fetch_open_orders_checked(client, QueryWindow::from_now(client, timeout), log);
}

std::vector<Order> fetch_open_orders(tws::Client& client, std::chrono::milliseconds timeout,
                                     const LogFn& log) {
  // Drops the error text; a failed fetch still returns whatever orders were read before it
  // stopped.
  return fetch_open_orders_checked(client, timeout, log).items;
}

}  // namespace pltrader
