#include "journal/order_journal.h"

#include <pthread.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "order_json.h"
#include "stderr_line.h"
#include "utf8.h"

namespace pltrader {

namespace {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

Status setup_error(std::string text) { return CoreError::io(std::move(text)); }

// sqlite3_exec's own message when it gave one, else the connection's.
std::string exec_error(sqlite3* db, char* message) {
  std::string text = message != nullptr ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return text;
}

bool exec_batch(sqlite3* db, std::string_view sql, std::string& error) {
  const std::string text(sql);  // sqlite3_exec wants a terminated string
  char* message = nullptr;
  if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  error = exec_error(db, message);
  return false;
}

// URI names are enabled, so a relative path that happens to begin with "file:" (a HOME such as
// "file:x?mode=memory") is kept a plain file name.
std::string sqlite_file_name(const std::filesystem::path& path) {
  std::string name = path.string();
  if (name.rfind("file:", 0) == 0) name.insert(0, "./");
  return name;
}

// The texts stay alive until the statement is reset and its bindings cleared, so SQLite need
// not copy them.
int bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}
int bind_text(sqlite3_stmt* stmt, int index, const std::optional<std::string>& text) {
  return text ? bind_text(stmt, index, std::string_view(*text)) : sqlite3_bind_null(stmt, index);
}
int bind_int64(sqlite3_stmt* stmt, int index, const std::optional<int64_t>& value) {
  return value ? sqlite3_bind_int64(stmt, index, *value) : sqlite3_bind_null(stmt, index);
}
int bind_bool(sqlite3_stmt* stmt, int index, const std::optional<bool>& value) {
  return value ? sqlite3_bind_int(stmt, index, *value ? 1 : 0) : sqlite3_bind_null(stmt, index);
}
int bind_double(sqlite3_stmt* stmt, int index, const std::optional<double>& value) {
  return value ? sqlite3_bind_double(stmt, index, *value) : sqlite3_bind_null(stmt, index);
}

bool bind_order(sqlite3_stmt* stmt, const std::string& account_id, const Order& order,
                const std::string& raw_json) {
  const int results[] = {
      bind_text(stmt, 1, std::string_view(account_id)),
      bind_text(stmt, 2, order.order_id),
      bind_text(stmt, 3, order.order_chain_id),
      bind_int64(stmt, 4, order.version),
      bind_text(stmt, 5, order.instrument),
      bind_text(stmt, 6, order.side),
      bind_text(stmt, 7, order.order_type),
      bind_text(stmt, 8, order.status),
      bind_bool(stmt, 9, order.final_status),
      bind_double(stmt, 10, order.quantity),
      bind_double(stmt, 11, order.limit_price),
      bind_double(stmt, 12, order.average_price),
      bind_double(stmt, 13, order.filled_quantity),
      bind_text(stmt, 14, order.tif),
      bind_text(stmt, 15, order.issue_time),
      bind_text(stmt, 16, order.transaction_time),
      bind_text(stmt, 17, std::string_view(raw_json)),
  };
  for (int rc : results) {
    if (rc != SQLITE_OK) return false;
  }
  return true;
}

size_t rows_of(const JournalMessage& message) {
  const auto* orders = std::get_if<JournalMessage::Orders>(&message.value);
  return orders != nullptr ? orders->orders.size() : 0;
}

std::string versions_text(uint64_t rows) {
  return fmt::format("{} order version{}", rows, rows == 1 ? "" : "s");
}

// The logger's connection and what it holds of the messages taken so far.
class Writer {
 public:
  Writer(sqlite3* db, const OrderLoggerOptions& options) : db_(db), options_(options) {}

