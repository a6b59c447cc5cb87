/*
 * Turns one parsed stream envelope into one typed StreamMessage. decode_stream_message picks a
 * body decoder by the envelope's type text. Any decoder that fails or yields nothing leaves the
 * original type and body as Unknown. The account readers go through read_wire_record, so an
 * account or an accounts body may be an object keyed by name or an array in key order. Decoders
 * return a BodyDecode holding either an error or an optional message, and failures become "[ws]"
 * lines only while the sink is enabled.
 */
#include "dxtrade/decode/stream_message.h"

#include <fmt/format.h>

#include <utility>

#include "dxtrade/decode/decoders.h"
#include "dxtrade/decode/wire_record.h"
#include "record_readers.h"

namespace pltrader {

// A JSON string comes back as its raw content without quotes; every other value goes to
// text_or_number, and an absent result becomes the empty text.
std::string json_value_text(const Json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>();
  return text_or_number(&value).value_or(std::string());
}

std::string compact_json(const Json& value) {
  // Indent -1 keeps the text on one line, ensure_ascii false leaves non-ASCII characters as they
  // are, and the replace handler substitutes invalid UTF-8 instead of throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<DxTradeAccount> read_dxtrade_account(const Json& value) {
  DxTradeAccount account;
  // Only key index 0 (`id`) is required; in the array form positions map to these six keys in
  // order, so ["A1"] is a valid account holding just an id.
  Status status = read_wire_record(
      value, "struct DxTradeAccount",
      {"id", "accountCode", "paperMoney", "cashType", "tradeAssetTypes", "currency"}, {0},
      [&](std::size_t index, const Json& v) -> Status {
        switch (index) {
          // The id keeps any JSON value, null included; account_from_dxtrade renders it as text
          // later.
          case 0: account.id = v; return {};
          case 1: return assign(read_strict_text(&v), account.account_code);
          case 2: return assign(read_strict_bool(&v), account.paper_money);
          case 3: return assign(read_strict_text(&v), account.cash_type);
          case 4: return assign(read_text_list(v), account.trade_asset_types);
          // Index 5 only: read_wire_record never passes an index past the six keys, in either
          // form.
          default: return assign(read_strict_text(&v), account.currency);
        }
      });
  if (!status) return status.take_error();
  return account;
}

Result<std::optional<DxTradeAccount>> read_optional_dxtrade_account(const Json& value) {
  // A null gives no account rather than an error, which is how `currentAccount: null` means none.
  if (value.is_null()) return std::optional<DxTradeAccount>();
  Result<DxTradeAccount> account = read_dxtrade_account(value);
  if (!account) return account.take_error();
  return std::optional<DxTradeAccount>(std::move(*account));
}

Account account_from_dxtrade(DxTradeAccount account) {
  Account out;
  // A numeric id 42 becomes "42" and a null id becomes the empty text.
  out.id = json_value_text(account.id);
  out.account_code = std::move(account.account_code);
  out.cash_type = std::move(account.cash_type);
  out.trade_asset_types = std::move(account.trade_asset_types);
  out.currency = std::move(account.currency);
  out.paper_money = account.paper_money;
  return out;
}

BodyDecode decode_accounts(const Json& body) {
  // In the array form the current account comes first and must be given (null: none); in the
  // object form a missing `currentAccount` means no current account.
  if (body.is_array() && body.empty()) {
    // Checked here because no index is marked required below, so [] would otherwise pass as a body
    // with no current account and no accounts; the text matches read_wire_record's length wording.
    return CoreError::json("invalid length 0, expected struct AccountsBody with 2 elements");
  }
  // Members not present stay at their defaults: an object without `availableAccounts` gives an
  // empty list, and [null] gives no current account and an empty list.
  StreamMessage::Accounts message;
  Status status =
      read_wire_record(body, "struct AccountsBody", {"currentAccount", "availableAccounts"}, {},
                       [&](std::size_t index, const Json& v) -> Status {
                         if (index == 0) {
                           auto current = read_optional_dxtrade_account(v);
                           if (!current) return current.take_error();
                           message.current = std::move(*current);
                           return {};
                         }
                         // One unreadable account fails the whole body, which then ends as
                         // Unknown.
                         auto accounts = read_array_body<DxTradeAccount>(v, read_dxtrade_account);
                         if (!accounts) return accounts.take_error();
                         message.accounts = std::move(*accounts);
                         return {};
                       });
  if (!status) return status.take_error();
  return std::optional<StreamMessage>(std::move(message));
}

// Cannot fail: a non-object body or a non-string `accountId` leaves account_id empty, and the line
// is still written.
StreamMessage decode_account_switched(const Json& body, const WsLineSink& lines) {
  StreamMessage::AccountSwitched message;
  if (body.is_object()) {
    auto it = body.find("accountId");
    if (it != body.end() && it->is_string()) message.account_id = it->get_ref<const std::string&>();
  }
  if (lines.enabled()) lines.write(fmt::format("[ws] ACCOUNT_SWITCHED to {}", message.account_id));
  return message;
}

// `account_text` is the envelope's accountId already rendered by json_value_text.
BodyDecode decode_account_metrics(const Json& body, std::string account_text) {
  std::optional<AccountMetrics> metrics;
  Status status = read_wire_record(body, "struct AccountMetricsBody", {"allMetrics"}, {},
                                   [&](std::size_t /*index*/, const Json& v) -> Status {
                                     auto read = read_account_metrics(v);
                                     if (!read) return read.take_error();
                                     metrics = *read;
                                     return {};
                                   });
  if (!status) return status.take_error();
  // A body without `allMetrics` decodes to no message, which decode_stream_message turns into
  // Unknown without a failure line.
  if (!metrics) return std::optional<StreamMessage>();
  return std::optional<StreamMessage>(
      StreamMessage::AccountMetrics{*metrics, std::move(account_text)});
}

StreamMessage decode_stream_message(WsEnvelope envelope, const WsLineSink& lines) {
  const std::string& type = envelope.type;
  const Json& body = envelope.body;
  // Starts as "no message", so any type not listed below falls through to Unknown.
  BodyDecode decoded = std::optional<StreamMessage>();
  if (type == "ACCOUNTS") {
    decoded = decode_accounts(body);
  } else if (type == "ACCOUNT_SWITCHED") {
    // Returned directly because this decoder cannot fail and needs no BodyDecode.
    return decode_account_switched(body, lines);
  } else if (type == "ACCOUNT_METRICS") {
    decoded = decode_account_metrics(body, json_value_text(envelope.account_id));
  } else if (type == "ORDERS") {
    decoded = decode_orders(body, json_value_text(envelope.account_id), lines);
  } else if (type == "POSITIONS") {
    decoded = decode_positions(body, json_value_text(envelope.account_id), lines);
  } else if (type == "QUOTE") {
    decoded = decode_quote(body);
  } else if (type == "TRADE") {
    decoded = decode_trade(body);
  } else if (type == "SUMMARY") {
    decoded = decode_summary(body);
  } else if (type == "SHORT_LOCATE_DESTINATIONS") {
    decoded = decode_short_locate_destinations(body);
  } else if (type == "SHORT_LOCATE_UPDATE" || type == "SHORT_LOCATE_QUOTE" ||
             type == "SHORT_LOCATE_STATUS" || type == "SHORT_LOCATE_REQUEST") {
    decoded = decode_short_locate_update(type, body, lines);
  } else if (type == "INSTRUMENTS") {
    decoded = decode_instruments(body);
  }
  // Three outcomes: an error writes a "[ws] Failed to parse" line and gives Unknown; an empty
  // value gives Unknown silently; a message is returned.
  if (!decoded) {
    if (lines.enabled()) {
      lines.write(fmt::format("[ws] Failed to parse {} body: {}", type, decoded.error().detail()));
    }
  } else if (decoded->has_value()) {
    return std::move(**decoded);
  }
  // The envelope was taken by value, so its type and body move into Unknown without copies.
  return StreamMessage::Unknown{std::move(envelope.type), std::move(envelope.body)};
}

}  // namespace pltrader
