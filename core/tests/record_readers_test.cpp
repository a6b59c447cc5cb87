/*
 * Tests the readers that turn parsed JSON into Order, Position, PositionKey, Instrument and
 * AccountMetrics, together with the field readers and format_float they rest on. A record is read
 * from an object by its camelCase keys, or from an array by position up to the record's field
 * count; unknown keys are skipped. Strict field readers refuse a value of the wrong kind with an
 * exact message. Lenient ones turn the value into text or leave the field absent. Most cases go
 * through run_cases, which parses each text and compares either the record or the full error text.
 */
#include "record_readers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace pltrader {
namespace {

// A case reads `json` with one reader; it either succeeds with `expected` or fails with `error`.
template <typename R>
struct ReadCase {
  std::string name;
  std::string json;
  std::optional<R> expected;  // set on success
  std::string error;          // the CoreError text on failure
};

// Parses each case text with Json::parse, which throws on bad text, so case texts must be valid
// JSON. It then checks equality on success, or the error kind and whole message on failure; the
// message is the reader's detail after a JSON error: prefix. An ASSERT failure returns from this
// function, so the cases after it in the list are not run.
template <typename R, typename Reader>
void run_cases(const std::vector<ReadCase<R>>& cases, Reader reader) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.json);
    const Json value = Json::parse(c.json);
    auto got = reader(value);
    if (c.expected) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_TRUE(got.value() == *c.expected);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().kind(), CoreError::Kind::Json);
      EXPECT_EQ(got.error().text(), "JSON error: " + c.error);
    }
  }
}

// A default Order changed only by the fields the lambda sets, so an expected value names just what
// the JSON supplies.
template <typename F>
Order order_with(F fill) {
  Order o;
  fill(o);
  return o;
}

