/*
 * Tests the order map and the helpers around it. merge_orders folds each incoming list into a
 * keyed map: the chain id is the key, else the order id. merge_orders_outcome also reports what
 * changed and which entries moved in time, optionally reusing per-position hints from the previous
 * merge. sorted_row_refs orders entries newest first, and reorder_moved_rows patches an already
 * sorted row list using the moved entries from that outcome, so the two are meant to be called in
 * that sequence. The file also checks final-status matching and the New York midnight window used
 * for order history.
 */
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

// Six orders go in and two keys come out. The two C1 versions collapse into one entry, the order
// with no chain id is keyed by its order id "42", and the empty chain id, missing keys and empty
// order id are all dropped.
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

// Three successive lists are merged from app.state.orders into app.orders. B is absent after the
// second merge and A after the third, yet both entries remain, so merging only adds or overwrites
// and never removes.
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

TEST(MergeOrders, HintsGiveTheSameMapAndOutcomeAsLookingEveryOrderUp) {
  // Lists in the order a stream sends them: the same list, one order changed, the list
  // reordered (hints point at other keys), shorter, longer, with keyless orders and a key
  // twice. Each is merged with and without hints; map and outcome must agree.
  Order a = make_order("A", "A1", "2024-05-01T10:00:00Z");
  Order b = make_order("B", "B1", "2024-05-01T11:00:00Z");
  Order c = make_order("C", "C1", "2024-05-01T12:00:00Z");
  Order b_filled = b;
  b_filled.status = "FILLED";
  Order b_later = b_filled;
  b_later.transaction_time = "2024-05-01T13:00:00Z";
  const Order no_key = make_order(std::nullopt, std::nullopt);
  const Order empty_chain = make_order("", "X");
  const std::vector<std::vector<Order>> lists = {
      {a, b},     {a, b},          {a, b_filled},           {b_filled, a},
      {b_filled}, {a, b_later, c}, {no_key, a, b_later, c}, {empty_chain, c, c, a},
      {},         {a, b},
  };
  OrderMap hinted;
  OrderMap looked_up;
  // A single hints vector is reused across every merge, so each list is matched against the
  // pointers left by the previous list, including lists whose positions now hold different keys.
  MergeHints hints;
  for (size_t i = 0; i < lists.size(); ++i) {
    const MergeOutcome with = merge_orders_outcome(hinted, lists[i], &hints);
    const MergeOutcome without = merge_orders_outcome(looked_up, lists[i]);
    EXPECT_EQ(hinted, looked_up) << "list " << i;
    EXPECT_EQ(with.changed, without.changed) << "list " << i;
    EXPECT_EQ(with.reordered, without.reordered) << "list " << i;
    EXPECT_EQ(with.moved.size(), without.moved.size()) << "list " << i;
    // After each merge the hints hold one slot per list position, even for positions whose order
    // was skipped.
    ASSERT_EQ(hints.size(), lists[i].size()) << "list " << i;
    for (size_t j = 0; j < hints.size(); ++j) {
      const std::string* key = order_key(lists[i][j]);
      if (key == nullptr || key->empty()) {
        EXPECT_EQ(hints[j], nullptr) << "list " << i << " position " << j;
      } else {
        ASSERT_NE(hints[j], nullptr) << "list " << i << " position " << j;
        // A hint points at the map's key/value element for that key, not at a copy of the order.
        EXPECT_EQ(hints[j], &*hinted.find(*key)) << "list " << i << " position " << j;
      }
    }
  }
  // The final {a, b} list overwrites B's 13:00 version with the 11:00 one, so the list's content
  // wins even when it is older in time.
  EXPECT_EQ(hinted.at("B").transaction_time, "2024-05-01T11:00:00Z");  // the last list's B
}

