/*
 * Checks decode_stream_message on ACCOUNTS, ACCOUNT_SWITCHED and ACCOUNT_METRICS frames, and also
 * tests the helpers json_value_text, account_from_dxtrade and read_optional_dxtrade_account. Each
 * Case row holds the frame type, body text, envelope account id, expected message and the exact
 * log lines. The parameterized test decodes each row through testing_support::decode, then
 * compares summary, message and lines. Type names must match exactly, so "accounts" and "QUOTES"
 * decode as Unknown. A body that fails to parse also becomes Unknown holding the raw body, with
 * one "Failed to parse" line that names the type.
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

// One table row. The name becomes the test name through the instantiation lambda, so it must be
// unique and use only letters, digits and underscores.
struct Case {
  std::string name;
  std::string type;
  std::string body;  // JSON text; "" for no body
  // Holds the envelope's accountId, or null when the envelope has none.
  Json account_id;
  StreamMessage expected;
  // Lists the exact log lines the decoder must emit, in order; an empty list means it must log
  // nothing.
  std::vector<std::string> lines;
};

// Only the id is set and every other field stays absent, so the result equals a decoded account
// whose JSON omits those fields.
DxTradeAccount account(Json id) {
  DxTradeAccount a;
  a.id = std::move(id);
  return a;
}

// Maps "" to a null body the same way testing_support::decode does, so an expected Unknown for a
// missing body matches the decoded one.
M::Unknown unknown(const std::string& type, const std::string& body) {
  return M::Unknown{type, body.empty() ? Json() : Json::parse(body)};
}

// For ACCOUNT_SWITCHED, a text accountId in the body is taken as the id. Anything else, such as a
// number, no member or no body, gives an empty id, and the envelope id is not used. For
// ACCOUNT_METRICS, a null or missing allMetrics, or an empty array body, gives Unknown without a
// log line. Metrics that are present take the envelope id as text: 12345 becomes "12345" and null
// becomes "". A figure of the wrong type fails with one line.
std::vector<Case> cases() {
  // full mirrors the object-form account in the table, whose extra member is ignored. partial
  // mirrors the positional form ["A2","Second",false], whose values fill id, accountCode and
  // paperMoney in that order.
  DxTradeAccount full = account("A1");
  full.account_code = "Main";
  full.paper_money = true;
  full.cash_type = "MARGIN";
  full.trade_asset_types = std::vector<std::string>{"EQUITY", "OPTION"};
  full.currency = "USD";
  DxTradeAccount partial = account("A2");
  partial.account_code = "Second";
  partial.paper_money = false;

  // equity_only comes from {"equity":1000} and five from the array-form metrics body; any field
  // not named stays absent.
  AccountMetrics equity_only;
  equity_only.equity = 1000.0;
  AccountMetrics five;
  five.equity = 5.0;
  five.open_pl = -1.5;

  // ACCOUNTS reads either an object with currentAccount and availableAccounts or an array
  // [current, available]. In the array form, one value gives just the current account, zero or
  // three values fail on length, and a second value that is null or a map fails. A null
  // currentAccount means there is no current account. An account may be an object or a list of at
  // most six values, but not a text. Its id may be null but not missing, and any field of the
  // wrong type fails the whole body.
  return {
      {"lower_case_type_is_unknown", "accounts", "{}", nullptr, unknown("accounts", "{}"), {}},
      {"plural_type_is_unknown", "QUOTES", "[]", nullptr, unknown("QUOTES", "[]"), {}},
      {"accounts_empty_object", "ACCOUNTS", "{}", nullptr, M::Accounts{}, {}},
      {"accounts_empty_array_fails",
       "ACCOUNTS",
       "[]",
       nullptr,
       unknown("ACCOUNTS", "[]"),
       {"[ws] Failed to parse ACCOUNTS body: invalid length 0, expected struct AccountsBody with 2 "
        "elements"}},
      {"accounts_full_object",
       "ACCOUNTS",
       R"({"currentAccount":{"id":"A1","accountCode":"Main","paperMoney":true,"cashType":"MARGIN","tradeAssetTypes":["EQUITY","OPTION"],"currency":"USD","extra":{}},
           "availableAccounts":[{"id":"A1","accountCode":"Main","paperMoney":true,"cashType":"MARGIN","tradeAssetTypes":["EQUITY","OPTION"],"currency":"USD"},["A2","Second",false]]})",
       nullptr,
       M::Accounts{{full, partial}, full},
       {}},
      {"accounts_array_form",
       "ACCOUNTS",
       R"([{"id":1},[{"id":1},{"id":2}]])",
       nullptr,
       M::Accounts{{account(1), account(2)}, account(1)},
       {}},
      {"accounts_array_form_one_value",
       "ACCOUNTS",
       R"([{"id":1}])",
       nullptr,
       M::Accounts{{}, account(1)},
       {}},
      {"accounts_array_form_null_current",
       "ACCOUNTS",
       R"([null,[{"id":"B"}]])",
       nullptr,
       M::Accounts{{account("B")}, std::nullopt},
       {}},
      {"accounts_bare_list_fails",
       "ACCOUNTS",
       R"([{"id":1},{"id":2}])",
       nullptr,
       unknown("ACCOUNTS", R"([{"id":1},{"id":2}])"),
       {"[ws] Failed to parse ACCOUNTS body: invalid type: map, expected a sequence"}},
      {"accounts_array_form_null_list_fails",
       "ACCOUNTS",
       R"([{"id":1},null])",
       nullptr,
       unknown("ACCOUNTS", R"([{"id":1},null])"),
       {"[ws] Failed to parse ACCOUNTS body: invalid type: null, expected a sequence"}},
      {"accounts_array_form_three_values_fails",
       "ACCOUNTS",
       R"([null,[],1])",
       nullptr,
       unknown("ACCOUNTS", R"([null,[],1])"),
       {"[ws] Failed to parse ACCOUNTS body: invalid length 3, expected struct AccountsBody with "
        "2 elements"}},
      {"account_without_id_fails_the_body",
       "ACCOUNTS",
       R"({"availableAccounts":[{"id":"A"},{"accountCode":"X"}]})",
       nullptr,
       unknown("ACCOUNTS", R"({"availableAccounts":[{"id":"A"},{"accountCode":"X"}]})"),
       {"[ws] Failed to parse ACCOUNTS body: missing field `id`"}},
      {"account_code_as_number_fails_the_body",
       "ACCOUNTS",
       R"({"availableAccounts":[{"id":"A","accountCode":5}]})",
       nullptr,
       unknown("ACCOUNTS", R"({"availableAccounts":[{"id":"A","accountCode":5}]})"),
       {"[ws] Failed to parse ACCOUNTS body: invalid type: integer `5`, expected a string"}},
      {"paper_money_as_text_fails_the_body",
       "ACCOUNTS",
       R"({"currentAccount":{"id":"A","paperMoney":"true"}})",
       nullptr,
       unknown("ACCOUNTS", R"({"currentAccount":{"id":"A","paperMoney":"true"}})"),
       {"[ws] Failed to parse ACCOUNTS body: invalid type: string \"true\", expected a boolean"}},
      {"available_accounts_null_fails",
       "ACCOUNTS",
       R"({"availableAccounts":null})",
       nullptr,
       unknown("ACCOUNTS", R"({"availableAccounts":null})"),
       {"[ws] Failed to parse ACCOUNTS body: invalid type: null, expected a sequence"}},
      {"current_account_null_is_none",
       "ACCOUNTS",
       R"({"currentAccount":null,"availableAccounts":[{"id":null}]})",
       nullptr,
       M::Accounts{{account(nullptr)}, std::nullopt},
       {}},
      {"account_with_seven_values_fails",
       "ACCOUNTS",
       R"({"availableAccounts":[[1,null,null,null,null,null,null]]})",
       nullptr,
       unknown("ACCOUNTS", R"({"availableAccounts":[[1,null,null,null,null,null,null]]})"),
       {"[ws] Failed to parse ACCOUNTS body: invalid length 7, expected struct DxTradeAccount with "
        "6 elements"}},
      {"account_as_text_fails",
       "ACCOUNTS",
       R"({"availableAccounts":["A1"]})",
       nullptr,
       unknown("ACCOUNTS", R"({"availableAccounts":["A1"]})"),
       {"[ws] Failed to parse ACCOUNTS body: invalid type: string \"A1\", expected struct "
        "DxTradeAccount"}},
      {"accounts_null_body_fails",
       "ACCOUNTS",
       "",
       nullptr,
       unknown("ACCOUNTS", ""),
       {"[ws] Failed to parse ACCOUNTS body: invalid type: null, expected struct AccountsBody"}},
      {"switched_text",
       "ACCOUNT_SWITCHED",
       R"({"accountId":"A2"})",
       "ignored",
       M::AccountSwitched{"A2"},
       {"[ws] ACCOUNT_SWITCHED to A2"}},
      {"switched_number",
       "ACCOUNT_SWITCHED",
       R"({"accountId":42})",
       nullptr,
       M::AccountSwitched{""},
       {"[ws] ACCOUNT_SWITCHED to "}},
      {"switched_empty_object",
       "ACCOUNT_SWITCHED",
       "{}",
       nullptr,
       M::AccountSwitched{""},
       {"[ws] ACCOUNT_SWITCHED to "}},
      {"switched_null_body",
       "ACCOUNT_SWITCHED",
       "",
       nullptr,
       M::AccountSwitched{""},
       {"[ws] ACCOUNT_SWITCHED to "}},
      {"metrics_null_is_unknown_without_failure_line",
       "ACCOUNT_METRICS",
       R"({"allMetrics":null})",
       "A1",
       unknown("ACCOUNT_METRICS", R"({"allMetrics":null})"),
       {}},
      {"metrics_absent_is_unknown",
       "ACCOUNT_METRICS",
       R"({"other":1})",
       "A1",
       unknown("ACCOUNT_METRICS", R"({"other":1})"),
       {}},
      {"metrics_empty_array_is_unknown",
       "ACCOUNT_METRICS",
       "[]",
       "A1",
       unknown("ACCOUNT_METRICS", "[]"),
       {}},
      {"metrics_equity",
       "ACCOUNT_METRICS",
       R"({"allMetrics":{"equity":1000}})",
       "A1",
       M::AccountMetrics{equity_only, "A1"},
       {}},
      {"metrics_array_form_numeric_account",
       "ACCOUNT_METRICS",
       R"([{"equity":5,"openPl":-1.5}])",
       12345,
       M::AccountMetrics{five, "12345"},
       {}},
      {"metrics_without_account_id",
       "ACCOUNT_METRICS",
       R"({"allMetrics":{"equity":1000}})",
       nullptr,
       M::AccountMetrics{equity_only, ""},
       {}},
      {"metrics_text_figure_fails",
       "ACCOUNT_METRICS",
       R"({"allMetrics":{"equity":"1000"}})",
       "A1",
       unknown("ACCOUNT_METRICS", R"({"allMetrics":{"equity":"1000"}})"),
       {"[ws] Failed to parse ACCOUNT_METRICS body: invalid type: string \"1000\", expected f64"}},
      {"metrics_number_body_fails",
       "ACCOUNT_METRICS",
       "5",
       "A1",
       unknown("ACCOUNT_METRICS", "5"),
       {"[ws] Failed to parse ACCOUNT_METRICS body: invalid type: integer `5`, expected struct "
        "AccountMetricsBody"}},
  };
}

// gtest finds this by argument-dependent lookup and uses it to print a failing parameter, which
// keeps the output to the row name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class AccountMessages : public ::testing::TestWithParam<Case> {};

TEST_P(AccountMessages, Decode) {
  const Case& c = GetParam();
  std::vector<std::string> lines;
  StreamMessage got = decode(c.type, c.body, lines, c.account_id);
  // Comparing summaries first gives a readable diff of the kind and key fields before the full
  // equality check runs.
  EXPECT_EQ(testing_support::summary(got), testing_support::summary(c.expected));
  EXPECT_EQ(got, c.expected);
  EXPECT_EQ(lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(Table, AccountMessages, ::testing::ValuesIn(cases()),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(JsonValueText, EveryKind) {
  const std::vector<std::pair<Json, std::string>> table = {
      {nullptr, ""},
      {"A1", "A1"},
      {12345, "12345"},
      {-7, "-7"},
      {Json::parse("12.50"), "12.5"},
      {true, "true"},
      {false, "false"},
      {Json::parse(R"({"b":1,"a":[1,"x"]})"), R"({"a":[1,"x"],"b":1})"},
  };
  // The dumped input is attached to each failure so a failing row can be told apart.
  for (const auto& [value, text] : table) EXPECT_EQ(json_value_text(value), text) << value.dump();
}

// The numeric id 7 becomes "7" and every other field is carried over, with paper_money as the last
// Account value. A default account, with a null id, maps to an empty id and leaves paper money
// unknown.
TEST(AccountFromDxTrade, MovesEveryField) {
  DxTradeAccount a;
  a.id = 7;
  a.account_code = "C";
  a.paper_money = false;
  a.cash_type = "CASH";
  a.trade_asset_types = std::vector<std::string>{"FX"};
  a.currency = "EUR";
  Account expected{"7", "C", "CASH", std::vector<std::string>{"FX"}, "EUR", false};
  EXPECT_EQ(account_from_dxtrade(a), expected);

  DxTradeAccount bare;  // null id, nothing said about paper money
  EXPECT_EQ(account_from_dxtrade(bare), (Account{"", {}, {}, {}, {}, std::nullopt}));
}

// A null value succeeds with no account. An empty array is not taken as none: it fails as a
// positional account of the wrong length.
TEST(ReadDxTradeAccount, OptionalNullIsNoAccount) {
  auto none = read_optional_dxtrade_account(Json());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  auto bad = read_optional_dxtrade_account(Json::parse("[]"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().detail(),
            "invalid length 0, expected struct DxTradeAccount with 6 elements");
}

}  // namespace
}  // namespace pltrader
