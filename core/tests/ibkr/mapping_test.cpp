// Pure mappings of the connector: statuses, orders, instruments, numbers, hints.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ibkr/ibkr_broker.h"

namespace pltrader {
namespace {

// Known TWS statuses go through a case-sensitive table; anything else is returned upper-cased with
// full case mapping. So "submitted" becomes "SUBMITTED", not "WORKING", "straße" grows to
// "STRASSE", and "" stays empty.
TEST(IbkrStatus, MapsTheStatusTable) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"ApiPending", "PENDING"},
      {"PendingSubmit", "PENDING"},
      {"PreSubmitted", "PENDING"},
      {"Submitted", "WORKING"},
      {"Filled", "FILLED"},
      {"Cancelled", "CANCELLED"},
      {"ApiCancelled", "CANCELLED"},
      {"Inactive", "REJECTED"},
      {"PendingCancel", "PENDINGCANCEL"},
      {"filled", "FILLED"},
      {"", ""},
      {"straße", "STRASSE"},
      {"état", "ÉTAT"},
      {"submitted", "SUBMITTED"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(map_ibkr_status(in), want) << in;
}

// Baseline order reused by the order tests; perm_id is non-zero so that the permanent-id chain
// fallback shows once order_id is set to 0.
tws::OpenOrder limit_buy() {
  tws::OpenOrder o;
  o.order_id = 7;
  o.contract.symbol = "ABC";
  o.action = "BUY";
  o.total_quantity = 100;
  o.order_type = "LMT";
  o.limit_price = 10.25;
  o.tif = "GTC";
  o.account = "U1";
  o.perm_id = 5550001;
  o.status = "Submitted";
  return o;
}

TEST(IbkrOrder, OpenLimitOrderWithoutStatus) {
  // With no status record, the status comes from the order's own field ("Submitted" maps to
  // WORKING) and the fill fields stay unset; the chain id is the order id text, and tif and
  // time_in_force both carry the same text.
  Order got = map_ibkr_order(limit_buy(), nullptr);
  Order want;
  want.account = "U1";
  want.order_id = "7";
  want.order_type = "LIMIT";
  want.instrument = "ABC";
  want.status = "WORKING";
  want.side = "BUY";
  want.tif = "GTC";
  want.order_chain_id = "7";
  want.quantity = 100;
  want.limit_price = 10.25;
  want.time_in_force = "GTC";
  EXPECT_EQ(got, want);
}

TEST(IbkrOrder, StatusSuppliesStatusAndFills) {
  tws::OrderStatus s;
  s.order_id = 7;
  s.status = "Filled";
  s.filled = 100;
  s.remaining = 0;
  s.avg_fill_price = 10.2;
  // A status record overrides the order's status and supplies the filled, remaining and
  // average-price values.
  Order got = map_ibkr_order(limit_buy(), &s);
  EXPECT_EQ(got.status, "FILLED");
  EXPECT_EQ(got.filled_quantity, 100.0);
  EXPECT_EQ(got.remaining_quantity, 0.0);
  EXPECT_EQ(got.average_price, 10.2);

  // An average fill price of exactly 0.0 is read as no price (nullopt), while zero filled and 100
  // remaining still pass through as numbers.
  s.avg_fill_price = 0.0;
  s.filled = 0;
  s.remaining = 100;
  got = map_ibkr_order(limit_buy(), &s);
  EXPECT_EQ(got.average_price, std::nullopt);
  EXPECT_EQ(got.filled_quantity, 0.0);
  EXPECT_EQ(got.remaining_quantity, 100.0);
}

TEST(IbkrOrder, FieldTables) {
  struct Case {
    std::string action, type, tif;
    std::optional<double> limit;
    std::string side, order_type, tif_text;
  };
  // Columns: input action, type and tif, then the limit price, then the expected side, type and
  // tif text. SSHORT and SLONG both become SELL, "STP LMT" becomes STOP_LIMIT, and an unknown type
  // such as "lmt" passes through unchanged. Only DAY, GTC, IOC and GTD are kept; FOK, OPG, DTC and
  // AUC fall back to DAY.
  const std::vector<Case> cases{
      {"BUY", "LMT", "GTC", 1.5, "BUY", "LIMIT", "GTC"},
      {"SELL", "MKT", "DAY", std::nullopt, "SELL", "MARKET", "DAY"},
      {"SSHORT", "STP", "IOC", std::nullopt, "SELL", "STOP", "IOC"},
      {"SLONG", "STP LMT", "GTD", 2.0, "SELL", "STOP_LIMIT", "GTD"},
      {"BUY", "TRAIL", "FOK", std::nullopt, "BUY", "TRAIL", "DAY"},
      {"BUY", "lmt", "OPG", std::nullopt, "BUY", "lmt", "DAY"},
      {"BUY", "MKT", "DTC", std::nullopt, "BUY", "MARKET", "DAY"},
      {"BUY", "MKT", "AUC", std::nullopt, "BUY", "MARKET", "DAY"},
  };
  for (const auto& c : cases) {
    auto o = limit_buy();
    o.action = c.action;
    o.order_type = c.type;
    o.tif = c.tif;
    // The limit is overwritten even when nullopt, so the MARKET and STOP rows check that no price
    // is reported and that the mapping never invents one.
    o.limit_price = c.limit;
    Order got = map_ibkr_order(o, nullptr);
    EXPECT_EQ(got.side, c.side) << c.action;
    EXPECT_EQ(got.order_type, c.order_type) << c.type;
    EXPECT_EQ(got.tif, c.tif_text) << c.tif;
    EXPECT_EQ(got.time_in_force, c.tif_text) << c.tif;
    EXPECT_EQ(got.limit_price, c.limit);
  }
}

TEST(IbkrOrder, NegativeIdAndTwsEnteredOrders) {
  auto o = limit_buy();
  // A negative id is kept as it is and still names the chain; only an id of exactly zero switches
  // to the permanent id.
  o.order_id = -3;
  EXPECT_EQ(map_ibkr_order(o, nullptr).order_id, "-3");
  EXPECT_EQ(map_ibkr_order(o, nullptr).order_chain_id, "-3");
  // Entered in TWS: no API order id, so the permanent id names the chain.
  o.order_id = 0;
  Order got = map_ibkr_order(o, nullptr);
  EXPECT_EQ(got.order_id, "0");
  EXPECT_EQ(got.order_chain_id, "perm:5550001");
  // With order id 0 the permanent id tells keys apart: equal keys are not less than each other,
  // and different perm ids are ordered one way or the other.
  EXPECT_FALSE(order_key(0, 1) < order_key(0, 1));
  EXPECT_TRUE(order_key(0, 1) < order_key(0, 2) || order_key(0, 2) < order_key(0, 1));
  // A real order id ignores the permanent id (statuses may come before TWS assigns one).
  EXPECT_FALSE(order_key(5, 0) < order_key(5, 99) || order_key(5, 99) < order_key(5, 0));
}

TEST(IbkrPosition, MapsLongAndShort) {
  // Expected results: uid is account, "-", contract id; cost is position times avg_cost (100 ×
  // 10.5 = 1050); cost_basis is avg_cost itself.
  tws::Position p;
  p.account = "U1";
  p.contract.con_id = 8314;
  p.contract.symbol = "ABC";
  p.position = 100;
  p.avg_cost = 10.5;
  Position got = map_ibkr_position(p);
  Position want;
  want.uid = "U1-8314";
  want.account_id = "U1";
  want.position_key = PositionKey{"8314", "ABC"};
  want.quantity = 100;
  want.cost = 1050.0;
  want.cost_basis = 10.5;
  want.symbol = "ABC";
  EXPECT_EQ(got, want);

  p.position = -20;
  p.avg_cost = 3.0;
  p.contract.con_id = -9;
  got = map_ibkr_position(p);
  // A short position still gives a positive cost, 20 × 3.0 = 60, and the "-" separator before a
  // negative contract id yields the double dash in "U1--9".
  EXPECT_EQ(got.quantity, -20.0);
  EXPECT_EQ(got.cost, 60.0);
  EXPECT_EQ(got.cost_basis, 3.0);
  EXPECT_EQ(got.uid, "U1--9");
}

// Accepts signs, exponents, a missing integer or fraction part and the infinity words; "1e400"
// overflows to infinity. Whitespace, grouping commas, hex, a NaN payload, a bare exponent or sign,
// and doubled signs are all rejected.
TEST(IbkrNumbers, StrictDoubleParsing) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<std::string, std::optional<double>>> cases{
      {"12.5", 12.5},
      {"-3", -3.0},
      {"+4.25", 4.25},
      {"1e3", 1000.0},
      {"1E-2", 0.01},
      {".5", 0.5},
      {"5.", 5.0},
      {"inf", inf},
      {"-infinity", -inf},
      {"1e400", inf},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,000", std::nullopt},
      {"", std::nullopt},
      {"INDIVIDUAL", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"0x10", std::nullopt},
      {"nan(1)", std::nullopt},
      {"1e", std::nullopt},
      {"+", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_strict_double(text), want) << text;
  // NaN is checked apart from the table because NaN never compares equal, so EXPECT_EQ against it
  // would always fail.
  auto nan = parse_strict_double("NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

// Order ids must fit int32: 2147483647 passes and 2147483648 fails. Leading zeros and a single
// plus sign are allowed. "perm:" chain ids are not order ids, which the cancel tests rely on.
TEST(IbkrNumbers, OrderIdParsing) {
  const std::vector<std::pair<std::string, std::optional<int32_t>>> cases{
      {"12", 12},
      {"+12", 12},
      {"-3", -3},
      {"0", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"2147483648", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"++1", std::nullopt},
      {"+-1", std::nullopt},
      {"1a", std::nullopt},
      {"perm:900001", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_order_id(text), want) << text;
}

// Only the exact upper-case "DU" prefix marks paper money; the id also serves as the account name,
// two fields stay unset and the currency is USD.
TEST(IbkrAccounts, PaperFlagFromPrefix) {
  Account a = account_from_ibkr_id("DU123");
  EXPECT_EQ(a, (Account{"DU123", "DU123", std::nullopt, std::nullopt, "USD", true}));
  EXPECT_EQ(account_from_ibkr_id("du123").paper_money, false);
  EXPECT_EQ(account_from_ibkr_id("U222").paper_money, false);
  EXPECT_EQ(account_from_ibkr_id("").paper_money, false);
}

// Case-sensitive substring rules, with the rejected-connection rule checked before the refused
// one. "Connection Reset" and lower-case "connection refused" match neither, and a name-resolution
// failure gets no hint at all.
TEST(IbkrConnect, HintTable) {
  const std::string rejected =
      " — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). "
      "Check that TWS is running and API connections are enabled.";
  const std::string refused = " — is TWS/Gateway running and accepting API connections?";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"TWS API handshake failed: connection closed by peer (failed to fill whole buffer)",
       rejected},
      {"read from TWS failed: connection reset by peer", rejected},
      {"cannot connect to 127.0.0.1:1: Connection refused", refused},
      {"No connection could be made", refused},
      // Both kinds in one text: the first rule wins.
      {"Connection refused, then connection reset", rejected},
      {"Connection Reset", ""},
      {"connection refused", ""},
      {"cannot resolve 'nohost': Name or service not known", ""},
  };
  for (const auto& [e, want] : cases) EXPECT_EQ(connect_failure_hint(e), want) << e;
}

// The whole comma-joined list is compared as one string, so both the order of the tags and the
// trailing ledger entry are fixed.
TEST(IbkrSummary, TagListText) {
  EXPECT_EQ(account_summary_tags(),
            "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
            "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,"
            "RegTMargin,SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,"
            "FullInitMarginReq,FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,"
            "LookAheadNextChange,LookAheadInitMarginReq,LookAheadMaintMarginReq,"
            "LookAheadAvailableFunds,LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,"
            "Leverage,$LEDGER:ALL");
}

// pnl_metrics starts from the summary, then replaces open_pl with the unrealized P&L (99 becomes
// 3.5) and day_closed_pl with the realized P&L (98 becomes -1.25), and sets day_net_pl from the
// daily P&L.
TEST(IbkrPnl, MetricsFromSummaryAndUpdate) {
  AccountMetrics summary;
  summary.available_funds = 1;
  summary.open_pl = 99;
  summary.equity = 2;
  summary.initial_margin = 3;
  summary.maintenance_margin = 4;
  summary.net_liquidation = 5;
  summary.cash_without_loan = 6;
  summary.stock_buying_power = 7;
  summary.day_closed_pl = 98;
  tws::Pnl pnl;
  pnl.daily_pnl = 12.5;
  pnl.unrealized_pnl = 3.5;
  pnl.realized_pnl = -1.25;

  AccountMetrics want;
  want.available_funds = 1;
  want.open_pl = 3.5;
  want.equity = 2;
  want.initial_margin = 3;
  want.maintenance_margin = 4;
  want.net_liquidation = 5;
  want.cash_without_loan = 6;
  want.stock_buying_power = 7;
  want.day_closed_pl = -1.25;
  want.day_net_pl = 12.5;
  EXPECT_EQ(pnl_metrics(summary, pnl), want);

  // An older server: no unrealized (the summary's is not used) and no realized (0.0).
  pnl.unrealized_pnl.reset();
  pnl.realized_pnl.reset();
  // Without a summary, every field except the P&L ones stays at its default; a missing realized
  // value becomes 0.0, while a missing unrealized value leaves open_pl unset.
  AccountMetrics old = pnl_metrics(std::nullopt, pnl);
  AccountMetrics want_old;
  want_old.day_closed_pl = 0.0;
  want_old.day_net_pl = 12.5;
  EXPECT_EQ(old, want_old);
}

// Codes match exactly and case-sensitively. Unknown codes come back as Other("code"), with quotes
// and backslashes escaped, so A"B\C appears as Other("A\"B\\C").
TEST(IbkrInstruments, SecurityTypeTexts) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"STK", "Stock"},          {"OPT", "Option"},        {"FUT", "Future"},
      {"IND", "Index"},          {"FOP", "FuturesOption"}, {"CASH", "ForexPair"},
      {"BAG", "Spread"},         {"WAR", "Warrant"},       {"BOND", "Bond"},
      {"CMDTY", "Commodity"},    {"NEWS", "News"},         {"FUND", "MutualFund"},
      {"CRYPTO", "Crypto"},      {"CFD", "CFD"},           {"XYZ", "Other(\"XYZ\")"},
      {"stk", "Other(\"stk\")"}, {"", "Other(\"\")"},      {"A\"B\\C", "Other(\"A\\\"B\\\\C\")"},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(security_type_text(code), want) << code;
}

