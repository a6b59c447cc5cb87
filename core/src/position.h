/*
 * Plain records for positions, instruments and account figures, each field optional so that a
 * missing key stays distinguishable from a zero or empty value. The record readers fill them from
 * JSON objects or positional arrays, following their own table order. The defaulted operator==
 * compares every member, absent ones included.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "order.h"

namespace pltrader {

// instrument_id is read as text even when the JSON carries a number.
struct PositionKey {
  std::optional<std::string> instrument_id;
  std::optional<std::string> position_code;

  bool operator==(const PositionKey&) const = default;
};

struct Position {
  std::optional<std::string> uid;
  std::optional<std::string> account_id;
  std::optional<PositionKey> position_key;
  std::optional<double> quantity;  // signed: negative for a short position
  std::optional<double> cost;
  std::optional<double> cost_basis;
  std::optional<double> open_cost;
  std::optional<double> margin_rate;
  std::optional<int64_t> time;
  std::optional<int64_t> modified_time;
  std::optional<std::string> user_login;
  // Kept as raw JSON: any value other than null is stored as it arrived.
  std::optional<Json> take_profit;
  std::optional<Json> stop_loss;
  std::optional<std::string> symbol;

  bool operator==(const Position&) const = default;
};

struct Instrument {
  std::optional<std::string> id;
  std::optional<std::string> symbol;
  std::optional<std::string> description;
  std::optional<std::string> instrument_type;  // JSON "type"
  std::optional<std::string> subtype;
  std::optional<std::string> currency;
  std::optional<int32_t> currency_precision;
  std::optional<int32_t> precision;
  std::optional<double> pips_size;
  std::optional<double> quantity_increment;
  std::optional<int32_t> quantity_precision;
  std::optional<double> price_increment;
  std::optional<double> lot_size;
  std::optional<double> multiplier;
  std::optional<bool> open;
  std::optional<std::string> trading_hours;
  // Every value must be a JSON string; anything else makes the whole instrument fail to read.
  std::optional<std::unordered_map<std::string, std::string>> additional_fields;

  bool operator==(const Instrument&) const = default;
};

// Every figure is read strictly, so a non-number fails the read; a null record as a whole reads as
// absent.
struct AccountMetrics {
  std::optional<double> available_funds;
  std::optional<double> open_pl;
  std::optional<double> equity;
  std::optional<double> initial_margin;
  std::optional<double> maintenance_margin;
  std::optional<double> net_liquidation;
  std::optional<double> cash_without_loan;
  std::optional<double> stock_buying_power;
  std::optional<double> settled_funds;
  std::optional<double> day_closed_pl;
  std::optional<double> day_net_pl;
  std::optional<double> day_open_pl;

  bool operator==(const AccountMetrics&) const = default;
};

}  // namespace pltrader
