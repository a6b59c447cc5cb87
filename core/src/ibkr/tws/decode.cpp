// Incoming messages, decoded in the field order each server version writes them.

#include <fmt/format.h>

#include "ibkr/tws/messages.h"

namespace pltrader::tws {

namespace {

// Thrown inside this file only; decode_message turns it into an error.
struct DecodeFailure {
  // The reason text; decode_or_explain catches the throw and pairs this text with the message's id
  // field.
  std::string what;
};

// A cursor over one message's fields. Each accessor consumes exactly one field, so the order of
// calls in a decoder must be the wire order. Reading past the end or a field that fails to parse
// throws DecodeFailure, which ends the whole message. It holds a reference, so the Fields must
// outlive the Reader.
class Reader {
 public:
  explicit Reader(const Fields& fields) : fields_(fields) {}

  // With 3 fields, a fourth call throws "message ended after 3 fields". The returned reference
  // points into the caller's Fields.
  const std::string& text() {
    if (pos_ >= fields_.size()) {
      throw DecodeFailure{fmt::format("message ended after {} fields", fields_.size())};
    }
    return fields_[pos_++];
  }
  // Discarded fields are still bounds-checked, so a message that is too short fails here as well.
  // skip(0) reads nothing.
  void skip(size_t n = 1) {
    for (size_t i = 0; i < n; ++i) text();
  }
  // A field that fails to parse throws; one that parses to no value comes back as nullopt. The
  // _or0 forms turn that nullopt into 0.
  std::optional<int32_t> opt_int() { return check(parse_int(text()), "an integer"); }
  int32_t int_or0() { return opt_int().value_or(0); }
  std::optional<int64_t> opt_long() { return check(parse_long(text()), "an integer"); }
  int64_t long_or0() { return opt_long().value_or(0); }
  std::optional<double> opt_double() { return check(parse_double(text()), "a number"); }
  double double_or0() { return opt_double().value_or(0.0); }
  // A field that parses to no value reads as false.
  bool boolean() { return check(parse_bool(text()), "a boolean").value_or(false); }

  // Every field must be consumed. Leftovers mean the layout assumed for this server version does
  // not match what was sent. Example: with 10 fields and pos_ at 8, the error is "2 fields left
  // over after field 8".
  void finish() const {
    if (pos_ != fields_.size()) {
      throw DecodeFailure{
          fmt::format("{} fields left over after field {}", fields_.size() - pos_, pos_)};
    }
  }

 private:
  // Called right after text() has advanced pos_, so pos_ - 1 is the field just read. A
  // 50-character bad value is quoted as its first 40 characters, escaped by {:?}, followed by "…".
  template <typename T>
  std::optional<T> check(Parsed<T> parsed, const char* what) {
    if (!parsed.ok) {
      // The value is shown cut: it goes into a diagnostic line and may be of any length.
      constexpr size_t kShown = 40;
      std::string_view value = fields_[pos_ - 1];
      const char* more = value.size() > kShown ? "…" : "";
      throw DecodeFailure{fmt::format("field {} ({:?}{}) is not {}", pos_ - 1,
                                      value.substr(0, kShown), more, what)};
    }
    return parsed.value;
  }

