/*
 * Drives run_order_logger and start_order_logger against real SQLite files in temporary folders,
 * then checks what lands in the orders table. Most tests queue every message, plus a closing Stop,
 * before running the logger on the calling thread, and read the file back through a separate
 * TestDb connection. Others run the logger on its own thread, in a forked child, or beside a
 * connection that holds a write lock. Reports gathers the logger's "[journal]" lines across
 * threads, and JournalProgress exposes commit and in-hand counts, so tests can check batching,
 * skipped messages and lock waits. Schema and statement texts are compared character for
 * character.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "journal/order_journal.h"
#include "journal_test_support.h"

namespace pltrader {
namespace {

using testing_journal::Null;
using testing_journal::Row;
using testing_journal::TempDir;
using testing_journal::TestDb;
using testing_journal::Value;

const std::vector<std::string> kColumns = {"id",          "logged_at",      "account_id",
                                           "order_id",    "order_chain_id", "version",
                                           "instrument",  "side",           "order_type",
                                           "status",      "final_status",   "quantity",
                                           "limit_price", "average_price",  "filled_quantity",
                                           "tif",         "issue_time",     "transaction_time",
                                           "raw_json"};

// Status defaults to WORKING. The version is optional so that tests can leave it unset and get a
// NULL version column.
Order make_order(std::string id, std::optional<int64_t> version, std::string status = "WORKING") {
  Order o;
  o.order_id = std::move(id);
  o.version = version;
  o.status = std::move(status);
  return o;
}

// Queues everything first, then runs the logger on this thread: the outcome does not depend on
// scheduling.
Status run_with(const std::filesystem::path& path, std::vector<JournalMessage> messages,
                bool close_instead_of_stop = false) {
  auto [tx, rx] = make_channel<JournalMessage>();
  for (auto& m : messages) EXPECT_TRUE(tx.send(std::move(m)));
  // Resetting the only sender closes the channel, which is the other way the logger is expected to
  // end.
  if (close_instead_of_stop) {
    tx.reset();
  } else {
    EXPECT_TRUE(tx.send(JournalMessage::Stop{}));
  }
  return run_order_logger(path, std::move(rx));
}

JournalMessage orders_message(std::string account, std::vector<Order> orders) {
  return JournalMessage::Orders{std::move(account), std::move(orders)};
}

// A fresh connection on each call. Ordering by the autoincrement id returns the surviving rows in
// the order they were last inserted.
std::vector<Row> all_rows(const std::filesystem::path& path) {
  TestDb db(path);
  return db.query("SELECT * FROM orders ORDER BY id");
}

// A value of the wrong type is recorded as a non-fatal failure and a default is returned, so the
// test goes on and reports the rest; int_of works the same way.
std::string text_of(const Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  ADD_FAILURE() << "not a text value";
  return {};
}
int64_t int_of(const Value& v) {
  if (auto* i = std::get_if<int64_t>(&v)) return *i;
  ADD_FAILURE() << "not an integer value";
  return 0;
}

// "YYYY-MM-DD HH:MM:SS"
bool is_sqlite_utc_time(const std::string& text) {
  // Each d needs an ASCII digit and every other character must match exactly. For example, a
  // 19-character text with T between date and time fails at index 10.
  const std::string pattern = "dddd-dd-dd dd:dd:dd";
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool ok = pattern[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == pattern[i];
    if (!ok) return false;
  }
  return true;
}

// Waits for a detached logger to let go of its receiving end; the deadline only guards a hang.
bool wait_until_ended(const Sender<JournalMessage>& tx) {
  // Polls every 2 ms and returns false only after 20 seconds, so a hung logger becomes a failed
  // assertion instead of a stuck test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (tx.receiver_alive()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The "[journal]" lines a logger reports, as they come from its thread.
class Reports {
 public:
  // The callback captures this, so the Reports object must outlive every logger that calls it. It
  // appends under the mutex and notifies after unlocking.
  JournalReport sink() {
    return [this](const std::string& line) {
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
      }
      changed_.notify_all();
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Returns false if fewer than count lines arrive within 30 seconds. The predicate form also
  // covers lines that arrived before the wait began, and spurious wake-ups.
  bool wait_for(size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return lines_.size() >= count; });
  }

 private:
  // Both members are mutable so that the const readers can lock and wait.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// progress may be nullptr when a test does not inspect it.
OrderLoggerOptions options_with(Reports& reports, std::shared_ptr<JournalProgress> progress) {
  OrderLoggerOptions options;
  options.report = reports.sink();
  options.progress = std::move(progress);
  return options;
}

std::vector<Order> numbered_orders(const std::string& prefix, int count) {
  std::vector<Order> list;
  list.reserve(static_cast<size_t>(count));
  // Ids are the prefix followed by the index, all with version 1. For example, prefix A and count
  // 3 give A0, A1 and A2, so none collide on UNIQUE(order_id, version).
  for (int k = 0; k < count; ++k) list.push_back(make_order(fmt::format("{}{}", prefix, k), 1));
  return list;
}

// Waits (bounded only against a hang) until the logger has taken a message off the queue.
bool wait_in_hand(const JournalProgress& progress) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // in_hand turns non-zero once the logger has taken a message. Lock tests use this to know the
  // logger has reached the held lock before they start timing.
  while (progress.in_hand() == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(OrderLoggerTest, StoredSchemaIsTheCreateTableText) {
  TempDir dir;
  const auto path = dir.path() / "orders.db";
  // A run with only Stop queued still creates the file and the table and sets WAL mode.
  ASSERT_TRUE(run_with(path, {}).ok());

  // The text as sent, built from the layout rule: 12-space indent, name padded to 17.
  const std::vector<std::pair<std::string, std::string>> columns = {
      {"id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
      {"logged_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
      {"account_id", "TEXT"},
      {"order_id", "TEXT"},
      {"order_chain_id", "TEXT"},
      {"version", "INTEGER"},
      {"instrument", "TEXT"},
      {"side", "TEXT"},
      {"order_type", "TEXT"},
      {"status", "TEXT"},
      {"final_status", "INTEGER"},
      {"quantity", "REAL"},
      {"limit_price", "REAL"},
      {"average_price", "REAL"},
      {"filled_quantity", "REAL"},
      {"tif", "TEXT"},
      {"issue_time", "TEXT"},
      {"transaction_time", "TEXT"},
      {"raw_json", "TEXT"},
  };
  std::string body;
  for (const auto& [name, type] : columns)
    body += fmt::format("            {:<17}{},\n", name, type);
  // The last entry is the table constraint, so it has no trailing comma. The 8-space-indented
  // closing parenthesis follows it.
  body += "            UNIQUE(order_id, version)\n        )";
  EXPECT_EQ(kCreateOrdersTableSql, "CREATE TABLE IF NOT EXISTS orders (\n" + body + ";");

  // SQLite keeps the text as sent, less its "IF NOT EXISTS " and the closing semicolon.
  TestDb db(path);
  const auto schema =
      db.query("SELECT sql FROM sqlite_master WHERE type='table' AND name='orders'");
  ASSERT_EQ(schema.size(), 1u);
  EXPECT_EQ(text_of(schema[0].at("sql")), "CREATE TABLE orders (\n" + body);

  EXPECT_EQ(text_of(db.query("PRAGMA journal_mode")[0].at("journal_mode")), "wal");
  const auto info = db.query("PRAGMA table_info(orders)");
  ASSERT_EQ(info.size(), kColumns.size());
  for (size_t i = 0; i < info.size(); ++i) EXPECT_EQ(text_of(info[i].at("name")), kColumns[i]);
}

TEST(OrderLoggerTest, StatementTextsAreExact) {
  EXPECT_EQ(kJournalModeSql, "PRAGMA journal_mode=WAL;");
  // Parameters ?1 to ?17 follow the column list in order. id and logged_at are left to their
  // defaults, so 19 columns less two gives 17.
  EXPECT_EQ(kInsertOrderSql,
            "INSERT OR REPLACE INTO orders (\n"
            "            account_id, order_id, order_chain_id, version,\n"
            "            instrument, side, order_type, status, final_status,\n"
            "            quantity, limit_price, average_price, filled_quantity,\n"
            "            tif, issue_time, transaction_time, raw_json\n"
            "        ) VALUES (\n"
            "            ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
            "?17\n"
            "        )");
}

Order full_order() {
  Order o;
  o.account = "ACC-1";
  o.order_id = "O1";
  o.order_code = "OC1";
  o.version = 9007199254740993;  // not representable as a double
  // Quotes, a backslash and high bytes check that raw_json escapes and carries them.
  o.client_order_id = "say \"hi\" \\ caf\xc3\xa9";
  o.action_code = "NEW";
  o.leg_count = 2;
  o.order_type = "LIMIT";
  o.instrument = "AAPL";
  o.status = "WORKING";
  o.final_status = false;
  o.side = "BUY";
  o.tif = "DAY";
  OrderLeg leg;
  leg.instrument = "AAPL";
  leg.position_effect = "OPENING";
  leg.price = 150.25;
  leg.leg_ratio = 1.0;
  leg.quantity = 100.0;
  leg.filled_quantity = 0.0;
  leg.remaining_quantity = 100.0;
  // The second, default leg shows that unset leg fields are written as null rather than left out.
  o.legs = std::vector<OrderLeg>{leg, OrderLeg{}};
  o.issue_time = "2026-12-15T14:30:00.000Z";
  o.transaction_time = "2026-12-15T14:31:00.000Z";
  o.order_chain_id = "C1";
  o.quantity = 100.0;
  o.limit_price = 150.25;
  o.average_price = 0.1;
  o.filled_quantity = 0.0;
  o.remaining_quantity = 100.0;
  o.time_in_force = "DAY";
  // Not part of the JSON text.
  o.instruments = Json::array({"AAPL"});
  o.created_time = 1765800000000;
  o.modified_time = 1765800000001;
  o.last_fill_time = 1765800000002;
  return o;
}

// Keys come in a fixed order. Whole-valued doubles keep their .0 (100.0, 0.0) while the integer
// version stays exact. The first leg's averagePrice is null because that leg never sets it.
const char* const kFullOrderJson =
    R"({"account":"ACC-1","orderId":"O1","orderCode":"OC1","version":9007199254740993,)"
    R"("clientOrderId":"say \"hi\" \\ café","actionCode":"NEW","legCount":2,"type":"LIMIT",)"
    R"("instrument":"AAPL","status":"WORKING","finalStatus":false,"side":"BUY","tif":"DAY",)"
    R"("legs":[{"instrument":"AAPL","positionEffect":"OPENING","price":150.25,"legRatio":1.0,)"
    R"("quantity":100.0,"filledQuantity":0.0,"remainingQuantity":100.0,"averagePrice":null},)"
    R"({"instrument":null,"positionEffect":null,"price":null,"legRatio":null,"quantity":null,)"
    R"("filledQuantity":null,"remainingQuantity":null,"averagePrice":null}],)"
    R"("issueTime":"2026-12-15T14:30:00.000Z","transactionTime":"2026-12-15T14:31:00.000Z",)"
    R"("orderChainId":"C1","quantity":100.0,"limitPrice":150.25,"averagePrice":0.1,)"
    R"("filledQuantity":0.0,"remainingQuantity":100.0,"timeInForce":"DAY"})";

// Every field is null, legs included: an unset list is written as null, while an empty list gives
// [] as in kFinishedOrderJson.
const char* const kEmptyOrderJson =
    R"({"account":null,"orderId":null,"orderCode":null,"version":null,"clientOrderId":null,)"
    R"("actionCode":null,"legCount":null,"type":null,"instrument":null,"status":null,)"
    R"("finalStatus":null,"side":null,"tif":null,"legs":null,"issueTime":null,)"
    R"("transactionTime":null,"orderChainId":null,"quantity":null,"limitPrice":null,)"
    R"("averagePrice":null,"filledQuantity":null,"remainingQuantity":null,"timeInForce":null})";

// quantity and limitPrice are null here although the order sets them to NaN and infinity, so
// non-finite doubles become JSON null even where the table column keeps infinity.
const char* const kFinishedOrderJson =
    R"({"account":null,"orderId":"O3","orderCode":null,"version":7,"clientOrderId":null,)"
    R"("actionCode":null,"legCount":null,"type":"MARKET","instrument":null,"status":"FILLED",)"
    R"("finalStatus":true,"side":"SELL","tif":null,"legs":[],"issueTime":null,)"
    R"("transactionTime":null,"orderChainId":null,"quantity":null,"limitPrice":null,)"
    R"("averagePrice":null,"filledQuantity":-2.5,"remainingQuantity":null,"timeInForce":null})";

TEST(OrderLoggerTest, OneRowPerOrderWithEveryColumn) {
  TempDir dir;
  const auto path = dir.path() / "orders.db";

  Order finished;
  finished.order_id = "O3";
  finished.version = 7;
  finished.order_type = "MARKET";
  finished.status = "FILLED";
  finished.final_status = true;
  finished.side = "SELL";
  finished.legs = std::vector<OrderLeg>{};
  finished.quantity = std::numeric_limits<double>::quiet_NaN();  // SQLite stores NaN as NULL
  // Infinity stays a REAL in the limit_price column, unlike NaN.
  finished.limit_price = std::numeric_limits<double>::infinity();
  finished.filled_quantity = -2.5;

  // The first message carries two orders for ACC-1. The second carries one default order with an
  // empty account.
  ASSERT_TRUE(run_with(path, {orders_message("ACC-1", {full_order(), finished}),
                              orders_message("", {Order{}})})
                  .ok());

  const auto rows = all_rows(path);
  ASSERT_EQ(rows.size(), 3u);
  const Value null = Null{};
  using S = std::string;
  // Each expected row names every column except logged_at. That column is checked only for its
  // shape below, because its value comes from SQLite's clock.
  const std::vector<std::map<std::string, Value>> expected = {
      {{"id", int64_t{1}},
       {"account_id", S("ACC-1")},
       {"order_id", S("O1")},
       {"order_chain_id", S("C1")},
       {"version", int64_t{9007199254740993}},
       {"instrument", S("AAPL")},
       {"side", S("BUY")},
       {"order_type", S("LIMIT")},
       {"status", S("WORKING")},
       {"final_status", int64_t{0}},
       {"quantity", 100.0},
       {"limit_price", 150.25},
       {"average_price", 0.1},
       {"filled_quantity", 0.0},
       {"tif", S("DAY")},
       {"issue_time", S("2026-12-15T14:30:00.000Z")},
       {"transaction_time", S("2026-12-15T14:31:00.000Z")},
       {"raw_json", S(kFullOrderJson)}},
      {{"id", int64_t{2}},
       {"account_id", S("ACC-1")},
       {"order_id", S("O3")},
       {"order_chain_id", null},
       {"version", int64_t{7}},
       {"instrument", null},
       {"side", S("SELL")},
       {"order_type", S("MARKET")},
       {"status", S("FILLED")},
       {"final_status", int64_t{1}},
       {"quantity", null},
       {"limit_price", std::numeric_limits<double>::infinity()},
       {"average_price", null},
       {"filled_quantity", -2.5},
       {"tif", null},
       {"issue_time", null},
       {"transaction_time", null},
       {"raw_json", S(kFinishedOrderJson)}},
      {{"id", int64_t{3}},
       {"account_id", S("")},  // the empty text, not NULL
       {"order_id", null},
       {"order_chain_id", null},
       {"version", null},
       {"instrument", null},
       {"side", null},
       {"order_type", null},
       {"status", null},
       {"final_status", null},
       {"quantity", null},
       {"limit_price", null},
       {"average_price", null},
       {"filled_quantity", null},
       {"tif", null},
       {"issue_time", null},
       {"transaction_time", null},
       {"raw_json", S(kEmptyOrderJson)}},
  };
  for (size_t r = 0; r < rows.size(); ++r) {
    // Checking the size first makes sure every row has all 19 columns, including logged_at, which
    // the expected maps leave out.
    ASSERT_EQ(rows[r].size(), kColumns.size());
    for (const auto& [column, value] : expected[r]) {
      EXPECT_EQ(rows[r].at(column), value) << "row " << r << " column " << column;
    }
    EXPECT_TRUE(is_sqlite_utc_time(text_of(rows[r].at("logged_at"))));
  }
}

TEST(OrderLoggerTest, SameOrderVersionKeepsOnlyTheLaterRow) {
  TempDir dir;
  const auto path = dir.path() / "orders.db";
  // O1 arrives as version 1, then version 2, then version 1 again. INSERT OR REPLACE deletes the
  // id 1 row on the clash, and the FILLED row takes id 3, leaving ids 2 and 3.
  ASSERT_TRUE(run_with(path, {orders_message("A", {make_order("O1", 1, "WORKING")}),
                              orders_message("A", {make_order("O1", 2, "WORKING")}),
                              orders_message("A", {make_order("O1", 1, "FILLED")})})
                  .ok());
  // A later connection (a new thread) replaces again; ids are never reused.
  ASSERT_TRUE(run_with(path, {orders_message("B", {make_order("O1", 2, "CANCELLED")})}).ok());

  // The second run replaces the version 2 row (id 2) with id 4. AUTOINCREMENT carries the counter
  // across connections, so 4 is used even though id 2 was freed.
  const auto rows = all_rows(path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(text_of(rows[0].at("status")), "FILLED");
  EXPECT_EQ(int_of(rows[0].at("version")), 1);
  EXPECT_EQ(int_of(rows[0].at("id")), 3);
  EXPECT_EQ(text_of(rows[1].at("status")), "CANCELLED");
  EXPECT_EQ(text_of(rows[1].at("account_id")), "B");
  EXPECT_EQ(int_of(rows[1].at("id")), 4);
}

TEST(OrderLoggerTest, MissingIdOrVersionNeverCollides) {
  TempDir dir;
  const auto path = dir.path() / "orders.db";
  Order no_id;
  no_id.version = 1;
  // A missing order_id or version makes the unique pair hold a NULL, and SQLite treats NULLs as
  // distinct. All three orders are therefore inserted twice: 3 × 2 = 6 rows.
  const std::vector<Order> list = {make_order("O1", std::nullopt), no_id, Order{}};
  ASSERT_TRUE(run_with(path, {orders_message("A", list), orders_message("A", list)}).ok());
  EXPECT_EQ(all_rows(path).size(), 6u);
}

TEST(OrderLoggerTest, FailedInsertSkipsRestOfMessageOnly) {
  TempDir dir;
  const auto path = dir.path() / "orders.db";
  {
    TestDb db(path);
    // The table has to exist before the trigger can be attached. The logger's CREATE TABLE IF NOT
    // EXISTS then leaves it as it is.
    db.exec(std::string(kCreateOrdersTableSql));
    db.exec(
        "CREATE TRIGGER refuse_o2 BEFORE INSERT ON orders WHEN NEW.order_id = 'O2' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  }
  // Queued together, the two messages share one transaction: O1 is committed with it.
  Reports reports;
  auto progress = std::make_shared<JournalProgress>(path);
  auto [tx, rx] = make_channel<JournalMessage>();
  // O1 is written and O2 fails, taking O3 with it. The next message, O4 and O5, is written in
  // full, giving O1, O4, O5 and a report that counts 2 skipped versions.
  log_orders(tx, "A", {make_order("O1", 1), make_order("O2", 1), make_order("O3", 1)});
  log_orders(tx, "A", {make_order("O4", 1), make_order("O5", 1)});
  ASSERT_TRUE(tx.send(JournalMessage::Stop{}));
  ASSERT_TRUE(run_order_logger(path, std::move(rx), options_with(reports, progress)).ok());
  const auto rows = all_rows(path);
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) ids.push_back(text_of(row.at("order_id")));
  EXPECT_EQ(ids, (std::vector<std::string>{"O1", "O4", "O5"}));
  EXPECT_EQ(reports.lines(),
            std::vector<std::string>{"[journal] 2 order versions skipped: refused"});
  // One commit covers both messages, and nothing is left in hand once the logger returns.
  EXPECT_EQ(progress->commits(), 1u);
  EXPECT_EQ(progress->in_hand(), 0u);
}

TEST(OrderLoggerTest, AMessageIsOneTransaction) {
  TempDir dir;
  const auto path = dir.path() / "orders.db";
  ASSERT_TRUE(run_with(path, {}).ok());

  // A second connection, reading while the logger writes, sees none or all of the message.
  std::atomic<bool> writing{true};
  std::set<int64_t> seen;
  // The reader polls the count on its own connection. In WAL mode it reads the last committed
  // snapshot without blocking the writer, and seen is touched only by this thread until join.
  std::thread reader([&] {
    TestDb db(path);
    while (writing) {
      seen.insert(int_of(db.query("SELECT COUNT(*) AS n FROM orders").at(0).at("n")));
    }
  });
  Reports reports;
  auto progress = std::make_shared<JournalProgress>(path);
  auto [tx, rx] = make_channel<JournalMessage>();
  log_orders(tx, "A", numbered_orders("O", 1000));
  ASSERT_TRUE(tx.send(JournalMessage::Stop{}));
  ASSERT_TRUE(run_order_logger(path, std::move(rx), options_with(reports, progress)).ok());
  writing = false;
  reader.join();
  EXPECT_EQ(progress->commits(), 1u);
  EXPECT_EQ(all_rows(path).size(), 1000u);
  // Any count other than 0 or 1000 would mean the reader saw part of the message committed.
  for (int64_t count : seen) EXPECT_TRUE(count == 0 || count == 1000) << count;
  EXPECT_TRUE(reports.lines().empty());
}

// Messages already waiting share a transaction up to the row bound, and a Stop among them
// still ends the logger after the ones before it.
TEST(OrderLoggerTest, WaitingMessagesShareBoundedTransactions) {
  struct Case {
    size_t batch_rows;
    uint64_t commits;
  };
  // There are 30 rows in three 10-row messages. A transaction closes once its rows reach the
  // bound, after the message that crossed it. With 15, A and B make 20 rows and commit together
  // while C commits alone; with 1, each message commits alone; with 50000, all three share one
  // commit.
  for (const Case& c : {Case{50000, 1}, Case{15, 2}, Case{1, 3}}) {
    SCOPED_TRACE(c.batch_rows);
    TempDir dir;
    const auto path = dir.path() / "orders.db";
    Reports reports;
    auto progress = std::make_shared<JournalProgress>(path);
    OrderLoggerOptions options = options_with(reports, progress);
    options.batch_rows = c.batch_rows;
    // An hour of batch_time keeps the time limit out of play, so only the row bound splits
    // transactions.
    options.batch_time = std::chrono::hours(1);
    auto [tx, rx] = make_channel<JournalMessage>();
    for (const char* prefix : {"A", "B", "C"}) log_orders(tx, "X", numbered_orders(prefix, 10));
    ASSERT_TRUE(tx.send(JournalMessage::Stop{}));
    // This message is sent after Stop, so it is never written and the total stays at 30.
    log_orders(tx, "X", numbered_orders("after-stop", 1));
    ASSERT_TRUE(run_order_logger(path, std::move(rx), options).ok());
    EXPECT_EQ(progress->commits(), c.commits);
    EXPECT_EQ(all_rows(path).size(), 30u);
  }
}

// A write lock held longer than SQLite's busy time-out, but within the logger's patience,
// delays the rows without losing any.
TEST(OrderLoggerTest, ALockHeldPastTheBusyTimeOutIsWaitedOut) {
  TempDir dir;
  const auto path = dir.path() / "orders.db";
  ASSERT_TRUE(run_with(path, {}).ok());
  TestDb holder(path);
  // holder keeps the write transaction open until its COMMIT below. The logger meets that lock as
  // soon as it begins writing.
  holder.exec("BEGIN IMMEDIATE;");

  Reports reports;
  auto progress = std::make_shared<JournalProgress>(path);
  auto [tx, rx] = make_channel<JournalMessage>();
  log_orders(tx, "A", numbered_orders("O", 200));
  ASSERT_TRUE(tx.send(JournalMessage::Stop{}));
  std::thread logger([&, rx = std::move(rx)]() mutable {
    EXPECT_TRUE(run_order_logger(path, std::move(rx), options_with(reports, progress)).ok());
  });
  ASSERT_TRUE(wait_in_hand(*progress));  // it is at the lock now
  // The sleep sets how long the lock is held. The rows must still all arrive, and no report line
  // may be written.
  std::this_thread::sleep_for(std::chrono::seconds(8));
  holder.exec("COMMIT;");
  logger.join();
  EXPECT_EQ(all_rows(path).size(), 200u);
  EXPECT_TRUE(reports.lines().empty());
}

// Past the patience the message in hand is given up and said so; the next one is written.
TEST(OrderLoggerTest, ALockHeldPastThePatienceSkipsTheMessageWithALine) {
  TempDir dir;
  const auto path = dir.path() / "orders.db";
  ASSERT_TRUE(run_with(path, {}).ok());
  auto holder = std::make_unique<TestDb>(path);
  holder->exec("BEGIN IMMEDIATE;");

  Reports reports;
  auto progress = std::make_shared<JournalProgress>(path);
  OrderLoggerOptions options = options_with(reports, progress);
  options.lock_patience = std::chrono::milliseconds(0);  // SQLite's busy time-out only
  auto [tx, rx] = make_channel<JournalMessage>();
  log_orders(tx, "A", {make_order("O1", 1), make_order("O2", 1)});
  std::thread logger([&, rx = std::move(rx)]() mutable {
    EXPECT_TRUE(run_order_logger(path, std::move(rx), options).ok());
  });
  // The first report line means the logger has given up on the O1/O2 message. Only then is the
  // lock released, so the O3 message that follows is written.
  ASSERT_TRUE(reports.wait_for(1));
  holder.reset();  // lets the lock go
  log_orders(tx, "A", {make_order("O3", 1)});
  ASSERT_TRUE(tx.send(JournalMessage::Stop{}));
  logger.join();
  EXPECT_EQ(reports.lines(),
            std::vector<std::string>{"[journal] 2 order versions skipped: database is locked"});
  const auto rows = all_rows(path);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(text_of(rows[0].at("order_id")), "O3");
  // A skipped message is no longer counted as in hand.
  EXPECT_EQ(progress->in_hand(), 0u);
}

TEST(OrderLoggerTest, FailedCompileSkipsMessagesButKeepsRunning) {
  TempDir dir;
  const auto path = dir.path() / "orders.db";
  {
    // A view named orders satisfies CREATE TABLE IF NOT EXISTS but cannot take the insert.
    TestDb db(path);
    db.exec("CREATE VIEW orders AS SELECT 1 AS one;");
  }
  auto [tx, rx] = make_channel<JournalMessage>();
  log_orders(tx, "A", {make_order("O1", 1)});
  log_orders(tx, "A", {make_order("O2", 1)});
  ASSERT_TRUE(tx.send(JournalMessage::Stop{}));
  // The thread ends only on Stop, normally: both messages were taken and skipped.
  Reports reports;
  // progress is nullptr because this test reads only the reports.
  EXPECT_TRUE(run_order_logger(path, std::move(rx), options_with(reports, nullptr)).ok());
  EXPECT_FALSE(tx.receiver_alive());
  const std::string line =
      "[journal] 1 order version skipped: cannot compile the insert: cannot modify orders "
      "because it is a view";
  // The same line appears once per message, because the insert fails to compile for each message
  // in turn and each message held one order version.
  EXPECT_EQ(reports.lines(), (std::vector<std::string>{line, line}));
  TestDb db(path);
  // No table was created, since the view already holds the name orders.
  EXPECT_TRUE(db.query("SELECT name FROM sqlite_master WHERE type='table'").empty());
}

TEST(OrderLoggerTest, StopEndsAfterEverythingQueuedBeforeIt) {
  TempDir dir;
  const auto path = dir.path() / "orders.db";
  auto [tx, rx] = make_channel<JournalMessage>();
  // 40 messages of 25 orders make 1000 rows, with ids from O0-0 to O39-24 in sending order.
  for (int m = 0; m < 40; ++m) {
    std::vector<Order> list;
    list.reserve(25);
    for (int k = 0; k < 25; ++k) list.push_back(make_order(fmt::format("O{}-{}", m, k), 1));
    log_orders(tx, "A", list);
  }
  ASSERT_TRUE(tx.send(JournalMessage::Stop{}));
  // Queued after Stop, this order must not appear, so the last row stays O39-24.
  log_orders(tx, "A", {make_order("after-stop", 1)});
  ASSERT_TRUE(run_order_logger(path, std::move(rx)).ok());

  const auto rows = all_rows(path);
  ASSERT_EQ(rows.size(), 1000u);
  EXPECT_EQ(text_of(rows.front().at("order_id")), "O0-0");
  EXPECT_EQ(text_of(rows.back().at("order_id")), "O39-24");
}

TEST(OrderLoggerTest, EndsWhenEverySenderIsGone) {
  TempDir dir;
  const auto path = dir.path() / "orders.db";
  ASSERT_TRUE(run_with(path,
                       {orders_message("A", {make_order("O1", 1)}),
                        orders_message("A", {make_order("O2", 1)})},
                       /*close_instead_of_stop=*/true)
                  .ok());
  EXPECT_EQ(all_rows(path).size(), 2u);
}

