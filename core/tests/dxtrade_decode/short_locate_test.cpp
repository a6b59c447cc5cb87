/*
 * Table-driven checks of how short-locate stream messages decode. Each Case gives a message type,
 * a raw JSON body, the StreamMessage that decode must return and the exact sink lines. A body that
 * converts gives a ShortLocateUpdate or ShortLocateDestinations. A body that fails comes back as
 * Unknown with its parsed body, after a failure line. Request kinds first log a raw body line with
 * keys in sorted order; destination kinds log no raw line. Separate tests cover format_utc_time
 * and the table of status words.
 */
#include "dxtrade/decode/short_locate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "decode_test_support.h"
#include "dxtrade/decode/stream_message.h"

namespace pltrader {
namespace {

using testing_support::decode;
using M = StreamMessage;

// One row of the table. lines holds the sink output in order. clock_time marks a body with no
// createdTime, whose created time is taken from the clock when it is decoded.
struct Case {
  std::string name;
  std::string type;
  std::string body;
  StreamMessage expected;  // a request's created_time is ignored when `clock_time` is set
  std::vector<std::string> lines;
  bool clock_time = false;
};

// The expected fallback keeps the body as parsed from the very text the decoder saw. This holds
// even where the logged raw text differs, as with the exponent row.
M::Unknown unknown(const std::string& type, const std::string& body) {
  return M::Unknown{type, Json::parse(body)};
}

// Fills only the fields the rows check. destination and any other field keep their defaults, and
// the created time defaults to empty.
ShortLocateRequest request(std::string id, std::string symbol, int64_t requested,
                           ShortLocateStatus status, std::optional<ShortLocateQuote> quote,
                           std::string created = "") {
  ShortLocateRequest r;
  r.id = std::move(id);
  r.symbol = std::move(symbol);
  r.requested_quantity = requested;
  r.status = status;
  r.quote = std::move(quote);
  r.created_time = std::move(created);
  return r;
}

// compact is the body as re-serialised with keys sorted, not the text as sent. For example,
// requestId,symbol,availableQuantity,rate is logged as availableQuantity,rate,requestId,symbol.
std::string raw(const std::string& type, const std::string& compact) {
  return "[ws] " + type + " raw body: " + compact;
}

// In these rows id wins over requestId. Status words match case-sensitively, so "quoted" falls
// back to Pending. An integer createdTime of -1500 gives empty text, although format_utc_time
// handles times before the epoch. A createdTime of 1.7e12 fails as a non-integer, and its raw line
// shows it re-serialised as 1700000000000.0.
std::vector<Case> cases() {
  using S = ShortLocateStatus;
  // The text that createdTime 0, epoch millisecond zero, must format to.
  const std::string t0 = "1970-01-01T00:00:00Z";
  // Expected result of the array-form row. The array gives id L1, symbol XYZ, requested 300,
  // destination LOC1 and status OFFER, which maps to Quoted. Its rate 0.02 beats 0.5, and its
  // expiry text beats expirationTime 0. Millisecond 1700000000000 gives the created time.
  ShortLocateRequest full =
      request("L1", "XYZ", 300, S::Quoted, ShortLocateQuote{"2024-01-01", 50, 0.02, 7.0},
              "2023-11-14T22:13:20Z");
  // Set separately because request() has no destination parameter.
  full.destination = "LOC1";
  // A quote's cost is quantity times rate unless the body gives one: 100 × 0.05 = 5.0 and 200 ×
  // 0.01 = 2.0, while the array row's 7 replaces 50 × 0.02 = 1.0. totalCost and expiry fields
  // alone make no quote. A null or non-string destination code fails the whole message, not just
  // that code.
  return {
      {"quote_from_spec",
       "SHORT_LOCATE_QUOTE",
       R"({"requestId":"R1","symbol":"XYZ","availableQuantity":100,"rate":0.05})",
       M::ShortLocateUpdate{
           request("R1", "XYZ", 0, S::Pending, ShortLocateQuote{"", 100, 0.05, 5.0})},
       {raw("SHORT_LOCATE_QUOTE",
            R"({"availableQuantity":100,"rate":0.05,"requestId":"R1","symbol":"XYZ"})")},
       true},
      {"id_wins_over_request_id",
       "SHORT_LOCATE_UPDATE",
       R"({"id":"L1","requestId":"R1","createdTime":0})",
       M::ShortLocateUpdate{request("L1", "", 0, S::Pending, std::nullopt, t0)},
       {raw("SHORT_LOCATE_UPDATE", R"({"createdTime":0,"id":"L1","requestId":"R1"})")}},
      {"no_id_is_unknown",
       "SHORT_LOCATE_STATUS",
       R"({"symbol":"XYZ"})",
       unknown("SHORT_LOCATE_STATUS", R"({"symbol":"XYZ"})"),
       {raw("SHORT_LOCATE_STATUS", R"({"symbol":"XYZ"})"),
        "[ws] Failed to convert SHORT_LOCATE_STATUS body to ShortLocateRequest"}},
      {"numeric_id_fails",
       "SHORT_LOCATE_REQUEST",
       R"({"id":7})",
       unknown("SHORT_LOCATE_REQUEST", R"({"id":7})"),
       {raw("SHORT_LOCATE_REQUEST", R"({"id":7})"),
        "[ws] Failed to parse SHORT_LOCATE_REQUEST body: invalid type: integer `7`, expected a "
        "string"}},
      {"lower_case_status_is_pending",
       "SHORT_LOCATE_STATUS",
       R"({"id":"L","status":"quoted","createdTime":0})",
       M::ShortLocateUpdate{request("L", "", 0, S::Pending, std::nullopt, t0)},
       {raw("SHORT_LOCATE_STATUS", R"({"createdTime":0,"id":"L","status":"quoted"})")}},
      {"rejected_is_failed",
       "SHORT_LOCATE_STATUS",
       R"({"id":"L","status":"REJECTED","createdTime":0})",
       M::ShortLocateUpdate{request("L", "", 0, S::Failed, std::nullopt, t0)},
       {raw("SHORT_LOCATE_STATUS", R"({"createdTime":0,"id":"L","status":"REJECTED"})")}},
      {"rejected_by_user_is_declined",
       "SHORT_LOCATE_STATUS",
       R"({"id":"L","status":"REJECTED_BY_USER","createdTime":0})",
       M::ShortLocateUpdate{request("L", "", 0, S::Declined, std::nullopt, t0)},
       {raw("SHORT_LOCATE_STATUS", R"({"createdTime":0,"id":"L","status":"REJECTED_BY_USER"})")}},
      {"filled_is_accepted",
       "SHORT_LOCATE_STATUS",
       R"({"id":"L","status":"FILLED","createdTime":0})",
       M::ShortLocateUpdate{request("L", "", 0, S::Accepted, std::nullopt, t0)},
       {raw("SHORT_LOCATE_STATUS", R"({"createdTime":0,"id":"L","status":"FILLED"})")}},
      {"timeout_is_expired",
       "SHORT_LOCATE_STATUS",
       R"({"id":"L","status":"TIMEOUT","createdTime":0})",
       M::ShortLocateUpdate{request("L", "", 0, S::Expired, std::nullopt, t0)},
       {raw("SHORT_LOCATE_STATUS", R"({"createdTime":0,"id":"L","status":"TIMEOUT"})")}},
      {"cost_and_expiry_alone_give_no_quote",
       "SHORT_LOCATE_UPDATE",
       R"({"id":"L","totalCost":7,"expiresAt":"soon","expirationTime":0,"createdTime":0})",
       M::ShortLocateUpdate{request("L", "", 0, S::Pending, std::nullopt, t0)},
       {raw("SHORT_LOCATE_UPDATE",
            R"({"createdTime":0,"expirationTime":0,"expiresAt":"soon","id":"L","totalCost":7})")}},
      {"quantity_and_rate_per_share",
       "SHORT_LOCATE_QUOTE",
       R"({"id":"L","quantity":200,"ratePerShare":0.01,"createdTime":0})",
       M::ShortLocateUpdate{
           request("L", "", 200, S::Pending, ShortLocateQuote{"", 200, 0.01, 2.0}, t0)},
       {raw("SHORT_LOCATE_QUOTE",
            R"({"createdTime":0,"id":"L","quantity":200,"ratePerShare":0.01})")}},
      {"rate_per_share_and_expires_at_win",
       "SHORT_LOCATE_QUOTE",
       R"(["L1",null,"XYZ",300,5,"LOC1","OFFER",50,0.5,0.02,7,"2024-01-01",0,1700000000000,"note"])",
       M::ShortLocateUpdate{full},
       {raw(
           "SHORT_LOCATE_QUOTE",
           R"(["L1",null,"XYZ",300,5,"LOC1","OFFER",50,0.5,0.02,7,"2024-01-01",0,1700000000000,"note"])")}},
      {"expiration_time_when_no_expires_at",
       "SHORT_LOCATE_QUOTE",
       R"({"id":"L","rate":0.1,"expirationTime":1700000000000,"createdTime":0})",
       M::ShortLocateUpdate{request("L", "", 0, S::Pending,
                                    ShortLocateQuote{"2023-11-14T22:13:20Z", 0, 0.1, 0.0}, t0)},
       {raw("SHORT_LOCATE_QUOTE",
            R"({"createdTime":0,"expirationTime":1700000000000,"id":"L","rate":0.1})")}},
      {"negative_fractional_created_time_is_empty",
       "SHORT_LOCATE_UPDATE",
       R"({"id":"L","createdTime":-1500})",
       M::ShortLocateUpdate{request("L", "", 0, S::Pending, std::nullopt, "")},
       {raw("SHORT_LOCATE_UPDATE", R"({"createdTime":-1500,"id":"L"})")}},
      {"exponent_created_time_fails",
       "SHORT_LOCATE_UPDATE",
       R"({"id":"L","createdTime":1.7e12})",
       unknown("SHORT_LOCATE_UPDATE", R"({"id":"L","createdTime":1.7e12})"),
       {raw("SHORT_LOCATE_UPDATE", R"({"createdTime":1700000000000.0,"id":"L"})"),
        "[ws] Failed to parse SHORT_LOCATE_UPDATE body: invalid type: floating point "
        "`1700000000000.0`, expected i64"}},
      {"text_body_fails",
       "SHORT_LOCATE_UPDATE",
       R"("L1")",
       unknown("SHORT_LOCATE_UPDATE", R"("L1")"),
       {raw("SHORT_LOCATE_UPDATE", R"("L1")"),
        "[ws] Failed to parse SHORT_LOCATE_UPDATE body: invalid type: string \"L1\", expected "
        "struct ShortLocateUpdateBody"}},
      {"destinations_two",
       "SHORT_LOCATE_DESTINATIONS",
       R"({"destinationCodes":["B","A"]})",
       M::ShortLocateDestinations{{"B", "A"}},
       {}},
      {"destinations_empty_object",
       "SHORT_LOCATE_DESTINATIONS",
       "{}",
       M::ShortLocateDestinations{},
       {}},
      {"destinations_array_form",
       "SHORT_LOCATE_DESTINATIONS",
       R"([["X"]])",
       M::ShortLocateDestinations{{"X"}},
       {}},
      {"destinations_empty_array",
       "SHORT_LOCATE_DESTINATIONS",
       "[]",
       M::ShortLocateDestinations{},
       {}},
      {"destinations_null_fails",
       "SHORT_LOCATE_DESTINATIONS",
       R"({"destinationCodes":null})",
       unknown("SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":null})"),
       {"[ws] Failed to parse SHORT_LOCATE_DESTINATIONS body: invalid type: null, expected a "
        "sequence"}},
      {"destinations_number_code_fails",
       "SHORT_LOCATE_DESTINATIONS",
       R"({"destinationCodes":["A",5]})",
       unknown("SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":["A",5]})"),
       {"[ws] Failed to parse SHORT_LOCATE_DESTINATIONS body: invalid type: integer `5`, expected "
        "a string"}},
      {"destinations_text_body_fails",
       "SHORT_LOCATE_DESTINATIONS",
       "true",
       unknown("SHORT_LOCATE_DESTINATIONS", "true"),
       {"[ws] Failed to parse SHORT_LOCATE_DESTINATIONS body: invalid type: boolean `true`, "
        "expected struct ShortLocateDestinationsBody"}},
  };
}

