/*
 * Turns nlohmann JSON values into the record structs and formats doubles as short decimal text for
 * the JSON writers. Each record has a constexpr table of key and reader pairs. read_record walks a
 * JSON object by key, or a JSON array by position, through that table, stopping at the first
 * reader that fails. Readers come in three kinds: strict ones that return an error for a wrong
 * type, lenient ones that turn anything unusable into absent, and text_or_number, which accepts
 * any value as text. Error messages come from describe_json_value, so they name the offending
 * value and the expected type.
 */
#include "record_readers.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <type_traits>

#include "debug_text.h"

namespace pltrader {

// ---------------------------------------------------------------------------------------------
// Number and value texts

std::string format_float(double value) {
  // Non-finite values get fixed words here; the JSON writers test isfinite first and write null
  // instead.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Zero returns at once, keeping the sign of negative zero.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits and exponent, laid out like the usual JSON writers: plain decimal
  // for decimal exponents up to 16 (whole values with ".0"), small fractions as 0.00ddd, and
  // scientific ("1e20", "1.5e-7") beyond.
  char sci[40];
  // Without a precision, to_chars gives the shortest digits that read back to the same double,
  // e.g. 10.25 gives 1.025e+01; 40 bytes hold any such text.
  const auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  std::string_view text(sci, static_cast<size_t>(res.ptr - sci));
  std::string out;
  out.reserve(32);
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const size_t e_pos = text.find('e');
  std::string digits;
  // The mantissa digits without the point: 1.025 gives 1025.
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = text.substr(e_pos + 1);
  // from_chars refuses a leading plus but takes a minus and leading zeros, so +01 gives 1 and -07
  // gives -7.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // position of the decimal point relative to the first digit
  // Whole values: 1e+02 has digits 1 and kk 3, giving 1, two zeros and .0, i.e. 100.0. 1e15 (kk
  // 16) is still plain, while 1e16 has kk 17 and falls through to scientific.
  if (kk >= length && kk <= 16) {
    out.append(digits);
    out.append(static_cast<size_t>(kk - length), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-kk), '0');
    out.append(digits);
  } else {
    // Scientific form with no plus sign and no padded exponent: 1.5e-07 gives 1.5e-7, 1e+20 gives
    // 1e20.
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.append(std::to_string(kk - 1));
  }
  return out;
}

// Names a JSON value for error messages, with the contents of scalars (integer `5`, or string
// followed by the quoted text); containers are named only by kind.
std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<Json::number_integer_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<Json::number_unsigned_t>());
    case Json::value_t::number_float:
      return "floating point `" + format_float(value.get<double>()) + "`";
    case Json::value_t::string: {
      std::string out = "string ";
      append_debug_quoted(out, value.get_ref<const std::string&>());
      return out;
    }
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "discarded value";
  }
  // Reached only for a type value outside the listed cases.
  return "value";
}

// The message reads like invalid type: boolean `true`, expected a string.
CoreError invalid_type_error(const Json& value, std::string_view expected) {
  return CoreError::json(
      fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected));
}

namespace {

// For values of the right type that do not fit the target, such as an unsigned integer above the
// i64 maximum.
CoreError invalid_value_error(const Json& value, std::string_view expected) {
  return CoreError::json(
      fmt::format("invalid value: {}, expected {}", describe_json_value(value), expected));
}

// A missing key (null pointer) and an explicit JSON null count the same for every reader that uses
// this.
bool absent(const Json* value) { return value == nullptr || value->is_null(); }

}  // namespace

namespace {

// Compact JSON text with the numbers written as text_or_number writes a number alone. The
// library's own writer gives "1e+20" where the shortest form is "1e20". Values read from
// outside are at most kMaxJsonDepth deep, so the recursion is bounded.
void append_compact(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<Json::number_integer_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<Json::number_unsigned_t>());
      return;
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      // Non-finite floats become null, as in the order writer.
      out += std::isfinite(number) ? format_float(number) : "null";
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& element : value.get_ref<const Json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_compact(out, element);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      // nlohmann::json keeps object keys in a std::map, so members come out sorted by key rather
      // than in input order.
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        // Keys are escaped by the library; the replace handler puts U+FFFD in place of invalid
        // UTF-8 instead of throwing.
        out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
        out.push_back(':');
        append_compact(out, member);
      }
      out.push_back('}');
      return;
    }
    // Strings, binary and discarded values go to the library writer, again with invalid UTF-8
    // replaced.
    default: out += value.dump(-1, ' ', false, Json::error_handler_t::replace); return;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Field readers

