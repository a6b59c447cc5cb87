// The Broker operations of a dxTrade session: one or two HTTPS requests each, on the caller's
// (main) thread. Query values are percent-encoded so "&", "#" or a blank cannot change a request.

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "dxtrade/auth.h"
#include "dxtrade/decode/wire_record.h"
#include "dxtrade/session.h"
#include "record_readers.h"
#include "strict_json.h"
#include "utf8.h"

namespace pltrader {
namespace {

// Reads an instrument id written as an optional single sign followed only by ASCII digits, and
// gives nullopt for anything else. For example "+42" gives 42, "-7" gives -7, and "+", "4x", "+-5"
// or "" all give nullopt. A run of digits too large for int64 makes from_chars fail, so
// "99999999999999999999" gives nullopt as well.
std::optional<int64_t> read_instrument_id(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Checking every character first means a second sign, a blank or a decimal point is refused here
  // rather than being left to from_chars.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // std::from_chars does not accept a leading '+', so the sign is stripped above and only a '-' is
  // put back before parsing.
  const std::string digits = (negative ? "-" : "") + std::string(text);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// NaN and ±infinity have no JSON number form, so they go out as null; only finite values reach
// format_float.
std::string float_json(double value) { return std::isfinite(value) ? format_float(value) : "null"; }

// The sign comes from the side and not from the quantity: SELL always sends a negative magnitude
// and any other side a positive one. For example SELL with 3.0 gives "-3", and BUY with -2.5 gives
// "2.5". Non-zero whole values print as integers with no decimal point; zero and fractional values
// go through float_json.
std::string quantity_json(const std::string& side, double quantity) {
  const double signed_quantity = side == "SELL" ? -std::fabs(quantity) : std::fabs(quantity);
  if (signed_quantity != 0 && !std::isnan(signed_quantity) &&
      std::trunc(signed_quantity) == signed_quantity) {
    // 2^63 as a double. Casting a value at or above it to int64 is undefined, so such values clamp
    // to the int64 maximum. -2^63 itself fits, which is why the lower test is strict. Infinity
    // passes the trunc test, so BUY with +infinity gives "9223372036854775807".
    constexpr double kTwo63 = 9223372036854775808.0;
    int64_t whole = 0;
    if (signed_quantity >= kTwo63) {
      whole = std::numeric_limits<int64_t>::max();
    } else if (signed_quantity < -kTwo63) {
      whole = std::numeric_limits<int64_t>::min();
    } else {
      whole = static_cast<int64_t>(signed_quantity);
    }
    return std::to_string(whole);
  }
  return float_json(signed_quantity);
}

// Each item is escaped by json_string; an empty list gives "[]".
std::string json_string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += json_string(items[i]);
  }
  out += ']';
  return out;
}

// Copies the prefix that cut_code_points returns, limited to `code_points` code points; the
// callers use it for 500-point excerpts of a reply in the log.
std::string cut(std::string_view text, size_t code_points) {
  return std::string(cut_code_points(text, code_points));
}

// A transport or status error becomes a CoreError through http_error_to_core; a reply gives its
// body as text, or the error of a body that could not be read.
Result<std::string> body_text_or_error(HttpOutcome& outcome) {
  if (!outcome.ok()) return http_error_to_core(outcome.error());
  return read_body_text(outcome.reply());
}

// A body that could not be read fails before any parsing. A parse failure gets the same "Failed to
// read JSON" wording as read_body_json. Repeated keys are only noted here; each reader decides
// where they fail.
Result<JsonWithRepeats> body_json_noting_repeats(const HttpReply& reply) {
  if (reply.body_error) return body_read_error(reply);
  Result<JsonWithRepeats> parsed = parse_json_noting_repeats(reply.body);
  if (!parsed)
    return CoreError::io(fmt::format("Failed to read JSON: {}", parsed.error().detail()));
  return parsed;
}

// A repeated key fails the records read here; in values that are only skipped it does not.
Result<SymbolMatch> read_suggest(const JsonWithRepeats& reply, const Json& value) {
  if (Status repeats = reply.refuse_repeats(value); !repeats) return repeats.take_error();
  SymbolMatch match;
  // The four names map to indexes 0 to 3 in this order, so the default branch is "type". The id
  // accepts text or a number, while the other three must be strict text.
  Status s = read_wire_record(value, "struct DxTradeSuggest", {"id", "name", "description", "type"},
                              {}, [&](size_t index, const Json& member) -> Status {
                                switch (index) {
                                  case 0: match.id = text_or_number(&member); return {};
                                  case 1: return assign(read_strict_text(&member), match.symbol);
                                  case 2:
                                    return assign(read_strict_text(&member), match.description);
                                  default:
                                    return assign(read_strict_text(&member), match.instrument_type);
                                }
                              });
  if (!s) return s.take_error();
  return match;
}

Result<std::vector<SymbolMatch>> read_suggest_response(const JsonWithRepeats& reply) {
  // Repeats are refused on the top-level object here and on each element in read_suggest. Only the
  // single member "suggests" is read, and its parsed array replaces `matches`.
  if (Status repeats = reply.refuse_repeats(reply.value); !repeats) return repeats.take_error();
  std::vector<SymbolMatch> matches;
  Status s = read_wire_record(
      reply.value, "struct SuggestResponse", {"suggests"}, {},
      [&](size_t, const Json& member) -> Status {
        Result<std::vector<SymbolMatch>> list = read_array_body<SymbolMatch>(
            member, [&](const Json& element) { return read_suggest(reply, element); });
        if (!list) return list.take_error();
        matches = std::move(*list);
        return {};
      });
  if (!s) return s.take_error();
  return matches;
}

Result<Instrument> read_instrument_reply(const JsonWithRepeats& reply) {
  // Only the top-level value is checked for repeats before read_instrument reads the record.
  if (Status repeats = reply.refuse_repeats(reply.value); !repeats) return repeats.take_error();
  return read_instrument(reply.value);
}

}  // namespace

