#pragma once

// The order journal: every order list the front-end receives after a connect is written, one row
// per order version, to a local SQLite file by a thread of its own, so the run loop never waits
// for the disk. The journal is write-only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// result.h first: its error kind "Json" would otherwise shadow order.h's Json alias.
#include "result.h"

#include "channel.h"
#include "journal/journal_progress.h"
#include "order.h"

namespace pltrader {

// Item of the journal channel.
struct JournalMessage {
  struct Orders {
    std::string account_id;  // account of the orders update, possibly empty
    std::vector<Order> orders;
  };
  struct Stop {};

  JournalMessage(Orders orders) : value(std::move(orders)) {}  // NOLINT: implicit by design
  JournalMessage(Stop stop) : value(stop) {}                   // NOLINT: implicit by design

  std::variant<Orders, Stop> value;
};

// The statement texts as sent to SQLite (the table text is kept in the database's schema).
inline constexpr std::string_view kJournalModeSql = "PRAGMA journal_mode=WAL;";

inline constexpr std::string_view kCreateOrdersTableSql =
    "CREATE TABLE IF NOT EXISTS orders (\n"
    "            id               INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            logged_at        TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "            account_id       TEXT,\n"
    "            order_id         TEXT,\n"
    "            order_chain_id   TEXT,\n"
    "            version          INTEGER,\n"
    "            instrument       TEXT,\n"
    "            side             TEXT,\n"
    "            order_type       TEXT,\n"
    "            status           TEXT,\n"
    "            final_status     INTEGER,\n"
    "            quantity         REAL,\n"
    "            limit_price      REAL,\n"
    "            average_price    REAL,\n"
    "            filled_quantity  REAL,\n"
    "            tif              TEXT,\n"
    "            issue_time       TEXT,\n"
    "            transaction_time TEXT,\n"
    "            raw_json         TEXT,\n"
    "            UNIQUE(order_id, version)\n"
    "        );";

inline constexpr std::string_view kInsertOrderSql =
    "INSERT OR REPLACE INTO orders (\n"
    "            account_id, order_id, order_chain_id, version,\n"
    "            instrument, side, order_type, status, final_status,\n"
    "            quantity, limit_price, average_price, filled_quantity,\n"
    "            tif, issue_time, transaction_time, raw_json\n"
    "        ) VALUES (\n"
    "            ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17\n"
    "        )";

// HOME (or "." when unset or not valid UTF-8) / ".local" / "share" / "pltrader" / "orders.db".
std::filesystem::path journal_path();
// The same rule for a given HOME value (nullptr = unset).
std::filesystem::path journal_path_for_home(const char* home);

// Sends one Orders message with copies of `account_id` and `orders`; an empty list sends
// nothing. Never blocks; a send to an ended journal is ignored.
void log_orders(const Sender<JournalMessage>& journal_tx, const std::string& account_id,
                const std::vector<Order>& orders);

// Receives each whole "[journal] …" line the logger has to say (a journal that is not written
// says so). The default writes it to standard error.
using JournalReport = std::function<void(const std::string& line)>;
void report_journal_to_stderr(const std::string& line);

struct OrderLoggerOptions {
  JournalReport report = report_journal_to_stderr;
  std::shared_ptr<JournalProgress> progress;  // optional
  // How long in all a write lock held by another connection is waited for (SQLite's busy
  // time-out, retried) before the messages in hand are given up.
  std::chrono::milliseconds lock_patience{10000};
  // Bounds of one transaction when several messages are waiting: what a crash can lose.
  size_t batch_rows = 50000;
  std::chrono::milliseconds batch_time{100};
};

// The journal thread's body: sets up the database at `path`, then writes every Orders message
// until Stop or until every sender is gone. Each message is one transaction; messages already
// waiting may share one, within the options' bounds. A set-up failure returns at once with an
// Io error whose detail() is the journal's own text ("Failed to create DB directory: …",
// "Failed to open orders DB: …", "Failed to set WAL mode: …", "Failed to create orders
// table: …"). A message that cannot be written is reported and the rest of it skipped; the
// rows before the failure stay.
Status run_order_logger(const std::filesystem::path& path, Receiver<JournalMessage> journal_rx,
                        const OrderLoggerOptions& options = {});

// Thread entry: names the calling thread "order-logger", runs run_order_logger, reports a
// set-up failure and marks the progress finished when it ends.
void order_logger_thread(std::filesystem::path path, Receiver<JournalMessage> journal_rx,
                         OrderLoggerOptions options);

// A started logger: its sending end and what it still has to write (absent for loggers that
// are not threads of this program, such as a test's channel).
struct OrderLogger {
  OrderLogger(Sender<JournalMessage> sender,  // NOLINT: implicit by design
              std::shared_ptr<JournalProgress> progress_ = nullptr)
      : tx(std::move(sender)), progress(std::move(progress_)) {}

  Sender<JournalMessage> tx;
  std::shared_ptr<JournalProgress> progress;
};

// Order versions queued or in hand and not yet written (0 without progress).
uint64_t unwritten_rows(const OrderLogger& logger);

// Makes a new journal channel and starts a detached "order-logger" thread on its receiving end.
// Gives the logger, or an Io error whose detail() reads
// "Failed to spawn order-logger thread: {}" (the operating system's text).
Result<OrderLogger> start_order_logger(std::filesystem::path path,
                                       JournalReport report = report_journal_to_stderr);

}  // namespace pltrader
