/*
 * Checks the request encoders against exact field lists at given server versions. It covers simple
 * requests, the contract-details request and the 115-field stock placeOrder layout at 176. It also
 * checks how lower versions drop gated fields or refuse a feature with a message naming the needed
 * version. Encoders that can refuse return a result that is checked or dereferenced, while the
 * others return Fields directly. Expected layouts are written out literally, so any shift in field
 * order shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include "ibkr/tws/messages.h"

namespace pltrader::tws {
namespace {

TEST(TwsEncode, SimpleRequestsAt176) {
  // Each case carries a name, which is printed on mismatch so a failing row can be told apart.
  struct Case {
    const char* name;
    Fields got;
    Fields want;
  };
  // cancelOrder gains a trailing empty field at 176 that it lacks at 168. Matching symbols and P&L
  // results are dereferenced because those encoders can refuse by version.
  const std::vector<Case> cases{
      {"startApi", encode_start_api(2001), {"71", "2", "2001", ""}},
      {"reqManagedAccts", encode_req_managed_accounts(), {"17", "1"}},
      {"reqAccountSummary",
       encode_req_account_summary(2000000001, "All", "NetLiquidation,TotalCashValue,$LEDGER:ALL"),
       {"62", "1", "2000000001", "All", "NetLiquidation,TotalCashValue,$LEDGER:ALL"}},
      {"cancelAccountSummary",
       encode_cancel_account_summary(2000000001),
       {"63", "1", "2000000001"}},
      {"reqPositions", encode_req_positions(), {"61", "1"}},
      {"cancelPositions", encode_cancel_positions(), {"64", "1"}},
      {"reqAllOpenOrders", encode_req_all_open_orders(), {"16", "1"}},
      {"cancelOrder", encode_cancel_order(42, 176), {"4", "1", "42", ""}},
      {"cancelOrder below 169", encode_cancel_order(42, 168), {"4", "1", "42"}},
      {"reqMatchingSymbols",
       *encode_req_matching_symbols(2000000003, "AAP", 176),
       {"81", "2000000003", "AAP"}},
      {"reqPnL",
       *encode_req_pnl(2000000004, "DU1234567", "", 176),
       {"92", "2000000004", "DU1234567", ""}},
      {"cancelPnL", encode_cancel_pnl(2000000004), {"93", "2000000004"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(TwsEncode, ContractDetailsRequestHas19FieldsAt176) {
  // Only the symbol is set. Unset query fields encode as con_id 0, STK, SMART and USD, and 175
  // drops issuerId, going from 19 fields to 18.
  ContractQuery q;
  q.symbol = "AAPL";
  Fields f = encode_req_contract_details(2000000002, q, 176);
  EXPECT_EQ(f, (Fields{"9", "8", "2000000002", "0", "AAPL", "STK", "", "0", "", "", "SMART", "",
                       "USD", "", "", "0", "", "", ""}));
  EXPECT_EQ(f.size(), 19u);
  EXPECT_EQ(encode_req_contract_details(2000000002, q, 175).size(), 18u);  // no issuerId
}

// Each refusal names the server version and the minimum needed. Each pair checks the last refused
// version against the first accepted one.
TEST(TwsEncode, VersionGatesRefuseMissingFeatures) {
  auto symbols = encode_req_matching_symbols(1, "A", 107);
  ASSERT_FALSE(symbols.ok());
  EXPECT_EQ(symbols.error().detail(),
            "server version 107 does not support matching symbols requests (needs 108)");
  EXPECT_TRUE(encode_req_matching_symbols(1, "A", 108).ok());
  auto pnl = encode_req_pnl(1, "DU1", "", 126);
  ASSERT_FALSE(pnl.ok());
  EXPECT_EQ(pnl.error().detail(), "server version 126 does not support P&L requests (needs 127)");
  EXPECT_TRUE(encode_req_pnl(1, "DU1", "", 127).ok());
}

// The placeOrder layout at 176 for a plain stock order, field by field.
Fields expected_place_order(const std::string& id, const std::string& action,
                            const std::string& qty, const std::string& type, const std::string& lmt,
                            const std::string& tif, const std::string& account) {
  // Unset adjusted-order prices are written in this lowercase-e text form.
  const std::string unset = "1.7976931348623157e+308";
  // The list must total 115 entries, and the spot-check positions in the test below index into it
  // from 0.
  return {// id and contract
          "3", id, "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "", "",
          // basic order fields; transmit = 1
          action, qty, type, lmt, "", tif, "", account, "", "0", "", "1", "0", "0", "0", "0", "0",
          "0", "0",
          // sharesAllocation, FA, short-sale (exemptCode -1) and OCA fields
          "", "0", "", "", "", "", "", "", "", "0", "", "-1", "0", "", "", "0", "", "",
          // eTradeOnly 0, firmQuoteOnly 0, nbboPriceCap, auction, delta-neutral
          "0", "0", "", "0", "", "", "", "", "", "0", "", "", "", "",
          // trailing, scale, hedge, clearing, algo, what-if, misc, conditions count
          "0", "", "", "", "", "", "", "", "", "", "", "0", "", "", "0", "0", "", "", "0", "", "0",
          "0", "0", "0",
          // adjusted-order fields
          "", unset, unset, unset, unset, unset, "0",
          // extOperator … manualOrderTime (postToAts unset)
          "", "", "", "", "", "", "", "", "0", "0", "0", "", "", "", "0", "", ""};
}

TEST(TwsEncode, PlaceOrderStockAt176) {
  struct Case {
    const char* name;
    StockOrder order;
    Fields want;
  };
  // Builds an AAPL order for account DU1234567 so that each case varies only action, quantity,
  // type, price and tif.
  auto make = [](Action a, double qty, OrderType t, std::optional<double> lmt, TimeInForce tif) {
    StockOrder o;
    o.symbol = "AAPL";
    o.action = a;
    o.quantity = qty;
    o.type = t;
    o.limit_price = lmt;
    o.tif = tif;
    o.account = "DU1234567";
    return o;
  };
  // Every case uses order id 7. Fractional and negative quantities are written as given.
  const std::vector<Case> cases{
      {"LMT BUY", make(Action::Buy, 100, OrderType::Limit, 10.25, TimeInForce::Gtc),
       expected_place_order("7", "BUY", "100", "LMT", "10.25", "GTC", "DU1234567")},
      {"LMT SELL", make(Action::Sell, 0.5, OrderType::Limit, 187.5, TimeInForce::Day),
       expected_place_order("7", "SELL", "0.5", "LMT", "187.5", "DAY", "DU1234567")},
      {"MKT BUY", make(Action::Buy, 3, OrderType::Market, std::nullopt, TimeInForce::Ioc),
       expected_place_order("7", "BUY", "3", "MKT", "", "IOC", "DU1234567")},
      // A market order never carries a price, even when one is given.
      {"MKT SELL", make(Action::Sell, -5, OrderType::Market, 12.0, TimeInForce::Day),
       expected_place_order("7", "SELL", "-5", "MKT", "", "DAY", "DU1234567")},
  };
  for (const auto& c : cases) {
    auto got = encode_place_order(7, c.order, 176);
    ASSERT_TRUE(got.ok()) << c.name;
    // The count is checked before the full comparison so that a layout shift reports a size first.
    EXPECT_EQ(got->size(), 115u) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
    // Spot checks by position (0-based): action 16, quantity 17, type 18, price 19, tif 21,
    // account 23, transmit 27, exemptCode 46, eTradeOnly 53, firmQuoteOnly 54.
    EXPECT_EQ((*got)[27], "1");
    EXPECT_EQ((*got)[46], "-1");
    EXPECT_EQ((*got)[53], "0");
    EXPECT_EQ((*got)[54], "0");
  }
}

// A limit order with no price is refused. 1.5 shares needs version 101 for fractional quantities,
// and a NaN quantity is refused even at 176.
TEST(TwsEncode, PlaceOrderRefusals) {
  StockOrder o;
  o.symbol = "AAPL";
  o.quantity = 1;
  o.type = OrderType::Limit;
  auto no_price = encode_place_order(1, o, 176);
  ASSERT_FALSE(no_price.ok());
  EXPECT_EQ(no_price.error().detail(), "a limit order needs a limit price");
  o.type = OrderType::Market;
  o.quantity = 1.5;
  auto fractional = encode_place_order(1, o, 100);
  ASSERT_FALSE(fractional.ok());
  EXPECT_EQ(fractional.error().detail(),
            "server version 100 does not support fractional order quantities (needs 101)");
  o.quantity = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(encode_place_order(1, o, 176).ok());
}

TEST(TwsEncode, PlaceOrderFieldCountFollowsVersionGates) {
  StockOrder o;
  o.symbol = "AAPL";
  o.quantity = 1;
  struct Case {
    int version;
    size_t count;
  };
  // 176 = 115; each lower gate removes its fields; below 145 a version field comes back.
  const std::vector<Case> cases{
      {176, 115}, {169, 115}, {168, 114}, {166, 114}, {165, 113}, {162, 113}, {161, 112},
      {160, 112}, {159, 111}, {158, 111}, {157, 110}, {151, 110}, {150, 109}, {148, 109},
      {147, 108}, {145, 108}, {144, 108}, {141, 108}, {140, 107}, {139, 107}, {138, 105},
      {137, 103}, {111, 103}, {110, 102}, {106, 102}, {105, 100}, {104, 99},  {103, 99},
      {102, 98},  {101, 90},  {100, 90}};
  for (const auto& c : cases) {
    auto got = encode_place_order(9, o, c.version);
    ASSERT_TRUE(got.ok()) << c.version;
    EXPECT_EQ(got->size(), c.count) << c.version;
    // From 145 on, field 1 is the order id 9. Below 145 a version field of 45 takes that slot, so
    // 144 stays at 108 only because another gated field goes.
    EXPECT_EQ((*got)[1], c.version < 145 ? "45" : "9") << c.version;
  }
}

}  // namespace
}  // namespace pltrader::tws
