#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace pltrader {

// A float as a whole number: fraction dropped toward zero, saturating at the limits of a signed
// 64-bit integer, 0 for a value that is not a number.
inline int64_t whole_number(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

}  // namespace pltrader
