#include "orders_map.h"

#include <algorithm>
#include <array>
#include <exception>

#include <date/tz.h>

namespace pltrader {

const std::string* order_key(const Order& order) {
  if (order.order_chain_id) return &*order.order_chain_id;
  if (order.order_id) return &*order.order_id;
  return nullptr;
}

MergeOutcome merge_orders_outcome(OrderMap& orders, const std::vector<Order>& incoming) {
  MergeOutcome outcome;
  for (const Order& order : incoming) {
    const std::string* key = order_key(order);
    if (key == nullptr || key->empty()) continue;
    auto it = orders.find(*key);
    if (it == orders.end()) {
      orders.emplace(*key, order);
      outcome.changed = true;
      outcome.reordered = true;
    } else if (!(it->second == order)) {
      // The same version arrives again and again; comparing is cheaper than copying.
      if (order_time_key(it->second) != order_time_key(order)) outcome.reordered = true;
      it->second = order;
      outcome.changed = true;
    }
  }
  return outcome;
}

bool merge_orders(OrderMap& orders, const std::vector<Order>& incoming) {
  return merge_orders_outcome(orders, incoming).changed;
}

MergeOutcome merge_orders(App& app) {
  const MergeOutcome outcome = merge_orders_outcome(app.orders, app.state.orders);
  if (outcome.changed) ++app.orders_generation;
  return outcome;
}

bool is_final_status(std::string_view status) {
  static constexpr std::array<std::string_view, 6> kFinal = {"FILLED",   "COMPLETED", "CANCELLED",
                                                             "CANCELED", "REJECTED",  "EXPIRED"};
  return std::find(kFinal.begin(), kFinal.end(), status) != kFinal.end();
}

bool is_finished(const Order& order) { return order.status && is_final_status(*order.status); }

std::string_view order_time_key(const Order& order) {
  if (order.transaction_time) return *order.transaction_time;
  if (order.issue_time) return *order.issue_time;
  return {};
}

bool newest_first(const Order& a, const Order& b) { return order_time_key(b) < order_time_key(a); }

std::vector<const Order*> sorted_row_refs(const OrderMap& orders) {
  // Sort (key, order) pairs so the comparisons never chase into the orders.
  std::vector<std::pair<std::string_view, const Order*>> keyed;
  keyed.reserve(orders.size());
  for (const auto& entry : orders) keyed.emplace_back(order_time_key(entry.second), &entry.second);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return b.first < a.first; });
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

namespace {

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
    const date::local_seconds midnight{date::floor<date::days>(local_now).time_since_epoch()};
    const date::local_info info = tz->get_info(midnight);
    switch (info.result) {
      case date::local_info::unique:
      case date::local_info::ambiguous: {
        // For an ambiguous time `first` is the earlier of the two offsets' instants.
        const date::sys_seconds start{midnight.time_since_epoch() - info.first.offset};
        return {epoch_ms(start), to_ms};
      }
      case date::local_info::nonexistent: break;
    }
  } catch (const std::exception&) {
    // No time-zone database: the same fallback as a missing midnight.
  }
  return {to_ms - kEighteenHoursMs, to_ms};
}

std::pair<int64_t, int64_t> order_history_window(std::chrono::system_clock::time_point now) {
  return order_history_window_in("America/New_York", now);
}

std::pair<int64_t, int64_t> order_history_window(const App& app) {
  return order_history_window(app.now());
}

}  // namespace pltrader