// Sending and writing run at the same time (the case ThreadSanitizer looks at).
TEST(OrderLoggerTest, ConcurrentSendsAreAllWrittenInOrder) {
  TempDir dir;
  const auto path = dir.path() / "orders.db";
  auto [tx, rx] = make_channel<JournalMessage>();
  // result starts as an error, so a logger that never assigns it fails the ok check.
  Status result = CoreError::io("not run");
  std::thread logger([&result, &path, rx = std::move(rx)]() mutable {
    result = run_order_logger(path, std::move(rx));
  });
  for (int m = 0; m < 50; ++m) {
    // Each message has its own account A<m> and order O<m>, so the read-back checks both row order
    // and that each account stayed with its order.
    log_orders(tx, fmt::format("A{}", m), {make_order(fmt::format("O{}", m), 1)});
  }
  ASSERT_TRUE(tx.send(JournalMessage::Stop{}));
  logger.join();
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(tx.receiver_alive());
  log_orders(tx, "A", {make_order("late", 1)});  // ignored: the journal has ended

  const auto rows = all_rows(path);
  ASSERT_EQ(rows.size(), 50u);
  for (size_t m = 0; m < rows.size(); ++m) {
    EXPECT_EQ(text_of(rows[m].at("order_id")), fmt::format("O{}", m));
    EXPECT_EQ(text_of(rows[m].at("account_id")), fmt::format("A{}", m));
  }
}

