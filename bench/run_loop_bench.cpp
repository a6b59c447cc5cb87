// One turn of the run loop with 10,000 orders: merge into the orders map, clamp the
// selections, order the rows, follow the active symbol and draw a 200×60 screen.
// BM_RunLoopTurn is a turn with nothing new drawn anyway (the run loop itself skips the draw of
// such turns); the others have one changed order, arriving alone or in the whole list again,
// changed in place or moved in time. Reports the allocations per idle turn next to the time.

#include <benchmark/benchmark.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <new>
#include <string>

#include <fmt/format.h>

#include "app.h"
#include "orders_map.h"
#include "realized_pnl.h"
#include "run_loop.h"
#include "screen.h"
#include "ui/buffer.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// Counting replacements of the global allocator; g++ cannot see that new and delete pair up here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace pltrader;

Order bench_order(int i) {
  Order o;
  o.order_id = fmt::format("O{}", i);
  o.order_chain_id = fmt::format("C{}", i);
  // Pairs of an opening and a closing order on one symbol, so the realized P&L has work to do.
  o.instrument = fmt::format("SYM{}", (i / 2) % 300);
  o.side = i % 2 ? "BUY" : "SELL";
  o.order_type = "LIMIT";
  o.status = i % 3 ? "FILLED" : "WORKING";
  o.quantity = 100;
  o.limit_price = 10.0 + i % 50;
  o.average_price = 10.0 + i % 40;
  o.filled_quantity = 100;
  OrderLeg leg;
  leg.instrument = o.instrument;
  leg.position_effect = i % 2 ? "OPENING" : "CLOSING";
  o.legs = std::vector<OrderLeg>{leg};
  o.transaction_time = fmt::format("2024-05-01T{:02}:{:02}:{:02}.{:03}Z", (i / 3600) % 24,
                                   (i / 60) % 60, i % 60, i % 1000);
  return o;
}

App bench_app() {
  App app;
  app.config.hotkeys = default_hotkeys();
  for (int i = 0; i < 10000; ++i) app.state.orders.push_back(bench_order(i));
  for (int i = 0; i < 40; ++i) {
    Position p;
    p.symbol = fmt::format("SYM{}", i);
    p.quantity = i - 20;
    app.state.positions.push_back(p);
  }
  app.focus = Focus::Orders;
  app.orders_table.selected = 5000;  // scrolled into the middle
  (void)prepare_turn(app);           // the first merge fills the map
  return app;
}

void BM_RunLoopTurn(benchmark::State& state) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  App app = bench_app();
  ui::Buffer buf(200, 60);
  long allocations = 0;
  for (auto _ : state) {
    const long before = g_allocations.load(std::memory_order_relaxed);
    const auto& rows = prepare_turn(app);
    buf.reset();
    draw_ui(app, rows, app.turn_cache.pnl, buf);
    benchmark::DoNotOptimize(buf.cells().data());
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
  }
  state.counters["allocs_per_turn"] = benchmark::Counter(static_cast<double>(allocations) /
                                                         static_cast<double>(state.iterations()));
  state.counters["orders"] = static_cast<double>(app.orders.size());
}
BENCHMARK(BM_RunLoopTurn)->Unit(benchmark::kMillisecond);

// A turn in which one order of the 10,000 changed. `whole_list`: the stream sends the whole list
// again (every order is compared with its entry); else the one order alone. `moves`: its time
// key changes too (it moves to the top of the table), else only its status.
void BM_RunLoopTurnWithChangedOrder(benchmark::State& state) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  const bool whole_list = state.range(0) != 0;
  const bool moves = state.range(1) != 0;
  App app = bench_app();
  ui::Buffer buf(200, 60);
  std::vector<Order> list = app.state.orders;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Order& changed = list[static_cast<size_t>((n * 7919) % 10000)];
    changed.status = n % 2 ? "FILLED" : "WORKING";
    if (moves) changed.transaction_time = fmt::format("2024-05-02T{:08}Z", n);
    ++n;
    apply_state_update(app.state,
                       update::Orders{"", whole_list ? list : std::vector<Order>{changed}});
    state.ResumeTiming();
    const auto& rows = prepare_turn(app);
    buf.reset();
    draw_ui(app, rows, app.turn_cache.pnl, buf);
    benchmark::DoNotOptimize(buf.cells().data());
  }
  state.counters["rows"] = static_cast<double>(app.turn_cache.rows.size());
  state.counters["pnl_rows"] = static_cast<double>(app.turn_cache.pnl.size());
}
BENCHMARK(BM_RunLoopTurnWithChangedOrder)
    ->ArgNames({"whole_list", "moves"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The parts of a turn on their own, to see where the time goes.
void BM_MergeOrders(benchmark::State& state) {
  App app = bench_app();
  for (auto _ : state) merge_orders(app);
}
BENCHMARK(BM_MergeOrders)->Unit(benchmark::kMicrosecond);

// The same list merged again with the last merge's hints, as the run loop merges.
void BM_MergeOrdersWithHints(benchmark::State& state) {
  App app = bench_app();
  MergeHints hints;
  merge_orders_outcome(app.orders, app.state.orders, &hints);
  for (auto _ : state) merge_orders_outcome(app.orders, app.state.orders, &hints);
}
BENCHMARK(BM_MergeOrdersWithHints)->Unit(benchmark::kMicrosecond);

void BM_SortedRowRefs(benchmark::State& state) {
  App app = bench_app();
  for (auto _ : state) benchmark::DoNotOptimize(sorted_row_refs(app.orders));
}
BENCHMARK(BM_SortedRowRefs)->Unit(benchmark::kMicrosecond);

void BM_RealizedPnl(benchmark::State& state) {
  App app = bench_app();
  const auto rows = sorted_row_refs(app.orders);
  const std::vector<const Order*> oldest(rows.rbegin(), rows.rend());
  for (auto _ : state) benchmark::DoNotOptimize(realized_pnl_sorted(oldest));
}
BENCHMARK(BM_RealizedPnl)->Unit(benchmark::kMicrosecond);

void BM_Draw(benchmark::State& state) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  App app = bench_app();
  const auto rows = sorted_row_refs(app.orders);
  const RealizedPnl pnl = realized_pnl_of_rows(rows);
  ui::Buffer buf(200, 60);
  for (auto _ : state) {
    buf.reset();
    draw_ui(app, rows, pnl, buf);
    benchmark::DoNotOptimize(buf.cells().data());
  }
}
BENCHMARK(BM_Draw)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
