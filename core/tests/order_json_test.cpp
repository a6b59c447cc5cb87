/*
 * Checks the text order_to_json writes for an Order: one compact object with 23 keys in a fixed
 * order, with absent fields and non-finite floats as null, and strings escaped and repaired to
 * valid UTF-8. append_order_json must add that same text to an existing string. read_order must
 * take the text back as an equal Order once the four fields the writer leaves out are cleared.
 * full_order sets every field and is the base of the exact-text and read-back tests.
 */
#include "order_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "record_readers.h"

namespace pltrader {
namespace {

// Sets every field, including the four that are never written, so one value shows both what is
// written and what is dropped.
Order full_order() {
  Order o;
  o.account = "A1";
  o.order_id = "123";
  o.order_code = "OC";
  o.version = 4;
  o.client_order_id = "cl-1";
  o.action_code = "NEW";
  o.leg_count = 1;
  o.order_type = "LIMIT";
  o.instrument = "AAPL";
  o.status = "WORKING";
  o.final_status = false;
  o.side = "BUY";
  o.tif = "DAY";
  // Leg fields in aggregate order: instrument, position effect, price, leg ratio, quantity,
  // filled, remaining, average price; the expected text lists them the same way.
  o.legs = std::vector<OrderLeg>{{"AAPL", "OPEN", 1.5, 1.0, 10.0, 4.0, 6.0, 1.25}};
  o.issue_time = "2023-11-14T22:13:20Z";
  o.transaction_time = "2023-11-14T22:13:21Z";
  o.order_chain_id = "CH9";
  o.quantity = 10.0;
  o.limit_price = 187.25;
  o.average_price = 0.1;
  o.filled_quantity = 4.0;
  o.remaining_quantity = 6.0;
  o.time_in_force = "GTC";
  // Not written:
  o.instruments = Json::parse(R"({"x": 1})");
  o.created_time = 1;
  o.modified_time = 2;
  o.last_fill_time = 3;
  return o;
}

TEST(OrderToJson, ExactTexts) {
  struct Case {
    std::string name;
    Order order;
    std::string json;
  };
  Order escaped;
  escaped.account = std::string("q\"b\\s/\n\t\r\b\f\x01\x1f\x7f é ✓") + '\0' + "z";
  Order non_finite;
  // NaN and both infinities are written as null; -0.0 keeps its sign and 1e20 is written in
  // exponent form.
  non_finite.quantity = std::numeric_limits<double>::quiet_NaN();
  non_finite.limit_price = std::numeric_limits<double>::infinity();
  non_finite.average_price = -std::numeric_limits<double>::infinity();
  non_finite.filled_quantity = -0.0;
  non_finite.remaining_quantity = 1e20;
  Order empty_legs;
  // An engaged but empty legs vector is written as [], unlike an absent one, which is null.
  empty_legs.legs.emplace();
  empty_legs.final_status = true;
  empty_legs.version = std::numeric_limits<int64_t>::min();
  empty_legs.leg_count = std::numeric_limits<int64_t>::max();
  Order two_legs;
  OrderLeg second;
  second.instrument = "X";
  second.price = 2.0;
  two_legs.legs = std::vector<OrderLeg>{OrderLeg{}, second};
  Order broken_utf8;
  broken_utf8.account =
      "a\xff"
      "b";

  // Text for a default Order, every key in writing order with null; the other cases edit single
  // keys of it with replace.
  const std::string all_null =
      R"({"account":null,"orderId":null,"orderCode":null,"version":null,"clientOrderId":null,)"
      R"("actionCode":null,"legCount":null,"type":null,"instrument":null,"status":null,)"
      R"("finalStatus":null,"side":null,"tif":null,"legs":null,"issueTime":null,)"
      R"("transactionTime":null,"orderChainId":null,"quantity":null,"limitPrice":null,)"
      R"("averagePrice":null,"filledQuantity":null,"remainingQuantity":null,"timeInForce":null})";
  // Replaces only the first match, so each pattern must name a key that appears once in the text
  // it edits; the EXPECT_NE reports a pattern that matches nothing.
  auto replace = [&](std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // Text of a default OrderLeg, used for both legs of the two-legs case.
  const std::string null_leg =
      R"({"instrument":null,"positionEffect":null,"price":null,"legRatio":null,"quantity":null,)"
      R"("filledQuantity":null,"remainingQuantity":null,"averagePrice":null})";
  const std::vector<Case> cases = {
      {"every field", full_order(),
       R"({"account":"A1","orderId":"123","orderCode":"OC","version":4,"clientOrderId":"cl-1",)"
       R"("actionCode":"NEW","legCount":1,"type":"LIMIT","instrument":"AAPL","status":"WORKING",)"
       R"("finalStatus":false,"side":"BUY","tif":"DAY","legs":[{"instrument":"AAPL",)"
       R"("positionEffect":"OPEN","price":1.5,"legRatio":1.0,"quantity":10.0,"filledQuantity":4.0,)"
       R"("remainingQuantity":6.0,"averagePrice":1.25}],"issueTime":"2023-11-14T22:13:20Z",)"
       R"("transactionTime":"2023-11-14T22:13:21Z","orderChainId":"CH9","quantity":10.0,)"
       R"("limitPrice":187.25,"averagePrice":0.1,"filledQuantity":4.0,"remainingQuantity":6.0,)"
       R"("timeInForce":"GTC"})"},
      {"every field absent", Order{}, all_null},
      {"escaping", escaped,
       replace(all_null, R"("account":null)",
               "\"account\":\"q\\\"b\\\\s/\\n\\t\\r\\b\\f\\u0001\\u001f\x7f é ✓\\u0000z\"")},
      {"non-finite floats are null", non_finite,
       replace(replace(all_null, R"("filledQuantity":null)", R"("filledQuantity":-0.0)"),
               R"("remainingQuantity":null)", R"("remainingQuantity":1e20)")},
      {"empty legs, booleans, integer limits", empty_legs,
       replace(replace(replace(replace(all_null, R"("legs":null)", R"("legs":[])"),
                               R"("finalStatus":null)", R"("finalStatus":true)"),
                       R"("version":null)", R"("version":-9223372036854775808)"),
               R"("legCount":null)", R"("legCount":9223372036854775807)")},
      {"two legs", two_legs,
       replace(all_null, R"("legs":null)",
               "\"legs\":[" + null_leg + "," +
                   replace(replace(null_leg, R"("instrument":null)", R"("instrument":"X")"),
                           R"("price":null)", R"("price":2.0)") +
                   "]")},
      {"invalid UTF-8 repaired", broken_utf8,
       replace(all_null, R"("account":null)",
               "\"account\":\"a\xEF\xBF\xBD"
               "b\"")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(order_to_json(c.order), c.json) << c.name;
  }
}

// Texts of plain ASCII but for one character that must be escaped, at the start, in the middle
// and at the end.
TEST(OrderToJson, AsciiTextsEscapeEachSpecialCharacter) {
  struct Case {
    std::string text;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"\"ab", R"("\"ab")"},
      {"a\\b", R"("a\\b")"},
      {"ab\n", R"("ab\n")"},
      {"a\x1f", R"("a\u001f")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"~\x7f", "\"~\x7f\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    Order order;
    order.order_id = c.text;
    const std::string json = order_to_json(order);
    // orderCode follows orderId in the written text, so the trailing comma makes the search match
    // the whole value, not just a prefix of it.
    const std::string expected = "\"orderId\":" + c.json + ",";
    EXPECT_NE(json.find(expected), std::string::npos) << json;
  }
}

TEST(OrderToJson, AppendingAddsTheSameTextAfterWhatIsThere) {
  const Order order = full_order();
  // The leading x shows that appending keeps what is already in the string.
  std::string out = "x";
  append_order_json(out, order);
  append_order_json(out, Order{});
  EXPECT_EQ(out, "x" + order_to_json(order) + order_to_json(Order{}));
}

TEST(OrderToJson, ReadsBackAsTheSameOrderWithoutTheLastFourFields) {
  Order written = full_order();
  written.account = "tricky \"\\\n\x02 ünïcode";
  // Needs all 17 significant digits to read back as the same double, so the written text must not
  // be rounded shorter.
  written.limit_price = 0.30000000000000004;
  const Json parsed = Json::parse(order_to_json(written));
  // 23 keys: the writer emits every key even when null, and leaves out the four fields reset
  // below.
  EXPECT_EQ(parsed.size(), 23u);
  auto read = read_order(parsed);
  ASSERT_TRUE(read.ok()) << read.error().text();
  Order expected = written;
  expected.instruments.reset();
  expected.created_time.reset();
  expected.modified_time.reset();
  expected.last_fill_time.reset();
  EXPECT_TRUE(read.value() == expected);
}

}  // namespace
}  // namespace pltrader