TEST(ReadOrder, FieldKinds) {
  // orderId and orderChainId accept any value and keep it as text: numbers as format_float writes
  // them, whole floats with .0, a number past 64 bits held as a float and written 1e20, objects
  // compact with sorted keys. quantity and limitPrice take numbers only and leave text or booleans
  // absent without error. version, legCount and the times must be in-range integers, and even 3.0
  // is refused. account and status must be strings, finalStatus a boolean. Keys match
  // case-sensitively, so Account and ORDERID are skipped.
  const std::vector<ReadCase<Order>> cases = {
      {"orderId number", R"({"orderId": 12345})",
       order_with([](Order& o) { o.order_id = "12345"; }), ""},
      {"orderId text", R"({"orderId": "A-1"})", order_with([](Order& o) { o.order_id = "A-1"; }),
       ""},
      {"orderId null", R"({"orderId": null})", Order{}, ""},
      {"orderId missing", R"({})", Order{}, ""},
      {"orderId true", R"({"orderId": true})", order_with([](Order& o) { o.order_id = "true"; }),
       ""},
      {"orderId negative", R"({"orderId": -7})", order_with([](Order& o) { o.order_id = "-7"; }),
       ""},
      {"orderId fraction", R"({"orderId": 12.50})",
       order_with([](Order& o) { o.order_id = "12.5"; }), ""},
      {"orderId whole float", R"({"orderId": 12.0})",
       order_with([](Order& o) { o.order_id = "12.0"; }), ""},
      {"orderId exponent", R"({"orderId": 1e3})",
       order_with([](Order& o) { o.order_id = "1000.0"; }), ""},
      {"orderId u64 max", R"({"orderId": 18446744073709551615})",
       order_with([](Order& o) { o.order_id = "18446744073709551615"; }), ""},
      {"orderId beyond 64 bits", R"({"orderId": 100000000000000000000})",
       order_with([](Order& o) { o.order_id = "1e20"; }), ""},
      {"orderId object sorted compact", R"({"orderId": {"b": 1, "a": [true, null]}})",
       order_with([](Order& o) { o.order_id = R"({"a":[true,null],"b":1})"; }), ""},
      {"orderChainId number", R"({"orderChainId": 99})",
       order_with([](Order& o) { o.order_chain_id = "99"; }), ""},
      {"quantity text is absent", R"({"quantity": "100"})", Order{}, ""},
      {"quantity integer", R"({"quantity": 100})", order_with([](Order& o) { o.quantity = 100.0; }),
       ""},
      {"quantity bool is absent", R"({"quantity": true})", Order{}, ""},
      {"limitPrice null", R"({"limitPrice": null})", Order{}, ""},
      {"limitPrice float", R"({"limitPrice": 12.25})",
       order_with([](Order& o) { o.limit_price = 12.25; }), ""},
      {"version integer", R"({"version": 3})", order_with([](Order& o) { o.version = 3; }), ""},
      {"version i64 max", R"({"version": 9223372036854775807})",
       order_with([](Order& o) { o.version = std::numeric_limits<int64_t>::max(); }), ""},
      {"version i64 min", R"({"version": -9223372036854775808})",
       order_with([](Order& o) { o.version = std::numeric_limits<int64_t>::min(); }), ""},
      {"version float", R"({"version": 3.0})", std::nullopt,
       "invalid type: floating point `3.0`, expected i64"},
      {"version exponent", R"({"version": 1e3})", std::nullopt,
       "invalid type: floating point `1000.0`, expected i64"},
      {"version beyond i64", R"({"version": 9223372036854775808})", std::nullopt,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"version text", R"({"version": "3"})", std::nullopt,
       R"(invalid type: string "3", expected i64)"},
      {"legCount bool", R"({"legCount": false})", std::nullopt,
       "invalid type: boolean `false`, expected i64"},
      {"createdTime", R"({"createdTime": 1700000000000})",
       order_with([](Order& o) { o.created_time = 1700000000000; }), ""},
      {"lastFillTime float", R"({"lastFillTime": 1700000000000.5})", std::nullopt,
       "invalid type: floating point `1700000000000.5`, expected i64"},
      {"account number", R"({"account": 5})", std::nullopt,
       "invalid type: integer `5`, expected a string"},
      {"status array", R"({"status": ["X"]})", std::nullopt,
       "invalid type: sequence, expected a string"},
      {"status escaped in message", R"({"version": "a\"b\\c\n"})", std::nullopt,
       R"(invalid type: string "a\"b\\c\n", expected i64)"},
      {"type key", R"({"type": "LIMIT", "side": "BUY", "tif": "DAY", "timeInForce": "GTC"})",
       order_with([](Order& o) {
         // The JSON key type fills order_type; tif and timeInForce are two separate fields.
         o.order_type = "LIMIT";
         o.side = "BUY";
         o.tif = "DAY";
         o.time_in_force = "GTC";
       }),
       ""},
      {"finalStatus bool", R"({"finalStatus": true})",
       order_with([](Order& o) { o.final_status = true; }), ""},
      {"finalStatus text", R"({"finalStatus": "true"})", std::nullopt,
       R"(invalid type: string "true", expected a boolean)"},
      {"finalStatus number", R"({"finalStatus": 1})", std::nullopt,
       "invalid type: integer `1`, expected a boolean"},
      {"unknown keys skipped whatever the value",
       R"({"foo": {"x": [1, 2]}, "Account": 5, "ORDERID": true, "account": "A1"})",
       order_with([](Order& o) { o.account = "A1"; }), ""},
      {"legs object", R"({"legs": {"price": 1}})", std::nullopt,
       "invalid type: map, expected a sequence"},
      {"legs text", R"({"legs": "x"})", std::nullopt,
       R"(invalid type: string "x", expected a sequence)"},
      {"legs empty", R"({"legs": []})", order_with([](Order& o) { o.legs.emplace(); }), ""},
      {"legs null", R"({"legs": null})", Order{}, ""},
      {"legs read", R"({"legs": [{"instrument": "AAPL", "price": "1.5", "quantity": 2, "x": 1}]})",
       order_with([](Order& o) {
         // The text price 1.5 leaves price absent, as leg numbers are read leniently, and the
         // unknown key x is skipped.
         OrderLeg leg;
         leg.instrument = "AAPL";
         leg.quantity = 2.0;
         o.legs = std::vector<OrderLeg>{leg};
       }),
       ""},
      {"legs array form", R"({"legs": [["AAPL", "OPEN", 1.5, 1, 10, 4, 6, 1.25]]})",
       order_with([](Order& o) {
         // The array form gives leg fields by position; the integers 1, 10, 4 and 6 come out as
         // doubles.
         o.legs = std::vector<OrderLeg>{{"AAPL", "OPEN", 1.5, 1.0, 10.0, 4.0, 6.0, 1.25}};
       }),
       ""},
      {"leg kind", R"({"legs": [5]})", std::nullopt,
       "invalid type: integer `5`, expected struct OrderLeg"},
      {"leg too long", R"({"legs": [[1, 2, 3, 4, 5, 6, 7, 8, 9]]})", std::nullopt,
       "invalid length 9, expected struct OrderLeg with 8 elements"},
      {"leg strict text", R"({"legs": [{"positionEffect": 1}]})", std::nullopt,
       "invalid type: integer `1`, expected a string"},
      {"instruments object kept", R"({"instruments": {"a": [1, 2.5, "x"]}})",
       order_with([](Order& o) { o.instruments = Json::parse(R"({"a": [1, 2.5, "x"]})"); }), ""},
      {"instruments array kept", R"({"instruments": [1, "x"]})",
       order_with([](Order& o) { o.instruments = Json::parse(R"([1, "x"])"); }), ""},
      {"instruments number kept", R"({"instruments": 7})",
       order_with([](Order& o) { o.instruments = Json(7); }), ""},
      {"instruments null", R"({"instruments": null})", Order{}, ""},
  };
  run_cases(cases, [](const Json& v) { return read_order(v); });
}

