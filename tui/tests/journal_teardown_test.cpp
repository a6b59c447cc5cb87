// The journal at the end of a connection: the teardown waits, bounded, for the logger to write
// what was queued, draws its status while it does, and the lines of a journal not written.

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "connection.h"
#include "fake_broker.h"
#include "key_test_support.h"
#include "run_loop.h"

namespace pltrader {
namespace {

using testing_support::DebugLogCapture;
using testing_support::FakeBroker;
using testing_support::read_file;
using testing_support::TempDir;

// A connection of the test's own to the journal file.
class Sql {
 public:
  // Opens the journal file separately from the logger. A failed open is recorded as a non-fatal
  // test failure, so the test runs on and its later checks show what went wrong.
  explicit Sql(const std::filesystem::path& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << "cannot open " << path;
  }
  ~Sql() { sqlite3_close(db_); }
  Sql(const Sql&) = delete;
  Sql& operator=(const Sql&) = delete;

  // No row callback is passed, so only success or failure matters. The message from sqlite is
  // freed on both paths, since sqlite3_free accepts the null it stays at on success.
  void exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (message != nullptr ? message : "?");
    }
    sqlite3_free(message);
  }
  // Yields -1 when the statement cannot be prepared or stepped. A missing orders table then fails
  // the count checks as -1 rather than passing as 0.
  int64_t count() {
    sqlite3_stmt* stmt = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM orders", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      n = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return n;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Standard error into a file for the test's duration.
class StderrCapture {
 public:
  // stderr is flushed before fd 2 is redirected, so text already buffered goes to the real stream.
  // The original descriptor is kept in saved_ for restore(). dir_ is declared before file_, so it
  // exists when file_ is built from its path.
  StderrCapture() : file_(dir_.path() / "stderr.txt") {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Restores first. That flushes stderr into the file before it is read, and anything printed
  // afterwards goes back to the real stream.
  std::string text() {
    restore();
    return read_file(file_);
  }

 private:
  // saved_ at -1 marks fd 2 as already restored. text() followed by the destructor therefore
  // restores only once.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  TempDir dir_;
  std::filesystem::path file_;
  int saved_ = -1;
};

// Every order gets a distinct id of the form O<message>-<k>, all at version 1. For example,
// message 3 with count 2 gives O3-0 and O3-1, so a burst of messages never repeats an id.
std::vector<Order> numbered_orders(int message, int count) {
  std::vector<Order> list;
  list.reserve(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    Order o;
    o.order_id = fmt::format("O{}-{}", message, k);
    o.version = 1;
    o.instrument = "AAPL";
    list.push_back(std::move(o));
  }
  return list;
}

// A journal file already set up, and an App whose journal is a real logger on it.
struct JournalledApp {
  TempDir dir;
  std::filesystem::path path = dir.path() / "orders.db";
  App app;

  // Runs the logger inline on a channel whose only message is Stop, so it sets up the file and
  // returns. The file is ready before any test takes a lock on it or counts its orders.
  JournalledApp() {
    auto [tx, rx] = make_channel<JournalMessage>();
    (void)tx.send(JournalMessage::Stop{});
    EXPECT_TRUE(run_order_logger(path, std::move(rx)).ok());
  }
  // Starts the background logger with a reporter that drops its lines, then hands its sender and
  // progress to the App so teardown has a logger to stop and wait on. A failed ASSERT here returns
  // only from this method.
  void start_logger() {
    Result<OrderLogger> logger = start_order_logger(path, [](const std::string&) {});
    ASSERT_TRUE(logger.ok());
    app.journal_tx = std::move(logger->tx);
    app.journal_progress = std::move(logger->progress);
  }
};

TEST(JournalTeardownTest, ABurstIsAllWrittenBeforeTheTeardownEnds) {
  JournalledApp t;
  // The logger cannot write until the wait has been drawn: the test lets go of the lock then.
  auto holder = std::make_unique<Sql>(t.path);
  // An immediate transaction holds the write lock, so the logger's inserts block until holder is
  // destroyed.
  holder->exec("BEGIN IMMEDIATE;");
  t.start_logger();
  t.app.broker = std::make_shared<FakeBroker>();
  // 20 messages of 500 orders each queue 10000 order versions, the count checked after teardown.
  for (int m = 0; m < 20; ++m) log_orders(*t.app.journal_tx, "A", numbered_orders(m, 500));
  std::vector<std::string> drawn;
  // Records the status at the moment of drawing, then releases the lock. The logger can only
  // finish after the wait was drawn, which is what the single drawn entry proves.
  t.app.draw_now = [&] {
    drawn.push_back(t.app.status);
    holder.reset();
  };
  t.app.journal_wait_ms = 60000;  // bounds a hang only

  teardown_connection(t.app);
  EXPECT_EQ(drawn, std::vector<std::string>{"Writing order journal…"});
  EXPECT_EQ(t.app.status, "Disconnected");
  // Once the logger has finished, it no longer counts as ending.
  EXPECT_TRUE(t.app.journal_ending.empty());
  EXPECT_FALSE(t.app.journal_tx);
  EXPECT_TRUE(unwritten_journal_lines(t.app).empty());
  // 20 × 500 = 10000 rows, all written before teardown returned.
  EXPECT_EQ(Sql(t.path).count(), 10000);

  // Nothing left to wait for: a second teardown draws nothing.
  teardown_connection(t.app);
  // drawn still holds one entry, so draw_now was not called again.
  EXPECT_EQ(drawn.size(), 1u);
}

TEST(JournalTeardownTest, TheWaitEndsAtItsBoundAndTellsWhatIsNotWritten) {
  JournalledApp t;
  Sql holder(t.path);
  holder.exec("BEGIN IMMEDIATE;");
  t.start_logger();
  log_orders(*t.app.journal_tx, "A", numbered_orders(0, 2));
  log_orders(*t.app.journal_tx, "A", numbered_orders(1, 1));
  // The lock is never released during this wait, so 50 ms always runs out.
  t.app.journal_wait_ms = 50;

  teardown_connection(t.app);
  EXPECT_EQ(t.app.status, "Disconnected");
  // The unfinished logger stays listed so a later wait can still find it.
  ASSERT_EQ(t.app.journal_ending.size(), 1u);
  // 2 + 1 = 3 order versions were queued across the two messages and none were written.
  EXPECT_EQ(unwritten_journal_lines(t.app),
            std::vector<std::string>{
                fmt::format("[journal] 3 order versions not written to {}", t.path.string())});

  // Still running: once the lock goes, it writes them, and a later wait finds it done.
  holder.exec("COMMIT;");
  t.app.journal_wait_ms = 60000;
  // With the lock gone, this longer wait sees the logger finish and drops it from journal_ending.
  wait_for_journals(t.app);
  EXPECT_TRUE(t.app.journal_ending.empty());
  EXPECT_EQ(Sql(t.path).count(), 3);
}

// A logger replaced by a later connect's is stopped and still waited for.
TEST(JournalTeardownTest, AReplacedLoggerIsWaitedForToo) {
  JournalledApp t;
  auto holder = std::make_unique<Sql>(t.path);
  holder->exec("BEGIN IMMEDIATE;");
  t.start_logger();
  log_orders(*t.app.journal_tx, "A", numbered_orders(0, 5));
  // take_connect_result calls this to start the new connection's logger. The new logger writes to
  // the same file, so both loggers' rows land in one table.
  t.app.journal_starter = [&t] { return start_order_logger(t.path, [](const std::string&) {}); };
  auto [tx, rx] = make_channel<ConnectResult>();
  ASSERT_TRUE(tx.send(Connected{
      initial_state(), std::make_shared<FakeBroker>(),
      StreamStarter([]() -> Result<StreamStarted> { return CoreError::websocket("refused"); })}));
  t.app.connect_rx = std::move(rx);
  t.app.connecting = true;
  ASSERT_TRUE(take_connect_result(t.app));
  // The first logger, with its 5 queued orders, has been stopped and moved to journal_ending.
  ASSERT_EQ(t.app.journal_ending.size(), 1u);
  // These 5 go to the new logger, which is also blocked by the held lock.
  log_orders(*t.app.journal_tx, "A", numbered_orders(1, 5));

  t.app.draw_now = [&] { holder.reset(); };
  t.app.journal_wait_ms = 60000;
  teardown_connection(t.app);
  EXPECT_TRUE(t.app.journal_ending.empty());
  // 5 + 5 = 10: teardown waited for both the replaced logger and the current one.
  EXPECT_EQ(Sql(t.path).count(), 10);
}

TEST(JournalTeardownTest, AJournalThatCannotBeSetUpSaysSoOnStandardErrorAndTheDebugLog) {
  TempDir dir;
  const auto path = dir.path() / "orders.db";
  // A directory at the database path makes the open fail inside the logger.
  std::filesystem::create_directories(path);
  const std::string line = "[journal] Failed to open orders DB: unable to open database file";
  DebugLogCapture debug_log;
  StderrCapture err;
  Result<OrderLogger> logger = start_order_logger(path, report_journal_line);
  // Starting still succeeds. The open failure is reported later from the logger, through
  // report_journal_line.
  ASSERT_TRUE(logger.ok());
  // Waits up to 30 s for the logger to end, so its report has been written before either capture
  // is read.
  ASSERT_TRUE(logger->progress->wait_finished_until(std::chrono::steady_clock::now() +
                                                    std::chrono::seconds(30)));
  // One report goes to both standard error and the debug log, each as a single line.
  EXPECT_EQ(err.text(), line + "\n");
  EXPECT_EQ(debug_log.text(), line + "\n");
}

TEST(JournalTeardownTest, ALoggerThatCannotStartSaysSo) {
  App app;
  app.journal_starter = []() -> Result<OrderLogger> {
    return CoreError::io("Failed to spawn order-logger thread: Resource temporarily unavailable");
  };
  auto [tx, rx] = make_channel<ConnectResult>();
  ASSERT_TRUE(tx.send(Connected{
      initial_state(), std::make_shared<FakeBroker>(),
      StreamStarter([]() -> Result<StreamStarted> { return CoreError::websocket("refused"); })}));
  app.connect_rx = std::move(rx);
  app.connecting = true;
  DebugLogCapture debug_log;
  StderrCapture err;
  // The connect result is taken even though the logger failed to start.
  ASSERT_TRUE(take_connect_result(app));
  const std::string line =
      "[journal] Failed to spawn order-logger thread: Resource temporarily unavailable\n";
  EXPECT_EQ(err.text(), line);
  const std::string logged = debug_log.text();
  // The debug log holds both the failure entry and the journal line printed to standard error.
  EXPECT_NE(logged.find("order logger failed: Failed to spawn order-logger thread: Resource "
                        "temporarily unavailable\n"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find(line), std::string::npos) << logged;
  // With no logger there is no sender, so later journal writes are skipped.
  EXPECT_FALSE(app.journal_tx);
}

}  // namespace
}  // namespace pltrader
