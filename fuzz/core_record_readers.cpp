// Every shared record reader on any JSON document: orders, legs, order lists, positions and their
// keys, instruments, account metrics. Readers may refuse a value but must never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "order_json.h"
#include "record_readers.h"
#include "strict_json.h"

namespace {

template <class T>
void consume(const pltrader::Result<T>& read) {
  if (!read) (void)read.error().text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using pltrader::Json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Read as outside input is read: nothing deeper than the limit reaches a reader.
  const pltrader::Result<Json> parsed = pltrader::parse_json(text);
  if (!parsed) return 0;
  const Json& value = *parsed;

  auto order = pltrader::read_order(value);
  consume(order);
  if (order) (void)pltrader::order_to_json(*order);
  consume(pltrader::read_order_leg(value));
  consume(pltrader::read_order_list(value));
  consume(pltrader::read_position(value));
  consume(pltrader::read_position_key(value));
  consume(pltrader::read_instrument(value));
  consume(pltrader::read_account_metrics(value));
  (void)pltrader::describe_json_value(value);
  (void)pltrader::text_or_number(&value);
  (void)pltrader::lenient_number(&value);
  consume(pltrader::read_strict_text(&value));
  consume(pltrader::read_strict_i64(&value));
  consume(pltrader::read_strict_i32(&value));
  consume(pltrader::read_strict_f64(&value));
  consume(pltrader::read_strict_bool(&value));
  if (value.is_number_float()) (void)pltrader::format_float(value.get<double>());
  return 0;
}