TEST(ReadOrder, ArrayFormAndWholeKinds) {
  // 27 nulls, one per Order field and the most an Order array may hold; every null leaves its
  // field absent.
  std::string full = "[";
  for (int i = 0; i < 27; ++i) full += (i ? ",null" : "null");
  full += "]";
  // 28 ones, one past the limit; the length error is reported, not the type error the first 1
  // would give as an account.
  std::string too_long = "[" + std::string("1");
  for (int i = 1; i < 28; ++i) too_long += ",1";
  too_long += "]";
  // The fourth position is version, so 3.5 fails with the same message as in object form. A whole
  // value that is neither object nor array is refused with its kind named.
  const std::vector<ReadCase<Order>> cases = {
      {"short array", R"(["A1", 7, "X"])", order_with([](Order& o) {
         // Positions follow the key order account, orderId, orderCode; the 7 becomes text as
         // orderId does in object form.
         o.account = "A1";
         o.order_id = "7";
         o.order_code = "X";
       }),
       ""},
      {"empty array", "[]", Order{}, ""},
      {"27 values", full, Order{}, ""},
      {"28 values", too_long, std::nullopt,
       "invalid length 28, expected struct Order with 27 elements"},
      {"positions use the field readers", R"(["A1", 7, "X", 3.5])", std::nullopt,
       "invalid type: floating point `3.5`, expected i64"},
      {"null", "null", std::nullopt, "invalid type: null, expected struct Order"},
      {"true", "true", std::nullopt, "invalid type: boolean `true`, expected struct Order"},
      {"number", "-5", std::nullopt, "invalid type: integer `-5`, expected struct Order"},
      {"float", "2.5", std::nullopt, "invalid type: floating point `2.5`, expected struct Order"},
      {"text", R"("x")", std::nullopt, R"(invalid type: string "x", expected struct Order)"},
  };
  run_cases(cases, [](const Json& v) { return read_order(v); });
}