std::optional<std::string> text_or_number(const Json* value) {
  // Lets identifier fields take either form and never fails: a string is kept, 42 becomes 42, 5.0
  // becomes 5.0, and anything else, such as true or an array, becomes its compact JSON text.
  if (absent(value)) return std::nullopt;
  switch (value->type()) {
    case Json::value_t::string: return value->get_ref<const std::string&>();
    case Json::value_t::number_integer: return std::to_string(value->get<Json::number_integer_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value->get<Json::number_unsigned_t>());
    case Json::value_t::number_float: return format_float(value->get<double>());
    default: {
      std::string out;
      append_compact(out, *value);
      return out;
    }
  }
}

std::optional<double> lenient_number(const Json* value) {
  // Never fails: a string, boolean or container where a number belongs reads as absent rather than
  // as an error. Integers become doubles, so ones above 2^53 may lose precision.
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

Result<std::optional<std::string>> read_strict_text(const Json* value) {
  if (absent(value)) return std::optional<std::string>();
  // Only a real string passes; a number here is a type error, unlike in text_or_number.
  if (!value->is_string()) return invalid_type_error(*value, "a string");
  return std::optional<std::string>(value->get_ref<const std::string&>());
}

Result<std::optional<int64_t>> read_strict_i64(const Json* value) {
  if (absent(value)) return std::optional<int64_t>();
  switch (value->type()) {
    // Values stored as signed are taken as they are; a float such as 5.0 falls to the type error.
    case Json::value_t::number_integer:
      return std::optional<int64_t>(value->get<Json::number_integer_t>());
    case Json::value_t::number_unsigned: {
      // nlohmann keeps every non-negative integer unsigned, up to 2^64-1.
      const auto u = value->get<Json::number_unsigned_t>();
      // Values from 2^63 up are a value error rather than a type error.
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return invalid_value_error(*value, "i64");
      }
      return std::optional<int64_t>(static_cast<int64_t>(u));
    }
    default: return invalid_type_error(*value, "i64");
  }
}

Result<std::optional<int32_t>> read_strict_i32(const Json* value) {
  if (absent(value)) return std::optional<int32_t>();
  // Both integer kinds are widened to int64 first, so one range check covers them; e.g.
  // -3000000000 passes the switch and fails below.
  int64_t wide = 0;
  switch (value->type()) {
    case Json::value_t::number_integer: wide = value->get<Json::number_integer_t>(); break;
    case Json::value_t::number_unsigned: {
      const auto u = value->get<Json::number_unsigned_t>();
      // Checked here because a huge unsigned value would wrap negative when cast to int64 and slip
      // past the range check below.
      if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return invalid_value_error(*value, "i32");
      }
      wide = static_cast<int64_t>(u);
      break;
    }
    default: return invalid_type_error(*value, "i32");
  }
  if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max()) {
    return invalid_value_error(*value, "i32");
  }
  return std::optional<int32_t>(static_cast<int32_t>(wide));
}

Result<std::optional<double>> read_strict_f64(const Json* value) {
  if (absent(value)) return std::optional<double>();
  // Integers are accepted and converted; a string such as "1.5" is a type error.
  if (!value->is_number()) return invalid_type_error(*value, "f64");
  return std::optional<double>(value->get<double>());
}

Result<std::optional<bool>> read_strict_bool(const Json* value) {
  if (absent(value)) return std::optional<bool>();
  // 0 and 1 are not booleans here.
  if (!value->is_boolean()) return invalid_type_error(*value, "a boolean");
  return std::optional<bool>(value->get<bool>());
}

