// Resident memory of the front-end's state with 10,000 orders and 1,000 positions, each record
// decoded from the JSON the stream sends: the reducer's lists, the orders map and the sorted
// row view the orders table draws from. Prints the process's resident and peak resident size.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "account_state.h"
#include "app.h"
#include "orders_map.h"
#include "record_readers.h"

namespace pltrader {
namespace {

constexpr int kOrders = 10000;
constexpr int kPositions = 1000;
// Compared with the peak resident size, not the current one.
constexpr double kTargetMb = 60.0;

// A /proc/self/status figure ("VmRSS", "VmHWM") in MB.
double status_mb(const std::string& field) {
  // Returns -1 if the file cannot be read or the field is absent.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Matches only a line starting with the field and a colon. stod skips the leading spaces and
    // stops at " kB", so "VmRSS:   51200 kB" gives 51200 / 1024 = 50.0 MB.
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return -1;
}

// Wraps at kPositions, so the 10,000 orders share 1,000 symbols, ten orders each, while the
// instruments and positions get one symbol apiece.
std::string symbol(int i) { return "SYM" + std::to_string(i % kPositions); }

std::string order_text(int i) {
  const std::string id = std::to_string(100000 + i);
  return R"({"account":"D123","orderId":)" + id + R"(,"orderCode":"OC)" + id +
         R"(","version":3,"clientOrderId":"c-)" + id +
         R"(","actionCode":"NEW","legCount":1,"type":"LIMIT","instrument":")" + symbol(i) +
         R"(","status":"WORKING","finalStatus":false,"side":"BUY","tif":"DAY",)"
         R"("legs":[{"instrument":")" +
         symbol(i) +
         R"(","positionEffect":"OPEN","price":187.25,"legRatio":1,"quantity":10,)"
         R"("filledQuantity":0,"remainingQuantity":10,"averagePrice":0}],)"
         R"("issueTime":"2023-11-14T22:13:20Z","transactionTime":"2023-11-14T22:13:20Z",)"
         R"("orderChainId":"CH)" +
         id +
         R"(","quantity":10,"limitPrice":187.25,"averagePrice":0,"filledQuantity":0,)"
         R"("remainingQuantity":10,"timeInForce":"DAY"})";
}

std::string position_text(int i) {
  return R"({"uid":"U)" + std::to_string(i) +
         R"(","accountId":"D123","positionKey":{"instrumentId":")" + std::to_string(5000 + i) +
         R"(","positionCode":"P)" + std::to_string(i) +
         R"("},"quantity":100,"cost":18725.0,"costBasis":187.25,"openCost":18725.0,)"
         R"("marginRate":0.25,"time":1700000000000,"modifiedTime":1700000000000,)"
         R"("userLogin":"trader","takeProfit":null,"stopLoss":null,"symbol":")" +
         symbol(i) + R"("})";
}

std::string instrument_text(int i) {
  return R"({"id":)" + std::to_string(5000 + i) + R"(,"symbol":")" + symbol(i) +
         R"(","description":"Company number )" + std::to_string(i) +
         R"( Inc.","type":"STOCK","currency":"USD","precision":2,"lotSize":1,"open":true})";
}

int run() {
  // Taken before the App exists, so the baseline excludes all of the state.
  const double before = status_mb("VmRSS");
  App app;

  std::vector<Instrument> instruments;
  instruments.reserve(kPositions);
  for (int i = 0; i < kPositions; ++i) {
    instruments.push_back(read_instrument(Json::parse(instrument_text(i))).value());
  }
  // Instruments go in first, ahead of the orders, positions and quotes.
  apply_state_update(app.state, update::Instruments{std::move(instruments)});

  std::vector<Order> orders;
  orders.reserve(kOrders);
  for (int i = 0; i < kOrders; ++i)
    orders.push_back(read_order(Json::parse(order_text(i))).value());
  apply_state_update(app.state, update::Orders{"", std::move(orders)});
  // Folds the reducer's order list into app.orders, the map the figures below count.
  merge_orders(app);

  std::vector<Position> positions;
  positions.reserve(kPositions);
  for (int i = 0; i < kPositions; ++i) {
    positions.push_back(read_position(Json::parse(position_text(i))).value());
  }
  apply_state_update(app.state, update::Positions{"", std::move(positions)});

  for (int i = 0; i < kPositions; ++i) {
    Quote quote;
    quote.symbol = symbol(i);
    quote.bid = 187.2;
    quote.ask = 187.3;
    quote.time = 1700000000000;
    apply_state_update(app.state, update::PriceUpdate{quote});
  }
  // Kept alive until after the readings, so the row view's memory is counted.
  const std::vector<const Order*> rows = sorted_row_refs(app.orders);

  const double resident = status_mb("VmRSS");
  // The peak also covers transient parse buffers and the vectors already moved into the state.
  const double peak = status_mb("VmHWM");
  std::printf("memory: %zu orders (map %zu, rows %zu), %zu positions, %zu quotes\n",
              app.state.orders.size(), app.orders.size(), rows.size(), app.state.positions.size(),
              app.state.quotes.size());
  std::printf(
      "memory: resident %.1f MB, peak resident %.1f MB (%.1f MB before the state) — "
      "target <= %.0f MB: %s\n",
      resident, peak, before, kTargetMb, peak <= kTargetMb ? "met" : "NOT MET");
  return 0;
}

}  // namespace
}  // namespace pltrader

int main() { return pltrader::run(); }
