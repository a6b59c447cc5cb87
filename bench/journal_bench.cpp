// Order journal throughput: 1,000-order messages from the send to the last row on disk, through
// the real logger (one autocommit transaction per row, WAL). The database lives in a fresh
// folder under the working directory (or PLTRADER_BENCH_DIR), so it measures that disk.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "journal/order_journal.h"

namespace {

using namespace pltrader;

class BenchDir {
 public:
  BenchDir() {
    const char* base = getenv("PLTRADER_BENCH_DIR");
    std::string tmpl =
        (std::filesystem::path(base != nullptr ? base : ".") / "journal-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = std::filesystem::absolute(tmpl);
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A typical pushed order: every journalled field present and one leg.
Order sample_order(int64_t serial) {
  Order o;
  o.account = "D1234567";
  o.order_id = fmt::format("{}", 700000000 + serial);
  o.order_code = fmt::format("OC{}", serial);
  o.version = 1;
  o.client_order_id = fmt::format("cl-{}", serial);
  o.action_code = "NEW";
  o.leg_count = 1;
  o.order_type = "LIMIT";
  o.instrument = "AAPL";
  o.status = "WORKING";
  o.final_status = false;
  o.side = "BUY";
  o.tif = "DAY";
  OrderLeg leg;
  leg.instrument = "AAPL";
  leg.position_effect = "OPENING";
  leg.price = 189.37;
  leg.leg_ratio = 1.0;
  leg.quantity = 100.0;
  leg.filled_quantity = 0.0;
  leg.remaining_quantity = 100.0;
  o.legs = std::vector<OrderLeg>{leg};
  o.issue_time = "2026-12-15T14:30:00.000Z";
  o.transaction_time = "2026-12-15T14:30:00.125Z";
  o.order_chain_id = fmt::format("{}", 800000000 + serial);
  o.quantity = 100.0;
  o.limit_price = 189.37;
  o.filled_quantity = 0.0;
  o.remaining_quantity = 100.0;
  o.time_in_force = "DAY";
  return o;
}

void BM_JournalRowsPerSecond(benchmark::State& state) {
  const auto per_message = static_cast<int64_t>(state.range(0));
  BenchDir dir;
  const auto path = dir.path() / "orders.db";
  int64_t serial = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Order> orders;
    orders.reserve(static_cast<size_t>(per_message));
    for (int64_t i = 0; i < per_message; ++i) orders.push_back(sample_order(serial++));
    auto [tx, rx] = make_channel<JournalMessage>();
    state.ResumeTiming();

    // Each iteration is one journal thread: set-up, one message, Stop.
    Status result = CoreError::io("not run");
    std::thread logger([&result, &path, rx = std::move(rx)]() mutable {
      result = run_order_logger(path, std::move(rx));
    });
    log_orders(tx, "D1234567", orders);
    (void)tx.send(JournalMessage::Stop{});
    logger.join();
    if (!result.ok()) {
      state.SkipWithError(result.error().detail().c_str());
      break;
    }
    rows += per_message;
  }
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.counters["rows"] = static_cast<double>(rows);
}

BENCHMARK(BM_JournalRowsPerSecond)
    ->Arg(1000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
