#pragma once

// Message bodies as TWS writes them at server version 176 (fields ended by NUL), laid out from
// the wire notes field group by field group. Both the client's decoders and the fake server's
// encoders are checked against these.

#include <string>

namespace pltrader::tws::golden {

using namespace std::string_literals;

// An ordinary limit order as real TWS sends it: deltaNeutralOrderType "None" followed by the
// 8 delta-neutral fields.
inline const std::string kOpenOrderNone =
    // contract (no primaryExchange)
    "5\0" "42\0" "265598\0" "AAPL\0" "STK\0" "\0" "0\0" "\0" "\0" "SMART\0" "USD\0" "AAPL\0"
    "NMS\0"
    // action … sharesAllocation
    "BUY\0" "100\0" "LMT\0" "10.25\0" "0\0" "GTC\0" "\0" "DU1234567\0" "\0" "0\0" "\0" "7\0"
    "1234567890\0" "0\0" "0\0" "0\0" "\0" "\0"
    // faGroup … triggerMethod (faProfile present below 177)
    "\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0" "0\0" "\0" "-1\0" "0\0" "\0" "\0" "\0" "\0"
    "\0" "0\0" "0\0" "0\0" "0\0" "\0" "0\0" "0\0" "0\0" "\0" "0\0" "0\0"
    // volatility, volatilityType, deltaNeutralOrderType, deltaNeutralAuxPrice, the 8 fields
    "\0" "0\0" "None\0" "\0" "0\0" "\0" "\0" "\0" "?\0" "0\0" "0\0" "\0"
    // continuousUpdate … comboLegsDescrip, counts 0, scale, hedge, clearing, notHeld, dnc,
    // algoStrategy, solicited
    "0\0" "0\0" "\0" "\0" "\0" "\0" "\0" "0\0" "0\0" "0\0" "\0" "\0" "\0" "\0" "0\0" "\0"
    "IB\0" "0\0" "0\0" "\0" "0\0"
    // whatIf, status, 13 margin/commission fields, warningText, randomize ×2, conditions 0
    "0\0" "Submitted\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0"
    "0\0" "0\0" "0\0"
    // adjusted-order fields
    "None\0" "\0" "\0" "\0" "\0" "\0" "\0" "0\0"
    // softDollarTier ×3 … midOffsetAtHalf
    "\0" "\0" "\0" "0\0" "0\0" "0\0" "0\0" "0\0" "\0" "\0" "0\0" "\0" "\0" "\0" "\0" "\0"s;

// A market sell order with an empty delta-neutral type (no block), unset sentinels in the
// limit price, minQty and percentOffset, and an order id TWS gave a manual order (0).
inline const std::string kOpenOrderPlainMarket =
    "5\0" "0\0" "272093\0" "MSFT\0" "STK\0" "\0" "0\0" "\0" "\0" "SMART\0" "USD\0" "MSFT\0"
    "NMS\0"
    "SSHORT\0" "20\0" "MKT\0" "1.7976931348623157E308\0" "0\0" "DAY\0" "\0" "DU7654321\0" "\0"
    "0\0" "\0" "0\0" "9223372036854775807\0" "0\0" "0\0" "0\0" "\0" "\0"
    "\0" "\0" "\0" "\0" "\0" "\0" "\0" "1.7976931348623157E308\0" "\0" "0\0" "\0" "-1\0" "0\0"
    "\0" "\0" "\0" "\0" "\0" "0\0" "0\0" "0\0" "0\0" "2147483647\0" "0\0" "0\0" "0\0" "\0"
    "0\0" "0\0"
    "\0" "0\0" "\0" "\0"
    "0\0" "0\0" "\0" "\0" "\0" "\0" "\0" "0\0" "0\0" "0\0" "\0" "\0" "\0" "\0" "0\0" "\0"
    "IB\0" "0\0" "0\0" "\0" "0\0"
    "0\0" "PreSubmitted\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0"
    "\0" "0\0" "0\0" "0\0"
    "None\0" "\0" "\0" "\0" "\0" "\0" "\0" "0\0"
    "\0" "\0" "\0" "0\0" "0\0" "0\0" "0\0" "0\0" "\0" "\0" "0\0" "\0" "\0" "\0" "\0" "\0"s;

// A two-leg combo with per-leg prices and an Adaptive algo with one parameter.
inline const std::string kOpenOrderComboAlgo =
    "5\0" "43\0" "28812380\0" "SPY\0" "BAG\0" "\0" "0\0" "\0" "\0" "SMART\0" "USD\0" "SPY\0"
    "COMB\0"
    "BUY\0" "1\0" "LMT\0" "0.5\0" "0\0" "DAY\0" "\0" "DU1234567\0" "\0" "0\0" "\0" "7\0"
    "1234567891\0" "0\0" "0\0" "0\0" "\0" "\0"
    "\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0" "0\0" "\0" "-1\0" "0\0" "\0" "\0" "\0" "\0"
    "\0" "0\0" "0\0" "0\0" "0\0" "\0" "0\0" "0\0" "0\0" "\0" "0\0" "0\0"
    "\0" "0\0" "None\0" "\0" "0\0" "\0" "\0" "\0" "?\0" "0\0" "0\0" "\0"
    "0\0" "0\0" "\0" "\0" "\0" "\0" "\0"
    // two combo legs of 8 fields, two order-leg prices, no smart-combo routing params
    "2\0" "756733\0" "1\0" "BUY\0" "SMART\0" "0\0" "0\0" "\0" "-1\0"
    "756734\0" "2\0" "SELL\0" "SMART\0" "0\0" "0\0" "\0" "-1\0"
    "2\0" "1.25\0" "0.75\0" "0\0"
    "\0" "\0" "\0" "\0" "0\0" "\0" "IB\0" "0\0" "0\0"
    // algo with one tag/value pair
    "Adaptive\0" "1\0" "adaptivePriority\0" "Normal\0" "0\0"
    "0\0" "Submitted\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0" "\0"
    "0\0" "0\0" "0\0"
    "None\0" "\0" "\0" "\0" "\0" "\0" "\0" "0\0"
    "\0" "\0" "\0" "0\0" "0\0" "0\0" "0\0" "0\0" "\0" "\0" "0\0" "\0" "\0" "\0" "\0" "\0"s;

inline const std::string kOrderStatusFilled =
    "3\0" "42\0" "Filled\0" "100\0" "0\0" "10.2\0" "1234567890\0" "0\0" "10.2\0" "7\0" "\0"
    "0\0"s;

inline const std::string kErrorFarmNotice =
    "4\0" "2\0" "-1\0" "2104\0" "Market data farm connection is OK:usfarm\0" "\0"s;

inline const std::string kErrorCancelled = "4\0" "2\0" "42\0" "202\0" "Order Canceled - reason:\0" "\0"s;

inline const std::string kExecDetails =
    "11\0" "-1\0" "42\0" "265598\0" "AAPL\0" "STK\0" "\0" "0\0" "\0" "\0" "ISLAND\0" "USD\0"
    "AAPL\0" "NMS\0" "0000e0d5.6576c1b2.01.01\0" "20250101 10:00:00 US/Eastern\0" "DU1234567\0"
    "ISLAND\0" "BOT\0" "100\0" "10.2\0" "1234567890\0" "7\0" "0\0" "100\0" "10.2\0" "\0" "\0"
    "\0" "\0" "1\0"s;

inline const std::string kCommissionReport =
    "59\0" "1\0" "0000e0d5.6576c1b2.01.01\0" "1.0\0" "USD\0" "1.7976931348623157E308\0"
    "1.7976931348623157E308\0" "\0"s;

inline const std::string kPosition =
    "61\0" "3\0" "DU1234567\0" "265598\0" "AAPL\0" "STK\0" "\0" "0\0" "\0" "\0" "SMART\0"
    "USD\0" "AAPL\0" "NMS\0" "-20\0" "3.0\0"s;

inline const std::string kAccountSummary =
    "63\0" "1\0" "2000000001\0" "DU1234567\0" "NetLiquidation\0" "100000.00\0" "USD\0"s;

inline const std::string kSymbolSamples =
    "79\0" "2000000003\0" "2\0"
    "265598\0" "AAPL\0" "STK\0" "NASDAQ\0" "USD\0" "2\0" "OPT\0" "WAR\0" "APPLE INC\0" "\0"
    "38708077\0" "AAPL\0" "STK\0" "MEXI\0" "MXN\0" "0\0" "\0" "\0"s;

inline const std::string kContractDetails =
    "10\0" "2000000002\0" "AAPL\0" "STK\0" "\0" "0\0" "\0" "SMART\0" "USD\0" "AAPL\0" "NMS\0"
    "NMS\0" "265598\0" "0.01\0" "\0" "ACTIVETIM,AD,ALERT,LMT,MKT\0" "SMART,NASDAQ,ARCA\0" "1\0"
    "0\0" "APPLE INC\0" "NASDAQ\0" "\0" "Technology\0" "Computers\0" "Computers\0"
    "US/Eastern\0" "20250101:0400-20250101:2000;20250102:CLOSED\0"
    "20250101:0930-20250101:1600\0" "\0" "\0" "0\0" "1\0" "\0" "\0" "26,26\0" "\0" "COMMON\0"
    "0.0001\0" "0.0001\0" "100\0"s;

inline const std::string kPnl = "94\0" "2000000004\0" "123.45\0" "1250.5\0" "-75.25\0"s;

inline const std::string kManagedAccounts = "15\0" "1\0" "DU111,U222\0"s;
inline const std::string kNextValidId = "9\0" "1\0" "50\0"s;

}  // namespace pltrader::tws::golden
