// Order journal throughput on the real disk: messages of 500 and 1,000 orders, decoded from the
// JSON a dxTrade stream carries, from the send to the committed rows, through the real logger
// (one transaction per message, WAL, synchronous as SQLite leaves it). Beside it, in the same
// run and on the same disk, the same insert with every row its own autocommit transaction; the
// ratio of the two is printed last. The database lives in a fresh folder under the working
// directory (or PLTRADER_BENCH_DIR), so it measures that disk.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "journal/order_journal.h"
#include "order_json.h"
#include "record_readers.h"

namespace {

using namespace pltrader;
// Owns a fresh, uniquely named folder under PLTRADER_BENCH_DIR or the working directory for one
// benchmark run, and deletes the folder and everything in it when destroyed.
class BenchDir {
 public:
  BenchDir() {
    const char* base = getenv("PLTRADER_BENCH_DIR");
    // mkdtemp overwrites the trailing six X characters of this buffer in place, so the template
    // must end with exactly those characters.
    std::string tmpl =
        (std::filesystem::path(base != nullptr ? base : ".") / "journal-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Kept absolute so the database path stays valid if the working directory changes during the
    // run.
    path_ = std::filesystem::absolute(tmpl);
  }
  ~BenchDir() {
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind silently.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Copying is disabled because each copy's destructor would remove the same folder.
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A pushed order as the stream carries it, read by the stream's own reader.
Order stream_order(int64_t serial, int64_t version) {
  // Each serial gives a distinct createdTime, and modifiedTime is 125 later.
  const int64_t t = 1'765'800'000'000 + serial;
  const nlohmann::json order = {
      {"account", "D1234567"},
      {"orderId", fmt::format("{}", 700000000 + serial)},
      {"orderCode", fmt::format("OC{}", serial)},
      {"version", version},
      {"clientOrderId", fmt::format("gwt-uid-{}-{}", 4000 + serial % 97, serial)},
      {"actionCode", "NEW"},
      {"legCount", 1},
      {"type", "LIMIT"},
      {"instrument", "AAPL"},
      {"status", "WORKING"},
      {"finalStatus", false},
      {"side", "BUY"},
      {"tif", "DAY"},
      {"legs",
       {{{"instrument", "AAPL"},
         {"positionEffect", "OPENING"},
         {"price", 189.37},
         {"legRatio", 1},
         {"quantity", 100},
         {"filledQuantity", 0},
         {"remainingQuantity", 100},
         {"averagePrice", 0}}}},
      {"issueTime", "2026-12-15T14:30:00.000Z"},
      {"transactionTime", "2026-12-15T14:30:00.125Z"},
      {"orderChainId", fmt::format("{}", 800000000 + serial)},
      {"quantity", 100},
      {"limitPrice", 189.37},
      {"filledQuantity", 0},
      {"remainingQuantity", 100},
      {"createdTime", t},
      {"modifiedTime", t + 125},
      {"instruments", {{{"symbol", "AAPL"}, {"type", "STOCK"}}}}};
  // A record the reader rejects throws and stops the benchmark, so a partly built message is never
  // timed.
  Result<Order> read = read_order(order);
  if (!read.ok()) throw std::runtime_error(read.error().text());
  return std::move(read).value();
}

// Builds one message of per_message orders and advances serial past them. For example, serial 0
// with 500 gives order ids 700000000 to 700000499 and leaves serial at 500, so ids never repeat
// across messages of one run.
std::vector<Order> stream_message(int64_t& serial, int64_t per_message) {
  std::vector<Order> orders;
  orders.reserve(static_cast<size_t>(per_message));
  for (int64_t i = 0; i < per_message; ++i) orders.push_back(stream_order(serial++, 1));
  return orders;
}

// Keys are the name and argument, such as "message/500" or "streamed/1000", plus "autocommit". The
// benchmarks fill it and main reads it once every run has finished.
std::map<std::string, double> g_rates;  // rows/s by benchmark

enum class Sending { OneAtATime, BackToBack };

// `OneAtATime`: each message is waited for until committed, so every message is its own
// transaction (as when the stream is slower than the disk). `BackToBack`: as a stream faster
// than the disk gives them, so the logger writes what is waiting in shared, bounded
// transactions. Timed from the first send to the last commit.
void run_journal(benchmark::State& state, Sending sending, int messages_per_iteration,
                 const char* name) {
  // Orders per message, which is 500 or 1000 as registered below.
  const auto per_message = static_cast<int64_t>(state.range(0));
  // One folder and database per benchmark run. Each iteration starts a new logger on the same
  // file, which still holds the rows of earlier iterations.
  BenchDir dir;
  const auto path = dir.path() / "orders.db";
  int64_t serial = 0;
  int64_t rows = 0;
  double seconds = 0;
  // Polls every 50 µs until the logger reports no unwritten rows, so each wait can overshoot the
  // commit by up to one poll.
  const auto wait_written = [](const OrderLogger& logger) {
    while (unwritten_rows(logger) != 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
  };
  for (auto _ : state) {
    // Building the messages and starting the logger stay out of both the framework's timer and
    // `seconds`.
    state.PauseTiming();
    std::vector<std::vector<Order>> messages;
    messages.reserve(static_cast<size_t>(messages_per_iteration));
    for (int m = 0; m < messages_per_iteration; ++m) {
      messages.push_back(stream_message(serial, per_message));
    }
    Result<OrderLogger> logger = start_order_logger(path, [](const std::string&) {});
    if (!logger.ok()) {
      // Leaves the loop after the skip, so no further iterations run against a logger that did not
      // start.
      state.SkipWithError(logger.error().detail().c_str());
      break;
    }
    state.ResumeTiming();

    // `seconds` covers the first send through the last commit. Stopping the logger is excluded
    // here but is still inside the framework's timed region.
    const auto started = std::chrono::steady_clock::now();
    for (const auto& orders : messages) {
      log_orders(logger->tx, "D1234567", orders);
      if (sending == Sending::OneAtATime) wait_written(*logger);
    }
    // For BackToBack this final wait is the only wait, so the logger may group messages into
    // shared transactions.
    wait_written(*logger);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    (void)logger->tx.send(JournalMessage::Stop{});
    // Waits up to one hour for the logger to finish after Stop, so its thread is done before the
    // next iteration reopens the file.
    logger->progress->wait_finished_until(std::chrono::steady_clock::now() + std::chrono::hours(1));
    // With 20 messages sent one at a time, exactly 20 commits are expected. BackToBack is not
    // checked because its commit count depends on how the logger batched the messages.
    if (sending == Sending::OneAtATime &&
        logger->progress->commits() != static_cast<uint64_t>(messages_per_iteration)) {
      state.SkipWithError("a message was not one transaction");
      break;
    }
    rows += per_message * messages_per_iteration;
  }
  // The framework's rate divides by the timed region, which includes stopping the logger. The rate
  // stored in g_rates divides only by `seconds`.
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.counters["rows"] = static_cast<double>(rows);
  // Guards the division when every iteration was skipped before any timing.
  if (seconds > 0) {
    g_rates[fmt::format("{}/{}", name, per_message)] = static_cast<double>(rows) / seconds;
  }
}

void BM_JournalTransactionPerMessage(benchmark::State& state) {
  // 20 messages per iteration, each awaited until committed.
  run_journal(state, Sending::OneAtATime, 20, "message");
}

void BM_JournalStreamed(benchmark::State& state) {
  // 40 messages per iteration, sent without waiting between them.
  run_journal(state, Sending::BackToBack, 40, "streamed");
}

// The same insert text, parameters and connection settings, with every row its own autocommit
// transaction.
void BM_JournalPerRowAutocommit(benchmark::State& state) {
  const auto per_message = static_cast<int64_t>(state.range(0));
  BenchDir dir;
  const auto path = dir.path() / "orders.db";
  {
    // The channel already holds Stop when the logger runs, so the logger only creates the database
    // and returns. The block then drops both ends of the channel.
    auto [tx, rx] = make_channel<JournalMessage>();
    (void)tx.send(JournalMessage::Stop{});
    if (!run_order_logger(path, std::move(rx)).ok()) {
      state.SkipWithError("set-up failed");
      return;
    }
  }
  sqlite3* db = nullptr;
  // Opens the file the logger created without the create flag. NOMUTEX is enough because only this
  // thread uses the connection.
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  // Prepared once and reused for every row, with reset and clear_bindings between steps.
  sqlite3_prepare_v3(db, kInsertOrderSql.data(), static_cast<int>(kInsertOrderSql.size()),
                     SQLITE_PREPARE_PERSISTENT, &insert, nullptr);
  // SQLITE_STATIC means SQLite does not copy the text, so each bound string must outlive the step.
  // The order fields and `raw` outlive it. An empty optional binds NULL.
  const auto text = [&](int i, const std::optional<std::string>& v) {
    if (v) {
      sqlite3_bind_text64(insert, i, v->data(), v->size(), SQLITE_STATIC, SQLITE_UTF8);
    } else {
      sqlite3_bind_null(insert, i);
    }
  };
  const auto real = [&](int i, const std::optional<double>& v) {
    if (v) {
      sqlite3_bind_double(insert, i, *v);
    } else {
      sqlite3_bind_null(insert, i);
    }
  };
  int64_t serial = 0;
  int64_t rows = 0;
  double seconds = 0;
  const std::string account = "D1234567";
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<Order> orders = stream_message(serial, per_message);
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    for (const Order& o : orders) {
      const std::string raw = order_to_json(o);
      text(1, account);
      text(2, o.order_id);
      text(3, o.order_chain_id);
      // Bound only when present; otherwise clear_bindings from the previous row leaves the
      // parameter NULL.
      if (o.version) sqlite3_bind_int64(insert, 4, *o.version);
      text(5, o.instrument);
      text(6, o.side);
      text(7, o.order_type);
      text(8, o.status);
      if (o.final_status) sqlite3_bind_int(insert, 9, *o.final_status ? 1 : 0);
      real(10, o.quantity);
      real(11, o.limit_price);
      real(12, o.average_price);
      real(13, o.filled_quantity);
      text(14, o.tif);
      text(15, o.issue_time);
      text(16, o.transaction_time);
      text(17, raw);
      // Outside any explicit transaction, each step is its own autocommit transaction, which is
      // the case compared here. A failed step marks the run as skipped but the loop carries on.
      if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
      sqlite3_reset(insert);
      // Without clearing, a row lacking a version or final status would inherit the previous row's
      // value.
      sqlite3_clear_bindings(insert);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    rows += per_message;
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.counters["rows"] = static_cast<double>(rows);
  if (seconds > 0) g_rates["autocommit"] = static_cast<double>(rows) / seconds;
}

// UseRealTime is needed because the writing happens on the logger thread and in disk waits, which
// the main thread's CPU time would not show.
BENCHMARK(BM_JournalTransactionPerMessage)
    ->Arg(500)
    ->Arg(1000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_JournalStreamed)
    ->Arg(500)
    ->Arg(1000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_JournalPerRowAutocommit)
    ->Arg(500)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// Uses its own main instead of BENCHMARK_MAIN so the ratios can be printed after every benchmark
// has run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto autocommit = g_rates.find("autocommit");
  // No ratio is printed when the autocommit benchmark was filtered out, skipped or measured zero,
  // which also avoids dividing by zero.
  if (autocommit == g_rates.end() || autocommit->second <= 0) return 0;
  for (const auto& [name, rate] : g_rates) {
    if (name == "autocommit") continue;
    // For example, 50,000 rows/s against 2,000 rows/s for autocommit prints "25.0 times as fast".
    std::printf("journal: %s %.0f rows/s, per-row autocommit %.0f rows/s: %.1f times as fast\n",
                name.c_str(), rate, autocommit->second, rate / autocommit->second);
  }
  return 0;
}
