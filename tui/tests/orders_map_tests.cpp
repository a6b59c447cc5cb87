#include <chrono>
#include <string>
#include <vector>

#include <date/date.h>
#include <gtest/gtest.h>

#include "orders_map.h"
#include "test_orders.h"

namespace pltrader {
namespace {

using testing_support::make_order;

TEST(MergeOrders, KeysByChainIdElseOrderIdAndSkipsEmptyOrMissingKeys) {
  Order v1 = make_order("C1", "O1");
  v1.status = "WORKING";
  Order v2 = make_order("C1", "O2");
  v2.status = "FILLED";
  Order by_id = make_order(std::nullopt, "42");
  Order empty_chain = make_order("", "O9");
  Order no_key = make_order(std::nullopt, std::nullopt);
  Order empty_id = make_order(std::nullopt, "");

  OrderMap map;
  merge_orders(map, {v1, v2, by_id, empty_chain, no_key, empty_id});

  ASSERT_EQ(map.size(), 2u);
  ASSERT_TRUE(map.count("C1"));
  EXPECT_EQ(map.at("C1").order_id, "O2");  // the later version in list order
  EXPECT_EQ(map.at("C1").status, "FILLED");
  ASSERT_TRUE(map.count("42"));
  EXPECT_FALSE(map.count("O9"));  // an empty chain id does not fall back to the order id
  EXPECT_FALSE(map.count(""));
}

TEST(MergeOrders, OrdersLeavingTheListStayWithTheirLastContent) {
  App app;
  Order a = make_order("A", "1");
  a.status = "WORKING";
  app.state.orders = {a, make_order("B", "2")};
  merge_orders(app);
  a.status = "FILLED";
  app.state.orders = {a};
  merge_orders(app);
  app.state.orders.clear();
  merge_orders(app);
  ASSERT_EQ(app.orders.size(), 2u);
  EXPECT_EQ(app.orders.at("A").status, "FILLED");
  EXPECT_TRUE(app.orders.count("B"));
}

TEST(FinalStatus, ComparedExactly) {
  for (const char* s : {"FILLED", "COMPLETED", "CANCELLED", "CANCELED", "REJECTED", "EXPIRED"}) {
    EXPECT_TRUE(is_final_status(s)) << s;
  }
  for (const char* s : {"Cancelled", "filled", "WORKING", "", "FILLED "}) {
    EXPECT_FALSE(is_final_status(s)) << s;
  }
  Order no_status;
  EXPECT_FALSE(is_finished(no_status));
}

std::vector<std::string> ids(const std::vector<Order>& rows) {
  std::vector<std::string> out;
  for (const auto& o : rows) out.push_back(o.order_id.value_or("?"));
  return out;
}

TEST(SortedRows, NewestFirstByTransactionTimeElseIssueTimeWithUntimedLast) {
  OrderMap map;
  map["A"] = make_order("A", "A", "2024-05-01T10:00:00Z");
  Order b = make_order("B", "B");
  b.issue_time = "2024-05-01T11:00:00Z";
  map["B"] = b;
  map["N"] = make_order("N", "N");
  Order c = make_order("C", "C", "2024-05-01T09:00:00Z");
  c.issue_time = "2024-05-01T23:00:00Z";  // transaction_time wins
  map["C"] = c;
  map["D"] = make_order("D", "D", "2024-05-01T10:00:00Z1");  // A's time is its prefix

  EXPECT_EQ(ids(sorted_rows(map)), (std::vector<std::string>{"B", "D", "A", "C", "N"}));
  const auto refs = sorted_row_refs(map);
  ASSERT_EQ(refs.size(), 5u);
  EXPECT_EQ(refs[0], &map.at("B"));  // pointers into the map, no copies
  EXPECT_EQ(refs[4], &map.at("N"));
}

using std::chrono::hours;
using std::chrono::minutes;
using Tp = std::chrono::system_clock::time_point;

int64_t ms(Tp t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
Tp at(date::year_month_day day, hours h, minutes m = minutes{0}) {
  return Tp{date::sys_days{day}} + h + m;
}

struct WindowCase {
  const char* name;
  const char* zone;
  Tp now;
  Tp expected_from;  // ignored when missing_midnight
  bool missing_midnight = false;
};

TEST(OrderHistoryWindow, NewYorkMidnightAcrossDaylightSavingChanges) {
  using namespace date::literals;
  const std::vector<WindowCase> cases = {
      {"winter", "America/New_York", at(2024_y / 1 / 15, hours{12}), at(2024_y / 1 / 15, hours{5})},
      {"summer", "America/New_York", at(2024_y / 7 / 15, hours{12}), at(2024_y / 7 / 15, hours{4})},
      {"23:30 New York is the next UTC day", "America/New_York",
       at(2024_y / 1 / 16, hours{4}, minutes{30}), at(2024_y / 1 / 15, hours{5})},
      {"spring-forward day starts on standard time", "America/New_York",
       at(2024_y / 3 / 10, hours{15}), at(2024_y / 3 / 10, hours{5})},
      {"day after spring forward", "America/New_York", at(2024_y / 3 / 11, hours{15}),
       at(2024_y / 3 / 11, hours{4})},
      {"fall-back day starts on daylight time", "America/New_York", at(2024_y / 11 / 3, hours{15}),
       at(2024_y / 11 / 3, hours{4})},
      {"day after fall back", "America/New_York", at(2024_y / 11 / 4, hours{15}),
       at(2024_y / 11 / 4, hours{5})},
      {"ambiguous midnight takes the earlier instant", "America/Havana",
       at(2023_y / 11 / 5, hours{12}), at(2023_y / 11 / 5, hours{4})},
      {"missing midnight falls back to 18 hours", "America/Havana", at(2023_y / 3 / 12, hours{12}),
       Tp{}, true},
  };
  for (const auto& c : cases) {
    const auto [from, to] = order_history_window_in(c.zone, c.now);
    EXPECT_EQ(to, ms(c.now)) << c.name;
    if (c.missing_midnight) {
      EXPECT_EQ(from, ms(c.now) - 64'800'000) << c.name;
    } else {
      EXPECT_EQ(from, ms(c.expected_from)) << c.name;
    }
  }
}

TEST(OrderHistoryWindow, UsesTheAppClockAndNewYork) {
  using namespace date::literals;
  App app;
  const Tp now = at(2024_y / 7 / 15, hours{3});  // 23:00 New York on July 14
  app.now = [now] { return now; };
  const auto [from, to] = order_history_window(app);
  EXPECT_EQ(from, ms(at(2024_y / 7 / 14, hours{4})));
  EXPECT_EQ(to, ms(now));
}

}  // namespace
}  // namespace pltrader
