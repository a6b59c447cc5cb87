#pragma once

// The orders map (every order seen since the last disconnect or account switch, one entry per
// order chain), its display order, and today's order-history window.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app.h"
#include "order.h"

namespace pltrader {

// order_chain_id when present (even empty), else order_id; none when both are absent.
const std::string* order_key(const Order& order);

// What a merge did to the map.
struct MergeOutcome {
  bool changed = false;  // an entry was added or replaced by different content
  // An entry was added or an entry's time key changed: the display order may have moved.
  bool reordered = false;
  // The entries added or moved in time (an entry can be listed twice).
  std::vector<const Order*> moved;
  // The instruments of the entries added or replaced, before and after (absent and empty ones
  // left out), each once, while there are few; past that `many_touched` is set instead.
  std::vector<std::string> touched_instruments;
  bool many_touched = false;
};

// The map entry of each position of the last merged list (null: no key), so that merging the
// next list, which mostly holds the same orders in the same order, finds them without hashing.
// Only valid while nothing but merges given these hints changed the map.
using MergeHints = std::vector<OrderMap::value_type*>;

// Folds App.state.orders into App.orders; orders with no key or an empty one are skipped.
// Bumps App.orders_generation when the map changed.
MergeOutcome merge_orders(App& app);
// True when an entry was added or replaced by different content.
bool merge_orders(OrderMap& orders, const std::vector<Order>& incoming);
// `hints`, when given, are read and replaced by this merge's.
MergeOutcome merge_orders_outcome(OrderMap& orders, const std::vector<Order>& incoming,
                                  MergeHints* hints = nullptr);

// "FILLED", "COMPLETED", "CANCELLED", "CANCELED", "REJECTED", "EXPIRED", compared exactly.
bool is_final_status(std::string_view status);
// An order whose status is one of the final statuses (no status: not finished).
bool is_finished(const Order& order);

// transaction_time, else issue_time, else the empty text.
std::string_view order_time_key(const Order& order);
// a before b when order_time_key(b) < order_time_key(a) (byte order).
bool newest_first(const Order& a, const Order& b);
// The orders table's order: newest_first, and orders of the same time by their key (byte
// order), so equal times keep one order on screen whatever the map's iteration order.
bool shown_before(const Order& a, const Order& b);

// The orders of the map in shown_before order: the one order in which the orders table, the
// `x` key, Order Entry and the active symbol see the orders.
std::vector<Order> sorted_rows(const OrderMap& orders);
// The same order without copying: pointers into the map, valid until the map changes.
std::vector<const Order*> sorted_row_refs(const OrderMap& orders);
// Puts the `moved` entries (added to the map or moved in time since `rows` was sorted) back in
// shown_before order among the others: the rows sorted_row_refs would now give. False, with
// `rows` untouched, when so many moved that sorting everything again is cheaper.
bool reorder_moved_rows(std::vector<const Order*>& rows, std::vector<const Order*> moved);

// (from_ms, to_ms): from 00:00 America/New_York of the New York date of `now` (the earlier
// instant when midnight is ambiguous; to − 18 h when it does not exist) to `now`.
std::pair<int64_t, int64_t> order_history_window(std::chrono::system_clock::time_point now);
// The same rule in another IANA zone (tests exercise ambiguous and missing midnights).
std::pair<int64_t, int64_t> order_history_window_in(const char* zone,
                                                    std::chrono::system_clock::time_point now);
// The same with the App's clock.
std::pair<int64_t, int64_t> order_history_window(const App& app);

}  // namespace pltrader
