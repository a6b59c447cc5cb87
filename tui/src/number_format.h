#pragma once

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace pltrader {

// A float as a whole number: fraction dropped toward zero, saturating at the limits of a signed
// 64-bit integer, 0 for a value that is not a number.
inline int64_t whole_number(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// The largest order quantity sent: 2^53, up to which every whole number is exact in a double,
// so the connectors' integer forms of the quantity can neither overflow nor round.
inline constexpr double kLargestOrderQuantity = 9007199254740992.0;

// A quantity an order may carry: finite, above 0 and at most kLargestOrderQuantity.
inline bool sane_order_quantity(double quantity) {
  return std::isfinite(quantity) && quantity > 0 && quantity <= kLargestOrderQuantity;
}

// A price an order may carry: finite and above 0 (so -0 is none).
inline bool sane_order_price(double price) { return std::isfinite(price) && price > 0; }

// `value` with `decimals` fixed decimals appended to `out`; a value that is not a number is
// written "NaN" whatever its sign (fmt writes "nan" or "-nan"), infinities "inf" and "-inf".
inline void append_fixed(std::string& out, double value, int decimals) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  fmt::format_to(std::back_inserter(out), "{:.{}f}", value, decimals);
}

inline std::string fixed(double value, int decimals) {
  std::string out;
  append_fixed(out, value, decimals);
  return out;
}

}  // namespace pltrader
