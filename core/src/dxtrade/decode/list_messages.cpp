// Decoders of the list messages: ORDERS, POSITIONS, INSTRUMENTS, QUOTE, TRADE, SUMMARY.
#include <fmt/format.h>

#include <utility>

#include "dxtrade/decode/decoders.h"
#include "dxtrade/decode/wire_record.h"
#include "epoch_time.h"
#include "record_readers.h"

namespace pltrader {
namespace {

// A price item of QUOTE or TRADE; fields read but not kept still fail the body when mistyped.
struct PriceItem {
  std::optional<std::string> symbol;
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> last;
  // Epoch integer taken from the "date" field of a quote or the "time" field of a trade.
  std::optional<int64_t> time;
};

// The callback gets the index of the matched name, so markPrice lands in last and date in time.
// Each read is strict, so a value of the wrong type fails the item.
Result<PriceItem> read_quote_wire(const Json& value) {
  PriceItem item;
  Status status =
      read_wire_record(value, "struct QuoteWire", {"symbol", "bid", "ask", "markPrice", "date"}, {},
                       [&](std::size_t index, const Json& v) -> Status {
                         switch (index) {
                           case 0: return assign(read_strict_text(&v), item.symbol);
                           case 1: return assign(read_strict_f64(&v), item.bid);
                           case 2: return assign(read_strict_f64(&v), item.ask);
                           case 3: return assign(read_strict_f64(&v), item.last);
                           default: return assign(read_strict_i64(&v), item.time);
                         }
                       });
  if (!status) return status.take_error();
  return item;
}

Result<PriceItem> read_trade_wire(const Json& value) {
  PriceItem item;
  // Collects volume, quantity and lastDirection only to check that they are integers; each one
  // overwrites the previous.
  std::optional<int64_t> unused;
  Status status = read_wire_record(
      value, "struct TradeWire", {"symbol", "last", "volume", "quantity", "time", "lastDirection"},
      {}, [&](std::size_t index, const Json& v) -> Status {
        switch (index) {
          case 0: return assign(read_strict_text(&v), item.symbol);
          case 1: return assign(read_strict_f64(&v), item.last);
          case 4: return assign(read_strict_i64(&v), item.time);
          default: return assign(read_strict_i64(&v), unused);  // volume, quantity, lastDirection
        }
      });
  if (!status) return status.take_error();
  return item;
}

// Indexes 1 to 5 are checked as floats and 6 to 7 as integers, into throwaway locals. The returned
// item is always empty, so a summary gives no quotes.
Result<PriceItem> read_summary_wire(const Json& value) {
  std::optional<std::string> symbol;
  std::optional<double> price;
  std::optional<int64_t> count;
  Status status = read_wire_record(value, "struct SummaryWire",
                                   {"symbol", "dayHigh", "dayLow", "dayOpen", "dayClosePrice",
                                    "prevDayClose", "openInterest", "quantity"},
                                   {}, [&](std::size_t index, const Json& v) -> Status {
                                     if (index == 0) return assign(read_strict_text(&v), symbol);
                                     if (index <= 5) return assign(read_strict_f64(&v), price);
                                     return assign(read_strict_i64(&v), count);
                                   });
  if (!status) return status.take_error();
  return PriceItem{};
}

// The items with a symbol become quotes, in order.
template <class Read>
Result<std::vector<Quote>> read_quotes(const Json& body, Read&& read) {
  // An error from read_array_body is passed on unchanged.
  auto items = read_array_body<PriceItem>(body, std::forward<Read>(read));
  if (!items) return items.take_error();
  std::vector<Quote> quotes;
  quotes.reserve(items->size());
  for (PriceItem& item : *items) {
    // Items without a symbol are dropped silently, so [{"symbol":"X"},{"bid":1}] gives one quote.
    if (!item.symbol) continue;
    quotes.push_back(Quote{item.bid, item.ask, item.last, item.time, std::move(*item.symbol)});
  }
  return quotes;
}

void write_raw_body_line(const WsLineSink& lines, std::string_view type, const Json& body) {
  // The compact JSON is built only when the sink is enabled.
  if (lines.enabled()) lines.write(fmt::format("[ws] {} raw body: {}", type, compact_json(body)));
}

}  // namespace

// Fills only fields that are still empty; values the server sent are never overwritten.
void complete_order(Order& order, const std::string& account_text) {
  // An empty account_text leaves the account unset.
  if (!order.account && !account_text.empty()) order.account = account_text;
  if (!order.instrument && order.instruments && order.instruments->is_object() &&
      !order.instruments->empty()) {
    // With several instruments, only the first name is taken.
    order.instrument = order.instruments->begin().key();  // members are sorted by name
  }
  // A quantity of zero counts as BUY; -5 gives SELL.
  if (!order.side && order.quantity) order.side = *order.quantity >= 0 ? "BUY" : "SELL";
  // Stays empty when time_in_force is also empty.
  if (!order.tif) order.tif = order.time_in_force;
  if (!order.issue_time && order.created_time) {
    order.issue_time = format_epoch_ms(*order.created_time);
  }
  // The last fill time is preferred over the modification time.
  if (!order.transaction_time && (order.last_fill_time || order.modified_time)) {
    order.transaction_time =
        format_epoch_ms(order.last_fill_time ? *order.last_fill_time : *order.modified_time);
  }
}

BodyDecode decode_orders(const Json& body, const std::string& account_text,
                         const WsLineSink& lines) {
  // The raw line is written before the read, so bodies that fail also appear.
  write_raw_body_line(lines, "ORDERS", body);
  auto orders = read_array_body<Order>(body, read_order);
  if (!orders) return orders.take_error();
  for (Order& order : *orders) complete_order(order, account_text);
  return std::optional<StreamMessage>(StreamMessage::Orders{account_text, std::move(*orders)});
}

BodyDecode decode_positions(const Json& body, std::string account_text, const WsLineSink& lines) {
  write_raw_body_line(lines, "POSITIONS", body);
  auto positions = read_array_body<Position>(body, read_position);
  if (!positions) return positions.take_error();
  return std::optional<StreamMessage>(
      StreamMessage::Positions{std::move(account_text), std::move(*positions)});
}

BodyDecode decode_instruments(const Json& body) {
  auto instruments = read_array_body<Instrument>(body, read_instrument);
  if (!instruments) return instruments.take_error();
  return std::optional<StreamMessage>(StreamMessage::Instruments{std::move(*instruments)});
}

BodyDecode decode_quote(const Json& body) {
  auto quotes = read_quotes(body, read_quote_wire);
  if (!quotes) return quotes.take_error();
  return std::optional<StreamMessage>(StreamMessage::Quote{std::move(*quotes)});
}

BodyDecode decode_trade(const Json& body) {
  auto quotes = read_quotes(body, read_trade_wire);
  if (!quotes) return quotes.take_error();
  return std::optional<StreamMessage>(StreamMessage::Trade{std::move(*quotes)});
}

BodyDecode decode_summary(const Json& body) {
  auto items = read_array_body<PriceItem>(body, read_summary_wire);
  if (!items) return items.take_error();
  // The items are read only for their type checks; Summary carries no quotes, so it yields no
  // price updates.
  return std::optional<StreamMessage>(StreamMessage::Summary{});
}

}  // namespace pltrader
