/*
 * Checks decode_stream_message on frames that carry lists: ORDERS, POSITIONS, INSTRUMENTS, QUOTE,
 * TRADE and SUMMARY. Each Case row gives the frame type, a JSON body, the envelope's account id,
 * the expected message and the exact log lines. The Orders and Others suites feed their two tables
 * to one test body, which decodes through testing_support::decode and compares summary, message
 * and lines. The rows show that one bad item fails a whole list into Unknown with a single failure
 * line. They also show orders getting side, tif, times, instrument and account filled from other
 * members or from the envelope.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_test_support.h"
#include "dxtrade/decode/stream_message.h"

namespace pltrader {
namespace {

using testing_support::decode;
using M = StreamMessage;

// Uses the same row shape as the account table. No body here is empty, so unknown below parses it
// directly.
struct Case {
  std::string name;
  std::string type;
  std::string body;
  Json account_id;
  StreamMessage expected;
  std::vector<std::string> lines;
};

M::Unknown unknown(const std::string& type, const std::string& body) {
  return M::Unknown{type, Json::parse(body)};
}

// Builds an order with only its id set; every other field stays absent.
Order order_with_id(std::string id) {
  Order o;
  o.order_id = std::move(id);
  return o;
}

// The symbol comes first here for readability, but Quote is built positionally with the symbol as
// its last member; bid, ask, last and time keep their order.
Quote quote(std::string symbol, std::optional<double> bid, std::optional<double> ask,
            std::optional<double> last, std::optional<int64_t> time) {
  return Quote{bid, ask, last, time, std::move(symbol)};
}

std::vector<Case> order_cases() {
  // When the order gives no side, it is derived from quantity: -5 gives SELL, while -0.0 counts as
  // not negative and gives BUY, as 100 does. No quantity leaves side absent.
  Order sell = order_with_id("1");
  sell.quantity = -5.0;
  sell.side = "SELL";
  Order buy_zero = order_with_id("2");
  buy_zero.quantity = 0.0;
  buy_zero.side = "BUY";
  Order no_side = order_with_id("3");

  Order kept_side = order_with_id("4");
  kept_side.side = "";  // an empty text is carried, so never replaced
  kept_side.quantity = -1.0;

  // tif is copied from timeInForce only when tif is absent; a tif that is given stays as it is.
  Order tif_kept = order_with_id("5");
  tif_kept.tif = "GTC";
  tif_kept.time_in_force = "DAY";
  Order tif_copied = order_with_id("6");
  tif_copied.tif = "DAY";
  tif_copied.time_in_force = "DAY";

  // Without issueTime, createdTime in epoch milliseconds is rendered as UTC text; an issueTime
  // that is given is kept untouched.
  Order issue = order_with_id("7");
  issue.created_time = 0;
  issue.issue_time = "1970-01-01T00:00:00Z";
  Order issue_kept = order_with_id("8");
  issue_kept.created_time = 0;
  issue_kept.issue_time = "given";

  // transaction_time is written in whole seconds. With lastFillTime 1700000000999 and modifiedTime
  // 0, the text comes from lastFillTime and drops its 999 ms, and -1000 lands one second before
  // the epoch. -1500, a negative time with a fraction of a second, gives an empty text rather than
  // a rounded one.
  Order fill_first = order_with_id("9");
  fill_first.last_fill_time = 1700000000999;
  fill_first.modified_time = 0;
  fill_first.transaction_time = "2023-11-14T22:13:20Z";
  Order modified_only = order_with_id("10");
  modified_only.modified_time = -1000;
  modified_only.transaction_time = "1969-12-31T23:59:59Z";
  Order unrepresentable = order_with_id("11");
  unrepresentable.modified_time = -1500;
  unrepresentable.transaction_time = "";

  // An order with no instrument of its own takes the first key of an instruments object in the
  // Json's key order: ABC comes before XYZ, as the raw line shows. An empty object or an array
  // gives none, and an order's own instrument is kept.
  Order from_instruments = order_with_id("12");
  from_instruments.instruments = Json::parse(R"({"XYZ":1,"ABC":2})");
  from_instruments.instrument = "ABC";
  Order empty_instruments = order_with_id("13");
  empty_instruments.instruments = Json::object();
  Order array_instruments = order_with_id("14");
  array_instruments.instruments = Json::parse(R"(["ABC"])");
  Order own_instrument = order_with_id("15");
  own_instrument.instruments = Json::parse(R"({"ABC":1})");
  own_instrument.instrument = "OWN";

  // The envelope account fills an order's missing account. An empty account text counts as given
  // and is kept.
  Order with_account = order_with_id("16");
  with_account.account = "A1";
  Order own_account = order_with_id("17");
  own_account.account = "";

  // Number ids are read as text, so orderId 12345 and orderChainId 99 become "12345" and "99".
  // Members the Order does not know, such as unlisted, are ignored.
  Order numeric = order_with_id("12345");
  numeric.order_chain_id = "99";
  numeric.quantity = 100.0;
  numeric.side = "BUY";
  Order text_quantity = order_with_id("18");  // a text quantity reads as absent

  // ORDERS always logs its raw body first, re-serialized with sorted keys and -0.0 kept, and does
  // so even when parsing then fails. An object body fails as not a sequence. One bad item, such as
  // version 3.0 where an integer is expected or a bare number in place of an order, fails the
  // whole list into Unknown.
  return {
      {"orders_object_fails",
       "ORDERS",
       R"({"orders":[]})",
       "A1",
       unknown("ORDERS", R"({"orders":[]})"),
       {R"([ws] ORDERS raw body: {"orders":[]})",
        "[ws] Failed to parse ORDERS body: invalid type: map, expected a sequence"}},
      {"orders_empty", "ORDERS", "[]", "A1", M::Orders{"A1", {}}, {"[ws] ORDERS raw body: []"}},
      {"orders_side_from_quantity",
       "ORDERS",
       R"([{"orderId":"1","quantity":-5},{"orderId":"2","quantity":-0.0},{"orderId":"3"},{"orderId":"4","side":"","quantity":-1}])",
       nullptr,
       M::Orders{"", {sell, buy_zero, no_side, kept_side}},
       {R"([ws] ORDERS raw body: [{"orderId":"1","quantity":-5},{"orderId":"2","quantity":-0.0},{"orderId":"3"},{"orderId":"4","quantity":-1,"side":""}])"}},
      {"orders_tif",
       "ORDERS",
       R"([{"orderId":"5","tif":"GTC","timeInForce":"DAY"},{"orderId":"6","timeInForce":"DAY"},{"orderId":"3"}])",
       nullptr,
       M::Orders{"", {tif_kept, tif_copied, no_side}},
       {R"([ws] ORDERS raw body: [{"orderId":"5","tif":"GTC","timeInForce":"DAY"},{"orderId":"6","timeInForce":"DAY"},{"orderId":"3"}])"}},
      {"orders_times",
       "ORDERS",
       R"([{"orderId":"7","createdTime":0},{"orderId":"8","createdTime":0,"issueTime":"given"},{"orderId":"9","lastFillTime":1700000000999,"modifiedTime":0},{"orderId":"10","modifiedTime":-1000},{"orderId":"11","modifiedTime":-1500}])",
       nullptr,
       M::Orders{"", {issue, issue_kept, fill_first, modified_only, unrepresentable}},
       {R"([ws] ORDERS raw body: [{"createdTime":0,"orderId":"7"},{"createdTime":0,"issueTime":"given","orderId":"8"},{"lastFillTime":1700000000999,"modifiedTime":0,"orderId":"9"},{"modifiedTime":-1000,"orderId":"10"},{"modifiedTime":-1500,"orderId":"11"}])"}},
      {"orders_instrument_from_instruments",
       "ORDERS",
       R"([{"orderId":"12","instruments":{"XYZ":1,"ABC":2}},{"orderId":"13","instruments":{}},{"orderId":"14","instruments":["ABC"]},{"orderId":"15","instrument":"OWN","instruments":{"ABC":1}}])",
       nullptr,
       M::Orders{"", {from_instruments, empty_instruments, array_instruments, own_instrument}},
       {R"([ws] ORDERS raw body: [{"instruments":{"ABC":2,"XYZ":1},"orderId":"12"},{"instruments":{},"orderId":"13"},{"instruments":["ABC"],"orderId":"14"},{"instrument":"OWN","instruments":{"ABC":1},"orderId":"15"}])"}},
      {"orders_account_from_envelope",
       "ORDERS",
       R"([{"orderId":"16"},{"orderId":"17","account":""}])",
       "A1",
       M::Orders{"A1", {with_account, own_account}},
       {R"([ws] ORDERS raw body: [{"orderId":"16"},{"account":"","orderId":"17"}])"}},
      {"orders_without_envelope_account_keep_account_absent",
       "ORDERS",
       R"([{"orderId":"3"}])",
       nullptr,
       M::Orders{"", {no_side}},
       {R"([ws] ORDERS raw body: [{"orderId":"3"}])"}},
      {"orders_text_and_number_fields",
       "ORDERS",
       R"([{"orderId":12345,"orderChainId":99,"quantity":100,"unlisted":{"x":[1]}},{"orderId":"18","quantity":"100","limitPrice":null}])",
       nullptr,
       M::Orders{"", {numeric, text_quantity}},
       {R"([ws] ORDERS raw body: [{"orderChainId":99,"orderId":12345,"quantity":100,"unlisted":{"x":[1]}},{"limitPrice":null,"orderId":"18","quantity":"100"}])"}},
      {"orders_array_form_item",
       "ORDERS",
       R"([["A1",7,"X"]])",
       "B",
       [] {
         // A positional item fills account, orderId and orderCode in that order. The item's own
         // account A1 is kept, while the message takes the envelope's B.
         Order o;
         o.account = "A1";
         o.order_id = "7";
         o.order_code = "X";
         return M::Orders{"B", {o}};
       }(),
       {R"([ws] ORDERS raw body: [["A1",7,"X"]])"}},
      {"orders_one_bad_item_fails_the_list",
       "ORDERS",
       R"([{"orderId":"1"},{"orderId":"2","version":3.0}])",
       "A1",
       unknown("ORDERS", R"([{"orderId":"1"},{"orderId":"2","version":3.0}])"),
       {R"([ws] ORDERS raw body: [{"orderId":"1"},{"orderId":"2","version":3.0}])",
        "[ws] Failed to parse ORDERS body: invalid type: floating point `3.0`, expected i64"}},
      {"orders_item_of_wrong_kind_fails",
       "ORDERS",
       R"([5])",
       "A1",
       unknown("ORDERS", "[5]"),
       {"[ws] ORDERS raw body: [5]",
        "[ws] Failed to parse ORDERS body: invalid type: integer `5`, expected struct Order"}},
  };
}

std::vector<Case> other_list_cases() {
  // Numbers used as identifiers read as text: instrumentId 8734 becomes "8734" and the envelope id
  // 7 becomes "7". Unlike an order quantity, a text position quantity fails the whole body.
  Position p;
  p.uid = "U1";
  p.position_key = PositionKey{"8734", "P1"};
  p.quantity = -25.0;
  // An instrument id also reads as text. additionalFields must map text to text, and a single
  // number value fails the whole list.
  Instrument described;
  described.id = "8734";
  described.symbol = "XYZ";
  Instrument with_map;
  with_map.symbol = "ABC";
  with_map.additional_fields = std::unordered_map<std::string, std::string>{{"a", "1"}};

  // QUOTE keeps only items with a symbol, so {"bid":2} is dropped. It maps markPrice to last and
  // date to time, and reads the positional form as symbol, bid, ask. TRADE keeps symbol, last and
  // time, accepts at most six positional values, and still requires volume and lastDirection to be
  // integers. SUMMARY items are type-checked but give no quotes at all. Only POSITIONS among these
  // types logs its raw body.
  return {
      {"positions_object_fails",
       "POSITIONS",
       R"({"a":[]})",
       "A1",
       unknown("POSITIONS", R"({"a":[]})"),
       {R"([ws] POSITIONS raw body: {"a":[]})",
        "[ws] Failed to parse POSITIONS body: invalid type: map, expected a sequence"}},
      {"positions_empty",
       "POSITIONS",
       "[]",
       nullptr,
       M::Positions{"", {}},
       {"[ws] POSITIONS raw body: []"}},
      {"positions_one",
       "POSITIONS",
       R"([{"uid":"U1","positionKey":{"instrumentId":8734,"positionCode":"P1"},"quantity":-25}])",
       7,
       M::Positions{"7", {p}},
       {R"([ws] POSITIONS raw body: [{"positionKey":{"instrumentId":8734,"positionCode":"P1"},"quantity":-25,"uid":"U1"}])"}},
      {"positions_text_quantity_fails",
       "POSITIONS",
       R"([{"uid":"U1"},{"quantity":"10"}])",
       "A1",
       unknown("POSITIONS", R"([{"uid":"U1"},{"quantity":"10"}])"),
       {R"([ws] POSITIONS raw body: [{"uid":"U1"},{"quantity":"10"}])",
        "[ws] Failed to parse POSITIONS body: invalid type: string \"10\", expected f64"}},
      {"instruments_object_fails",
       "INSTRUMENTS",
       R"({"list":[]})",
       nullptr,
       unknown("INSTRUMENTS", R"({"list":[]})"),
       {"[ws] Failed to parse INSTRUMENTS body: invalid type: map, expected a sequence"}},
      {"instruments_empty", "INSTRUMENTS", "[]", nullptr, M::Instruments{}, {}},
      {"instruments_two",
       "INSTRUMENTS",
       R"([{"id":8734,"symbol":"XYZ"},{"symbol":"ABC","additionalFields":{"a":"1"}}])",
       nullptr,
       M::Instruments{{described, with_map}},
       {}},
      {"instruments_bad_map_fails",
       "INSTRUMENTS",
       R"([{"symbol":"ABC","additionalFields":{"a":"1","b":2}}])",
       nullptr,
       unknown("INSTRUMENTS", R"([{"symbol":"ABC","additionalFields":{"a":"1","b":2}}])"),
       {"[ws] Failed to parse INSTRUMENTS body: invalid type: integer `2`, expected a string"}},
      {"quote_object_fails",
       "QUOTE",
       R"({"q":[]})",
       nullptr,
       unknown("QUOTE", R"({"q":[]})"),
       {"[ws] Failed to parse QUOTE body: invalid type: map, expected a sequence"}},
      {"quote_empty", "QUOTE", "[]", nullptr, M::Quote{}, {}},
      {"quote_items",
       "QUOTE",
       R"([{"symbol":"XYZ","bid":1,"ask":1.25,"markPrice":1.1,"date":1700000000000},{"bid":2},{"symbol":"ABC"},["DEF",null,3.5]])",
       nullptr,
       M::Quote{{quote("XYZ", 1.0, 1.25, 1.1, 1700000000000), quote("ABC", {}, {}, {}, {}),
                 quote("DEF", {}, 3.5, {}, {})}},
       {}},
      {"quote_text_bid_fails",
       "QUOTE",
       R"([{"symbol":"XYZ"},{"symbol":"ABC","bid":"1.5"}])",
       nullptr,
       unknown("QUOTE", R"([{"symbol":"XYZ"},{"symbol":"ABC","bid":"1.5"}])"),
       {"[ws] Failed to parse QUOTE body: invalid type: string \"1.5\", expected f64"}},
      {"quote_fractional_date_fails",
       "QUOTE",
       R"([{"symbol":"XYZ","date":1.5}])",
       nullptr,
       unknown("QUOTE", R"([{"symbol":"XYZ","date":1.5}])"),
       {"[ws] Failed to parse QUOTE body: invalid type: floating point `1.5`, expected i64"}},
      {"quote_item_of_wrong_kind_fails",
       "QUOTE",
       R"(["XYZ"])",
       nullptr,
       unknown("QUOTE", R"(["XYZ"])"),
       {"[ws] Failed to parse QUOTE body: invalid type: string \"XYZ\", expected struct "
        "QuoteWire"}},
      {"trade_items",
       "TRADE",
       R"([{"symbol":"XYZ","last":2.5,"volume":10,"quantity":3,"time":17,"lastDirection":1,"bid":9},{"last":1}])",
       nullptr,
       M::Trade{{quote("XYZ", {}, {}, 2.5, 17)}},
       {}},
      {"trade_empty", "TRADE", "[]", nullptr, M::Trade{}, {}},
      {"trade_fractional_volume_fails",
       "TRADE",
       R"([{"symbol":"XYZ","volume":10.5}])",
       nullptr,
       unknown("TRADE", R"([{"symbol":"XYZ","volume":10.5}])"),
       {"[ws] Failed to parse TRADE body: invalid type: floating point `10.5`, expected i64"}},
      {"trade_text_direction_fails",
       "TRADE",
       R"([{"symbol":"XYZ","lastDirection":"UP"}])",
       nullptr,
       unknown("TRADE", R"([{"symbol":"XYZ","lastDirection":"UP"}])"),
       {"[ws] Failed to parse TRADE body: invalid type: string \"UP\", expected i64"}},
      {"trade_array_item_too_long_fails",
       "TRADE",
       R"([["X",1,2,3,4,5,6]])",
       nullptr,
       unknown("TRADE", R"([["X",1,2,3,4,5,6]])"),
       {"[ws] Failed to parse TRADE body: invalid length 7, expected struct TradeWire with 6 "
        "elements"}},
      {"summary_items_give_nothing",
       "SUMMARY",
       R"([{"symbol":"XYZ","dayHigh":2,"dayLow":1,"openInterest":5},["ABC",1,1,1,1,1,2,3]])",
       nullptr,
       M::Summary{},
       {}},
      {"summary_object_fails",
       "SUMMARY",
       "{}",
       nullptr,
       unknown("SUMMARY", "{}"),
       {"[ws] Failed to parse SUMMARY body: invalid type: map, expected a sequence"}},
      {"summary_text_price_fails",
       "SUMMARY",
       R"([{"symbol":"XYZ","dayHigh":"2"}])",
       nullptr,
       unknown("SUMMARY", R"([{"symbol":"XYZ","dayHigh":"2"}])"),
       {"[ws] Failed to parse SUMMARY body: invalid type: string \"2\", expected f64"}},
      {"summary_fractional_open_interest_fails",
       "SUMMARY",
       R"([{"openInterest":1.5}])",
       nullptr,
       unknown("SUMMARY", R"([{"openInterest":1.5}])"),
       {"[ws] Failed to parse SUMMARY body: invalid type: floating point `1.5`, expected i64"}},
  };
}

// Prints only the row name when a parameter fails.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ListMessages : public ::testing::TestWithParam<Case> {};

// Runs the same check as the account table: summaries first for a readable diff, then full
// equality and the exact lines.
TEST_P(ListMessages, Decode) {
  const Case& c = GetParam();
  std::vector<std::string> lines;
  StreamMessage got = decode(c.type, c.body, lines, c.account_id);
  EXPECT_EQ(testing_support::summary(got), testing_support::summary(c.expected));
  EXPECT_EQ(got, c.expected);
  EXPECT_EQ(lines, c.lines);
}

// Two suites share one test body. The lambda names each instance after Case::name, so names must
// be unique within a suite.
INSTANTIATE_TEST_SUITE_P(Orders, ListMessages, ::testing::ValuesIn(order_cases()),
                         [](const auto& param_info) { return param_info.param.name; });
INSTANTIATE_TEST_SUITE_P(Others, ListMessages, ::testing::ValuesIn(other_list_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace pltrader
