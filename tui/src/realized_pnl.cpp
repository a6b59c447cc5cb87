#include "realized_pnl.h"

#include <algorithm>
#include <cmath>
#include <iterator>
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

}  // namespace

bool oldest_first(const Order& a, const Order& b) { return order_time_key(a) < order_time_key(b); }

namespace {

// The P&L of the closing orders among `orders` (oldest first) for which `wanted` holds, added
// to `result`. Instruments never mix, so any set of whole instruments can be worked out alone.
//
// One walk in time order: a closing order is matched against the openings of its instrument
// whose time is not after its own, so the openings of one time are all taken before the
// closings of that time. Orders without a time come after the timed ones, in their own order,
// as one such group.
template <class Wanted>
void add_realized_pnl(const std::vector<const Order*>& orders, const Wanted& wanted,
                      RealizedPnl& result) {
  struct Closing {
    const Order* order;
    std::string_view instrument;
    double quantity;
    double price;
    bool closing_short;
  };
  std::unordered_map<std::string_view, FillQueue> opening;
  std::vector<Closing> closings;  // the closings of the current time, waiting for its openings

  const auto match_closings = [&] {
    for (const Closing& closing : closings) {
      auto it = opening.find(closing.instrument);
      if (it == opening.end() || it->second.empty()) continue;  // nothing to match: no value
      FillQueue& queue = it->second;
      double q = closing.quantity;
      double sum = 0;
      while (q > 0 && !queue.empty()) {
        OpeningFill& fill = queue.fills[queue.head];
        const double m = std::min(q, fill.open_quantity);
        sum += closing.closing_short ? (fill.price - closing.price) * m
                                     : (closing.price - fill.price) * m;
        fill.open_quantity -= m;
        q -= m;
        if (fill.open_quantity < kRemovalThreshold) ++queue.head;
      }
      result[closing.order] = sum;
    }
    closings.clear();
  };

  const auto take = [&](const Order& order) {
    if (!wanted(order)) return;
    const auto& effect = position_effect(order);
    if (!effect) return;
    if (*effect == "OPENING") {
      if (!is_finished(order) || !order.average_price || !order.filled_quantity) return;
      const double filled = *order.filled_quantity;
      if (filled == 0 || std::isnan(filled)) return;
      if (!order.instrument || order.instrument->empty()) return;
      opening[*order.instrument].fills.push_back({*order.average_price, std::fabs(filled)});
    } else if (*effect == "CLOSING") {
      if (!is_finished(order) || !order.average_price) return;
      const double q = order.filled_quantity ? std::fabs(*order.filled_quantity) : 0.0;
      if (!(q > 0)) return;
      const std::string* key = order_key(order);
      if (key == nullptr || key->empty()) return;
      closings.push_back({&order, order.instrument ? std::string_view(*order.instrument) : "", q,
                          *order.average_price, order.side && *order.side == "BUY"});
    }
  };

  // Oldest first puts the orders without a time (the least key) at the front.
  const auto timed = std::find_if(orders.begin(), orders.end(), [](const Order* order) {
    return !order_time_key(*order).empty();
  });
  std::string_view time;
  for (auto it = timed; it != orders.end(); ++it) {
    const std::string_view order_time = order_time_key(**it);
    if (order_time != time) {
      match_closings();
      time = order_time;
    }
    take(**it);
  }
  match_closings();
  for (auto it = orders.begin(); it != timed; ++it) take(**it);
  match_closings();
}

std::vector<const Order*> reversed(const std::vector<const Order*>& rows) {
  return std::vector<const Order*>(rows.rbegin(), rows.rend());
}

}  // namespace

RealizedPnl realized_pnl_sorted(const std::vector<const Order*>& orders) {
  RealizedPnl result;
  add_realized_pnl(
      orders, [](const Order&) { return true; }, result);
  return result;
}

RealizedPnl realized_pnl_of_rows(const std::vector<const Order*>& newest_first_rows) {
  return realized_pnl_sorted(reversed(newest_first_rows));
}

void update_realized_pnl_of_rows(RealizedPnl& pnl,
                                 const std::vector<const Order*>& newest_first_rows,
                                 const std::vector<std::string>& instruments) {
  const auto on_them = [&](const Order& order) {
    return order.instrument && std::find(instruments.begin(), instruments.end(),
                                         *order.instrument) != instruments.end();
  };
  // An order moved to another instrument is on the new one (both are listed), and one whose
  // instrument went away can have no P&L at all: closings without one never match.
  for (auto it = pnl.begin(); it != pnl.end();) {
    const Order& order = *it->first;
    const bool stale = !order.instrument || order.instrument->empty() || on_them(order);
    it = stale ? pnl.erase(it) : std::next(it);
  }
  add_realized_pnl(reversed(newest_first_rows), on_them, pnl);
}

std::unordered_map<std::string, double> realized_pnl(const OrderMap& orders) {
  std::vector<const Order*> list;
  list.reserve(orders.size());
  for (const auto& entry : orders) list.push_back(&entry.second);
  std::stable_sort(list.begin(), list.end(),
                   [](const Order* a, const Order* b) { return oldest_first(*a, *b); });
  std::unordered_map<std::string, double> result;
  for (const auto& [order, value] : realized_pnl_sorted(list))
    result.emplace(*order_key(*order), value);
  return result;
}

}  // namespace pltrader
