#include "realized_pnl.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "orders_map.h"

namespace pltrader {

namespace {

constexpr double kRemovalThreshold = 0.0001;

struct OpeningFill {
  double price;
  double open_quantity;
};

// Fills in arrival order; `head` skips the ones used up, so removal from the front is O(1).
struct FillQueue {
  std::vector<OpeningFill> fills;
  size_t head = 0;
  bool empty() const { return head >= fills.size(); }
};

const std::optional<std::string>& position_effect(const Order& order) {
  static const std::optional<std::string> kNone;
  if (!order.legs || order.legs->empty()) return kNone;
  return order.legs->front().position_effect;
}

bool has_effect(const Order& order, std::string_view effect) {
  const auto& e = position_effect(order);
  return e && *e == effect;
}

}  // namespace

bool oldest_first(const Order& a, const Order& b) { return order_time_key(a) < order_time_key(b); }

std::unordered_map<std::string_view, double> realized_pnl_sorted(
    const std::vector<const Order*>& orders) {
  std::unordered_map<std::string_view, FillQueue> opening;
  for (const Order* order : orders) {
    if (!has_effect(*order, "OPENING") || !is_finished(*order)) continue;
    if (!order->average_price || !order->filled_quantity) continue;
    const double filled = *order->filled_quantity;
    if (filled == 0 || std::isnan(filled)) continue;
    if (!order->instrument || order->instrument->empty()) continue;
    opening[*order->instrument].fills.push_back({*order->average_price, std::fabs(filled)});
  }

  std::unordered_map<std::string_view, double> result;
  for (const Order* order : orders) {
    if (!has_effect(*order, "CLOSING") || !is_finished(*order) || !order->average_price) continue;
    double q = order->filled_quantity ? std::fabs(*order->filled_quantity) : 0.0;
    if (!(q > 0)) continue;
    const std::string* key = order_key(*order);
    if (key == nullptr || key->empty() || opening.empty()) continue;
    auto it = opening.find(order->instrument ? std::string_view(*order->instrument) : "");
    if (it == opening.end()) continue;
    FillQueue& queue = it->second;
    const double close_price = *order->average_price;
    const bool closing_short = order->side && *order->side == "BUY";
    double sum = 0;
    while (q > 0 && !queue.empty()) {
      OpeningFill& fill = queue.fills[queue.head];
      const double m = std::min(q, fill.open_quantity);
      sum += closing_short ? (fill.price - close_price) * m : (close_price - fill.price) * m;
      fill.open_quantity -= m;
      q -= m;
      if (fill.open_quantity < kRemovalThreshold) ++queue.head;
    }
    result[*key] = sum;
  }
  return result;
}

std::unordered_map<std::string, double> realized_pnl(const OrderMap& orders) {
  std::vector<const Order*> list;
  list.reserve(orders.size());
  for (const auto& entry : orders) list.push_back(&entry.second);
  std::stable_sort(list.begin(), list.end(),
                   [](const Order* a, const Order* b) { return oldest_first(*a, *b); });
  std::unordered_map<std::string, double> result;
  for (const auto& [key, value] : realized_pnl_sorted(list)) result.emplace(key, value);
  return result;
}

}  // namespace pltrader