// Expected mapping: the contract id becomes the text id and the long name is the description. The
// minimum tick gives price_increment, the multiplier string is parsed as a number, and the
// trading-hours entries are joined with "; ".
TEST(IbkrInstruments, ContractDetailsRules) {
  tws::ContractDetails d;
  d.contract.con_id = 265598;
  d.contract.symbol = "AAPL";
  d.contract.sec_type = "STK";
  d.contract.currency = "USD";
  d.contract.multiplier = "100";
  d.long_name = "L";
  d.min_tick = 0.01;
  d.trading_hours = {"A", "B"};
  Instrument want;
  want.id = "265598";
  want.symbol = "AAPL";
  want.description = "L";
  want.instrument_type = "Stock";
  want.currency = "USD";
  want.price_increment = 0.01;
  want.multiplier = 100.0;
  want.trading_hours = "A; B";
  EXPECT_EQ(map_instrument(d), want);

  // A contract's own description wins over the long name. A tick of 0 counts as absent, and "x100"
  // fails strict parsing. An empty hours list yields nullopt rather than an empty string.
  d.contract.description = "Own description";
  d.min_tick = 0.0;
  d.contract.multiplier = "x100";
  d.trading_hours.clear();
  Instrument other = map_instrument(d);
  EXPECT_EQ(other.description, "Own description");
  EXPECT_EQ(other.price_increment, std::nullopt);
  EXPECT_EQ(other.multiplier, std::nullopt);
  EXPECT_EQ(other.trading_hours, std::nullopt);

  d.contract.multiplier = "";
  d.min_tick.reset();
  d.long_name = "";
  d.contract.description = "";
  // With both long name and description empty, the description is "" rather than nullopt, unlike
  // symbol matches below.
  Instrument bare = map_instrument(d);
  EXPECT_EQ(bare.multiplier, std::nullopt);
  EXPECT_EQ(bare.price_increment, std::nullopt);
  EXPECT_EQ(bare.description, "");
}

TEST(IbkrInstruments, SymbolMatchRules) {
  tws::ContractDescription d;
  d.contract.con_id = 42;
  d.contract.symbol = "EUR";
  d.contract.sec_type = "CASH";
  // An empty contract description gives a nullopt description in the match; a non-empty one is
  // taken as it is.
  EXPECT_EQ(map_symbol_match(d), (SymbolMatch{"42", "EUR", std::nullopt, "ForexPair"}));
  d.contract.description = "EURO";
  EXPECT_EQ(map_symbol_match(d).description, "EURO");
}

}  // namespace
}  // namespace pltrader
