#include "journal/order_journal.h"

#include <pthread.h>
#include <sqlite3.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "order_json.h"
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

// Each order is its own autocommit transaction. The first failure skips the rest of the message.
void write_orders(sqlite3_stmt* insert, const JournalMessage::Orders& message) {
  for (const Order& order : message.orders) {
    const std::string raw_json = order_to_json(order);
    const bool bound = bind_order(insert, message.account_id, order, raw_json);
    const bool done = bound && sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
    if (!done) return;
  }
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

Status run_order_logger(const std::filesystem::path& path, Receiver<JournalMessage> journal_rx) {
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

  Stmt insert;  // compiled on the first message, then reused; finalized before the close
  while (auto message = journal_rx.recv()) {
    auto* orders = std::get_if<JournalMessage::Orders>(&message->value);
    if (orders == nullptr) break;  // Stop: everything queued before it has been written
    if (!insert) {
      sqlite3_stmt* raw = nullptr;
      const int rc = sqlite3_prepare_v3(db.get(), kInsertOrderSql.data(),
                                        static_cast<int>(kInsertOrderSql.size()),
                                        SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
      insert.reset(raw);
      if (rc != SQLITE_OK || !insert) {
        insert.reset();
        continue;
      }
    }
    write_orders(insert.get(), *orders);
  }
  return {};
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the thread owns what it is given
void order_logger_thread(std::filesystem::path path, Receiver<JournalMessage> journal_rx) {
  pthread_setname_np(pthread_self(), "order-logger");
  (void)run_order_logger(path, std::move(journal_rx));
}

Result<Sender<JournalMessage>> start_order_logger(std::filesystem::path path) {
  auto [journal_tx, journal_rx] = make_channel<JournalMessage>();
  try {
    std::thread(order_logger_thread, std::move(path), std::move(journal_rx)).detach();
  } catch (const std::system_error& e) {
    return CoreError::io(
        fmt::format("Failed to spawn order-logger thread: {}", e.code().message()));
  } catch (const std::exception& e) {
    return CoreError::io(fmt::format("Failed to spawn order-logger thread: {}", e.what()));
  }
  return std::move(journal_tx);
}

}  // namespace pltrader
