/*
 * Keeps the merged order map, keyed by chain id else order id, current from incoming order lists
 * and puts it in display order. merge_orders_outcome inserts new orders or overwrites changed ones
 * and reports whether anything changed, which orders may have moved in the display, and which
 * instruments were touched. sorted_row_refs builds the full newest-first row order, while
 * reorder_moved_rows patches an existing row order by reinserting only the moved orders.
 * order_history_window gives the millisecond range from today's New York midnight to now for
 * history requests.
 */
#include "orders_map.h"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>

#include <date/tz.h>

namespace pltrader {

// The chain id wins over the order id; an empty id is still returned, so callers check for empty
// as well as null.
const std::string* order_key(const Order& order) {
  if (order.order_chain_id) return &*order.order_chain_id;
  if (order.order_id) return &*order.order_id;
  return nullptr;
}

namespace {

// Beyond this many distinct instruments the list is dropped and many_touched set instead.
constexpr size_t kMostTouchedInstruments = 16;

void note_touched(MergeOutcome& outcome, const std::optional<std::string>& instrument) {
  // Once many_touched is set nothing more is recorded; absent or empty instruments never count.
  if (outcome.many_touched || !instrument || instrument->empty()) return;
  auto& touched = outcome.touched_instruments;
  if (std::find(touched.begin(), touched.end(), *instrument) != touched.end()) return;
  // The seventeenth distinct instrument clears the list and switches to many_touched.
  if (touched.size() == kMostTouchedInstruments) {
    outcome.many_touched = true;
    touched.clear();
    return;
  }
  touched.push_back(*instrument);
}

}  // namespace

MergeOutcome merge_orders_outcome(OrderMap& orders, const std::vector<Order>& incoming,
                                  MergeHints* hints) {
  MergeOutcome outcome;
  // The hints vector grows to the incoming size with null entries; existing entries stay as
  // guesses for the same positions.
  if (hints != nullptr) hints->resize(incoming.size(), nullptr);
  for (size_t i = 0; i < incoming.size(); ++i) {
    const Order& order = incoming[i];
    const std::string* key = order_key(order);
    // Orders without a usable key are skipped and their hint cleared.
    if (key == nullptr || key->empty()) {
      if (hints != nullptr) (*hints)[i] = nullptr;
      continue;
    }
    // A hint is trusted only when its key still matches; otherwise the map is searched.
    OrderMap::value_type* entry = hints != nullptr ? (*hints)[i] : nullptr;
    if (entry == nullptr || entry->first != *key) {
      const auto it = orders.find(*key);
      entry = it == orders.end() ? nullptr : &*it;
    }
    if (entry == nullptr) {
      // A new key inserts a copy, counting as changed and reordered, and its entry is listed as
      // moved.
      entry = &*orders.emplace(*key, order).first;
      outcome.changed = true;
      outcome.reordered = true;
      outcome.moved.push_back(&entry->second);
      note_touched(outcome, order.instrument);
    } else if (!(entry->second == order)) {
      // The same version arrives again and again; comparing is cheaper than copying.
      if (order_time_key(entry->second) != order_time_key(order)) {
        outcome.reordered = true;
        outcome.moved.push_back(&entry->second);
      }
      // Both the old and the new instrument are noted, so an order that changed instrument marks
      // both.
      note_touched(outcome, entry->second.instrument);
      note_touched(outcome, order.instrument);
      entry->second = order;
      outcome.changed = true;
    }
    if (hints != nullptr) (*hints)[i] = entry;
  }
  return outcome;
}

bool merge_orders(OrderMap& orders, const std::vector<Order>& incoming) {
  return merge_orders_outcome(orders, incoming).changed;
}

MergeOutcome merge_orders(App& app) {
  // Merges the state's orders into app.orders; orders_generation rises only when something
  // changed.
  MergeOutcome outcome = merge_orders_outcome(app.orders, app.state.orders);
  if (outcome.changed) ++app.orders_generation;
  return outcome;
}

// Exact, case-sensitive match; both spellings of cancelled count.
bool is_final_status(std::string_view status) {
  static constexpr std::array<std::string_view, 6> kFinal = {"FILLED",   "COMPLETED", "CANCELLED",
                                                             "CANCELED", "REJECTED",  "EXPIRED"};
  return std::find(kFinal.begin(), kFinal.end(), status) != kFinal.end();
}

bool is_finished(const Order& order) { return order.status && is_final_status(*order.status); }

// Transaction time, else issue time, else empty; keys are compared as text, so ordering relies on
// the timestamps' string order.
std::string_view order_time_key(const Order& order) {
  if (order.transaction_time) return *order.transaction_time;
  if (order.issue_time) return *order.issue_time;
  return {};
}

// Larger time key first; an order with an empty key sorts after all others.
bool newest_first(const Order& a, const Order& b) { return order_time_key(b) < order_time_key(a); }

namespace {

std::string_view key_text(const Order& order) {
  const std::string* key = order_key(order);
  return key ? std::string_view(*key) : std::string_view();
}

bool shown_before(std::string_view a_time, const Order& a, std::string_view b_time,
                  const Order& b) {
  // Equal times fall back to the key in ascending order, e.g. "A1" before "B2", so distinct keys
  // never compare equal.
  if (a_time != b_time) return b_time < a_time;
  return key_text(a) < key_text(b);
}

}  // namespace

bool shown_before(const Order& a, const Order& b) {
  return shown_before(order_time_key(a), a, order_time_key(b), b);
}

// The rows point at the orders held in the map.
std::vector<const Order*> sorted_row_refs(const OrderMap& orders) {
  // Sort (time key, order) pairs so most comparisons never chase into the orders.
  std::vector<std::pair<std::string_view, const Order*>> keyed;
  keyed.reserve(orders.size());
  for (const auto& entry : orders) keyed.emplace_back(order_time_key(entry.second), &entry.second);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return shown_before(a.first, *a.second, b.first, *b.second);
  });
  std::vector<const Order*> rows;
  rows.reserve(keyed.size());
  for (const auto& k : keyed) rows.push_back(k.second);
  return rows;
}