  // Writes `first` and then, in the same transaction, whatever else is already waiting, within
  // the batch bounds. False when a Stop was met (everything before it is written).
  bool write_batch(JournalMessage::Orders& first, Receiver<JournalMessage>& rx) {
    const auto started = std::chrono::steady_clock::now();
    std::string error;
    if (!begin(error)) {
      give_up(first.orders.size(), error);
      return true;
    }
    size_t rows = 0;
    bool go_on = true;
    JournalMessage::Orders* message = &first;
    JournalMessage::Orders next;  // each message taken after `first`, in turn
    for (;;) {
      rows += write_message(*message);
      if (in_transaction_ && sqlite3_get_autocommit(db_) != 0) {
        // The failure took the whole transaction back (disk full, I/O error): say so for the
        // rows that were in it.
        in_transaction_ = false;
        give_up(rows, sqlite3_errmsg(db_));
        return go_on;
      }
      if (rows >= options_.batch_rows ||
          std::chrono::steady_clock::now() - started >= options_.batch_time) {
        break;
      }
      TryRecv<JournalMessage> got = rx.try_recv_taking([this](const JournalMessage& m) {
        if (options_.progress) options_.progress->take(rows_of(m));
      });
      if (got.status != RecvStatus::Item) break;
      auto* orders = std::get_if<JournalMessage::Orders>(&got.item->value);
      if (orders == nullptr) {
        go_on = false;
        break;
      }
      next = std::move(*orders);
      message = &next;
    }
    commit(rows);
    return go_on;
  }

 private:
  // BEGIN IMMEDIATE takes the write lock at once, so that the busy time-out applies to it and
  // not to an insert half-way through the messages.
  bool begin(std::string& error) {
    const auto give_up_at = std::chrono::steady_clock::now() + options_.lock_patience;
    for (;;) {
      if (exec_batch(db_, "BEGIN IMMEDIATE;", error)) {
        in_transaction_ = true;
        return true;
      }
      const int rc = sqlite3_extended_errcode(db_) & 0xff;
      if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) ||
          std::chrono::steady_clock::now() >= give_up_at) {
        return false;
      }
      // The busy handler has waited already; a lock error given back at once would spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void commit(size_t rows) {
    if (!in_transaction_) return;
    in_transaction_ = false;
    std::string error;
    if (!exec_batch(db_, "COMMIT;", error)) {
      (void)exec_batch(db_, "ROLLBACK;", error);
      give_up(rows, sqlite3_errmsg(db_));
      return;
    }
    if (options_.progress) options_.progress->settle(rows);
  }

  // Gives the rows written of `message`; the first failure skips the rest of it.
  size_t write_message(const JournalMessage::Orders& message) {
    const size_t total = message.orders.size();
    if (!prepare()) {
      give_up(total, fmt::format("cannot compile the insert: {}", sqlite3_errmsg(db_)));
      return 0;
    }
    size_t written = 0;
    for (const Order& order : message.orders) {
      raw_json_.clear();
      append_order_json(raw_json_, order);
      const bool bound = bind_order(insert_.get(), message.account_id, order, raw_json_);
      const bool done = bound && sqlite3_step(insert_.get()) == SQLITE_DONE;
      const std::string error = done ? std::string() : sqlite3_errmsg(db_);
      sqlite3_reset(insert_.get());
      sqlite3_clear_bindings(insert_.get());
      if (!done) {
        give_up(total - written, error);
        break;
      }
      ++written;
    }
    return written;
  }

  // Compiled on the first message, then kept for every later one.
  bool prepare() {
    if (insert_) return true;
    sqlite3_stmt* raw = nullptr;
    const int rc =
        sqlite3_prepare_v3(db_, kInsertOrderSql.data(), static_cast<int>(kInsertOrderSql.size()),
                           SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    insert_.reset(raw);
    if (rc == SQLITE_OK && insert_) return true;
    insert_.reset();
    return false;
  }

  void give_up(uint64_t rows, const std::string& error) {
    if (options_.progress) options_.progress->settle(rows);
    if (rows == 0) return;
    if (options_.report) {
      options_.report(fmt::format("[journal] {} skipped: {}", versions_text(rows), error));
    }
  }

  sqlite3* db_;
  const OrderLoggerOptions& options_;
  Stmt insert_;           // finalized before the connection is closed
  std::string raw_json_;  // the row's JSON text, its buffer kept from row to row
  bool in_transaction_ = false;
};

int count_commit(void* progress) {
  static_cast<JournalProgress*>(progress)->count_commit();
  return 0;  // go on with the commit
}

}  // namespace

std::filesystem::path journal_path_for_home(const char* home) {
  std::filesystem::path base = ".";
  if (home != nullptr && is_valid_utf8(home)) base = home;
  return base / ".local" / "share" / "pltrader" / "orders.db";
}

std::filesystem::path journal_path() { return journal_path_for_home(std::getenv("HOME")); }

