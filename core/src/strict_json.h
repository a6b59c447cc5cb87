#pragma once

#include <string_view>

#include "order.h"
#include "result.h"

namespace pltrader {

// Parses one JSON text like nlohmann::json::parse, but a key repeated inside any one object is
// an error ("duplicate field `key`") instead of keeping the last value. Trailing text after the
// value is an error too. Errors are CoreError::json with the reader's message.
Result<Json> parse_json_no_duplicates(std::string_view text);

}  // namespace pltrader