TEST(ReadOrder, FirstErrorEndsAndFullRecord) {
  // Sets all 27 keys, the same count the array form allows, and checks each one lands in its own
  // field.
  const Json all = Json::parse(R"({
    "account": "A1", "orderId": 1, "orderCode": "C", "version": 2, "clientOrderId": "cl",
    "actionCode": "NEW", "legCount": 1, "type": "LIMIT", "instrument": "AAPL", "status": "WORKING",
    "finalStatus": false, "side": "BUY", "tif": "DAY", "legs": [{"quantity": 5}],
    "issueTime": "t1", "transactionTime": "t2", "orderChainId": "ch", "quantity": 5,
    "limitPrice": 1.5, "averagePrice": 1.25, "filledQuantity": 2, "remainingQuantity": 3,
    "timeInForce": "GTC", "instruments": [1], "createdTime": 10, "modifiedTime": 11,
    "lastFillTime": 12})");
  auto got = read_order(all);
  ASSERT_TRUE(got.ok()) << got.error().text();
  const Order& o = got.value();
  EXPECT_EQ(o.account, "A1");
  // The integer 1 becomes text through the lenient orderId reader.
  EXPECT_EQ(o.order_id, "1");
  EXPECT_EQ(o.order_code, "C");
  EXPECT_EQ(o.version, 2);
  EXPECT_EQ(o.client_order_id, "cl");
  EXPECT_EQ(o.action_code, "NEW");
  EXPECT_EQ(o.leg_count, 1);
  EXPECT_EQ(o.order_type, "LIMIT");
  EXPECT_EQ(o.instrument, "AAPL");
  EXPECT_EQ(o.status, "WORKING");
  EXPECT_EQ(o.final_status, false);
  EXPECT_EQ(o.side, "BUY");
  EXPECT_EQ(o.tif, "DAY");
  ASSERT_TRUE(o.legs.has_value());
  ASSERT_EQ(o.legs->size(), 1u);
  // Leg quantity given as the integer 5 reads as the double 5.0.
  EXPECT_EQ((*o.legs)[0].quantity, 5.0);
  EXPECT_EQ(o.issue_time, "t1");
  EXPECT_EQ(o.transaction_time, "t2");
  EXPECT_EQ(o.order_chain_id, "ch");
  EXPECT_EQ(o.quantity, 5.0);
  EXPECT_EQ(o.limit_price, 1.5);
  EXPECT_EQ(o.average_price, 1.25);
  EXPECT_EQ(o.filled_quantity, 2.0);
  EXPECT_EQ(o.remaining_quantity, 3.0);
  EXPECT_EQ(o.time_in_force, "GTC");
  // instruments keeps the JSON value as given.
  EXPECT_EQ(o.instruments, Json::parse("[1]"));
  EXPECT_EQ(o.created_time, 10);
  EXPECT_EQ(o.modified_time, 11);
  EXPECT_EQ(o.last_fill_time, 12);
}

