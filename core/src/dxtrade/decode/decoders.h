#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dxtrade/decode/stream_message.h"
#include "dxtrade/decode/ws_lines.h"
#include "result.h"

namespace pltrader {

// The body decoders behind decode_stream_message. Each reads the body in place (it stays
// unchanged for the Unknown message of a failure). An error becomes the dispatcher's
// "[ws] Failed to parse {type} body: {error}" line and an Unknown message; an empty optional
// becomes an Unknown message without that line.
using BodyDecode = Result<std::optional<StreamMessage>>;

BodyDecode decode_accounts(const Json& body);
StreamMessage decode_account_switched(const Json& body, const WsLineSink& lines);
BodyDecode decode_account_metrics(const Json& body, std::string account_text);

BodyDecode decode_orders(const Json& body, const std::string& account_text,
                         const WsLineSink& lines);
BodyDecode decode_positions(const Json& body, std::string account_text, const WsLineSink& lines);
BodyDecode decode_instruments(const Json& body);
BodyDecode decode_quote(const Json& body);
BodyDecode decode_trade(const Json& body);
BodyDecode decode_summary(const Json& body);

BodyDecode decode_short_locate_destinations(const Json& body);
// Shared by the four update types; `type` only appears in the lines.
BodyDecode decode_short_locate_update(std::string_view type, const Json& body,
                                      const WsLineSink& lines);

// Completes one order of an ORDERS list from the fields it carries (see list_messages.cpp).
void complete_order(Order& order, const std::string& account_text);

// Compact JSON text of a value, object members in ascending byte order of their names.
std::string compact_json(const Json& value);

}  // namespace pltrader