// Two journals of successive connects write the same file at once; the busy time-out keeps
// their transactions apart instead of failing them.
TEST(OrderLoggerTest, TwoLoggersShareTheFile) {
  TempDir dir;
  const auto path = dir.path() / "orders.db";
  ASSERT_TRUE(run_with(path, {}).ok());  // both find the table in place
  std::vector<std::thread> loggers;
  std::vector<Status> results(2, CoreError::io("not run"));
  std::vector<Sender<JournalMessage>> senders;
  for (size_t t = 0; t < 2; ++t) {
    auto [tx, rx] = make_channel<JournalMessage>();
    for (int m = 0; m < 20; ++m) {
      std::vector<Order> list;
      list.reserve(25);
      // Ids carry the logger index t, so the two loggers' 500 rows each never collide: 2 × 20 × 25
      // = 1000.
      for (int k = 0; k < 25; ++k) list.push_back(make_order(fmt::format("T{}-{}-{}", t, m, k), 1));
      log_orders(tx, "A", list);
    }
    senders.push_back(std::move(tx));
    // t is captured by value. results was sized before any thread started, so each thread writes
    // only its own slot.
    loggers.emplace_back([&results, &path, t, rx = std::move(rx)]() mutable {
      results[t] = run_order_logger(path, std::move(rx));
    });
  }
  for (auto& tx : senders) ASSERT_TRUE(tx.send(JournalMessage::Stop{}));
  for (auto& logger : loggers) logger.join();
  for (const auto& result : results) EXPECT_TRUE(result.ok());
  EXPECT_EQ(all_rows(path).size(), 1000u);
}