namespace {

// Copies the whole JSON value, whatever its type, for fields kept as raw JSON.
std::optional<Json> any_value(const Json* value) {
  if (absent(value)) return std::nullopt;
  return *value;
}

Result<std::optional<std::vector<OrderLeg>>> read_legs(const Json* value) {
  using Legs = std::optional<std::vector<OrderLeg>>;
  if (absent(value)) return Legs();
  if (!value->is_array()) return invalid_type_error(*value, "a sequence");
  std::vector<OrderLeg> legs;
  legs.reserve(value->size());
  // The first leg that fails ends the read with that leg's error; no partial list is kept.
  for (const Json& element : *value) {
    auto leg = read_order_leg(element);
    if (!leg) return leg.take_error();
    legs.push_back(std::move(leg).value());
  }
  return Legs(std::move(legs));
}

Result<std::optional<std::unordered_map<std::string, std::string>>> read_text_map(
    const Json* value) {
  using Map = std::optional<std::unordered_map<std::string, std::string>>;
  if (absent(value)) return Map();
  if (!value->is_object()) return invalid_type_error(*value, "a map");
  std::unordered_map<std::string, std::string> map;
  map.reserve(value->size());
  for (const auto& [key, element] : value->get_ref<const Json::object_t&>()) {
    // A non-string value fails the whole map, and the message names that value rather than its
    // key.
    if (!element.is_string()) return invalid_type_error(element, "a string");
    map.emplace(key, element.get_ref<const std::string&>());
  }
  return Map(std::move(map));
}

Result<std::optional<PositionKey>> read_position_key_field(const Json* value) {
  // Only a missing key gives absent here; an explicit null goes to read_position_key, which also
  // reads it as absent through read_optional_record.
  if (value == nullptr) return std::optional<PositionKey>();
  return read_position_key(*value);
}

// ---------------------------------------------------------------------------------------------
// The table-driven record reader

template <typename R>
struct FieldSpec {
  // One table row: the JSON key, and a reader that parses the value, stores it into the matching
  // member of the record, and returns an error status if parsing fails.
  std::string_view key;
  Status (*read)(R& record, const Json* value);
};

// Recovers the record type from a pointer to member, so field<> needs only the member and the
// reader.
template <typename M>
struct MemberTraits;
template <typename R, typename T>
struct MemberTraits<T R::*> {
  using Record = R;
};

// Tells strict readers, which return Result, apart from lenient ones that return the value
// directly.
template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {};

template <auto Member, auto Reader>
Status read_into(typename MemberTraits<decltype(Member)>::Record& record, const Json* value) {
  auto got = Reader(value);
  // A strict reader that fails leaves the member untouched; a lenient reader always assigns,
  // possibly an absent value.
  if constexpr (IsResult<decltype(got)>::value) {
    if (!got) return got.take_error();
    record.*Member = std::move(got).value();
  } else {
    record.*Member = std::move(got);
  }
  return {};
}

template <auto Member, auto Reader>
constexpr FieldSpec<typename MemberTraits<decltype(Member)>::Record> field(std::string_view key) {
  // Each member and reader pair instantiates its own read_into, so the tables hold plain function
  // pointers and can be constexpr.
  return {key, &read_into<Member, Reader>};
}

template <typename R, size_t N>
Result<R> read_record(const Json& value, const std::array<FieldSpec<R>, N>& table,
                      std::string_view name) {
  // Members that no key or element reaches stay value-initialised, i.e. absent.
  R record{};
  if (value.is_object()) {
    // Object form: each key is matched by a linear search through the table. Unknown keys are
    // skipped silently, and the first failing member aborts the whole record.
    for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
      for (const auto& spec : table) {
        if (spec.key == key) {
          Status status = spec.read(record, &member);
          if (!status) return status.take_error();
          break;
        }
      }
    }
    return Result<R>(std::move(record));
  }
  if (value.is_array()) {
    // Array form is positional: element i goes to table row i, so the table order is part of the
    // format. A shorter array leaves the remaining members absent.
    const auto& values = value.get_ref<const Json::array_t&>();
    // e.g. 28 elements for an Order give invalid length 28, expected struct Order with 27
    // elements.
    if (values.size() > N) {
      return CoreError::json(
          fmt::format("invalid length {}, expected {} with {} elements", values.size(), name, N));
    }
    for (size_t i = 0; i < values.size(); ++i) {
      Status status = table[i].read(record, &values[i]);
      if (!status) return status.take_error();
    }
    return Result<R>(std::move(record));
  }
  // Any other type, null included, is a type error naming the record.
  return invalid_type_error(value, name);
}

