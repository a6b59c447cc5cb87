#pragma once

#include <optional>
#include <string>
#include <vector>

#include "order.h"
#include "position.h"
#include "result.h"

namespace pltrader {

// Readers of the JSON-backed records from an already parsed value. An object is read by key
// (unknown keys skipped), an array by position in field order; anything else is an error
// naming the record ("struct Order"). Errors are CoreError::Json with the reader's message,
// e.g. "invalid type: string \"10\", expected f64".

// `value` may be null (the member absent): both lenient readers never fail.
std::optional<std::string> text_or_number(const Json* value);
std::optional<double> lenient_number(const Json* value);

// Strict field readers; null or absent (nullptr) gives absent.
Result<std::optional<std::string>> read_strict_text(const Json* value);
Result<std::optional<int64_t>> read_strict_i64(const Json* value);
Result<std::optional<int32_t>> read_strict_i32(const Json* value);
Result<std::optional<double>> read_strict_f64(const Json* value);
Result<std::optional<bool>> read_strict_bool(const Json* value);

Result<Order> read_order(const Json& value);
Result<OrderLeg> read_order_leg(const Json& value);
Result<std::vector<Order>> read_order_list(const Json& value);  // a JSON array; first bad element fails
Result<Position> read_position(const Json& value);
Result<std::optional<PositionKey>> read_position_key(const Json& value);  // null gives absent
Result<Instrument> read_instrument(const Json& value);
Result<std::optional<AccountMetrics>> read_account_metrics(const Json& value);  // null gives absent

// Description of a JSON value for error messages: `string "x"`, `integer `5``,
// `floating point `1.5``, `boolean `true``, `null`, `map`, `sequence`.
std::string describe_json_value(const Json& value);
// "invalid type: {described}, expected {expected}"
CoreError invalid_type_error(const Json& value, std::string_view expected);

// The shortest decimal that reads back to the same value; a whole value keeps ".0" (1500.0).
std::string format_float(double value);

}  // namespace pltrader
