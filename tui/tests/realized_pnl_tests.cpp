/*
 * Checks realized_pnl, which matches closing fills against earlier opening fills on the same
 * instrument, first in first out, and gives a P&L to each closing order's key. Each case turns
 * Spec rows into Orders with build, keys them into an OrderMap and requires exactly the expected
 * keys, each value within 1e-6. A second test checks that realized_pnl_sorted, given the rows
 * oldest first, agrees with the map form.
 */
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orders_map.h"
#include "realized_pnl.h"

namespace pltrader {
namespace {

// effect names the single leg's position_effect, and filled keeps its sign: the short case opens
// with -50 and still yields -50.
struct Spec {
  std::string key;
  std::string time;
  std::string effect;  // "" = no position effect; "-" = no legs at all
  std::string side;
  std::string status;
  std::optional<double> price;
  std::optional<double> filled;
  std::string instrument = "AAPL";
};

// An empty time, effect or instrument leaves that field unset; "-" leaves legs unset, so the order
// has no legs at all, not an empty list.
Order build(const Spec& s) {
  Order o;
  o.order_chain_id = s.key;
  if (!s.time.empty()) o.transaction_time = s.time;  // "" = no time at all
  if (s.effect != "-") {
    OrderLeg leg;
    if (!s.effect.empty()) leg.position_effect = s.effect;
    o.legs = std::vector<OrderLeg>{leg};
  }
  o.side = s.side;
  o.status = s.status;
  o.average_price = s.price;
  o.filled_quantity = s.filled;
  if (!s.instrument.empty()) o.instrument = s.instrument;
  return o;
}

// A missing key or an extra key both fail a case.
struct PnlCase {
  const char* name;
  std::vector<Spec> orders;
  std::map<std::string, double> expected;  // exactly the keys that get a value
};

// Worked examples: long, (10.5-10)*100=50. Short, (20-21)*50=-50. Two openings and a close of 150
// at 12: 100 from o1 give 200 and 50 from o2 give 50, so 250. o2 keeps 50, which c2 then takes for
// (12-11)*50=50. When the close is larger than the openings, only the 100 it can match count,
// giving 200.
TEST(RealizedPnl, FifoMatchingCases) {
  // The remainder case: after c1 takes 100 of o1's 100.00005, the 0.00005 left over is dropped, so
  // c1 gives 0 and c2 matches o2 for (25-20)*10=50. A cancelled close with 30 filled still gives
  // (12-10)*30=60.
  const std::vector<PnlCase> cases = {
      {"long closed at a profit",
       {{"o", "1", "OPENING", "BUY", "FILLED", 10.0, 100},
        {"c", "2", "CLOSING", "SELL", "FILLED", 10.5, 100}},
       {{"c", 50.0}}},
      {"short closed at a loss",
       {{"o", "1", "OPENING", "SELL", "FILLED", 20.0, -50},
        {"c", "2", "CLOSING", "BUY", "FILLED", 21.0, 50}},
       {{"c", -50.0}}},
      {"two opening fills, one close of 150",
       {{"o1", "1", "OPENING", "BUY", "FILLED", 10.0, 100},
        {"o2", "2", "OPENING", "BUY", "FILLED", 11.0, 100},
        {"c", "3", "CLOSING", "SELL", "FILLED", 12.0, 150},
        {"c2", "4", "CLOSING", "SELL", "FILLED", 12.0, 50}},
       {{"c", 250.0}, {"c2", 50.0}}},  // the second opening fill kept 50
      {"close larger than the opening",
       {{"o", "1", "OPENING", "BUY", "FILLED", 10.0, 100},
        {"c", "2", "CLOSING", "SELL", "FILLED", 12.0, 150}},
       {{"c", 200.0}}},
      {"a close after the openings are used up shows nothing",
       {{"o", "1", "OPENING", "BUY", "FILLED", 10.0, 100},
        {"c1", "2", "CLOSING", "SELL", "FILLED", 11.0, 100},
        {"c2", "3", "CLOSING", "SELL", "FILLED", 11.0, 10}},
       {{"c1", 100.0}}},
      {"closing orders without a fill or not finished get nothing",
       {{"o", "1", "OPENING", "BUY", "FILLED", 10.0, 100},
        {"absent", "2", "CLOSING", "SELL", "FILLED", 12.0, std::nullopt},
        {"zero", "3", "CLOSING", "SELL", "FILLED", 12.0, 0},
        {"working", "4", "CLOSING", "SELL", "WORKING", 12.0, 10}},
       {}},
      {"partly filled cancelled close counts",
       {{"o", "1", "OPENING", "BUY", "FILLED", 10.0, 100},
        {"c", "2", "CLOSING", "SELL", "CANCELLED", 12.0, 30}},
       {{"c", 60.0}}},
      {"a remainder below the threshold is removed",
       {{"o1", "1", "OPENING", "BUY", "FILLED", 10.0, 100.00005},
        {"o2", "2", "OPENING", "BUY", "FILLED", 20.0, 10},
        {"c1", "3", "CLOSING", "SELL", "FILLED", 10.0, 100},
        {"c2", "4", "CLOSING", "SELL", "FILLED", 25.0, 10}},
       {{"c1", 0.0}, {"c2", 50.0}}},
      {"no legs or no effect never count",
       {{"o", "1", "-", "BUY", "FILLED", 10.0, 100},
        {"o2", "2", "", "BUY", "FILLED", 10.0, 100},
        {"c", "3", "CLOSING", "SELL", "FILLED", 12.0, 100}},
       {}},
      {"effects and statuses compared exactly",
       {{"o", "1", "opening", "BUY", "FILLED", 10.0, 100},
        {"o2", "2", "OPENING", "BUY", "Filled", 10.0, 100},
        {"c", "3", "CLOSING", "SELL", "FILLED", 12.0, 100}},
       {}},
      {"an opening made after the close is not matched",
       {{"c", "2024-05-01T14:00:00Z", "CLOSING", "SELL", "FILLED", 12.0, 100},
        {"o", "2024-05-01T15:00:00Z", "OPENING", "BUY", "FILLED", 15.0, 100}},
       {}},
      {"openings before and after a close: only the earlier ones match",
       {{"o1", "1", "OPENING", "BUY", "FILLED", 10.0, 10},
        {"c1", "2", "CLOSING", "SELL", "FILLED", 12.0, 20},
        {"o2", "3", "OPENING", "BUY", "FILLED", 11.0, 10},
        {"c2", "4", "CLOSING", "SELL", "FILLED", 13.0, 10}},
       {{"c1", 20.0}, {"c2", 20.0}}},
      {"an opening of the same time as the close is matched",
       {{"c", "5", "CLOSING", "SELL", "FILLED", 12.0, 10},
        {"o", "5", "OPENING", "BUY", "FILLED", 10.0, 10}},
       {{"c", 20.0}}},
      {"a close without a time comes after the timed openings",
       {{"c", "", "CLOSING", "SELL", "FILLED", 12.0, 10},
        {"o", "1", "OPENING", "BUY", "FILLED", 10.0, 10}},
       {{"c", 20.0}}},
      {"an opening without a time comes after a timed close",
       {{"c", "1", "CLOSING", "SELL", "FILLED", 12.0, 10},
        {"o", "", "OPENING", "BUY", "FILLED", 10.0, 10}},
       {}},
      {"orders without a time match among themselves as before",
       {{"c", "", "CLOSING", "SELL", "FILLED", 12.0, 10},
        {"o", "", "OPENING", "BUY", "FILLED", 10.0, 10}},
       {{"c", 20.0}}},
      {"other instruments are not matched",
       {{"o", "1", "OPENING", "BUY", "FILLED", 10.0, 100, "MSFT"},
        {"c", "2", "CLOSING", "SELL", "FILLED", 12.0, 100, "AAPL"}},
       {}},
      {"side compared exactly: a lower-case buy closes like a sell",
       {{"o", "1", "OPENING", "SELL", "FILLED", 20.0, 50},
        {"c", "2", "CLOSING", "buy", "FILLED", 21.0, 50}},
       {{"c", 50.0}}},
  };
  // Each case gets a fresh map, so no order leaks from one case into the next.
  for (const auto& c : cases) {
    OrderMap map;
    for (const auto& s : c.orders) map[s.key] = build(s);
    const auto result = realized_pnl(map);
    std::map<std::string, double> got(result.begin(), result.end());
    // The size check catches values for keys the case does not expect, such as openings or
    // unmatched closes.
    EXPECT_EQ(got.size(), c.expected.size()) << c.name;
    for (const auto& [key, value] : c.expected) {
      // A missing key is reported by name and skipped, so at() below never throws.
      if (!got.count(key)) {
        ADD_FAILURE() << c.name << ": no value for " << key;
        continue;
      }
      EXPECT_NEAR(got.at(key), value, 1e-6) << c.name << " " << key;
    }
  }
}

TEST(RealizedPnl, SortedFormAgreesWithTheMapForm) {
  OrderMap map;
  map["o"] = build({"o", "2024-05-01T10:00:00Z", "OPENING", "BUY", "FILLED", 10.0, 100});
  map["c"] = build({"c", "2024-05-01T11:00:00Z", "CLOSING", "SELL", "FILLED", 12.5, 100});
  auto rows = sorted_row_refs(map);  // newest first
  // sorted_row_refs gives rows newest first, and reversing them gives the oldest-first order that
  // realized_pnl_sorted takes.
  std::vector<const Order*> oldest(rows.rbegin(), rows.rend());
  const auto fast = realized_pnl_sorted(oldest);
  ASSERT_EQ(fast.size(), 1u);
  // The sorted form keys its result by pointers into the map, so the lookup goes through map.at.
  // Here (12.5-10)*100=250.
  EXPECT_DOUBLE_EQ(fast.at(&map.at("c")), 250.0);
  EXPECT_DOUBLE_EQ(realized_pnl(map).at("c"), 250.0);
}

}  // namespace
}  // namespace pltrader