// Prices and quantities are lenient here and in Order, so a wrong type reads as absent; the texts
// are strict.
constexpr std::array<FieldSpec<OrderLeg>, 8> kOrderLegFields{{
    field<&OrderLeg::instrument, read_strict_text>("instrument"),
    field<&OrderLeg::position_effect, read_strict_text>("positionEffect"),
    field<&OrderLeg::price, lenient_number>("price"),
    field<&OrderLeg::leg_ratio, lenient_number>("legRatio"),
    field<&OrderLeg::quantity, lenient_number>("quantity"),
    field<&OrderLeg::filled_quantity, lenient_number>("filledQuantity"),
    field<&OrderLeg::remaining_quantity, lenient_number>("remainingQuantity"),
    field<&OrderLeg::average_price, lenient_number>("averagePrice"),
}};

// orderId and orderChainId use text_or_number so that numeric ids are kept as text; instruments
// keeps raw JSON.
constexpr std::array<FieldSpec<Order>, 27> kOrderFields{{
    field<&Order::account, read_strict_text>("account"),
    field<&Order::order_id, text_or_number>("orderId"),
    field<&Order::order_code, read_strict_text>("orderCode"),
    field<&Order::version, read_strict_i64>("version"),
    field<&Order::client_order_id, read_strict_text>("clientOrderId"),
    field<&Order::action_code, read_strict_text>("actionCode"),
    field<&Order::leg_count, read_strict_i64>("legCount"),
    field<&Order::order_type, read_strict_text>("type"),
    field<&Order::instrument, read_strict_text>("instrument"),
    field<&Order::status, read_strict_text>("status"),
    field<&Order::final_status, read_strict_bool>("finalStatus"),
    field<&Order::side, read_strict_text>("side"),
    field<&Order::tif, read_strict_text>("tif"),
    field<&Order::legs, read_legs>("legs"),
    field<&Order::issue_time, read_strict_text>("issueTime"),
    field<&Order::transaction_time, read_strict_text>("transactionTime"),
    field<&Order::order_chain_id, text_or_number>("orderChainId"),
    field<&Order::quantity, lenient_number>("quantity"),
    field<&Order::limit_price, lenient_number>("limitPrice"),
    field<&Order::average_price, lenient_number>("averagePrice"),
    field<&Order::filled_quantity, lenient_number>("filledQuantity"),
    field<&Order::remaining_quantity, lenient_number>("remainingQuantity"),
    field<&Order::time_in_force, read_strict_text>("timeInForce"),
    field<&Order::instruments, any_value>("instruments"),
    field<&Order::created_time, read_strict_i64>("createdTime"),
    field<&Order::modified_time, read_strict_i64>("modifiedTime"),
    field<&Order::last_fill_time, read_strict_i64>("lastFillTime"),
}};

constexpr std::array<FieldSpec<PositionKey>, 2> kPositionKeyFields{{
    field<&PositionKey::instrument_id, text_or_number>("instrumentId"),
    field<&PositionKey::position_code, read_strict_text>("positionCode"),
}};

// Unlike in orders, every number here is strict, so a quantity given as a string fails the read.
constexpr std::array<FieldSpec<Position>, 14> kPositionFields{{
    field<&Position::uid, read_strict_text>("uid"),
    field<&Position::account_id, read_strict_text>("accountId"),
    field<&Position::position_key, read_position_key_field>("positionKey"),
    field<&Position::quantity, read_strict_f64>("quantity"),
    field<&Position::cost, read_strict_f64>("cost"),
    field<&Position::cost_basis, read_strict_f64>("costBasis"),
    field<&Position::open_cost, read_strict_f64>("openCost"),
    field<&Position::margin_rate, read_strict_f64>("marginRate"),
    field<&Position::time, read_strict_i64>("time"),
    field<&Position::modified_time, read_strict_i64>("modifiedTime"),
    field<&Position::user_login, read_strict_text>("userLogin"),
    field<&Position::take_profit, any_value>("takeProfit"),
    field<&Position::stop_loss, any_value>("stopLoss"),
    field<&Position::symbol, read_strict_text>("symbol"),
}};