// On the first merge both orders are new, so both appear in moved, in list order.
TEST(MergeOrders, OutcomeNamesTheOrdersAddedOrMovedInTime) {
  OrderMap map;
  Order a = make_order("A", "A1", "2024-05-01T10:00:00Z");
  Order b = make_order("B", "B1", "2024-05-01T11:00:00Z");
  MergeOutcome first = merge_orders_outcome(map, {a, b});
  EXPECT_TRUE(first.changed);
  EXPECT_TRUE(first.reordered);
  EXPECT_EQ(first.moved, (std::vector<const Order*>{&map.at("A"), &map.at("B")}));

  a.status = "FILLED";  // changed in place: nothing moved
  MergeOutcome in_place = merge_orders_outcome(map, {a, b});
  EXPECT_TRUE(in_place.changed);
  EXPECT_FALSE(in_place.reordered);
  EXPECT_TRUE(in_place.moved.empty());

  // With transaction_time gone, A's time key falls back to issue_time, moving from 10:00 to 09:00,
  // so A alone is reported as moved.
  a.transaction_time.reset();
  a.issue_time = "2024-05-01T09:00:00Z";  // the time key now comes from issue_time
  MergeOutcome moved = merge_orders_outcome(map, {a, b});
  EXPECT_TRUE(moved.reordered);
  EXPECT_EQ(moved.moved, (std::vector<const Order*>{&map.at("A")}));

  // Merging an identical list again reports neither a change nor a reorder.
  MergeOutcome same = merge_orders_outcome(map, {a, b});
  EXPECT_FALSE(same.changed);
  EXPECT_FALSE(same.reordered);
}

// Reads order ids through row pointers; "?" stands for a missing order id.
std::vector<std::string> ids_of(const std::vector<const Order*>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const Order* o : rows) out.push_back(o->order_id.value_or("?"));
  return out;
}

// Each case builds the map from `before`, takes its sorted rows, then overwrites or adds the
// `after` entries and passes them as moved. Times compare as text: in the last case "115" sorts
// below "12" but above "11", giving a(14), c(12), e(115), b(11), d(09).
TEST(ReorderMovedRows, PutsMovedAndAddedOrdersWhereTheyBelong) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> before;  // id, time key (newest first)
    std::vector<std::pair<std::string, std::string>> after;   // changed or added: id, new time
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"moved to the top", {{"c", "12"}, {"b", "11"}, {"a", "10"}}, {{"a", "13"}}, {"a", "c", "b"}},
      {"moved to the bottom",
       {{"c", "12"}, {"b", "11"}, {"a", "10"}},
       {{"c", "09"}},
       {"b", "a", "c"}},
      {"equal times by key",
       {{"c", "12"}, {"b", "11"}, {"a", "10"}},
       {{"a", "11"}},
       {"c", "a", "b"}},
      {"equal times by key, behind",
       {{"c", "12"}, {"b", "11"}, {"a", "10"}},
       {{"c", "11"}},
       {"b", "c", "a"}},
      {"added", {{"c", "12"}, {"a", "10"}}, {{"b", "11"}}, {"c", "b", "a"}},
      {"added without a time goes last", {{"c", "12"}}, {{"u", ""}}, {"c", "u"}},
      {"several at once",
       {{"d", "13"}, {"c", "12"}, {"b", "11"}, {"a", "10"}},
       {{"d", "09"}, {"a", "14"}, {"e", "115"}},
       {"a", "c", "e", "b", "d"}},
  };
  for (const Case& c : cases) {
    OrderMap map;
    for (const auto& [id, time] : c.before) {
      // An empty time string means no transaction_time, which sorts the order last.
      map[id] = make_order(id, id, time.empty() ? std::nullopt : std::optional(time));
    }
    // The rows are taken before the updates, so they still reflect the old times when
    // reorder_moved_rows receives them.
    std::vector<const Order*> rows = sorted_row_refs(map);
    ASSERT_EQ(rows.size(), c.before.size()) << c.name;
    std::vector<const Order*> moved;
    for (const auto& [id, time] : c.after) {
      map[id] = make_order(id, id, time.empty() ? std::nullopt : std::optional(time));
      moved.push_back(&map.at(id));
    }
    ASSERT_TRUE(reorder_moved_rows(rows, moved)) << c.name;
    EXPECT_EQ(ids_of(rows), c.expected) << c.name;
    EXPECT_EQ(ids_of(rows), ids_of(sorted_row_refs(map))) << c.name << ": as a full sort";
  }
}

// The duplicated pointer must not produce a second row. a moves from 10 to 12 and ends on top,
// with two rows still present.
TEST(ReorderMovedRows, AnEntryListedTwiceIsPlacedOnce) {
  OrderMap map;
  map["a"] = make_order("a", "a", "10");
  map["b"] = make_order("b", "b", "11");
  std::vector<const Order*> rows = sorted_row_refs(map);
  map["a"].transaction_time = "12";
  ASSERT_TRUE(reorder_moved_rows(rows, {&map.at("a"), &map.at("a")}));
  EXPECT_EQ(ids_of(rows), (std::vector<std::string>{"a", "b"}));
}