// An insert that meets another connection's write lock waits for it instead of failing.
TEST(OrderLoggerTest, LockedDatabaseIsWaitedFor) {
  TempDir dir;
  const auto path = dir.path() / "orders.db";
  ASSERT_TRUE(run_with(path, {}).ok());
  TestDb holder(path);
  // holder keeps a write transaction open until the COMMIT below, so the logger's first insert
  // finds the file locked.
  holder.exec("BEGIN IMMEDIATE; DELETE FROM orders;");

  auto [tx, rx] = make_channel<JournalMessage>();
  log_orders(tx, "A", {make_order("O1", 1), make_order("O2", 1)});
  ASSERT_TRUE(tx.send(JournalMessage::Stop{}));
  Status result = CoreError::io("not run");
  std::thread logger([&result, &path, rx = std::move(rx)]() mutable {
    result = run_order_logger(path, std::move(rx));
  });
  // Give the logger time to reach the lock; the outcome is the same if it arrives later.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  holder.exec("COMMIT;");
  logger.join();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(all_rows(path).size(), 2u);
}

// A logger killed outright while it writes leaves a sound file holding at least every row it
// had committed.
TEST(OrderLoggerTest, KilledWhileWritingKeepsEveryCommittedRow) {
  TempDir dir;
  const auto path = dir.path() / "orders.db";
  // The child writes its running total into the pipe after each committed message. The parent
  // reads 20 totals before killing it, so at least 20 × 200 = 4000 rows were committed.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    // A report sink that drops every line.
    Result<OrderLogger> logger = start_order_logger(path, [](const std::string&) {});
    if (!logger.ok()) ::_exit(1);
    // One message at a time; once it is committed, the running total goes to the parent and
    // the next one is on its way, so the kill mostly lands in the middle of a transaction.
    for (int64_t m = 0, total = 0;; ++m) {
      log_orders(logger->tx, "A", numbered_orders(fmt::format("M{}-", m), 200));
      // unwritten_rows reaching zero is taken to mean the message has been committed.
      while (unwritten_rows(*logger) != 0)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      total += 200;
      // A short or failed write ends the child at once.
      if (::write(fds[1], &total, sizeof total) != static_cast<ssize_t>(sizeof total)) ::_exit(1);
    }
  }
  ::close(fds[1]);
  int64_t committed = 0;
  for (int reports = 0; reports < 20; ++reports) {
    // Each read must return a whole int64. committed keeps the last total read.
    ASSERT_EQ(::read(fds[0], &committed, sizeof committed), static_cast<ssize_t>(sizeof committed));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(fds[0]);
  // The child must have died from the signal rather than exited through _exit.
  ASSERT_TRUE(WIFSIGNALED(status));

  TestDb db(path);
  EXPECT_EQ(text_of(db.query("PRAGMA integrity_check").at(0).at("integrity_check")), "ok");
  const int64_t rows = int_of(db.query("SELECT COUNT(*) AS n FROM orders").at(0).at("n"));
  EXPECT_GE(rows, committed);
  EXPECT_EQ(rows % 200, 0);  // whole messages only
}