TEST(ReadOrderList, WholeListFailsOnFirstBadElement) {
  // Elements may mix object and array forms; in the array, orderId is the second position.
  auto good = read_order_list(Json::parse(R"([{"orderId": 1}, ["A", "2"]])"));
  ASSERT_TRUE(good.ok());
  ASSERT_EQ(good->size(), 2u);
  EXPECT_EQ((*good)[0].order_id, "1");
  EXPECT_EQ((*good)[1].order_id, "2");

  // The error is the one from the second element, not the one the integer 7 after it would give,
  // and the result holds no orders.
  auto bad = read_order_list(Json::parse(R"([{"orderId": 1}, {"version": 1.5}, 7])"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "JSON error: invalid type: floating point `1.5`, expected i64");

  // A lone object is not taken as a one-element list.
  auto not_list = read_order_list(Json::parse(R"({"orderId": 1})"));
  ASSERT_FALSE(not_list.ok());
  EXPECT_EQ(not_list.error().text(), "JSON error: invalid type: map, expected a sequence");
}

template <typename F>
Position position_with(F fill) {
  Position p;
  fill(p);
  return p;
}

TEST(ReadPosition, FieldKinds) {
  // 15 nulls, one more than the 14 a Position array may hold.
  std::string fifteen = "[null";
  for (int i = 1; i < 15; ++i) fifteen += ",null";
  fifteen += "]";
  // Unlike Order quantity, Position quantity and the cost fields are strict doubles: text and
  // booleans are refused, while integers are taken as doubles.
  const std::vector<ReadCase<Position>> cases = {
      {"position key", R"({"positionKey": {"instrumentId": 8734, "positionCode": "P1"}})",
       position_with([](Position& p) {
         // instrumentId accepts a number and keeps it as text; positionCode must be a string.
         p.position_key = PositionKey{"8734", "P1"};
       }),
       ""},
      {"position key array form", R"({"positionKey": ["8734", "P1"]})",
       position_with([](Position& p) {
         // Array form of PositionKey: instrumentId then positionCode, two elements at most.
         p.position_key = PositionKey{"8734", "P1"};
       }),
       ""},
      {"position key null", R"({"positionKey": null})", Position{}, ""},
      {"position key text", R"({"positionKey": "x"})", std::nullopt,
       R"(invalid type: string "x", expected struct PositionKey)"},
      {"position key too long", R"({"positionKey": [1, "P", 3]})", std::nullopt,
       "invalid length 3, expected struct PositionKey with 2 elements"},
      {"position code number", R"({"positionKey": {"positionCode": 5}})", std::nullopt,
       "invalid type: integer `5`, expected a string"},
      {"quantity text", R"({"quantity": "10"})", std::nullopt,
       R"(invalid type: string "10", expected f64)"},
      {"quantity negative integer", R"({"quantity": -25})",
       position_with([](Position& p) { p.quantity = -25.0; }), ""},
      {"cost float", R"({"cost": 10.5, "costBasis": 3, "openCost": 0, "marginRate": 0.25})",
       position_with([](Position& p) {
         // The integers 3 and 0 for costBasis and openCost read as doubles.
         p.cost = 10.5;
         p.cost_basis = 3.0;
         p.open_cost = 0.0;
         p.margin_rate = 0.25;
       }),
       ""},
      {"cost bool", R"({"cost": true})", std::nullopt,
       "invalid type: boolean `true`, expected f64"},
      {"time float", R"({"time": 1700000000000.0})", std::nullopt,
       "invalid type: floating point `1700000000000.0`, expected i64"},
      {"time integer", R"({"time": 1700000000000, "modifiedTime": -5})",
       position_with([](Position& p) {
         // time and modifiedTime are strict integers: 1700000000000.0 is refused although whole,
         // and negatives pass.
         p.time = 1700000000000;
         p.modified_time = -5;
       }),
       ""},
      {"take profit any value", R"({"takeProfit": {"price": 5}, "stopLoss": [1]})",
       position_with([](Position& p) {
         // takeProfit and stopLoss keep any JSON value as it is.
         p.take_profit = Json::parse(R"({"price": 5})");
         p.stop_loss = Json::parse("[1]");
       }),
       ""},
      {"symbol", R"({"symbol": "AAPL", "uid": "u", "accountId": "A", "userLogin": "me"})",
       position_with([](Position& p) {
         p.symbol = "AAPL";
         p.uid = "u";
         p.account_id = "A";
         p.user_login = "me";
       }),
       ""},
      {"uid number", R"({"uid": 1})", std::nullopt, "invalid type: integer `1`, expected a string"},
      {"array form", R"(["u", "A", {"instrumentId": "1"}, 2])", position_with([](Position& p) {
         // Array positions are uid, accountId, positionKey, quantity; a key object with only
         // instrumentId leaves positionCode absent.
         p.uid = "u";
         p.account_id = "A";
         p.position_key = PositionKey{"1", std::nullopt};
         p.quantity = 2.0;
       }),
       ""},
      {"array too long", fifteen, std::nullopt,
       "invalid length 15, expected struct Position with 14 elements"},
      {"whole kind", "3", std::nullopt, "invalid type: integer `3`, expected struct Position"},
      {"whole null", "null", std::nullopt, "invalid type: null, expected struct Position"},
  };
  run_cases(cases, [](const Json& v) { return read_position(v); });
}

TEST(ReadPositionKey, NullGivesAbsent) {
  // read_position_key returns an optional inside the result: JSON null is success with no key,
  // while a boolean is an error naming PositionKey.
  auto got = read_position_key(Json(nullptr));
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->has_value());
  auto bad = read_position_key(Json(true));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(),
            "JSON error: invalid type: boolean `true`, expected struct PositionKey");
}