// Each id doubles as its own time key, so "1099" is newest. With every row moved, the call returns
// false and leaves the rows exactly as they were, so the caller must sort in full.
TEST(ReorderMovedRows, TooManyMovedLeavesTheRowsForAFullSort) {
  OrderMap map;
  for (int i = 0; i < 100; ++i) {
    const std::string id = std::to_string(1000 + i);
    map[id] = make_order(id, id, id);
  }
  std::vector<const Order*> rows = sorted_row_refs(map);
  const std::vector<const Order*> before = rows;
  std::vector<const Order*> moved;
  for (auto& [key, order] : map) moved.push_back(&order);
  EXPECT_FALSE(reorder_moved_rows(rows, moved));
  EXPECT_EQ(rows, before);
  moved.resize(64);  // as many as it still places itself
  EXPECT_TRUE(reorder_moved_rows(rows, moved));
  EXPECT_EQ(rows.size(), 100u);
}

// Matching is exact: case variants, an in-progress status, the empty string and a trailing space
// are all rejected.
TEST(FinalStatus, ComparedExactly) {
  for (const char* s : {"FILLED", "COMPLETED", "CANCELLED", "CANCELED", "REJECTED", "EXPIRED"}) {
    EXPECT_TRUE(is_final_status(s)) << s;
  }
  for (const char* s : {"Cancelled", "filled", "WORKING", "", "FILLED "}) {
    EXPECT_FALSE(is_final_status(s)) << s;
  }
  // A default Order has no status and is not finished.
  Order no_status;
  EXPECT_FALSE(is_finished(no_status));
}

// Same as ids_of, but over copied rows.
std::vector<std::string> ids(const std::vector<Order>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& o : rows) out.push_back(o.order_id.value_or("?"));
  return out;
}

// B sorts first through its issue time (11:00). D beats A because a string with A's time as its
// prefix compares greater. C uses its 09:00 transaction time over the later issue time, and the
// untimed N goes last.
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

TEST(SortedRows, EqualTimesKeepTheOrderOfTheirKeysWhateverTheMapDoes) {
  // Untimed orders (as TWS gives them) and equal times: the table must not reshuffle them when
  // the map grows and rehashes, and the `x` key must see the rows in the order shown.
  OrderMap map;
  // The keys are inserted out of order, so the expected 1001, 1002, 1003 sequence can only come
  // from comparing keys.
  for (const char* id : {"1003", "1001", "1002"}) map[id] = make_order(std::nullopt, id);
  map["T2"] = make_order("T2", "T2", "2024-05-01T10:00:00Z");
  map["T1"] = make_order("T1", "T1", "2024-05-01T10:00:00Z");
  const std::vector<std::string> expected = {"T1", "T2", "1001", "1002", "1003"};
  EXPECT_EQ(ids(sorted_rows(map)), expected);
  // Inserting and erasing 2000 keys forces the map to grow and rehash while leaving the same five
  // entries.
  for (int i = 0; i < 2000; ++i) {  // many rehashes later
    map["Z" + std::to_string(i)] = make_order("Z", "Z", "2023-01-01T00:00:00Z");
    map.erase("Z" + std::to_string(i));
  }
  map.rehash(4096);
  EXPECT_EQ(ids(sorted_rows(map)), expected);
}

using std::chrono::hours;
using std::chrono::minutes;
using Tp = std::chrono::system_clock::time_point;

// Converts to milliseconds since the epoch, the unit the window functions return.
int64_t ms(Tp t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
// Builds a UTC time point at h:m on the given day.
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

// `from` is local midnight of the day containing `now` in the zone, given in UTC milliseconds, and
// `to` is `now`. New York is UTC-5 in winter (midnight is 05:00 UTC) and UTC-4 in summer (04:00).
// At 04:30 UTC on Jan 16 it is still Jan 15 in New York, so `from` is Jan 15 05:00.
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
      // 64,800,000 ms is 18 × 3600 × 1000, that is 18 hours before now.
      EXPECT_EQ(from, ms(c.now) - 64'800'000) << c.name;
    } else {
      EXPECT_EQ(from, ms(c.expected_from)) << c.name;
    }
  }
}

// The app clock is pinned: 03:00 UTC on July 15 is 23:00 on July 14 in New York (UTC-4), so the
// window starts at 04:00 UTC on July 14.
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