struct SetupFailureCase {
  const char* name;
  // prepare builds the faulty state inside the temporary folder and returns the path given to the
  // logger.
  std::function<std::filesystem::path(const std::filesystem::path&)> prepare;
  std::string expected;
};

TEST(OrderLoggerTest, SetUpFailuresEndTheLoggerWithTheirText) {
  const std::vector<SetupFailureCase> cases = {
      {"folder under a regular file",
       [](const std::filesystem::path& dir) {
         // A regular file where a folder is needed makes directory creation fail with
         // not_a_directory.
         std::ofstream(dir / "plain") << "x";
         return dir / "plain" / "pltrader" / "orders.db";
       },
       "Failed to create DB directory: " +
           std::make_error_code(std::errc::not_a_directory).message()},
      {"database path is a folder",
       [](const std::filesystem::path& dir) {
         std::filesystem::create_directories(dir / "orders.db");
         return dir / "orders.db";
       },
       "Failed to open orders DB: unable to open database file"},
      {"file is not a database",
       [](const std::filesystem::path& dir) {
         std::ofstream(dir / "orders.db") << std::string(4096, 'x');
         return dir / "orders.db";
       },
       "Failed to set WAL mode: file is not a database"},
      {"name taken by an index",
       [](const std::filesystem::path& dir) {
         TestDb db(dir / "orders.db");
         db.exec("CREATE TABLE t(x); CREATE INDEX orders ON t(x);");
         return dir / "orders.db";
       },
       "Failed to create orders table: there is already an index named orders"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = c.prepare(dir.path());
    auto [tx, rx] = make_channel<JournalMessage>();
    log_orders(tx, "A", {make_order("O1", 1)});
    // run_order_logger returns the setup error as its Status, with the kind and detail checked
    // below.
    const Status result = run_order_logger(path, std::move(rx));
    ASSERT_FALSE(result.ok());
    // The started thread says it with the same text.
    Reports reports;
    // start_order_logger itself succeeds. The setup failure appears only as a line from the
    // thread, prefixed "[journal] ".
    auto started = start_order_logger(path, reports.sink());
    ASSERT_TRUE(started.ok());
    ASSERT_TRUE(started->progress->wait_finished_until(std::chrono::steady_clock::now() +
                                                       std::chrono::seconds(30)));
    EXPECT_EQ(reports.lines(), std::vector<std::string>{"[journal] " + c.expected});
    EXPECT_EQ(result.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(result.error().detail(), c.expected);
    // The receiving end is gone: later sends fail and log_orders ignores that.
    EXPECT_FALSE(tx.receiver_alive());
    // The receiver is already gone, so this send fails and log_orders is expected to return
    // normally.
    log_orders(tx, "A", {make_order("O2", 1)});
  }
}

// A HOME beginning with "file:" must not turn the journal into a URI (here an in-memory db).
TEST(OrderLoggerTest, RelativePathStartingWithFileSchemeIsAPlainFile) {
  TempDir dir;
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // The temporary folder becomes the current folder so that the resulting relative path lands
  // inside it. The old folder is restored before any assertion can return early.
  const auto path = journal_path_for_home("file:home?mode=memory");
  const Status result = run_with(path, {orders_message("A", {make_order("O1", 1)})});
  std::filesystem::current_path(old_cwd);
  ASSERT_TRUE(result.ok());
  // The row is found through a real file under dir, so the name was not opened as an in-memory
  // database.
  EXPECT_EQ(all_rows(dir.path() / path).size(), 1u);
}

TEST(OrderLoggerTest, StartedThreadIsNamedAndWritesUntilStop) {
  TempDir dir;
  // The nested folders do not exist yet; the logger creates them before opening the file.
  const auto path = dir.path() / "nested" / "folder" / "orders.db";
  auto started = start_order_logger(path);
  ASSERT_TRUE(started.ok());
  Sender<JournalMessage> tx = std::move(started).value().tx;

  // The detached thread shows its name in the process's task list.
  bool named = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!named && std::chrono::steady_clock::now() < deadline) {
    // Linux lists each thread under /proc/self/task with its name in comm. The loop polls because
    // the detached thread sets its name some time after start returns.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::string comm;
      std::getline(std::ifstream(task.path() / "comm"), comm);
      named = named || comm == "order-logger";
    }
    if (!named) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(named);

  log_orders(tx, "A", {make_order("O1", 1), make_order("O2", 1)});
  ASSERT_TRUE(tx.send(JournalMessage::Stop{}));
  // Stop lets the thread write both orders and then drop its receiver, which wait_until_ended
  // watches for.
  ASSERT_TRUE(wait_until_ended(tx));
  EXPECT_EQ(all_rows(path).size(), 2u);
}

TEST(OrderLoggerTest, UnwritableFolderEndsTheStartedThreadWhileCallerGoesOn) {
  TempDir dir;
  // A regular file stands where the folder should be. Start still returns ok, and the thread then
  // ends and drops its receiver.
  std::ofstream(dir.path() / "plain") << "x";
  const auto path = dir.path() / "plain" / "orders.db";
  auto started = start_order_logger(path);
  ASSERT_TRUE(started.ok());
  Sender<JournalMessage> tx = std::move(started).value().tx;
  ASSERT_TRUE(wait_until_ended(tx));
  log_orders(tx, "A", {make_order("O1", 1)});  // ignored
  // Nothing was created, because the folder could not be made.
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace pltrader
