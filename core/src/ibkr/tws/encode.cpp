// Outgoing requests, field by field as the text protocol lays them out.

#include <cmath>

#include <fmt/format.h>

#include "ibkr/tws/messages.h"

namespace pltrader::tws {

namespace {

std::string id_field(int id) { return encode_int(id); }

const char* action_text(Action a) { return a == Action::Buy ? "BUY" : "SELL"; }

const char* tif_text(TimeInForce t) {
  switch (t) {
    case TimeInForce::Gtc: return "GTC";
    case TimeInForce::Ioc: return "IOC";
    case TimeInForce::Day: break;
  }
  return "DAY";
}

}  // namespace

Fields encode_start_api(int client_id) {
  // The optional-capabilities field exists from server version 72, below every version offered.
  return {id_field(out::kStartApi), "2", encode_int(client_id), ""};
}

Fields encode_req_managed_accounts() { return {id_field(out::kReqManagedAccts), "1"}; }

Fields encode_req_account_summary(int req_id, const std::string& group, const std::string& tags) {
  return {id_field(out::kReqAccountSummary), "1", encode_int(req_id), group, tags};
}

Fields encode_cancel_account_summary(int req_id) {
  return {id_field(out::kCancelAccountSummary), "1", encode_int(req_id)};
}

Fields encode_req_positions() { return {id_field(out::kReqPositions), "1"}; }

Fields encode_cancel_positions() { return {id_field(out::kCancelPositions), "1"}; }

Fields encode_req_all_open_orders() { return {id_field(out::kReqAllOpenOrders), "1"}; }

Result<Fields> encode_place_order(int order_id, const StockOrder& order, int v) {
  if (!std::isfinite(order.quantity)) {
    return CoreError::io(fmt::format("order quantity {} is not a finite number", order.quantity));
  }
  if (order.type == OrderType::Limit) {
    if (!order.limit_price) return CoreError::io("a limit order needs a limit price");
    if (!std::isfinite(*order.limit_price)) {
      return CoreError::io(
          fmt::format("limit price {} is not a finite number", *order.limit_price));
    }
  }
  std::string quantity;
  if (v >= version::kFractionalPositions) {
    quantity = encode_double(order.quantity);
  } else {
    if (order.quantity != std::trunc(order.quantity)) {
      return CoreError::io(
          fmt::format("server version {} does not support fractional order quantities (needs {})",
                      v, version::kFractionalPositions));
    }
    quantity = encode_int(static_cast<int64_t>(order.quantity));
  }
  const std::string unset_double(kUnsetDoubleText);

  Fields f;
  f.reserve(120);
  f.push_back(id_field(out::kPlaceOrder));
  if (v < version::kOrderContainer) f.push_back("45");
  f.push_back(encode_int(order_id));
  // Contract.
  f.insert(f.end(), {"0", order.symbol, "STK", "", "0", "", "", order.exchange, "", order.currency,
                     "", "", "", ""});
  // Main order fields.
  f.push_back(action_text(order.action));
  f.push_back(quantity);
  f.push_back(order.type == OrderType::Limit ? "LMT" : "MKT");
  f.push_back(order.type == OrderType::Limit ? encode_double(*order.limit_price) : "");
  f.push_back("");  // auxPrice
  f.push_back(tif_text(order.tif));
  f.insert(f.end(),
           {"" /*ocaGroup*/, order.account, "" /*openClose*/, "0" /*origin*/, "" /*orderRef*/,
            "1" /*transmit*/, "0" /*parentId*/, "0" /*blockOrder*/, "0" /*sweepToFill*/,
            "0" /*displaySize*/, "0" /*triggerMethod*/, "0" /*outsideRth*/, "0" /*hidden*/});
  // Allocation, FA, short-sale and OCA fields.
  f.insert(f.end(), {"" /*sharesAllocation*/, "0" /*discretionaryAmt*/, "" /*goodAfterTime*/,
                     "" /*goodTillDate*/, "" /*faGroup*/, "" /*faMethod*/, "" /*faPercentage*/,
                     "" /*faProfile, below 177*/});
  if (v >= version::kModelsSupport) f.push_back("");  // modelCode
  f.insert(f.end(), {"0" /*shortSaleSlot*/, "" /*designatedLocation*/, "-1" /*exemptCode*/,
                     "0" /*ocaType*/, "" /*rule80A*/, "" /*settlingFirm*/, "0" /*allOrNone*/,
                     "" /*minQty*/, "" /*percentOffset*/});
  // Deprecated, auction, volatility and delta-neutral fields. Current TWS refuses an order with
  // eTradeOnly or firmQuoteOnly set.
  f.insert(f.end(),
           {"0" /*eTradeOnly*/, "0" /*firmQuoteOnly*/, "" /*nbboPriceCap*/, "0" /*auctionStrategy*/,
            "" /*startingPrice*/, "" /*stockRefPrice*/, "" /*delta*/, "" /*stockRangeLower*/,
            "" /*stockRangeUpper*/, "0" /*overridePercentageConstraints*/, "" /*volatility*/,
            "" /*volatilityType*/, "" /*deltaNeutralOrderType*/, "" /*deltaNeutralAuxPrice*/});
  // Trailing, scale, hedge, clearing, algo and misc fields.
  f.insert(f.end(), {"0" /*continuousUpdate*/,
                     "" /*referencePriceType*/,
                     "" /*trailStopPrice*/,
                     "" /*trailingPercent*/,
                     "" /*scaleInitLevelSize*/,
                     "" /*scaleSubsLevelSize*/,
                     "" /*scalePriceIncrement*/,
                     "" /*scaleTable*/,
                     "" /*activeStartTime*/,
                     "" /*activeStopTime*/,
                     "" /*hedgeType*/,
                     "0" /*optOutSmartRouting*/,
                     "" /*clearingAccount*/,
                     "" /*clearingIntent*/,
                     "0" /*notHeld*/,
                     "0" /*deltaNeutralContract*/,
                     "" /*algoStrategy*/,
                     "" /*algoId*/,
                     "0" /*whatIf*/,
                     "" /*orderMiscOptions*/,
                     "0" /*solicited*/,
                     "0" /*randomizeSize*/,
                     "0" /*randomizePrice*/});
  if (v >= version::kPeggedToBenchmark) {
    f.push_back("0");  // conditions count
    f.insert(f.end(), {"" /*adjustedOrderType*/, unset_double /*triggerPrice*/,
                       unset_double /*lmtPriceOffset*/, unset_double /*adjustedStopPrice*/,
                       unset_double /*adjustedStopLimitPrice*/,
                       unset_double /*adjustedTrailingAmount*/, "0" /*adjustableTrailingUnit*/});
  }
  if (v >= version::kExtOperator) f.push_back("");                 // extOperator
  if (v >= version::kSoftDollarTier) f.insert(f.end(), {"", ""});  // tier name, value
  if (v >= version::kCashQty) f.push_back("");                     // cashQty
  if (v >= version::kDecisionMaker) f.insert(f.end(), {"", ""});   // mifid2 decision maker/algo
  if (v >= version::kMifidExecution) f.insert(f.end(), {"", ""});  // mifid2 execution
  if (v >= version::kAutoPriceForHedge) f.push_back("0");          // dontUseAutoPriceForHedge
  if (v >= version::kOrderContainer) f.push_back("0");             // isOmsContainer
  if (v >= version::kDPegOrders) f.push_back("0");                 // discretionaryUpToLimitPrice
  if (v >= version::kPriceMgmtAlgo) f.push_back("");               // usePriceMgmtAlgo
  if (v >= version::kDuration) f.push_back("");                    // duration
  if (v >= version::kPostToAts) f.push_back("");            // postToAts: unset, TWS refuses it set
  if (v >= version::kAutoCancelParent) f.push_back("0");    // autoCancelParent
  if (v >= version::kAdvancedOrderReject) f.push_back("");  // advancedErrorOverride
  if (v >= version::kManualOrderTime) f.push_back("");      // manualOrderTime
  return f;
}

Fields encode_cancel_order(int order_id, int server_version) {
  Fields f{id_field(out::kCancelOrder), "1", encode_int(order_id)};
  if (server_version >= version::kManualOrderTime) f.push_back("");  // manualOrderCancelTime
  return f;
}

Result<Fields> encode_req_matching_symbols(int req_id, const std::string& pattern,
                                           int server_version) {
  if (server_version < version::kMatchingSymbols) {
    return CoreError::io(
        fmt::format("server version {} does not support matching symbols requests (needs {})",
                    server_version, version::kMatchingSymbols));
  }
  return Fields{id_field(out::kReqMatchingSymbols), encode_int(req_id), pattern};
}

Fields encode_req_contract_details(int req_id, const ContractQuery& c, int server_version) {
  Fields f{id_field(out::kReqContractData),
           "8",
           encode_int(req_id),
           encode_int(c.con_id),
           c.symbol,
           c.sec_type,
           "" /*lastTradeDateOrContractMonth*/,
           "0" /*strike*/,
           "" /*right*/,
           "" /*multiplier*/,
           c.exchange,
           c.primary_exchange,
           c.currency,
           "" /*localSymbol*/,
           "" /*tradingClass*/,
           "0" /*includeExpired*/,
           "" /*secIdType*/,
           "" /*secId*/};
  if (server_version >= version::kBondIssuerId) f.push_back("");  // issuerId
  return f;
}

Result<Fields> encode_req_pnl(int req_id, const std::string& account, const std::string& model_code,
                              int server_version) {
  if (server_version < version::kPnl) {
    return CoreError::io(fmt::format("server version {} does not support P&L requests (needs {})",
                                     server_version, version::kPnl));
  }
  return Fields{id_field(out::kReqPnl), encode_int(req_id), account, model_code};
}

Fields encode_cancel_pnl(int req_id) { return {id_field(out::kCancelPnl), encode_int(req_id)}; }

}  // namespace pltrader::tws
