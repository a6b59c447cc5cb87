/*
 * Gives tests their own scratch folder and their own SQLite connection to a journal file. TempDir
 * makes a unique folder under the system temporary directory when constructed. It removes that
 * folder and everything in it when destroyed, so a test's database lasts only for its scope.
 * TestDb opens a file read-write, creating it if it is missing. Its exec runs statements, and its
 * query returns each result row keyed by column name, with each cell a Value that keeps SQLite's
 * storage class.
 */
#pragma once

// Test-side access to a journal file: a temporary folder and a plain reader of the rows.

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace pltrader::testing_journal {

class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the trailing six X characters in place, which is why the template is a
    // mutable string passed through data(). On failure the constructor throws rather than leave
    // path_ empty.
    std::string tmpl = (std::filesystem::temp_directory_path() / "journal-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Null stands for SQL NULL. Its defaulted equality lets whole rows be compared with == in
// expectations, because variant equality needs == on every alternative.
struct Null {
  bool operator==(const Null&) const = default;
};
using Value = std::variant<Null, int64_t, double, std::string>;
using Row = std::map<std::string, Value>;

// A connection of the test's own (never the logger's).
class TestDb {
 public:
  explicit TestDb(const std::filesystem::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      throw std::runtime_error("cannot open test db");
    }
  }
  ~TestDb() { sqlite3_close(db_); }
  TestDb(const TestDb&) = delete;
  TestDb& operator=(const TestDb&) = delete;

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message != nullptr ? message : "?";
      sqlite3_free(message);
      throw std::runtime_error("test sql failed: " + text);
    }
  }

  std::vector<Row> query(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("test query failed: ") + sqlite3_errmsg(db_));
    }
    std::vector<Row> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      Row row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        Value value;
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_INTEGER: value = static_cast<int64_t>(sqlite3_column_int64(stmt, i)); break;
          case SQLITE_FLOAT: value = sqlite3_column_double(stmt, i); break;
          case SQLITE_TEXT:
            // The text is built with the byte count from sqlite3_column_bytes, so embedded zero
            // bytes and high bytes are kept exactly.
            value = std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                                static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
            break;
          case SQLITE_NULL: value = Null{}; break;
          // BLOB is the one remaining storage class. This reader has no Value for it and throws
          // instead.
          default: throw std::runtime_error("unexpected column type");
        }
        // Cells are keyed by the name SQLite reports, so a later column with the same name
        // replaces an earlier one, and positional order is not kept.
        row[sqlite3_column_name(stmt, i)] = value;
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace pltrader::testing_journal
