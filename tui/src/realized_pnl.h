#pragma once

// Realized P&L of finished closing orders, matched first in, first out against the finished
// opening orders of the same instrument. Worked out anew at every draw; nothing is stored.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app.h"
#include "order.h"

namespace pltrader {

// a before b when a's time key (transaction_time, else issue_time, else "") is less.
bool oldest_first(const Order& a, const Order& b);

// Order key (order_chain_id, else order_id) → realized P&L, for the closing orders only.
std::unordered_map<std::string, double> realized_pnl(const OrderMap& orders);

// The same over orders already sorted oldest first; the keys point into those orders.
std::unordered_map<std::string_view, double> realized_pnl_sorted(
    const std::vector<const Order*>& oldest_first_orders);

}  // namespace pltrader
