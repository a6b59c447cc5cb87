/*
 * Writes an Order and its legs as compact JSON text by hand, with a fixed key order and without
 * building a JSON tree. ObjectWriter writes the opening brace on construction and then one member
 * per call, with a comma before all but the first. It writes the closing brace only when finish is
 * called. append_order_json drives it member by member and writes the legs array straight into the
 * same buffer between two members. Strings go through append_json_string and floats through
 * format_float from the record readers.
 */
#include "order_json.h"

#include <charconv>
#include <cmath>

#include "record_readers.h"
#include "utf8.h"

namespace pltrader {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Printable ASCII other than quote and backslash goes out as it is.
bool is_plain_ascii(std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // DEL (0x7F) still counts as plain; any byte of 0x80 or above sends the text to the checking
    // and escaping path.
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

void append_json_string(std::string& out, std::string_view text) {
  // The usual text (ids, codes, times) needs neither checking nor escaping byte by byte.
  if (is_plain_ascii(text)) {
    out.push_back('"');
    out.append(text);
    out.push_back('"');
    return;
  }
  // Texts of records are UTF-8 already; a record filled from elsewhere with broken bytes must
  // still give valid JSON.
  std::string repaired;
  // Only the slow path checks UTF-8; repaired owns the replacement text for as long as text points
  // into it.
  if (!is_valid_utf8(text)) {
    repaired = to_valid_utf8(text);
    text = repaired;
  }
  out.push_back('"');
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  // Must be called once after the last member, or the object is left without its closing brace.
  void finish() { out_.push_back('}'); }

  void text(std::string_view key, const std::optional<std::string>& value) {
    start(key);
    if (value) {
      append_json_string(out_, *value);
    } else {
      out_.append("null");
    }
  }
  void integer(std::string_view key, const std::optional<int64_t>& value) {
    start(key);
    if (!value) {
      out_.append("null");
      return;
    }
    // Twenty digits and a sign cover any int64, so to_chars always has room here.
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, *value);
    out_.append(buf, res.ptr);
  }
  void number(std::string_view key, const std::optional<double>& value) {
    start(key);
    // NaN and infinities have no JSON form and go out as null; a whole value such as 100 comes out
    // as 100.0.
    if (value && std::isfinite(*value)) {
      out_.append(format_float(*value));
    } else {
      out_.append("null");
    }
  }
  void boolean(std::string_view key, const std::optional<bool>& value) {
    start(key);
    out_.append(!value ? "null" : *value ? "true" : "false");
  }
  // Starts a member whose value the caller writes.
  void start(std::string_view key) {
    // first_ belongs to one writer, so each nested object such as a leg needs its own
    // ObjectWriter.
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.push_back('"');
    out_.append(key);  // keys are fixed ASCII names
    out_.append("\":");
  }

 private:
  std::string& out_;
  bool first_ = true;
};

void append_leg(std::string& out, const OrderLeg& leg) {
  ObjectWriter w(out);
  w.text("instrument", leg.instrument);
  w.text("positionEffect", leg.position_effect);
  w.number("price", leg.price);
  w.number("legRatio", leg.leg_ratio);
  w.number("quantity", leg.quantity);
  w.number("filledQuantity", leg.filled_quantity);
  w.number("remainingQuantity", leg.remaining_quantity);
  w.number("averagePrice", leg.average_price);
  w.finish();
}

}  // namespace

void append_order_json(std::string& out, const Order& order) {
  ObjectWriter w(out);
  w.text("account", order.account);
  w.text("orderId", order.order_id);
  w.text("orderCode", order.order_code);
  w.integer("version", order.version);
  w.text("clientOrderId", order.client_order_id);
  w.text("actionCode", order.action_code);
  w.integer("legCount", order.leg_count);
  w.text("type", order.order_type);
  w.text("instrument", order.instrument);
  w.text("status", order.status);
  w.boolean("finalStatus", order.final_status);
  w.text("side", order.side);
  w.text("tif", order.tif);
  // legs has no typed writer: start writes the comma and key, then the array is appended to out
  // directly, each leg as its own object, with a JSON null when the legs are absent.
  w.start("legs");
  if (order.legs) {
    out.push_back('[');
    for (size_t i = 0; i < order.legs->size(); ++i) {
      if (i > 0) out.push_back(',');
      append_leg(out, (*order.legs)[i]);
    }
    out.push_back(']');
  } else {
    out.append("null");
  }
  w.text("issueTime", order.issue_time);
  w.text("transactionTime", order.transaction_time);
  w.text("orderChainId", order.order_chain_id);
  w.number("quantity", order.quantity);
  w.number("limitPrice", order.limit_price);
  w.number("averagePrice", order.average_price);
  w.number("filledQuantity", order.filled_quantity);
  w.number("remainingQuantity", order.remaining_quantity);
  w.text("timeInForce", order.time_in_force);
  // instruments and the three time fields are not written, so read_order on this text leaves them
  // absent.
  w.finish();
}

std::string order_to_json(const Order& order) {
  std::string out;
  out.reserve(1024);  // a one-leg order takes about 700 bytes
  append_order_json(out, order);
  return out;
}

}  // namespace pltrader