// Prints only the row name when a parameter is shown, instead of a dump of the whole struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ShortLocateMessages : public ::testing::TestWithParam<Case> {};

TEST_P(ShortLocateMessages, Decode) {
  const Case& c = GetParam();
  std::vector<std::string> lines;
  // before and after bracket the decode call, so a created time taken from the clock must fall
  // between them.
  const std::string before = format_utc_time(std::chrono::system_clock::now());
  StreamMessage got = decode(c.type, c.body, lines);
  const std::string after = format_utc_time(std::chrono::system_clock::now());
  if (c.clock_time) {
    auto* update = std::get_if<M::ShortLocateUpdate>(&got.kind);
    ASSERT_NE(update, nullptr);
    // Same fixed-width form, so text order is time order.
    EXPECT_GE(update->request.created_time, before);
    EXPECT_LE(update->request.created_time, after);
    // Clearing the clock time lets the whole message be compared with the expected row, whose
    // created time is empty.
    update->request.created_time.clear();
  }
  // On failure, summary prints the decoded message in readable form.
  EXPECT_EQ(got, c.expected) << testing_support::summary(got);
  EXPECT_EQ(lines, c.lines);
}

// Each instantiation takes its row name, so every name must be a valid test identifier and unique
// in the table.
INSTANTIATE_TEST_SUITE_P(Table, ShortLocateMessages, ::testing::ValuesIn(cases()),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(FormatUtcTime, DropsTheFraction) {
  using namespace std::chrono;
  // 1700000000999 ms ends in .999 of a second; the fraction is dropped, not rounded up to the next
  // second.
  EXPECT_EQ(format_utc_time(system_clock::time_point(milliseconds(1700000000999))),
            "2023-11-14T22:13:20Z");
  EXPECT_EQ(format_utc_time(system_clock::time_point(milliseconds(0))), "1970-01-01T00:00:00Z");
  // -1 ms falls in the last second before the epoch, so the truncation goes toward earlier time
  // rather than toward zero.
  EXPECT_EQ(format_utc_time(system_clock::time_point(milliseconds(-1))), "1969-12-31T23:59:59Z");
}

TEST(ShortLocateStatusWords, Table) {
  using S = ShortLocateStatus;
  // Matching is exact. The mixed-case "Filled" and the empty word both fall to Pending, as would
  // any word not listed.
  const std::vector<std::pair<std::string, S>> table = {
      {"PENDING", S::Pending},
      {"SUBMITTED", S::Pending},
      {"PROCESSING", S::Pending},
      {"QUOTED", S::Quoted},
      {"OFFER", S::Quoted},
      {"AVAILABLE", S::Quoted},
      {"ACCEPTED", S::Accepted},
      {"FILLED", S::Accepted},
      {"CONFIRMED", S::Accepted},
      {"DECLINED", S::Declined},
      {"REJECTED_BY_USER", S::Declined},
      {"EXPIRED", S::Expired},
      {"TIMEOUT", S::Expired},
      {"FAILED", S::Failed},
      {"REJECTED", S::Failed},
      {"ERROR", S::Failed},
      {"Filled", S::Pending},
      {"", S::Pending},
  };
  for (const auto& [word, status] : table) {
    // Streaming the word names the failing row.
    EXPECT_EQ(short_locate_status_from_text(word), status) << word;
  }
}

}  // namespace
}  // namespace pltrader