  const Fields& fields_;
  size_t pos_ = 0;
};

// Empty pieces are dropped. Trace of "a;;b;": "a" is kept, the empty piece at 2 is skipped, "b" is
// kept, and the final empty piece at 5 is skipped, giving {"a","b"}. An empty text gives an empty
// vector. The <= bound makes the loop examine the piece after the last separator.
std::vector<std::string> split_nonempty(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(sep, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Caps a count read from the wire at 0..100000 before it drives a loop or a skip. An empty field
// counts as 0, and a negative count is refused.
size_t checked_count(Reader& r, const char* what) {
  int32_t n = r.int_or0();
  if (n < 0 || n > 100000) throw DecodeFailure{fmt::format("{} count {} out of range", what, n)};
  return static_cast<size_t>(n);
}

// From kMarketCapPrice on, no message-version field is sent and the server version stands in for
// it. In that case every msg_version >= n branch holds.
OrderStatus decode_order_status(Reader& r, int sv) {
  int msg_version = sv >= version::kMarketCapPrice ? sv : r.int_or0();
  OrderStatus s;
  s.order_id = r.int_or0();
  s.status = r.text();
  s.filled = r.double_or0();
  s.remaining = r.double_or0();
  // The average fill price stays nullopt when the field parses to no value.
  s.avg_fill_price = r.opt_double();
  if (msg_version >= 2) s.perm_id = r.long_or0();
  if (msg_version >= 3) s.parent_id = r.int_or0();
  if (msg_version >= 4) s.last_fill_price = r.opt_double();
  if (msg_version >= 5) s.client_id = r.int_or0();
  if (msg_version >= 6) s.why_held = r.text();
  if (sv >= version::kMarketCapPrice) s.mkt_cap_price = r.opt_double();
  return s;
}

// Messages below version 2 carry only the text. In that case id and code keep their defaults and
// no unescaping is done.
ErrorMessage decode_error(Reader& r, int sv) {
  int msg_version = r.int_or0();
  ErrorMessage e;
  if (msg_version < 2) {
    e.message = r.text();
    return e;
  }
  // An empty id field becomes -1, the id of connection-wide notices.
  e.id = r.opt_int().value_or(-1);
  e.code = r.int_or0();
  e.message = r.text();
  // The text is unescaped only after it has been read raw, and only from kEncodeMsgAscii7 on.
  if (sv >= version::kEncodeMsgAscii7) e.message = unescape_unicode(e.message);
  if (sv >= version::kAdvancedOrderReject) {
    e.advanced_order_reject_json = r.text();
    if (sv >= version::kEncodeMsgAscii7) {
      e.advanced_order_reject_json = unescape_unicode(e.advanced_order_reject_json);
    }
  }
  return e;
}

// Skips one order condition after its type field (conjunction, then the type's own fields).
void skip_condition(Reader& r, int type) {
  // The type has already been read by the caller, and each count includes the conjunction field.
  // An unknown type throws, because its length is unknown and no later field could be found.
  switch (type) {
    case 1: r.skip(6); break;  // price: conj, isMore, conId, exchange, price, triggerMethod
    case 3:                    // time: conj, isMore, time
    case 4: r.skip(3); break;  // margin: conj, isMore, percent
    case 5: r.skip(4); break;  // execution: conj, secType, exchange, symbol
    case 6:                    // volume: conj, isMore, conId, exchange, volume
    case 7: r.skip(5); break;  // percent change: conj, isMore, conId, exchange, change
    default: throw DecodeFailure{fmt::format("unknown order condition type {}", type)};
  }
}

// Reads every field in order and keeps only those OpenOrder stores, so every skip count must match
// the wire exactly. One miscounted field shifts all later fields and usually ends in a parse
// failure or a leftover error from finish.
OpenOrder decode_open_order(Reader& r, int sv) {
  // Below 145 the message carries its own version; from there every sub-part follows the
  // server version, and every old per-message branch counts as present.
  int v = sv >= version::kOrderContainer ? sv : r.int_or0();
  OpenOrder o;
  o.order_id = r.int_or0();
  // Contract.
  Contract& c = o.contract;
  c.con_id = r.int_or0();
  c.symbol = r.text();
  c.sec_type = r.text();
  c.last_trade_date = r.text();
  c.strike = r.opt_double();
  c.right = r.text();
  // When v is the server version (at least kOrderContainer), every one of these old per-version
  // branches holds.
  if (v >= 32) c.multiplier = r.text();
  c.exchange = r.text();
  c.currency = r.text();
  if (v >= 2) c.local_symbol = r.text();
  if (v >= 32) c.trading_class = r.text();
  // Main order fields.
  o.action = r.text();
  o.total_quantity = r.double_or0();
  o.order_type = r.text();
  o.limit_price = r.opt_double();
  o.aux_price = r.opt_double();
  o.tif = r.text();
  r.skip();  // ocaGroup
  o.account = r.text();
  r.skip(3);  // openClose, origin, orderRef
  o.client_id = r.int_or0();
  o.perm_id = r.long_or0();
  r.skip(4);  // outsideRth, hidden, discretionaryAmt, goodAfterTime
  r.skip();   // sharesAllocation (deprecated)
  r.skip(3);  // faGroup, faMethod, faPercentage
  // faProfile is sent only below kFaProfileDesupport, while modelCode appears only from
  // kModelsSupport.
  if (sv < version::kFaProfileDesupport) r.skip();  // faProfile
  if (sv >= version::kModelsSupport) r.skip();      // modelCode
  r.skip(4);              // goodTillDate, rule80A, percentOffset, settlingFirm
  r.skip(2);              // shortSaleSlot, designatedLocation
  if (v >= 23) r.skip();  // exemptCode
  r.skip();               // auctionStrategy
  r.skip(3);              // startingPrice, stockRefPrice, delta
  r.skip(2);              // stockRangeLower, stockRangeUpper
  r.skip(6);              // displaySize, blockOrder, sweepToFill, allOrNone, minQty, ocaType
  r.skip(3);              // eTradeOnly, firmQuoteOnly, nbboPriceCap
  o.parent_id = r.int_or0();
  r.skip();  // triggerMethod
  // Volatility and delta-neutral fields: any non-empty type (real TWS sends "None") carries
  // the delta-neutral block.
  r.skip(2);  // volatility, volatilityType
  o.delta_neutral_order_type = r.text();
  r.skip();  // deltaNeutralAuxPrice
  // Both four-field delta-neutral blocks depend on a non-empty type, so an empty type field skips
  // eight fewer fields.
  if (v >= 27 && !o.delta_neutral_order_type.empty()) {
    r.skip(4);  // conId, settlingFirm, clearingAccount, clearingIntent
  }
  if (v >= 31 && !o.delta_neutral_order_type.empty()) {
    r.skip(4);  // openClose, shortSale, shortSaleSlot, designatedLocation
  }
  r.skip(2);  // continuousUpdate, referencePriceType
  r.skip(2);  // trailStopPrice, trailingPercent
  r.skip(2);  // basisPoints, basisPointsType
  // Combo legs.
  r.skip();  // comboLegsDescrip
  if (v >= 29) {
    // Each leg is four stored fields plus four skipped ones. A second count follows, and that many
    // per-leg prices are skipped.
    size_t legs = checked_count(r, "combo leg");
    for (size_t i = 0; i < legs; ++i) {
      ComboLeg leg;
      leg.con_id = r.int_or0();
      leg.ratio = r.int_or0();
      leg.action = r.text();
      leg.exchange = r.text();
      r.skip(4);  // openClose, shortSaleSlot, designatedLocation, exemptCode
      o.combo_legs.push_back(std::move(leg));
    }
    size_t order_legs = checked_count(r, "order combo leg");
    r.skip(order_legs);  // price per leg
  }
  // Smart combo routing parameters.
  if (v >= 26) {
    size_t n = checked_count(r, "smart combo routing parameter");
    // The parameters are tag/value pairs, so n = 3 skips 6 fields.
    r.skip(2 * n);
  }
  // Scale fields; the extended block only when a price increment is set and positive.
  // From version 20 scaleInitLevelSize and scaleSubsLevelSize, before it
  // notSuppScaleNumComponents and scaleInitLevelSize: two fields either way.
  r.skip(2);
  std::optional<double> scale_increment = r.opt_double();
  // When the increment field parses to no value, opt_double gives nullopt and the seven-field
  // extended block is not read.
  if (v >= 28 && scale_increment && *scale_increment > 0.0) r.skip(7);
  // Hedge.
  if (v >= 24) {
    std::string hedge_type = r.text();
    // hedgeParam follows only a non-empty hedge type.
    if (!hedge_type.empty()) r.skip();  // hedgeParam
  }
  if (v >= 25) r.skip();   // optOutSmartRouting
  if (v >= 19) r.skip(2);  // clearingAccount, clearingIntent
  if (v >= 22) r.skip();   // notHeld
  // Delta-neutral contract.
  if (v >= 20 && r.boolean()) r.skip(3);  // conId, delta, price
  // Algo.
  if (v >= 21) {
    o.algo_strategy = r.text();
    // Parameters follow only a non-empty strategy. Each one is a tag field and then a value field.
    if (!o.algo_strategy.empty()) {
      size_t n = checked_count(r, "algo parameter");
      for (size_t i = 0; i < n; ++i) {
        TagValue tv;
        tv.tag = r.text();
        tv.value = r.text();
        o.algo_params.push_back(std::move(tv));
      }
    }
  }
  if (v >= 33) r.skip();  // solicited
  // What-if and order state.
  r.skip();  // whatIf
  o.status = r.text();
  // The six skipped fields are the before and change values of init margin, maint margin and
  // equity with loan.
  if (sv >= version::kWhatIfExtFields) r.skip(6);  // margin before and change
  r.skip(3);  // initMarginAfter, maintMarginAfter, equityWithLoanAfter
  r.skip(4);  // commission, minCommission, maxCommission, commissionCurrency
  o.warning_text = r.text();
  if (v >= 34) r.skip(2);  // randomizeSize, randomizePrice
  if (sv >= version::kPeggedToBenchmark) {
    // The five benchmark fields are present only when order_type is exactly "PEG BENCH".
    if (o.order_type == "PEG BENCH") r.skip(5);
    size_t conditions = checked_count(r, "condition");
    if (conditions > 0) {
      // Each condition's type is read from the stream before its own fields. The two trailing
      // flags appear only when there is at least one condition.
      for (size_t i = 0; i < conditions; ++i) skip_condition(r, r.int_or0());
      r.skip(2);  // conditionsIgnoreRth, conditionsCancelOrder
    }
    r.skip(8);  // adjustedOrderType, triggerPrice, trailStopPrice, lmtPriceOffset,
                // adjustedStopPrice, adjustedStopLimitPrice, adjustedTrailingAmount, unit
  }
  if (sv >= version::kSoftDollarTier) r.skip(3);  // name, value, displayName
  if (sv >= version::kCashQty) r.skip();
  if (sv >= version::kAutoPriceForHedge) r.skip();
  if (sv >= version::kOrderContainer) r.skip();  // isOmsContainer
  if (sv >= version::kDPegOrders) r.skip();
  if (sv >= version::kPriceMgmtAlgo) r.skip();
  if (sv >= version::kDuration) r.skip();
  if (sv >= version::kPostToAts) r.skip();
  if (sv >= version::kAutoCancelParent) r.skip();
  if (sv >= version::kPegBestPegMidOffsets) r.skip(5);
  return o;
}

// From kLastLiquidity on, no message-version field is sent and the server version stands in for
// it. An empty request id field becomes -1.
Execution decode_execution(Reader& r, int sv) {
  int v = sv >= version::kLastLiquidity ? sv : r.int_or0();
  Execution e;
  if (v >= 7) e.req_id = r.opt_int().value_or(-1);
  e.order_id = r.int_or0();
  Contract& c = e.contract;
  if (v >= 5) c.con_id = r.int_or0();
  c.symbol = r.text();
  c.sec_type = r.text();
  c.last_trade_date = r.text();
  c.strike = r.opt_double();
  c.right = r.text();
  if (v >= 9) c.multiplier = r.text();
  c.exchange = r.text();
  c.currency = r.text();
  c.local_symbol = r.text();
  if (v >= 10) c.trading_class = r.text();
  e.exec_id = r.text();
  e.time = r.text();
  e.account = r.text();
  r.skip();  // execution exchange
  e.side = r.text();
  e.shares = r.double_or0();
  e.price = r.opt_double();
  if (v >= 2) e.perm_id = r.long_or0();
  if (v >= 3) r.skip();  // clientId
  if (v >= 4) r.skip();  // liquidation
  if (v >= 6) {
    e.cum_qty = r.double_or0();
    e.avg_price = r.opt_double();
  }
  if (v >= 8) e.order_ref = r.text();
  if (v >= 9) r.skip(2);                        // evRule, evMultiplier
  if (sv >= version::kModelsSupport) r.skip();  // modelCode
  if (sv >= version::kLastLiquidity) r.skip();  // lastLiquidity
  return e;
}

// From kSizeRules on, no version field is sent and v is fixed at 8, so every v-gated block is
// read. The request id comes back through req_id. Below version 3 there is no id and req_id is set
// to -1.
ContractDetails decode_contract_details(Reader& r, int sv, int32_t& req_id) {
  int v = sv >= version::kSizeRules ? 8 : r.int_or0();
  req_id = v >= 3 ? r.int_or0() : -1;
  ContractDetails d;
  Contract& c = d.contract;
  c.symbol = r.text();
  c.sec_type = r.text();
  c.last_trade_date = r.text();
  c.strike = r.opt_double();
  c.right = r.text();
  c.exchange = r.text();
  c.currency = r.text();
  c.local_symbol = r.text();
  d.market_name = r.text();
  c.trading_class = r.text();
  c.con_id = r.int_or0();
  d.min_tick = r.opt_double();
  // mdSizeMultiplier is present only in the window [kMdSizeMultiplier, kSizeRules).
  if (sv >= version::kMdSizeMultiplier && sv < version::kSizeRules) r.skip();  // mdSizeMultiplier
  c.multiplier = r.text();
  r.skip(3);             // orderTypes, validExchanges, priceMagnifier
  if (v >= 4) r.skip();  // underConId
  if (v >= 5) {
    d.long_name = r.text();
    if (sv >= version::kEncodeMsgAscii7) d.long_name = unescape_unicode(d.long_name);
    c.primary_exchange = r.text();
  }
  if (v >= 6) {
    r.skip(4);  // contractMonth, industry, category, subcategory
    d.time_zone_id = r.text();
    // Session lists are split on ';' with empty segments dropped, so a trailing ';' adds no entry.
    d.trading_hours = split_nonempty(r.text(), ';');
    d.liquid_hours = split_nonempty(r.text(), ';');
  }
  if (v >= 8) r.skip(2);  // evRule, evMultiplier
  if (v >= 7) {
    size_t n = checked_count(r, "security id");
    // Security ids come as type/value pairs, so the number of fields skipped is twice the count.
    r.skip(2 * n);
  }
  if (sv >= version::kAggGroup) r.skip();
  if (sv >= version::kUnderlyingInfo) r.skip(2);  // underSymbol, underSecType
  if (sv >= version::kMarketRules) r.skip();      // marketRuleIds
  if (sv >= version::kRealExpirationDate) r.skip();
  if (sv >= version::kStockType) r.skip();
  if (sv == version::kFractionalSizeSupport) r.skip();  // sizeMinTick, at 163 only
  if (sv >= version::kSizeRules) r.skip(3);  // minSize, sizeIncrement, suggestedSizeIncrement
  return d;
}

// The counts are nested: one for the descriptions and, inside each description, one for its
// derivative security types. Each count is capped by checked_count.
SymbolSamples decode_symbol_samples(Reader& r, int sv) {
  SymbolSamples s;
  s.req_id = r.int_or0();
  size_t n = checked_count(r, "contract description");
  for (size_t i = 0; i < n; ++i) {
    ContractDescription d;
    d.contract.con_id = r.int_or0();
    d.contract.symbol = r.text();
    d.contract.sec_type = r.text();
    d.contract.primary_exchange = r.text();
    d.contract.currency = r.text();
    size_t deriv = checked_count(r, "derivative security type");
    for (size_t k = 0; k < deriv; ++k) d.derivative_sec_types.push_back(r.text());
    // The description and issuer id are read only from kBondIssuerId on.
    if (sv >= version::kBondIssuerId) {
      d.contract.description = r.text();
      d.contract.issuer_id = r.text();
    }
    s.contracts.push_back(std::move(d));
  }
  return s;
}

// The reader has already passed the id field. Most short cases first skip a message-version field.
// An id with no case returns Unhandled and reads nothing further.
Incoming decode_body(int id, Reader& r, int sv) {
  switch (id) {
    case in::kOrderStatus: return decode_order_status(r, sv);
    case in::kError: return decode_error(r, sv);
    case in::kOpenOrder: return decode_open_order(r, sv);
    case in::kNextValidId: {
      // The skipped field is the message version; the next valid order id follows it.
      r.skip();
      return NextValidId{r.int_or0()};
    }
    case in::kContractData: {
      ContractDetailsItem item;
      item.details = decode_contract_details(r, sv, item.req_id);
      return item;
    }
    case in::kExecutionData: return decode_execution(r, sv);
    case in::kManagedAccounts: {
      r.skip();
      // The account list is comma-separated and empty entries are dropped, so "A,B," gives two
      // accounts.
      return ManagedAccounts{split_nonempty(r.text(), ',')};
    }
    case in::kContractDataEnd: {
      r.skip();
      return ContractDetailsEnd{r.int_or0()};
    }
    case in::kOpenOrderEnd: {
      r.skip();
      return OpenOrderEnd{};
    }
    case in::kCommissionReport: {
      r.skip();
      CommissionReport c;
      c.exec_id = r.text();
      c.commission = r.opt_double();
      c.currency = r.text();
      c.realized_pnl = r.opt_double();
      r.skip(2);  // yield, yieldRedemptionDate
      return c;
    }
    case in::kPosition: {
      // Unlike the other short cases, this message version is kept and gates the trading class and
      // average cost.
      int v = r.int_or0();
      Position p;
      p.account = r.text();
      Contract& c = p.contract;
      c.con_id = r.int_or0();
      c.symbol = r.text();
      c.sec_type = r.text();
      c.last_trade_date = r.text();
      c.strike = r.opt_double();
      c.right = r.text();
      c.multiplier = r.text();
      c.exchange = r.text();
      c.currency = r.text();
      c.local_symbol = r.text();
      if (v >= 2) c.trading_class = r.text();
      p.position = r.double_or0();
      if (v >= 3) p.avg_cost = r.opt_double();
      return p;
    }
    case in::kPositionEnd: {
      r.skip();
      return PositionEnd{};
    }
    case in::kAccountSummary: {
      r.skip();
      AccountSummaryRow row;
      row.req_id = r.int_or0();
      row.account = r.text();
      row.tag = r.text();
      row.value = r.text();
      row.currency = r.text();
      return row;
    }
    case in::kAccountSummaryEnd: {
      r.skip();
      return AccountSummaryEnd{r.int_or0()};
    }
    case in::kSymbolSamples: return decode_symbol_samples(r, sv);
    // PnL messages carry no version field; the request id comes first.
    case in::kPnl: {
      Pnl p;
      p.req_id = r.int_or0();
      p.daily_pnl = r.opt_double();
      if (sv >= version::kUnrealizedPnl) p.unrealized_pnl = r.opt_double();
      if (sv >= version::kRealizedPnl) p.realized_pnl = r.opt_double();
      return p;
    }
    default: break;
  }
  return Unhandled{id};
}

}  // namespace

// Codes 2100–2199, 1100–1102 and 1300 are notices whatever the id. Other codes of 2000 or more are
// notices only with a negative id. For example, id 5 with code 2104 is a notice, id 5 with code
// 2001 is not, id -1 with code 2001 is, and id -1 with code 504 is not.
bool ErrorMessage::is_notice() const {
  if (code >= 2100 && code <= 2199) return true;  // warnings, farm status
  if (code >= 1100 && code <= 1102) return true;  // connectivity lost / restored
  if (code == 1300) return true;                  // socket port reset
  return id < 0 && code >= 2000;
}

// A failure is returned with the raw id field and a reason. An empty message has an empty id, and
// a non-numeric id is shown as at most 20 escaped characters.
std::variant<Incoming, Undecodable> decode_or_explain(const Fields& fields, int server_version) {
  if (fields.empty()) return Undecodable{"", "empty message"};
  auto id = parse_int(fields[0]);
  // An id field that parses to no value is refused the same way as text that is not a number.
  if (!id.ok || !id.value) {
    constexpr size_t kShown = 20;
    std::string_view text = fields[0];
    return Undecodable{
        fmt::format("{:?}{}", text.substr(0, kShown), text.size() > kShown ? "…" : ""),
        "message id is not a number"};
  }
  try {
    Reader r(fields);
    r.skip();
    Incoming msg = decode_body(*id.value, r, server_version);
    // Unhandled messages return before finish, because their body fields were never read and would
    // otherwise count as left over.
    if (std::holds_alternative<Unhandled>(msg)) return msg;
    r.finish();
    return msg;
  } catch (const DecodeFailure& f) {
    return Undecodable{fields[0], f.what};
  }
}

// An Undecodable with an empty id, which comes only from an empty message, gives the bare reason.
// Every other failure reads "undecodable message {id}: {reason}".
Result<Incoming> decode_message(const Fields& fields, int server_version) {
  auto decoded = decode_or_explain(fields, server_version);
  if (auto* msg = std::get_if<Incoming>(&decoded)) return std::move(*msg);
  const auto& failure = std::get<Undecodable>(decoded);
  if (failure.id.empty()) return CoreError::io(failure.reason);
  return CoreError::io(fmt::format("undecodable message {}: {}", failure.id, failure.reason));
}

}  // namespace pltrader::tws