std::string order_body(const std::string& account_id, const std::string& symbol,
                       const std::string& side, const std::string& order_type, double quantity,
                       std::optional<double> limit_price, const std::string& time_in_force,
                       const std::optional<std::string>& position_effect,
                       const std::optional<std::string>& instrument_id,
                       const std::string& request_id) {
  // The JSON is built by hand with its keys in a fixed alphabetical order and a single leg with
  // ratioQuantity 1. instrumentId goes out as a number only when the text reads as an int64;
  // otherwise the key is left out. positionEffect defaults to "OPENING".
  std::string leg = "{";
  if (instrument_id && !instrument_id->empty()) {
    if (std::optional<int64_t> id = read_instrument_id(*instrument_id)) {
      leg += fmt::format("\"instrumentId\":{},", *id);
    }
  }
  leg += "\"positionEffect\":" + json_string(position_effect.value_or("OPENING"));
  leg += ",\"ratioQuantity\":1,\"symbol\":" + json_string(symbol) + "}";

  // For example account "A1", symbol "AAPL", BUY, MARKET, 10 gives
  // {"accountId":"A1","directExchange":false,"legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],"orderSide":"BUY","orderType":"MARKET","quantity":10,"requestId":…,"timeInForce":…}.
  std::string out = "{\"accountId\":" + json_string(account_id);
  out += ",\"directExchange\":false,\"legs\":[" + leg + "]";
  // A limit price given for any other order type, such as MARKET, is dropped.
  if ((order_type == "LIMIT" || order_type == "STOP_LIMIT") && limit_price) {
    out += ",\"limitPrice\":" + float_json(*limit_price);
  }
  out += ",\"orderSide\":" + json_string(side);
  out += ",\"orderType\":" + json_string(order_type);
  out += ",\"quantity\":" + quantity_json(side, quantity);
  out += ",\"requestId\":" + json_string(request_id);
  out += ",\"timeInForce\":" + json_string(time_in_force) + "}";
  return out;
}

Result<std::string> DxTradeSession::place_order(const std::string& symbol, const std::string& side,
                                                const std::string& order_type, double quantity,
                                                std::optional<double> limit_price,
                                                const std::string& time_in_force,
                                                const std::optional<std::string>& position_effect,
                                                const std::optional<std::string>& instrument_id) {
  // With no current account, accountId goes out as an empty string.
  const std::string account = current_account_copy().value_or("");
  const std::string request_id =
      fmt::format("gwt-uid-{}-{}", request_number(random_uuid_v4()), tracking_id);
  const std::string body = order_body(account, symbol, side, order_type, quantity, limit_price,
                                      time_in_force, position_effect, instrument_id, request_id);
  const HeaderList headers = build_session_headers(*this);

  write_line(fmt::format("[order] payload: {}", body));
  const std::string precheck_url = base_url + "/api/prospectiveMetrics/orders/single";
  write_line(fmt::format("[order] POST {} (pre-check)", precheck_url));
  // The pre-check sends the same body and headers. Its outcome is only logged, and a failure does
  // not stop the order. It keeps the default Resend::Allowed.
  HttpOutcome precheck = http.send("POST", precheck_url, headers, body);
  if (precheck.ok()) {
    write_line(
        fmt::format("[order] pre-check response: {}", cut(response_text(precheck.reply()), 500)));
  } else {
    write_line(
        fmt::format("[order] pre-check failed (continuing): {}", precheck.error().description));
  }

  const std::string order_url = base_url + "/api/orders/single";
  write_line(fmt::format("[order] POST {} (order)", order_url));
  // Resend::Never makes a dead reused connection take a fresh one instead of sending the order a
  // second time. The reply text or the error is returned to the caller unchanged.
  HttpOutcome order = http.send("POST", order_url, headers, body, {}, HttpClient::Resend::Never);
  return body_text_or_error(order);
}

