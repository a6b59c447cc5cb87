#pragma once

// Realized P&L of finished closing orders, matched first in, first out against the finished
// opening orders of the same instrument made no later than the close. Worked out anew whenever
// the orders change.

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

// Closing order → realized P&L; the orders are those it was worked out from.
using RealizedPnl = std::unordered_map<const Order*, double>;

// Over orders already sorted oldest first.
RealizedPnl realized_pnl_sorted(const std::vector<const Order*>& oldest_first_orders);
// Over the orders table's rows (newest first), taken in the opposite order.
RealizedPnl realized_pnl_of_rows(const std::vector<const Order*>& newest_first_rows);
// `pnl` was realized_pnl_of_rows of earlier rows; since then only orders on `instruments` were
// added, changed or moved (an order moved to another instrument: both listed). Works out those
// instruments again, leaving the others as they were.
void update_realized_pnl_of_rows(RealizedPnl& pnl,
                                 const std::vector<const Order*>& newest_first_rows,
                                 const std::vector<std::string>& instruments);

}  // namespace pltrader
