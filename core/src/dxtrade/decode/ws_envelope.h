#pragma once

#include <string>
#include <string_view>

#include "order.h"
#include "result.h"

namespace pltrader {

// One pushed message of the stream: {"type": …, "accountId": …, "body": …} or the array form
// [type, accountId, body]. Other members are ignored.
struct WsEnvelope {
  std::string type;
  Json account_id;  // null when absent
  Json body;        // null when absent

  bool operator==(const WsEnvelope&) const = default;
};

struct EnvelopeParse {
  Result<WsEnvelope> envelope;
  // The text ended before the JSON document did (an unterminated string, an unclosed object):
  // more text after it could still make a document. Only then can joining pieces help.
  bool needs_more_input = false;
};

// Parses one envelope. White space may surround the document; any other text after it fails.
// A repeated `type`, `accountId` or `body` fails ("duplicate field `type`"); inside the body a
// repeated key keeps its last value. Nesting deeper than kMaxJsonDepth fails ("recursion limit
// exceeded") while it is parsed.
EnvelopeParse parse_ws_envelope(std::string_view text);

}  // namespace pltrader