constexpr std::array<FieldSpec<Instrument>, 17> kInstrumentFields{{
    field<&Instrument::id, text_or_number>("id"),
    field<&Instrument::symbol, read_strict_text>("symbol"),
    field<&Instrument::description, read_strict_text>("description"),
    field<&Instrument::instrument_type, read_strict_text>("type"),
    field<&Instrument::subtype, read_strict_text>("subtype"),
    field<&Instrument::currency, read_strict_text>("currency"),
    field<&Instrument::currency_precision, read_strict_i32>("currencyPrecision"),
    field<&Instrument::precision, read_strict_i32>("precision"),
    field<&Instrument::pips_size, read_strict_f64>("pipsSize"),
    field<&Instrument::quantity_increment, read_strict_f64>("quantityIncrement"),
    field<&Instrument::quantity_precision, read_strict_i32>("quantityPrecision"),
    field<&Instrument::price_increment, read_strict_f64>("priceIncrement"),
    field<&Instrument::lot_size, read_strict_f64>("lotSize"),
    field<&Instrument::multiplier, read_strict_f64>("multiplier"),
    field<&Instrument::open, read_strict_bool>("open"),
    field<&Instrument::trading_hours, read_strict_text>("tradingHours"),
    field<&Instrument::additional_fields, read_text_map>("additionalFields"),
}};

constexpr std::array<FieldSpec<AccountMetrics>, 12> kAccountMetricsFields{{
    field<&AccountMetrics::available_funds, read_strict_f64>("availableFunds"),
    field<&AccountMetrics::open_pl, read_strict_f64>("openPl"),
    field<&AccountMetrics::equity, read_strict_f64>("equity"),
    field<&AccountMetrics::initial_margin, read_strict_f64>("initialMargin"),
    field<&AccountMetrics::maintenance_margin, read_strict_f64>("maintenanceMargin"),
    field<&AccountMetrics::net_liquidation, read_strict_f64>("netLiquidation"),
    field<&AccountMetrics::cash_without_loan, read_strict_f64>("cashWithoutLoan"),
    field<&AccountMetrics::stock_buying_power, read_strict_f64>("stockBuyingPower"),
    field<&AccountMetrics::settled_funds, read_strict_f64>("settledFunds"),
    field<&AccountMetrics::day_closed_pl, read_strict_f64>("dayClosedPl"),
    field<&AccountMetrics::day_net_pl, read_strict_f64>("dayNetPl"),
    field<&AccountMetrics::day_open_pl, read_strict_f64>("dayOpenPl"),
}};

// Null gives absent for the records that may be missing as a whole.
template <typename R, size_t N>
Result<std::optional<R>> read_optional_record(const Json& value,
                                              const std::array<FieldSpec<R>, N>& table,
                                              std::string_view name) {
  // Without this check, null would reach read_record and fail as an invalid type.
  if (value.is_null()) return std::optional<R>();
  auto got = read_record(value, table, name);
  if (!got) return got.take_error();
  return std::optional<R>(std::move(got).value());
}

}  // namespace

Result<Order> read_order(const Json& value) {
  return read_record(value, kOrderFields, "struct Order");
}

Result<OrderLeg> read_order_leg(const Json& value) {
  return read_record(value, kOrderLegFields, "struct OrderLeg");
}

// One bad order fails the whole list.
Result<std::vector<Order>> read_order_list(const Json& value) {
  if (!value.is_array()) return invalid_type_error(value, "a sequence");
  std::vector<Order> orders;
  orders.reserve(value.size());
  for (const Json& element : value) {
    auto order = read_order(element);
    if (!order) return order.take_error();
    orders.push_back(std::move(order).value());
  }
  return orders;
}

Result<Position> read_position(const Json& value) {
  return read_record(value, kPositionFields, "struct Position");
}

// Serves both the positionKey member and direct callers; null gives absent.
Result<std::optional<PositionKey>> read_position_key(const Json& value) {
  return read_optional_record(value, kPositionKeyFields, "struct PositionKey");
}

Result<Instrument> read_instrument(const Json& value) {
  return read_record(value, kInstrumentFields, "struct Instrument");
}

Result<std::optional<AccountMetrics>> read_account_metrics(const Json& value) {
  return read_optional_record(value, kAccountMetricsFields, "struct AccountMetrics");
}

}  // namespace pltrader