Result<std::string> DxTradeSession::cancel_order(const std::string& account_id,
                                                 const std::string& order_id) {
  // Both ids are percent-encoded, so an "&" or "#" in them cannot add or cut query parameters.
  const std::string url = fmt::format("{}/api/orders/cancel?accountId={}&orderChainId={}", base_url,
                                      percent_encode(account_id), percent_encode(order_id));
  HttpOutcome outcome = http.send("DELETE", url, build_session_headers(*this));
  return body_text_or_error(outcome);
}

Result<std::string> DxTradeSession::close_position(const std::string& position_code,
                                                   const std::string& symbol) {
  // Unlike place_order, a missing account leaves the accountId key out entirely. The second part
  // of the request id here is another random UUID rather than tracking_id.
  const std::optional<std::string> account = current_account_copy();
  const int number = request_number(random_uuid_v4());
  const std::string request_id = fmt::format("gwt-uid-{}-{}", number, uuid_text(random_uuid_v4()));
  std::string key = "{";
  if (account) key += "\"accountId\":" + json_string(*account) + ",";
  key +=
      "\"positionCode\":" + json_string(position_code) + ",\"symbol\":" + json_string(symbol) + "}";
  const std::string body =
      "{\"positionKey\":" + key + ",\"requestId\":" + json_string(request_id) + "}";
  // Closing a position must not happen twice either, so this request also refuses a resend on a
  // reused connection.
  HttpOutcome outcome =
      http.send("POST", base_url + "/api/positions/close", build_session_headers(*this), body, {},
                HttpClient::Resend::Never);
  return body_text_or_error(outcome);
}

Result<std::vector<SymbolMatch>> DxTradeSession::search_symbols(const std::string& pattern) {
  const std::string url = fmt::format("{}/api/suggest?text={}", base_url, percent_encode(pattern));
  HttpOutcome outcome = http.send("GET", url, build_session_headers(*this));
  // The errors come from three stages: transport or status, then body or JSON parsing, then the
  // record read. The last is wrapped in the same "Failed to read JSON" message.
  if (!outcome.ok()) return http_error_to_core(outcome.error());
  Result<JsonWithRepeats> json = body_json_noting_repeats(outcome.reply());
  if (!json) return json.take_error();
  Result<std::vector<SymbolMatch>> matches = read_suggest_response(*json);
  if (!matches) {
    return CoreError::io(fmt::format("Failed to read JSON: {}", matches.error().detail()));
  }
  return matches;
}

Result<Instrument> DxTradeSession::instrument_info(const std::string& symbol) {
  // Only the symbol varies; the other two query values are fixed.
  const std::string url =
      fmt::format("{}/api/instruments/info?symbol={}&timezoneOffset=-300&withExDividends=true",
                  base_url, percent_encode(symbol));
  HttpOutcome outcome = http.send("GET", url, build_session_headers(*this));
  if (!outcome.ok()) return http_error_to_core(outcome.error());
  Result<JsonWithRepeats> json = body_json_noting_repeats(outcome.reply());
  if (!json) return json.take_error();
  Result<Instrument> instrument = read_instrument_reply(*json);
  if (!instrument) {
    return CoreError::io(fmt::format("Failed to read JSON: {}", instrument.error().detail()));
  }
  return instrument;
}

Status DxTradeSession::switch_account(const std::string& account_id) {
  {
    // The jar stays locked for the whole request: the switch reads and refills it.
    std::lock_guard lock(cookies_mutex);
    // Refusals fail the call, and the jar is refilled by the switch while the lock is held.
    Status switched =
        auth_switch_account(http, base_url, csrf_token, account_id, cookies, SwitchRefusal::Fail,
                            [this](std::string_view line) { write_line(line); });
    if (!switched) return switched;
  }
  // The current account changes only after a successful switch, once the lock is released; a
  // failed switch leaves it as it was.
  set_current_account(account_id);
  return {};
}