template <typename F>
Instrument instrument_with(F fill) {
  Instrument i;
  fill(i);
  return i;
}

TEST(ReadInstrument, FieldKinds) {
  // additionalFields must be an object whose values are all strings. One integer value fails the
  // whole map, an empty object gives an engaged empty map, and null leaves it absent.
  const std::vector<ReadCase<Instrument>> cases = {
      {"no description and type", R"({"id": 42, "symbol": "AAPL"})",
       instrument_with([](Instrument& i) {
         // id takes a number and keeps it as text; description and type, not given, stay unset.
         i.id = "42";
         i.symbol = "AAPL";
       }),
       ""},
      {"type key",
       R"({"type": "STOCK", "description": "Apple", "subtype": "S", "currency": "USD"})",
       instrument_with([](Instrument& i) {
         // The JSON key type fills instrument_type.
         i.instrument_type = "STOCK";
         i.description = "Apple";
         i.subtype = "S";
         i.currency = "USD";
       }),
       ""},
      {"additional fields non-text value", R"({"additionalFields": {"a": "1", "b": 2}})",
       std::nullopt, "invalid type: integer `2`, expected a string"},
      {"additional fields empty", R"({"additionalFields": {}})",
       instrument_with([](Instrument& i) { i.additional_fields.emplace(); }), ""},
      {"additional fields null", R"({"additionalFields": null})", Instrument{}, ""},
      {"additional fields read", R"({"additionalFields": {"a": "1", "b": "x"}})",
       instrument_with([](Instrument& i) {
         i.additional_fields = std::unordered_map<std::string, std::string>{{"a", "1"}, {"b", "x"}};
       }),
       ""},
      {"additional fields array", R"({"additionalFields": ["a"]})", std::nullopt,
       "invalid type: sequence, expected a map"},
      {"currency precision beyond i32", R"({"currencyPrecision": 3000000000})", std::nullopt,
       "invalid value: integer `3000000000`, expected i32"},
      {"precision below i32", R"({"precision": -2147483649})", std::nullopt,
       "invalid value: integer `-2147483649`, expected i32"},
      {"i32 limits", R"({"precision": -2147483648, "quantityPrecision": 2147483647})",
       instrument_with([](Instrument& i) {
         // The int32 fields accept both limits and refuse anything outside them, including the u64
         // maximum, with invalid value; floats such as 2.0 get invalid type.
         i.precision = std::numeric_limits<int32_t>::min();
         i.quantity_precision = std::numeric_limits<int32_t>::max();
       }),
       ""},
      {"i32 float", R"({"precision": 2.0})", std::nullopt,
       "invalid type: floating point `2.0`, expected i32"},
      {"i32 huge unsigned", R"({"precision": 18446744073709551615})", std::nullopt,
       "invalid value: integer `18446744073709551615`, expected i32"},
      {"floats", R"({"pipsSize": 0.01, "quantityIncrement": 1, "priceIncrement": 0.5,
                     "lotSize": 100, "multiplier": 1.0})",
       instrument_with([](Instrument& i) {
         // Float fields take integers such as 1 and 100 as doubles but refuse numeric text.
         i.pips_size = 0.01;
         i.quantity_increment = 1.0;
         i.price_increment = 0.5;
         i.lot_size = 100.0;
         i.multiplier = 1.0;
       }),
       ""},
      {"lot size text", R"({"lotSize": "100"})", std::nullopt,
       R"(invalid type: string "100", expected f64)"},
      {"open", R"({"open": false, "tradingHours": "9-16"})", instrument_with([](Instrument& i) {
         // open is a strict boolean; the text true is refused.
         i.open = false;
         i.trading_hours = "9-16";
       }),
       ""},
      {"open text", R"({"open": "true"})", std::nullopt,
       R"(invalid type: string "true", expected a boolean)"},
      {"array form", R"([7, "AAPL"])", instrument_with([](Instrument& i) {
         // Array form starts with id then symbol; 7 becomes the text 7, and at most 17 elements
         // are allowed.
         i.id = "7";
         i.symbol = "AAPL";
       }),
       ""},
      {"array too long", "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18]", std::nullopt,
       "invalid length 18, expected struct Instrument with 17 elements"},
      {"whole kind", R"("AAPL")", std::nullopt,
       R"(invalid type: string "AAPL", expected struct Instrument)"},
  };
  run_cases(cases, [](const Json& v) { return read_instrument(v); });
}