void log_orders(const Sender<JournalMessage>& journal_tx, const std::string& account_id,
                const std::vector<Order>& orders) {
  if (orders.empty()) return;
  (void)journal_tx.send(JournalMessage::Orders{account_id, orders});
}

void report_journal_to_stderr(const std::string& line) { write_stderr_line(line); }

Status run_order_logger(const std::filesystem::path& path, Receiver<JournalMessage> journal_rx,
                        const OrderLoggerOptions& options) {
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return setup_error(fmt::format("Failed to create DB directory: {}", ec.message()));
  }

  // The connection is used by this thread only, hence no per-connection mutex; the library
  // itself must still be thread-safe since other threads use SQLite too.
  if (sqlite3_threadsafe() == 0) {
    return setup_error("Failed to open orders DB: SQLite library is not thread-safe");
  }
  Db db;
  {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(
        sqlite_file_name(path).c_str(), &raw,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
        nullptr);
    db.reset(raw);
    if (rc != SQLITE_OK) {
      const std::string text = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
      return setup_error(fmt::format("Failed to open orders DB: {}", text));
    }
  }
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), 5000);

  std::string error;
  if (!exec_batch(db.get(), kJournalModeSql, error)) {
    return setup_error(fmt::format("Failed to set WAL mode: {}", error));
  }
  if (!exec_batch(db.get(), kCreateOrdersTableSql, error)) {
    return setup_error(fmt::format("Failed to create orders table: {}", error));
  }
  if (options.progress) sqlite3_commit_hook(db.get(), count_commit, options.progress.get());

  Writer writer(db.get(), options);
  const auto take = [&options](const JournalMessage& message) {
    if (options.progress) options.progress->take(rows_of(message));
  };
  while (auto message = journal_rx.recv_taking(take)) {
    auto* orders = std::get_if<JournalMessage::Orders>(&message->value);
    if (orders == nullptr) break;  // Stop: everything queued before it has been written
    if (!writer.write_batch(*orders, journal_rx)) break;
  }
  return {};
}

// NOLINTBEGIN(performance-unnecessary-value-param): the thread owns what it is given
void order_logger_thread(std::filesystem::path path, Receiver<JournalMessage> journal_rx,
                         OrderLoggerOptions options) {
  // NOLINTEND(performance-unnecessary-value-param)
  pthread_setname_np(pthread_self(), "order-logger");
  // Nothing may leave the thread; whatever ends it, the waiting front-end is told.
  try {
    const Status result = run_order_logger(path, std::move(journal_rx), options);
    if (!result.ok() && options.report) options.report("[journal] " + result.error().detail());
  } catch (const std::exception& e) {
    try {
      if (options.report)
        options.report(fmt::format("[journal] order logger failed: {}", e.what()));
    } catch (...) {  // NOLINT(bugprone-empty-catch): nowhere left to report to
    }
  } catch (...) {  // NOLINT(bugprone-empty-catch): as above
  }
  if (options.progress) options.progress->finish();
}

uint64_t unwritten_rows(const OrderLogger& logger) {
  if (!logger.progress) return 0;
  uint64_t rows = 0;
  // Under the channel's lock a message is either still queued or already counted in hand.
  logger.tx.inspect_queue([&](const std::deque<JournalMessage>& queue) {
    rows = logger.progress->in_hand();
    for (const JournalMessage& message : queue) rows += rows_of(message);
  });
  if (!logger.tx) rows = logger.progress->in_hand();
  return rows;
}

Result<OrderLogger> start_order_logger(std::filesystem::path path, JournalReport report) {
  auto [journal_tx, journal_rx] = make_channel<JournalMessage>();
  auto progress = std::make_shared<JournalProgress>(path);
  OrderLoggerOptions options;
  options.report = std::move(report);
  options.progress = progress;
  try {
    std::thread(order_logger_thread, std::move(path), std::move(journal_rx), std::move(options))
        .detach();
  } catch (const std::system_error& e) {
    return CoreError::io(
        fmt::format("Failed to spawn order-logger thread: {}", e.code().message()));
  } catch (const std::exception& e) {
    return CoreError::io(fmt::format("Failed to spawn order-logger thread: {}", e.what()));
  }
  return OrderLogger(std::move(journal_tx), std::move(progress));
}

}  // namespace pltrader