Status DxTradeSession::subscribe_symbols(const std::vector<std::string>& symbols) {
  const std::string list = json_string_array(symbols);
  struct Step {
    const char* tag;
    const char* path;
    std::string body;
    const char* response_label;
    const char* failure_label;
  };
  // Two PUTs go out in this order with the same symbol list: instruments first, then market data.
  const Step steps[] = {
      {"[instruments]", "/api/instruments/subscribeInstrumentSymbols",
       "{\"instruments\":" + list + "}", "subscribe response", "subscribe failed"},
      {"[quotes]", "/api/marketdata", "{\"symbolsToAdd\":" + list + ",\"symbolsToRemove\":[]}",
       "marketdata subscribe response", "marketdata subscribe failed"},
  };
  for (const Step& step : steps) {
    const std::string url = base_url + step.path;
    debug_line(fmt::format("{} PUT {} body={}", step.tag, url, step.body));
    HttpOutcome outcome = http.send("PUT", url, build_session_headers(*this), step.body);
    // Each request is sent whether or not debugging is on; only the logging of its outcome is
    // skipped.
    if (!debug_ops()) continue;
    if (outcome.ok()) {
      write_line(fmt::format("{} {}: {}", step.tag, step.response_label,
                             cut(response_text(outcome.reply()), 500)));
    } else {
      write_line(
          fmt::format("{} {}: {}", step.tag, step.failure_label, outcome.error().description));
    }
  }
  // Failures of either step are logged at most and never returned.
  return {};
}

Result<std::vector<Position>> DxTradeSession::positions() { return std::vector<Position>{}; }

Result<std::vector<Order>> DxTradeSession::open_orders() { return std::vector<Order>{}; }

std::string DxTradeSession::name() const { return "dxtrade"; }

Status DxTradeSession::request_order_history(int64_t from_ms, int64_t to_ms) {
  // from_ms and to_ms are integers, so they need no encoding.
  const std::string url =
      fmt::format("{}/api/orders/historyToOrders?from={}&to={}", base_url, from_ms, to_ms);
  debug_line(fmt::format("[orders] POST {}", url));
  // string_view{} sends an engaged but empty body, unlike the nullopt default. The outcome is only
  // logged, and the call always succeeds.
  HttpOutcome outcome = http.send("POST", url, build_session_headers(*this), std::string_view{});
  if (outcome.ok()) {
    debug_line("[orders] historyToOrders request accepted");
  } else {
    debug_line(fmt::format("[orders] historyToOrders failed: {}", outcome.error().description));
  }
  return {};
}

Status DxTradeSession::issue_short_locate(const std::string& symbol, int64_t quantity) {
  const std::string account = current_account_copy().value_or("");
  // The quantity is formatted as an integer; the account falls back to an empty string when none
  // is current.
  const std::string url =
      fmt::format("{}/api/shortlocate/issue?accountId={}&symbol={}&quantity={}", base_url,
                  percent_encode(account), percent_encode(symbol), quantity);
  debug_line(fmt::format("[sls] POST {}", url));
  HttpOutcome outcome = http.send("POST", url, build_session_headers(*this), std::string_view{});
  // A failure is both logged and returned as an Http error carrying the transport or status
  // description.
  if (!outcome.ok()) {
    debug_line(fmt::format("[sls] issue failed: {}", outcome.error().description));
    return CoreError::http(
        fmt::format("Short locate issue failed: {}", outcome.error().description));
  }
  if (debug_ops()) {
    write_line(fmt::format("[sls] issue response: {}", cut(response_text(outcome.reply()), 500)));
  }
  return {};
}

namespace {

// Shared by accept and decline. `action` becomes both the path segment and the word in the log,
// and `label` goes into the returned error. The request is sent with an empty body and the default
// resend behaviour.
Status locate_decision(DxTradeSession& session, std::string_view action, std::string_view label,
                       const std::string& locate_id) {
  const std::string account = session.current_account_copy().value_or("");
  const std::string url =
      fmt::format("{}/api/shortlocate/{}?accountId={}&locateId={}", session.base_url, action,
                  percent_encode(account), percent_encode(locate_id));
  session.debug_line(fmt::format("[sls] POST {} ({})", url, action));
  HttpOutcome outcome =
      session.http.send("POST", url, build_session_headers(session), std::string_view{});
  if (!outcome.ok()) {
    session.debug_line(fmt::format("[sls] {} failed: {}", action, outcome.error().description));
    return CoreError::http(
        fmt::format("Short locate {} failed: {}", label, outcome.error().description));
  }
  return {};
}

}  // namespace

Status DxTradeSession::accept_short_locate(const std::string& locate_id) {
  return locate_decision(*this, "accept", "accept", locate_id);
}

Status DxTradeSession::decline_short_locate(const std::string& locate_id) {
  return locate_decision(*this, "decline", "decline", locate_id);
}

void DxTradeSession::disconnect() {}

}  // namespace pltrader
