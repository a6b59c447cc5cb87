#pragma once

// The TWS messages the client exchanges: outgoing requests as field lists, incoming messages
// decoded into plain records. Unset values (empty, 2147483647, 9223372036854775807,
// 1.7976931348623157E308) decode as absent.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ibkr/tws/wire.h"
#include "result.h"

namespace pltrader::tws {

// Server versions at which the messages used here change.
namespace version {
inline constexpr int kFractionalPositions = 101;
inline constexpr int kPeggedToBenchmark = 102;  // conditions and adjusted-order fields
inline constexpr int kModelsSupport = 103;
inline constexpr int kExtOperator = 105;
inline constexpr int kSoftDollarTier = 106;
inline constexpr int kMatchingSymbols = 108;
inline constexpr int kMdSizeMultiplier = 110;
inline constexpr int kCashQty = 111;
inline constexpr int kAggGroup = 121;
inline constexpr int kUnderlyingInfo = 122;
inline constexpr int kMarketRules = 126;
inline constexpr int kPnl = 127;
inline constexpr int kUnrealizedPnl = 129;
inline constexpr int kMarketCapPrice = 131;  // orderStatus loses its version field
inline constexpr int kRealExpirationDate = 134;
inline constexpr int kRealizedPnl = 135;
inline constexpr int kLastLiquidity = 136;  // execDetails loses its version field
inline constexpr int kDecisionMaker = 138;
inline constexpr int kMifidExecution = 139;
inline constexpr int kAutoPriceForHedge = 141;
inline constexpr int kWhatIfExtFields = 142;
inline constexpr int kOrderContainer = 145;  // placeOrder and openOrder lose their version field
inline constexpr int kDPegOrders = 148;
inline constexpr int kPriceMgmtAlgo = 151;
inline constexpr int kStockType = 152;
inline constexpr int kEncodeMsgAscii7 = 153;
inline constexpr int kDuration = 158;
inline constexpr int kPostToAts = 160;
inline constexpr int kAutoCancelParent = 162;
inline constexpr int kFractionalSizeSupport = 163;
inline constexpr int kSizeRules = 164;
inline constexpr int kAdvancedOrderReject = 166;
inline constexpr int kManualOrderTime = 169;
inline constexpr int kPegBestPegMidOffsets = 170;
inline constexpr int kBondIssuerId = 176;
inline constexpr int kFaProfileDesupport = 177;  // beyond the versions offered; decoded for safety
}  // namespace version

// Incoming message ids.
namespace in {
inline constexpr int kOrderStatus = 3;
inline constexpr int kError = 4;
inline constexpr int kOpenOrder = 5;
inline constexpr int kNextValidId = 9;
inline constexpr int kContractData = 10;
inline constexpr int kExecutionData = 11;
inline constexpr int kManagedAccounts = 15;
inline constexpr int kContractDataEnd = 52;
inline constexpr int kOpenOrderEnd = 53;
inline constexpr int kExecutionDataEnd = 55;
inline constexpr int kCommissionReport = 59;
inline constexpr int kPosition = 61;
inline constexpr int kPositionEnd = 62;
inline constexpr int kAccountSummary = 63;
inline constexpr int kAccountSummaryEnd = 64;
inline constexpr int kSymbolSamples = 79;
inline constexpr int kPnl = 94;
}  // namespace in

// Outgoing message ids.
namespace out {
inline constexpr int kPlaceOrder = 3;
inline constexpr int kCancelOrder = 4;
inline constexpr int kReqContractData = 9;
inline constexpr int kReqAllOpenOrders = 16;
inline constexpr int kReqManagedAccts = 17;
inline constexpr int kReqPositions = 61;
inline constexpr int kReqAccountSummary = 62;
inline constexpr int kCancelAccountSummary = 63;
inline constexpr int kCancelPositions = 64;
inline constexpr int kStartApi = 71;
inline constexpr int kReqMatchingSymbols = 81;
inline constexpr int kReqPnl = 92;
inline constexpr int kCancelPnl = 93;
}  // namespace out

// ---- records ----

struct Contract {
  int32_t con_id = 0;
  std::string symbol;
  std::string sec_type;  // "STK", "OPT", "CASH", …
  std::string last_trade_date;
  std::optional<double> strike;
  std::string right;
  std::string multiplier;
  std::string exchange;
  std::string primary_exchange;
  std::string currency;
  std::string local_symbol;
  std::string trading_class;
  std::string description;  // symbol samples from server version 176 only
  std::string issuer_id;    // symbol samples from server version 176 only
};

struct TagValue {
  std::string tag;
  std::string value;
};

struct ComboLeg {
  int32_t con_id = 0;
  int32_t ratio = 0;
  std::string action;
  std::string exchange;
};

struct OpenOrder {
  int32_t order_id = 0;
  Contract contract;   // openOrder carries no primary exchange
  std::string action;  // "BUY", "SELL", "SSHORT", "SLONG"
  double total_quantity = 0;
  std::string order_type;  // "MKT", "LMT", "STP LMT", …
  std::optional<double> limit_price;
  std::optional<double> aux_price;
  std::string tif;  // "DAY", "GTC", "IOC", …
  std::string account;
  int32_t client_id = 0;
  int64_t perm_id = 0;
  int32_t parent_id = 0;
  std::string delta_neutral_order_type;  // real TWS sends "None" for ordinary orders
  std::vector<ComboLeg> combo_legs;
  std::string algo_strategy;
  std::vector<TagValue> algo_params;
  std::string status;  // the order state's status, e.g. "Submitted"
  std::string warning_text;
};

struct OrderStatus {
  int32_t order_id = 0;
  std::string status;  // "PreSubmitted", "Submitted", "Filled", "Cancelled", …
  double filled = 0;
  double remaining = 0;
  std::optional<double> avg_fill_price;
  int64_t perm_id = 0;
  int32_t parent_id = 0;
  std::optional<double> last_fill_price;
  int32_t client_id = 0;
  std::string why_held;
  std::optional<double> mkt_cap_price;
};

struct Execution {
  int32_t req_id = -1;  // -1 for live fills
  int32_t order_id = 0;
  Contract contract;
  std::string exec_id;
  std::string time;
  std::string account;
  std::string side;  // "BOT" or "SLD"
  double shares = 0;
  std::optional<double> price;
  int64_t perm_id = 0;
  double cum_qty = 0;
  std::optional<double> avg_price;
  std::string order_ref;
};

struct CommissionReport {
  std::string exec_id;
  std::optional<double> commission;
  std::string currency;
  std::optional<double> realized_pnl;
};

struct ErrorMessage {
  int32_t id = -1;  // request id, order id, or -1 for connection-wide notices
  int32_t code = 0;
  std::string message;
  std::string advanced_order_reject_json;  // from server version 166
  // Connection-wide notices and warnings (farm status 21xx, 1100-1102, …) are information,
  // never a failure of a request.
  bool is_notice() const;
};

struct AccountSummaryRow {
  int32_t req_id = 0;
  std::string account;
  std::string tag;
  std::string value;
  std::string currency;
};

struct Position {
  std::string account;
  Contract contract;
  double position = 0;  // negative for a short position
  std::optional<double> avg_cost;
};

struct ContractDescription {
  Contract
      contract;  // con_id, symbol, sec_type, primary_exchange, currency, description, issuer_id
  std::vector<std::string> derivative_sec_types;
};

struct ContractDetails {
  Contract contract;
  std::string market_name;
  std::optional<double> min_tick;
  std::string long_name;
  std::string time_zone_id;
  std::vector<std::string> trading_hours;  // the ";"-separated entries, empty ones dropped
  std::vector<std::string> liquid_hours;
};

struct Pnl {
  int32_t req_id = 0;
  std::optional<double> daily_pnl;
  std::optional<double> unrealized_pnl;  // server version 129 and later
  std::optional<double> realized_pnl;    // server version 135 and later
};

struct AccountSummaryEnd {
  int32_t req_id = 0;
};
struct PositionEnd {};
struct OpenOrderEnd {};
struct ContractDetailsEnd {
  int32_t req_id = 0;
};
struct NextValidId {
  int32_t order_id = 0;
};
struct ManagedAccounts {
  std::vector<std::string> accounts;  // in TWS's order, empty pieces dropped
};
struct SymbolSamples {
  int32_t req_id = 0;
  std::vector<ContractDescription> contracts;
};
struct ContractDetailsItem {
  int32_t req_id = 0;
  ContractDetails details;
};

// Any decoded incoming message. Message ids the client does not use decode to Unhandled.
struct Unhandled {
  int id = 0;
};
using Incoming =
    std::variant<Unhandled, OrderStatus, ErrorMessage, OpenOrder, NextValidId, ContractDetailsItem,
                 Execution, ManagedAccounts, ContractDetailsEnd, OpenOrderEnd, CommissionReport,
                 Position, PositionEnd, AccountSummaryRow, AccountSummaryEnd, SymbolSamples, Pnl>;

// Decodes one incoming message (all its fields, the message id first) as the given server
// version writes it. Every field must be consumed: a message longer or shorter than the
// version's layout is undecodable rather than silently misread.
Result<Incoming> decode_message(const Fields& fields, int server_version);
// Why a message could not be decoded: its id (a number, else the field quoted and cut) and
// what was wrong with it. Both are safe to print.
struct Undecodable {
  std::string id;
  std::string reason;
};
std::variant<Incoming, Undecodable> decode_or_explain(const Fields& fields, int server_version);

// ---- outgoing requests (field lists, message id first) ----

enum class Action { Buy, Sell };
enum class OrderType { Market, Limit };
enum class TimeInForce { Day, Gtc, Ioc };

// A plain stock order; every field not here goes out at the API's own default.
struct StockOrder {
  std::string symbol;
  std::string exchange = "SMART";
  std::string currency = "USD";
  Action action = Action::Buy;
  double quantity = 0;  // sent as given, sign and fraction included
  OrderType type = OrderType::Market;
  std::optional<double> limit_price;  // required for Limit; never sent for Market
  TimeInForce tif = TimeInForce::Day;
  std::string account;
};

// Contract of a contract-details request; unset members go out empty (strike 0).
struct ContractQuery {
  int32_t con_id = 0;
  std::string symbol;
  std::string sec_type = "STK";
  std::string exchange = "SMART";
  std::string primary_exchange;
  std::string currency = "USD";
};

Fields encode_start_api(int client_id);
Fields encode_req_managed_accounts();
Fields encode_req_account_summary(int req_id, const std::string& group, const std::string& tags);
Fields encode_cancel_account_summary(int req_id);
Fields encode_req_positions();
Fields encode_cancel_positions();
Fields encode_req_all_open_orders();
// Fails for features the server version lacks (matching symbols below 108, P&L below 127,
// a fractional quantity below 101) and for orders that cannot be sent (a limit order without
// a price, a quantity or price that is not finite).
Result<Fields> encode_place_order(int order_id, const StockOrder& order, int server_version);
Fields encode_cancel_order(int order_id, int server_version);
Result<Fields> encode_req_matching_symbols(int req_id, const std::string& pattern,
                                           int server_version);
Fields encode_req_contract_details(int req_id, const ContractQuery& contract, int server_version);
Result<Fields> encode_req_pnl(int req_id, const std::string& account, const std::string& model_code,
                              int server_version);
Fields encode_cancel_pnl(int req_id);

}  // namespace pltrader::tws
