#pragma once

#include <string>

#include "order.h"

namespace pltrader {

// The order as one compact JSON object: its first 23 keys in record order, every key present,
// absent values as null, non-finite floats as null, whole floats with ".0".
std::string order_to_json(const Order& order);
// The same text appended to `out`, so that a caller writing many orders can keep one buffer.
void append_order_json(std::string& out, const Order& order);

}  // namespace pltrader
