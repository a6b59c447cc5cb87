// Reducer and JSON-reading throughput of the trading core.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "account_state.h"
#include "app.h"
#include "order_json.h"
#include "orders_map.h"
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

void BM_ParseNotingRepeats(benchmark::State& st) {
  const std::string text = orders_text(50);
  for (auto _ : st) benchmark::DoNotOptimize(parse_json_noting_repeats(text));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_ParseNotingRepeats);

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

// An ORDERS list of `st.range(0)` orders as the stream delivers it: moved into the reducer,
// then folded into the front-end's orders map. Building the update (the decoder's work) is not
// timed. Case 0: the first list after connecting (empty map); 1: the same list again (the usual
// turn); 2: every order changed (each entry replaced).
void BM_OrdersListApplyAndMerge(benchmark::State& st) {
  const int count = static_cast<int>(st.range(0));
  const int mode = static_cast<int>(st.range(1));
  const std::vector<Order> decoded = read_order_list(Json::parse(orders_text(count))).value();
  std::vector<Order> changed = decoded;
  for (Order& order : changed) order.version = 4;
  App app;
  if (mode != 0) {
    apply_state_update(app.state, update::Orders{"D123", decoded});
    merge_orders(app);
  }
  size_t turn = 0;
  for (auto _ : st) {
    st.PauseTiming();
    if (mode == 0) app.orders.clear();
    // Case 2 alternates between the two versions so every turn replaces every entry.
    update::Orders update{"D123", mode == 2 && (turn++ % 2 == 0) ? changed : decoded};
    st.ResumeTiming();
    apply_state_update(app.state, std::move(update));
    merge_orders(app);
  }
  benchmark::DoNotOptimize(app.orders.size());
  st.SetItemsProcessed(st.iterations() * count);
}
BENCHMARK(BM_OrdersListApplyAndMerge)
    ->ArgNames({"orders", "case"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({1000, 2})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pltrader

BENCHMARK_MAIN();