TEST(ReadAccountMetrics, FieldKindsAndNull) {
  using Opt = std::optional<AccountMetrics>;
  // Only equity set, to check that an integer equity reads as a double.
  AccountMetrics equity;
  equity.equity = 1000.0;
  // Aggregate order matches both the key order of the every-key case and the array positions, so 1
  // through 12 line up field by field.
  AccountMetrics all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // read_account_metrics wraps its record in an optional: a whole null is success with none,
  // unlike Order and Position, where null is refused.
  const std::vector<ReadCase<Opt>> cases = {
      {"equity text", R"({"equity": "1000"})", std::nullopt,
       R"(invalid type: string "1000", expected f64)"},
      {"equity integer", R"({"equity": 1000})", Opt(equity), ""},
      {"null gives absent", "null", Opt(), ""},
      {"every key",
       R"({"availableFunds": 1, "openPl": 2, "equity": 3, "initialMargin": 4,
           "maintenanceMargin": 5, "netLiquidation": 6, "cashWithoutLoan": 7,
           "stockBuyingPower": 8, "settledFunds": 9, "dayClosedPl": 10, "dayNetPl": 11,
           "dayOpenPl": 12})",
       Opt(all), ""},
      {"array form", "[1,2,3,4,5,6,7,8,9,10,11,12]", Opt(all), ""},
      {"array too long", "[1,2,3,4,5,6,7,8,9,10,11,12,13]", std::nullopt,
       "invalid length 13, expected struct AccountMetrics with 12 elements"},
      {"whole kind", "false", std::nullopt,
       "invalid type: boolean `false`, expected struct AccountMetrics"},
  };
  run_cases(cases, [](const Json& v) { return read_account_metrics(v); });
}

