/*
 * Checks that decode_message turns null-separated TWS message bodies into the right typed
 * alternative, and that the fake server's encoders write byte-identical frames for the same golden
 * fixtures, so the decoder and the fake are pinned to one shared layout. Each decode case splits a
 * body with split_fields, decodes it at a server version (176 unless given) and reads fields off
 * the variant through decode_as. Version-gated layouts are covered by hand-built bodies decoded at
 * lower versions. The failure cases check that short, overlong, unknown-id or non-numeric input is
 * refused rather than misread.
 */
#include <gtest/gtest.h>

#include "fake_tws.h"
#include "golden.h"
#include "ibkr/tws/messages.h"

namespace pltrader::tws {
namespace {

using namespace std::string_literals;

// Turns a decode failure or a wrong variant alternative into a recorded test failure plus a
// default-constructed T. The calling test then keeps going and its field checks fail visibly
// instead of throwing from std::get. The reported index is the variant position that was actually
// produced.
template <typename T>
T decode_as(const std::string& body, int version = 176) {
  auto got = decode_message(split_fields(body), version);
  if (!got.ok()) {
    ADD_FAILURE() << got.error().detail();
    return T{};
  }
  if (!std::holds_alternative<T>(*got)) {
    ADD_FAILURE() << "decoded to alternative " << got->index();
    return T{};
  }
  return std::get<T>(*got);
}

// The fake writes a message; its frame must be the golden body behind its length.
void expect_fake_writes(const fake_tws::Fields& fields, const std::string& golden) {
  // The first four bytes are read as a big-endian count that must equal the golden body size, and
  // everything after them must be that body. The size guard keeps read_be32 and substr in bounds.
  std::string framed = fake_tws::frame(fields);
  ASSERT_GE(framed.size(), 4u);
  EXPECT_EQ(fake_tws::read_be32(framed, 0), golden.size());
  EXPECT_EQ(framed.substr(4), golden);
}

// The golden order has delta_neutral_order_type "None", yet the delta-neutral block still follows
// it. The decoder must consume that block so that later fields such as combo legs, algo strategy
// and status line up.
TEST(TwsDecode, OpenOrderWithNoneDeltaNeutralBlock) {
  auto o = decode_as<OpenOrder>(golden::kOpenOrderNone);
  EXPECT_EQ(o.order_id, 42);
  EXPECT_EQ(o.contract.con_id, 265598);
  EXPECT_EQ(o.contract.symbol, "AAPL");
  EXPECT_EQ(o.contract.sec_type, "STK");
  EXPECT_EQ(o.contract.exchange, "SMART");
  EXPECT_EQ(o.contract.currency, "USD");
  EXPECT_EQ(o.contract.trading_class, "NMS");
  EXPECT_EQ(o.action, "BUY");
  EXPECT_EQ(o.total_quantity, 100.0);
  EXPECT_EQ(o.order_type, "LMT");
  EXPECT_EQ(o.limit_price, 10.25);
  EXPECT_EQ(o.aux_price, 0.0);
  EXPECT_EQ(o.tif, "GTC");
  EXPECT_EQ(o.account, "DU1234567");
  EXPECT_EQ(o.client_id, 7);
  EXPECT_EQ(o.perm_id, 1234567890);
  EXPECT_EQ(o.delta_neutral_order_type, "None");
  EXPECT_TRUE(o.combo_legs.empty());
  EXPECT_EQ(o.algo_strategy, "");
  EXPECT_EQ(o.status, "Submitted");
}

// Sentinel prices decode to nullopt and a sentinel perm_id to 0. An empty delta-neutral type means
// no block follows. Order id 0 and the SSHORT action are taken as they stand.
TEST(TwsDecode, OpenOrderWithoutTheBlockAndWithSentinels) {
  auto o = decode_as<OpenOrder>(golden::kOpenOrderPlainMarket);
  EXPECT_EQ(o.order_id, 0);
  EXPECT_EQ(o.contract.symbol, "MSFT");
  EXPECT_EQ(o.action, "SSHORT");
  EXPECT_EQ(o.total_quantity, 20.0);
  EXPECT_EQ(o.order_type, "MKT");
  EXPECT_EQ(o.limit_price, std::nullopt);  // 1.7976931348623157E308
  EXPECT_EQ(o.perm_id, 0);                 // 9223372036854775807
  EXPECT_EQ(o.delta_neutral_order_type, "");
  EXPECT_EQ(o.account, "DU7654321");
  EXPECT_EQ(o.status, "PreSubmitted");
}

// Combo legs and algo params are repeated groups. Two legs and one tag/value pair must come out in
// order, and status must still be aligned after them.
TEST(TwsDecode, OpenOrderComboLegsAndAlgoParams) {
  auto o = decode_as<OpenOrder>(golden::kOpenOrderComboAlgo);
  EXPECT_EQ(o.contract.sec_type, "BAG");
  ASSERT_EQ(o.combo_legs.size(), 2u);
  EXPECT_EQ(o.combo_legs[0].con_id, 756733);
  EXPECT_EQ(o.combo_legs[0].ratio, 1);
  EXPECT_EQ(o.combo_legs[0].action, "BUY");
  EXPECT_EQ(o.combo_legs[1].con_id, 756734);
  EXPECT_EQ(o.combo_legs[1].ratio, 2);
  EXPECT_EQ(o.combo_legs[1].action, "SELL");
  EXPECT_EQ(o.combo_legs[1].exchange, "SMART");
  EXPECT_EQ(o.algo_strategy, "Adaptive");
  ASSERT_EQ(o.algo_params.size(), 1u);
  EXPECT_EQ(o.algo_params[0].tag, "adaptivePriority");
  EXPECT_EQ(o.algo_params[0].value, "Normal");
  EXPECT_EQ(o.status, "Submitted");
}

TEST(TwsDecode, MisalignedOpenOrdersAreRefusedNotMisread) {
  // Dropping the 8 delta-neutral fields after "None" (what a decoder skipping the block would
  // expect) leaves the message short: undecodable.
  Fields f = split_fields(golden::kOpenOrderNone);
  auto none = std::find(f.begin(), f.end(), "None");
  ASSERT_NE(none, f.end());
  // The range stops before none + 2, so it keeps everything up to the field after "None". The
  // insert then resumes at none + 10, which skips the eight fields at none + 2 through none + 9.
  Fields shortened(f.begin(), none + 2);
  shortened.insert(shortened.end(), none + 10, f.end());
  auto got = decode_message(shortened, 176);
  ASSERT_FALSE(got.ok());
  // The error names the message id taken from the body's first field, and the test expects 5 for
  // this open order.
  EXPECT_NE(got.error().detail().find("undecodable message 5"), std::string::npos);
  // One extra field at the end is refused as well.
  f.push_back("");
  // The decoder must consume the field list exactly, so even one trailing empty field makes it
  // fail.
  EXPECT_FALSE(decode_message(f, 176).ok());
}

// mkt_cap_price reads 0.0 at 176. Code 2104 with id -1 is expected to count as a notice, while 202
// on order 42 is not. A commission realized_pnl written as the sentinel comes out as nullopt.
TEST(TwsDecode, OrderStatusErrorAndExecutions) {
  auto s = decode_as<OrderStatus>(golden::kOrderStatusFilled);
  EXPECT_EQ(s.order_id, 42);
  EXPECT_EQ(s.status, "Filled");
  EXPECT_EQ(s.filled, 100.0);
  EXPECT_EQ(s.remaining, 0.0);
  EXPECT_EQ(s.avg_fill_price, 10.2);
  EXPECT_EQ(s.perm_id, 1234567890);
  EXPECT_EQ(s.client_id, 7);
  EXPECT_EQ(s.mkt_cap_price, 0.0);

  auto n = decode_as<ErrorMessage>(golden::kErrorFarmNotice);
  EXPECT_EQ(n.id, -1);
  EXPECT_EQ(n.code, 2104);
  EXPECT_EQ(n.message, "Market data farm connection is OK:usfarm");
  EXPECT_TRUE(n.is_notice());
  auto e = decode_as<ErrorMessage>(golden::kErrorCancelled);
  EXPECT_EQ(e.id, 42);
  EXPECT_EQ(e.code, 202);
  EXPECT_FALSE(e.is_notice());

  auto x = decode_as<Execution>(golden::kExecDetails);
  EXPECT_EQ(x.req_id, -1);
  EXPECT_EQ(x.order_id, 42);
  EXPECT_EQ(x.contract.symbol, "AAPL");
  EXPECT_EQ(x.exec_id, "0000e0d5.6576c1b2.01.01");
  EXPECT_EQ(x.account, "DU1234567");
  EXPECT_EQ(x.side, "BOT");
  EXPECT_EQ(x.shares, 100.0);
  EXPECT_EQ(x.price, 10.2);
  EXPECT_EQ(x.cum_qty, 100.0);

  auto c = decode_as<CommissionReport>(golden::kCommissionReport);
  EXPECT_EQ(c.exec_id, "0000e0d5.6576c1b2.01.01");
  EXPECT_EQ(c.commission, 1.0);
  EXPECT_EQ(c.currency, "USD");
  EXPECT_EQ(c.realized_pnl, std::nullopt);
}

// Below 131 the second field, 6 here, is a version that the 176 layout lacks. Remaining is 100,
// perm id is 99 and client id is 7, and no market-cap field follows, so mkt_cap_price stays
// nullopt.
TEST(TwsDecode, OrderStatusBelow131CarriesAVersionAndNoMarketCapPrice) {
  auto s = decode_as<OrderStatus>(
      "3\0"
      "6\0"
      "42\0"
      "Submitted\0"
      "0\0"
      "100\0"
      "0\0"
      "99\0"
      "0\0"
      "0\0"
      "7\0"
      "\0"s,
      130);
  EXPECT_EQ(s.order_id, 42);
  EXPECT_EQ(s.status, "Submitted");
  EXPECT_EQ(s.remaining, 100.0);
  EXPECT_EQ(s.perm_id, 99);
  EXPECT_EQ(s.client_id, 7);
  EXPECT_EQ(s.mkt_cap_price, std::nullopt);
}

TEST(TwsDecode, AccountsPositionsSummary) {
  auto m = decode_as<ManagedAccounts>(golden::kManagedAccounts);
  EXPECT_EQ(m.accounts, (std::vector<std::string>{"DU111", "U222"}));
  // A trailing comma adds no empty account: "DU1," decodes to one account.
  EXPECT_EQ(decode_as<ManagedAccounts>("15\0"
                                       "1\0"
                                       "DU1,\0"s)
                .accounts,
            std::vector<std::string>{"DU1"});
  EXPECT_EQ(decode_as<NextValidId>(golden::kNextValidId).order_id, 50);

  auto p = decode_as<Position>(golden::kPosition);
  EXPECT_EQ(p.account, "DU1234567");
  EXPECT_EQ(p.contract.con_id, 265598);
  EXPECT_EQ(p.contract.symbol, "AAPL");
  EXPECT_EQ(p.position, -20.0);
  EXPECT_EQ(p.avg_cost, 3.0);
  // PositionEnd decodes from the two-field body id 62 plus "1". The dereference relies on that
  // decode succeeding.
  EXPECT_TRUE(std::holds_alternative<PositionEnd>(*decode_message({"62", "1"}, 176)));

  auto a = decode_as<AccountSummaryRow>(golden::kAccountSummary);
  EXPECT_EQ(a.req_id, 2000000001);
  EXPECT_EQ(a.account, "DU1234567");
  EXPECT_EQ(a.tag, "NetLiquidation");
  EXPECT_EQ(a.value, "100000.00");
  EXPECT_EQ(a.currency, "USD");
  // AccountSummaryEnd (id 64) carries only the request id after its second field.
  EXPECT_EQ(decode_as<AccountSummaryEnd>("64\0"
                                         "1\0"
                                         "2000000001\0"s)
                .req_id,
            2000000001);
}

TEST(TwsDecode, SymbolSamplesWithAndWithoutDescriptions) {
  // Each description carries a list of derivative sec types. At 176 a description and an issuer
  // field follow it, and the second contract leaves both empty.
  auto s = decode_as<SymbolSamples>(golden::kSymbolSamples);
  EXPECT_EQ(s.req_id, 2000000003);
  ASSERT_EQ(s.contracts.size(), 2u);
  EXPECT_EQ(s.contracts[0].contract.con_id, 265598);
  EXPECT_EQ(s.contracts[0].contract.symbol, "AAPL");
  EXPECT_EQ(s.contracts[0].contract.sec_type, "STK");
  EXPECT_EQ(s.contracts[0].contract.primary_exchange, "NASDAQ");
  EXPECT_EQ(s.contracts[0].derivative_sec_types, (std::vector<std::string>{"OPT", "WAR"}));
  EXPECT_EQ(s.contracts[0].contract.description, "APPLE INC");
  EXPECT_EQ(s.contracts[1].contract.currency, "MXN");
  EXPECT_EQ(s.contracts[1].contract.description, "");
  // Before 176 there are no description and issuer fields.
  auto old = decode_as<SymbolSamples>(
      "79\0"
      "5\0"
      "1\0"
      "265598\0"
      "AAPL\0"
      "STK\0"
      "NASDAQ\0"
      "USD\0"
      "1\0"
      "OPT\0"s,
      175);
  ASSERT_EQ(old.contracts.size(), 1u);
  EXPECT_EQ(old.contracts[0].contract.description, "");
  // The 176 golden body decoded at 175 leaves the description and issuer fields unconsumed, so it
  // is refused rather than misread.
  EXPECT_FALSE(decode_message(split_fields(golden::kSymbolSamples), 175).ok());
}

TEST(TwsDecode, ContractDetails) {
  auto item = decode_as<ContractDetailsItem>(golden::kContractDetails);
  EXPECT_EQ(item.req_id, 2000000002);
  const auto& d = item.details;
  EXPECT_EQ(d.contract.symbol, "AAPL");
  EXPECT_EQ(d.contract.sec_type, "STK");
  EXPECT_EQ(d.contract.con_id, 265598);
  EXPECT_EQ(d.contract.currency, "USD");
  EXPECT_EQ(d.contract.multiplier, "");
  EXPECT_EQ(d.contract.primary_exchange, "NASDAQ");
  EXPECT_EQ(d.min_tick, 0.01);
  EXPECT_EQ(d.long_name, "APPLE INC");
  EXPECT_EQ(d.time_zone_id, "US/Eastern");
  // trading_hours is split on ';' into one entry per session, matching the joined string the
  // fake's contract_details encoder writes below.
  EXPECT_EQ(d.trading_hours,
            (std::vector<std::string>{"20250101:0400-20250101:2000", "20250102:CLOSED"}));
  EXPECT_EQ(decode_as<ContractDetailsEnd>("52\0"
                                          "1\0"
                                          "2000000002\0"s)
                .req_id,
            2000000002);
}

// daily_pnl is present at 128, unrealized_pnl needs 134 and realized_pnl needs a version above
// 134. A sentinel value and an empty field both decode to unset.
TEST(TwsDecode, PnlFieldsFollowTheVersionGates) {
  auto p = decode_as<Pnl>(golden::kPnl);
  EXPECT_EQ(p.req_id, 2000000004);
  EXPECT_EQ(p.daily_pnl, 123.45);
  EXPECT_EQ(p.unrealized_pnl, 1250.5);
  EXPECT_EQ(p.realized_pnl, -75.25);
  auto at128 = decode_as<Pnl>(
      "94\0"
      "1\0"
      "5\0"s,
      128);
  EXPECT_EQ(at128.daily_pnl, 5.0);
  EXPECT_EQ(at128.unrealized_pnl, std::nullopt);
  auto at134 = decode_as<Pnl>(
      "94\0"
      "1\0"
      "5\0"
      "6\0"s,
      134);
  EXPECT_EQ(at134.unrealized_pnl, 6.0);
  EXPECT_EQ(at134.realized_pnl, std::nullopt);
  auto unset = decode_as<Pnl>(
      "94\0"
      "1\0"
      "1.7976931348623157E308\0"
      "\0"
      "2\0"s);
  EXPECT_EQ(unset.daily_pnl, std::nullopt);
  EXPECT_EQ(unset.unrealized_pnl, std::nullopt);
  EXPECT_EQ(unset.realized_pnl, 2.0);
}

TEST(TwsDecode, ErrorTextsAreUnescapedAndCarryTheRejectJson) {
  auto e = decode_as<ErrorMessage>(
      "4\0"
      "2\0"
      "42\0"
      "201\0"
      "Order rejected \\u2014 no funds\0"
      "{\"reason\":\"x\"}\0"s);
  EXPECT_EQ(e.message, "Order rejected — no funds");
  EXPECT_EQ(e.advanced_order_reject_json, "{\"reason\":\"x\"}");
  // At 165 the JSON field is absent, and the five-field body still decodes.
  auto old = decode_as<ErrorMessage>(
      "4\0"
      "2\0"
      "42\0"
      "201\0"
      "rejected\0"s,
      165);
  EXPECT_EQ(old.message, "rejected");
}

TEST(TwsDecode, UnknownIdsAndBadNumbers) {
  // Ids the decoder does not handle decode to Unhandled with their id instead of failing. A
  // non-numeric value where a number is needed, a non-numeric id and an empty field list are all
  // errors.
  auto unknown = decode_message({"49", "1", "1700000000"}, 176);  // currentTime, not used
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(std::get<Unhandled>(*unknown).id, 49);
  EXPECT_FALSE(decode_message({"9", "1", "x"}, 176).ok());
  EXPECT_FALSE(decode_message({"abc"}, 176).ok());
  EXPECT_FALSE(decode_message({}, 176).ok());
  // Empty fields where numbers are expected are accepted.
  auto s = decode_message({"3", "42", "Submitted", "", "", "", "", "", "", "", "", ""}, 176);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(std::get<OrderStatus>(*s).avg_fill_price, std::nullopt);
}

// ---- the fake server's encoders against the same fixtures ----

fake_tws::Contract stk(int con_id, const std::string& symbol) {
  // Only con_id and symbol are set. The encoder tests rely on the fake's defaults for the other
  // contract fields matching the golden contracts.
  fake_tws::Contract c;
  c.con_id = con_id;
  c.symbol = symbol;
  return c;
}

TEST(FakeTwsEncode, OpenOrdersMatchTheFixtures) {
  // Quantities and prices are passed as text so that their spelling matches the golden bodies byte
  // for byte.
  fake_tws::OpenOrder o;
  o.order_id = 42;
  o.contract = stk(265598, "AAPL");
  o.quantity = "100";
  o.limit_price = "10.25";
  o.tif = "GTC";
  o.client_id = 7;
  o.perm_id = "1234567890";
  expect_fake_writes(fake_tws::open_order(o), golden::kOpenOrderNone);

  fake_tws::OpenOrder combo;
  combo.order_id = 43;
  combo.contract = stk(28812380, "SPY");
  combo.contract.sec_type = "BAG";
  combo.contract.trading_class = "COMB";
  combo.quantity = "1";
  combo.limit_price = "0.5";
  combo.client_id = 7;
  combo.perm_id = "1234567891";
  // Each leg is con_id, ratio, action and exchange, the same values the decode test reads back.
  combo.combo_legs = {{756733, 1, "BUY", "SMART"}, {756734, 2, "SELL", "SMART"}};
  // One order price per combo leg, in leg order.
  combo.order_combo_leg_prices = {"1.25", "0.75"};
  combo.algo_strategy = "Adaptive";
  combo.algo_params = {{"adaptivePriority", "Normal"}};
  expect_fake_writes(fake_tws::open_order(combo), golden::kOpenOrderComboAlgo);
}

TEST(FakeTwsEncode, OtherMessagesMatchTheFixtures) {
  fake_tws::OrderStatus s;
  s.order_id = 42;
  s.status = "Filled";
  s.filled = "100";
  s.remaining = "0";
  s.avg_fill_price = "10.2";
  s.perm_id = "1234567890";
  s.last_fill_price = "10.2";
  s.client_id = 7;
  expect_fake_writes(fake_tws::order_status(s), golden::kOrderStatusFilled);
  expect_fake_writes(fake_tws::error(-1, 2104, "Market data farm connection is OK:usfarm"),
                     golden::kErrorFarmNotice);
  expect_fake_writes(fake_tws::error(42, 202, "Order Canceled - reason:"), golden::kErrorCancelled);
  auto aapl = stk(265598, "AAPL");
  // The execution fixture uses ISLAND as the exchange, so only this copy of the contract is
  // changed.
  aapl.exchange = "ISLAND";
  expect_fake_writes(fake_tws::exec_details(-1, 42, aapl, "0000e0d5.6576c1b2.01.01", "BOT", "100",
                                            "10.2", "1234567890", 7),
                     golden::kExecDetails);
  expect_fake_writes(
      fake_tws::commission_report("0000e0d5.6576c1b2.01.01", "1.0", "1.7976931348623157E308"),
      golden::kCommissionReport);
  fake_tws::Position p;
  p.contract = stk(265598, "AAPL");
  p.position = "-20";
  p.avg_cost = "3.0";
  expect_fake_writes(fake_tws::position(p), golden::kPosition);
  expect_fake_writes(
      fake_tws::account_summary(2000000001, "DU1234567", "NetLiquidation", "100000.00", "USD"),
      golden::kAccountSummary);
  // Aggregate initialization is positional: con_id, symbol, sec type, primary exchange, currency,
  // derivative types, description, issuer.
  fake_tws::ContractDescription a{265598, "AAPL",         "STK",       "NASDAQ",
                                  "USD",  {"OPT", "WAR"}, "APPLE INC", ""};
  fake_tws::ContractDescription m{38708077, "AAPL", "STK", "MEXI", "MXN", {}, "", ""};
  expect_fake_writes(fake_tws::symbol_samples(2000000003, {a, m}), golden::kSymbolSamples);
  fake_tws::ContractDetails d;
  d.req_id = 2000000002;
  d.contract = stk(265598, "AAPL");
  d.long_name = "APPLE INC";
  // The fake takes trading hours as one semicolon-joined string, and the decoder splits it into
  // two sessions.
  d.trading_hours = "20250101:0400-20250101:2000;20250102:CLOSED";
  d.liquid_hours = "20250101:0930-20250101:1600";
  expect_fake_writes(fake_tws::contract_details(d), golden::kContractDetails);
  expect_fake_writes(fake_tws::pnl(2000000004, "123.45", "1250.5", "-75.25"), golden::kPnl);
  expect_fake_writes(fake_tws::managed_accounts("DU111,U222"), golden::kManagedAccounts);
  expect_fake_writes(fake_tws::next_valid_id(50), golden::kNextValidId);
  // The handshake reply is framed like any message. 0x1a is 26 bytes: "176" with its null makes 4,
  // and the 21-character time string with its null makes 22.
  EXPECT_EQ(fake_tws::frame(fake_tws::server_version_reply(176, "20250101 12:00:00 EST")),
            "\x00\x00\x00\x1a"
            "176\0"
            "20250101 12:00:00 EST\0"s);
}

}  // namespace
}  // namespace pltrader::tws
