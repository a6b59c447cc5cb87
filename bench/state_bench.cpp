// Reducer and JSON-reading throughput of the trading core.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "account_state.h"
#include "order_json.h"
#include "record_readers.h"
#include "strict_json.h"

namespace pltrader {
namespace {

std::vector<update::PriceUpdate> price_updates(size_t symbols) {
  std::vector<update::PriceUpdate> updates;
  for (size_t i = 0; i < symbols; ++i) {
    Quote q;
    q.symbol = "SYM" + std::to_string(i);
    q.bid = 100.0 + static_cast<double>(i);
    q.ask = q.bid.value() + 0.01;
    q.time = 1700000000000 + static_cast<int64_t>(i);
    updates.push_back({q});
  }
  return updates;
}

// The reducer as the main loop runs it: debug switch off (PLTRADER_DEBUG unset).
void BM_ApplyPriceUpdate(benchmark::State& st) {
  const auto updates = price_updates(static_cast<size_t>(st.range(0)));
  AccountState state = initial_state();
  size_t i = 0;
  for (auto _ : st) {
    apply_state_update(state, updates[i]);
    if (++i == updates.size()) i = 0;
  }
  benchmark::DoNotOptimize(state.quotes.size());
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_ApplyPriceUpdate)->Arg(1)->Arg(100)->Arg(5000);

std::string orders_text(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ",";
    text += R"({"account":"D123","orderId":)" + std::to_string(1000 + i) +
            R"(,"orderCode":"OC","version":3,"clientOrderId":"c-)" + std::to_string(i) +
            R"(","actionCode":"NEW","legCount":1,"type":"LIMIT","instrument":"AAPL",)"
            R"("status":"WORKING","finalStatus":false,"side":"BUY","tif":"DAY",)"
            R"("legs":[{"instrument":"AAPL","positionEffect":"OPEN","price":187.25,)"
            R"("legRatio":1,"quantity":10,"filledQuantity":0,"remainingQuantity":10,)"
            R"("averagePrice":0}],"issueTime":"2023-11-14T22:13:20Z",)"
            R"("transactionTime":"2023-11-14T22:13:20Z","orderChainId":"CH)" +
            std::to_string(i) +
            R"(","quantity":10,"limitPrice":187.25,"averagePrice":0,"filledQuantity":0,)"
            R"("remainingQuantity":10,"timeInForce":"DAY","unknownExtra":{"a":[1,2,3]}})";
  }
  return text + "]";
}

void BM_ParsePlain(benchmark::State& st) {
  const std::string text = orders_text(50);
  for (auto _ : st) benchmark::DoNotOptimize(Json::parse(text));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_ParsePlain);

void BM_ParseNoDuplicates(benchmark::State& st) {
  const std::string text = orders_text(50);
  for (auto _ : st) benchmark::DoNotOptimize(parse_json_no_duplicates(text));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_ParseNoDuplicates);

void BM_ReadOrderList(benchmark::State& st) {
  const Json value = Json::parse(orders_text(50));
  for (auto _ : st) benchmark::DoNotOptimize(read_order_list(value));
  st.SetItemsProcessed(st.iterations() * 50);
}
BENCHMARK(BM_ReadOrderList);

void BM_OrderToJson(benchmark::State& st) {
  const auto orders = read_order_list(Json::parse(orders_text(1)));
  const Order& order = orders.value().front();
  for (auto _ : st) benchmark::DoNotOptimize(order_to_json(order));
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_OrderToJson);

}  // namespace
}  // namespace pltrader

BENCHMARK_MAIN();