TEST(LenientReaders, TextOrNumberAndLenientNumberOnEveryKind) {
  // text and number hold what text_or_number and lenient_number should give; nullopt means absent.
  struct Case {
    std::string json;
    std::optional<std::string> text;
    std::optional<double> number;
  };
  const std::vector<Case> cases = {
      {"null", std::nullopt, std::nullopt},
      {R"("12.5")", "12.5", std::nullopt},
      {R"("")", "", std::nullopt},
      {"12345", "12345", 12345.0},
      {"-7", "-7", -7.0},
      {"12.50", "12.5", 12.5},
      {"12.0", "12.0", 12.0},
      {"true", "true", std::nullopt},
      {"false", "false", std::nullopt},
      {"[1, \"a\"]", R"([1,"a"])", std::nullopt},
      {R"({"z": 1, "a": {"y": 2, "b": 3}})", R"({"a":{"b":3,"y":2},"z":1})", std::nullopt},
      // Floats inside arrays and objects come out as they do alone.
      {"1e20", "1e20", 1e20},
      {"-0.0", "-0.0", -0.0},
      {"1.5e-7", "1.5e-7", 1.5e-7},
      {"[1e20, -0.0, 12.50, 12.0, 1.5e-7, 0.001, 18446744073709551615, -1]",
       "[1e20,-0.0,12.5,12.0,1.5e-7,0.001,18446744073709551615,-1]", std::nullopt},
      {R"({"p": {"q": [1E+20, 2.5E3]}, "n": -0.0})", R"({"n":-0.0,"p":{"q":[1e20,2500.0]}})",
       std::nullopt},
      {R"(["a\"b\\c\n\t\u0001\u007f/é", {"k\"ey": null, "t": true, "f": false}, [], {}])",
       "[\"a\\\"b\\\\c\\n\\t\\u0001\x7f/é\",{\"f\":false,\"k\\\"ey\":null,\"t\":true},[],{}]",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Json value = Json::parse(c.json);
    EXPECT_EQ(text_or_number(&value), c.text);
    EXPECT_EQ(lenient_number(&value), c.number);
  }
  // A null pointer, as for a missing key, gives absent from both.
  EXPECT_EQ(text_or_number(nullptr), std::nullopt);
  EXPECT_EQ(lenient_number(nullptr), std::nullopt);
}

TEST(StrictReaders, AbsentForMissingAndNull) {
  const Json null_value(nullptr);
  // Both a missing key, as a null pointer, and a JSON null give success with no value from every
  // strict reader.
  for (const Json* v : {static_cast<const Json*>(nullptr), &null_value}) {
    auto t = read_strict_text(v);
    ASSERT_TRUE(t.ok());
    EXPECT_FALSE(t->has_value());
    auto i = read_strict_i64(v);
    ASSERT_TRUE(i.ok());
    EXPECT_FALSE(i->has_value());
    auto i32 = read_strict_i32(v);
    ASSERT_TRUE(i32.ok());
    EXPECT_FALSE(i32->has_value());
    auto f = read_strict_f64(v);
    ASSERT_TRUE(f.ok());
    EXPECT_FALSE(f->has_value());
    auto b = read_strict_bool(v);
    ASSERT_TRUE(b.ok());
    EXPECT_FALSE(b->has_value());
  }
}

TEST(FormatFloat, ShortestWithWholeValuesKeepingFraction) {
  // Uses the shortest digits that read back exactly, and whole values keep .0. Plain decimals run
  // from 0.00001 up to 1e15; outside that, exponent form with no plus sign or leading zeros. NaN
  // and the infinities are written NaN, inf and -inf. The literal 9007199254740993.0 has no exact
  // double and rounds to 2^53, written 9007199254740992.0.
  const std::vector<std::pair<double, std::string>> cases = {
      {12.5, "12.5"},
      {12.0, "12.0"},
      {1500.0, "1500.0"},
      {0.1, "0.1"},
      {-7.25, "-7.25"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456.789, "123456.789"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1.25e20, "1.25e20"},
      {9007199254740993.0, "9007199254740992.0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(format_float(value), text) << text;
  }
}

TEST(FormatFloat, ReadsBackToTheSameValue) {
  // The fixed seed makes every run check the same 20000 bit patterns, subnormals and both ends of
  // the range included.
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double value = 0;
    // Equal sizes let memcpy fill the whole double from the random bits.
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&value, &bits, sizeof value);
    // NaN and infinities have no JSON number form, and NaN never equals itself, so they are
    // skipped.
    if (!std::isfinite(value)) continue;
    const std::string text = format_float(value);
    // strtod reading back the same double shows no digit was lost in the shortest form.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    // The JSON reader takes it back as the same number too.
    EXPECT_EQ(Json::parse(text).get<double>(), value) << text;
  }
}

}  // namespace
}  // namespace pltrader