std::vector<Order> sorted_rows(const OrderMap& orders) {
  std::vector<Order> rows;
  rows.reserve(orders.size());
  for (const Order* order : sorted_row_refs(orders)) rows.push_back(*order);
  return rows;
}

// Needs every row not in `moved` to be in shown_before order already, since upper_bound searches
// them; returns false, leaving rows untouched, when more than 64 distinct orders moved.
bool reorder_moved_rows(std::vector<const Order*>& rows, std::vector<const Order*> moved) {
  // Each insertion shifts the rows behind it; beyond a few dozen a sort is cheaper.
  constexpr size_t kMostMoved = 64;
  const std::less<const Order*> by_address;
  std::sort(moved.begin(), moved.end(), by_address);
  // An order listed twice in one merge is reinserted once.
  moved.erase(std::unique(moved.begin(), moved.end()), moved.end());
  if (moved.size() > kMostMoved) return false;
  // Moved rows are taken out first so the rest stays sorted; newly inserted orders are simply not
  // found here.
  rows.erase(std::remove_if(rows.begin(), rows.end(),
                            [&](const Order* row) {
                              return std::binary_search(moved.begin(), moved.end(), row,
                                                        by_address);
                            }),
             rows.end());
  for (const Order* order : moved) {
    // upper_bound places each order after any row that shown_before does not put behind it.
    const auto at =
        std::upper_bound(rows.begin(), rows.end(), order,
                         [](const Order* a, const Order* row) { return shown_before(*a, *row); });
    rows.insert(at, order);
  }
  return true;
}

namespace {

// 18 h × 3,600,000 ms per hour = 64,800,000 ms.
constexpr int64_t kEighteenHoursMs = 64'800'000;

int64_t epoch_ms(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

std::pair<int64_t, int64_t> order_history_window_in(const char* zone,
                                                    std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const int64_t to_ms = epoch_ms(now);
  try {
    const date::time_zone* tz = date::locate_zone(zone);
    const auto local_now = tz->to_local(time_point_cast<milliseconds>(now));
    // Flooring the local time to days gives today's local midnight.
    const date::local_seconds midnight{date::floor<date::days>(local_now).time_since_epoch()};
    const date::local_info info = tz->get_info(midnight);
    switch (info.result) {
      case date::local_info::unique:
      case date::local_info::ambiguous: {
        // For an ambiguous time `first` is the earlier of the two offsets' instants.
        const date::sys_seconds start{midnight.time_since_epoch() - info.first.offset};
        return {epoch_ms(start), to_ms};
      }
      // A midnight the clock skips falls through to the 18-hour window below.
      case date::local_info::nonexistent: break;
    }
  } catch (const std::exception&) {
    // No time-zone database: the same fallback as a missing midnight.
  }
  // Without a usable midnight the window is the last 18 hours up to now.
  return {to_ms - kEighteenHoursMs, to_ms};
}

std::pair<int64_t, int64_t> order_history_window(std::chrono::system_clock::time_point now) {
  return order_history_window_in("America/New_York", now);
}

std::pair<int64_t, int64_t> order_history_window(const App& app) {
  return order_history_window(app.now());
}

}  // namespace pltrader
