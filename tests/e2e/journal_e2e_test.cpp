// The order journal of the whole program in tmux against the fake dxTrade server: every order
// version pushed at a sustained rate is in the database after `q`, and a journal kept from
// writing by another connection's lock holds the quit (or the end after a hang-up) only so
// long, then says what it lost.

#include <sqlite3.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_dxtrade.h"
#include "tmux_session.h"

namespace pltrader::e2e {
namespace {

using Json = nlohmann::json;

const std::string kBinary = PLTRADER_TUI_BINARY;
constexpr const char* kAccount = "DEMO-PAPER-1";
constexpr const char* kTrackingId = "d3e0f1a2-b4c5-4d6e-8f70-91a2b3c4d5e6";
constexpr int64_t kBaseTime = 1'765'000'000'000;

std::string frame(const std::string& type, const Json& account, const Json& body) {
  const std::string envelope = Json{{"type", type}, {"accountId", account}, {"body", body}}.dump();
  return std::to_string(envelope.size()) + "|" + envelope;
}

FakeResponse json_reply(const Json& body) {
  FakeResponse r;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = body.dump();
  return r;
}

// An order as the stream carries it.
Json order_json(const std::string& id, const std::string& symbol, int64_t version, int64_t time) {
  return {{"account", kAccount},
          {"orderId", id},
          {"orderChainId", id},
          {"version", version},
          {"type", "LIMIT"},
          {"instrument", symbol},
          {"status", "WORKING"},
          {"finalStatus", false},
          {"side", "BUY"},
          {"tif", "DAY"},
          {"quantity", 100.0},
          {"filledQuantity", 0.0},
          {"remainingQuantity", 100.0},
          {"limitPrice", 187.25},
          {"createdTime", time},
          {"modifiedTime", time},
          {"legs",
           Json::array(
               {{{"instrument", symbol}, {"positionEffect", "OPENING"}, {"quantity", 100.0}}})}};
}

// The pairs (order id, version) pushed, as the journal should hold them.
using Pairs = std::set<std::pair<std::string, int64_t>>;

std::string orders_frame(const std::vector<Json>& orders, Pairs& pushed) {
  for (const Json& o : orders)
    pushed.emplace(o["orderId"].get<std::string>(), o["version"].get<int64_t>());
  return frame("ORDERS", kAccount, Json(orders));
}

// A paper account whose snapshot holds one order.
void install_account(FakeDxTradeServer& server) {
  server.on("GET", "/", [](const FakeRequest&) {
    FakeResponse r;
    r.headers = {{"Content-Type", "text/html"}, {"Set-Cookie", "DXLANG=en; Path=/"}};
    r.body = R"(<html><head><meta name="csrf" content="demo-csrf-token"></head></html>)";
    return r;
  });
  server.on("POST", "/api/auth/login", [](const FakeRequest&) {
    FakeResponse r = json_reply({{"loginInfoTO", {{"successful", true}}}});
    r.headers.emplace_back("Set-Cookie", "DXSESSION=demo-session; Path=/; HttpOnly");
    return r;
  });
  server.on("POST", "/api/accounts/switch", [](const FakeRequest&) { return json_reply({}); });
  server.on("PUT", "/api/instruments/subscribeInstrumentSymbols",
            [](const FakeRequest&) { return json_reply({}); });
  server.on("PUT", "/api/marketdata", [](const FakeRequest&) { return json_reply({}); });
  const Json account = {{"id", kAccount},
                        {"accountCode", kAccount},
                        {"paperMoney", true},
                        {"cashType", "MARGIN"},
                        {"currency", "USD"}};
  // The snapshot's orders come with the connect, not as an update: they are not journalled.
  const std::string snapshot_orders =
      frame("ORDERS", kAccount, Json::array({order_json("SNAP-1", "SNAPX", 1, kBaseTime)}));
  server.default_stream([account, snapshot_orders](size_t) {
    return std::vector<FakeStreamStep>{
        FakeStreamStep::send(std::string("47|") + kTrackingId + "|0|"),
        FakeStreamStep::send(frame(
            "ACCOUNTS", nullptr, {{"currentAccount", account}, {"availableAccounts", {account}}})),
        FakeStreamStep::send(
            frame("ACCOUNT_METRICS", kAccount, {{"allMetrics", {{"equity", 100000.0}}}})),
        FakeStreamStep::send(frame("POSITIONS", kAccount, Json::array())),
        FakeStreamStep::send(snapshot_orders)};
  });
}

// `count` orders FLOW-0… in version `version`, with only the fields that change in a flow (the
// sanitized test build decodes them at the rate they come).
std::vector<Json> flow(int count, int64_t version) {
  std::vector<Json> orders;
  orders.reserve(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    orders.push_back({{"orderId", "FLOW-" + std::to_string(k)},
                      {"version", version},
                      {"instrument", k % 2 == 0 ? "MSFT" : "NVDA"},
                      {"status", "WORKING"},
                      {"modifiedTime", kBaseTime + version}});
  }
  return orders;
}

// One more order after the flow: the orders count on screen says everything before it arrived.
std::vector<Json> marker(const std::string& symbol) {
  return {order_json("MARK-" + symbol, symbol, 1, kBaseTime + 10'000'000)};
}

// Waits up to `seconds` for a screen text (the session's own wait gives up after 45 s).
bool wait_long_for(const TmuxSession& tmux, const std::string& text, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!tmux.wait_for_text(text)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
  return true;
}

std::optional<int> wait_long_for_exit(const TmuxSession& tmux, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::optional<int> rc;
  while (!(rc = tmux.wait_for_exit()) && std::chrono::steady_clock::now() < deadline) {
  }
  return rc;
}

class Journal {
 public:
  explicit Journal(const fs::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
    }
  }
  ~Journal() { sqlite3_close(db_); }
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  std::string text(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(stmt, 0);
      out = t != nullptr ? reinterpret_cast<const char*>(t) : "";
    } else {
      out = std::string("error: ") + sqlite3_errmsg(db_);
    }
    sqlite3_finalize(stmt);
    return out;
  }
  void exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (message != nullptr ? message : "?");
    }
    sqlite3_free(message);
  }

 private:
  sqlite3* db_ = nullptr;
};

struct Program {
  FakeDxTradeServer server;
  Pairs pushed;
  TempHome home;
  fs::path err = home.path() / "stderr.txt";
  fs::path db = home.path() / ".local" / "share" / "pltrader" / "orders.db";
  std::unique_ptr<TmuxSession> tmux;

  // `env`: NAME=value words put before the program, through env(1).
  void start(const std::string& env = {}) {
    install_account(server);
    const fs::path config = home.path() / "settings.toml";
    std::ofstream(config)
        << "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" << server.base_url()
        << "\"\nusername = \"demo\"\npassword = \"demo-pass\"\n\n[tui]\nrefresh_ms = 100\n";
    const std::string args =
        "-c " + shell_quote(config.string()) + " 2>" + shell_quote(err.string());
    tmux = env.empty()
               ? std::make_unique<TmuxSession>(home, kBinary, args, 140, 36)
               : std::make_unique<TmuxSession>(
                     home, "/usr/bin/env", env + " " + shell_quote(kBinary) + " " + args, 140, 36);
    ASSERT_TRUE(tmux->wait_for_text(" DISCONNECTED")) << tmux->capture();
    tmux->send_keys("c");
    ASSERT_TRUE(tmux->wait_for_text(" CONNECTED")) << tmux->capture() << read_file(err);
    ASSERT_TRUE(tmux->wait_for_text("SNAPX")) << tmux->capture();
  }
};

bool needs_dbus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr; }

TEST(JournalProgram, EveryVersionPushedAtFiveThousandASecondIsWrittenByTheQuit) {
  if (needs_dbus()) GTEST_SKIP() << "needs a D-Bus session (run through scripts/test)";
  Program p;
  // The quit waits for the logger for as long as a slow, sanitized build needs; what it waits
  // for is the same.
  p.start("PLTRADER_JOURNAL_WAIT_MS=60000");
  if (HasFatalFailure()) return;

  // 100 frames of 500 new versions, one every 0.1 s, then the marker.
  std::vector<FakeStreamStep> steps;
  for (int64_t version = 1; version <= 100; ++version) {
    steps.push_back(FakeStreamStep::send(orders_frame(flow(500, version), p.pushed)));
    steps.push_back(FakeStreamStep::pause(std::chrono::milliseconds(100)));
  }
  steps.push_back(FakeStreamStep::send(orders_frame(marker("ZEND"), p.pushed)));
  p.server.push(0, std::move(steps));
  ASSERT_EQ(p.pushed.size(), 50'001u);
  ASSERT_TRUE(wait_long_for(*p.tmux, " Orders (502)", 120)) << p.tmux->capture();

  p.tmux->send_keys("q");
  EXPECT_EQ(wait_long_for_exit(*p.tmux, 60), 0);
  EXPECT_EQ(read_file(p.err).find("[journal]"), std::string::npos) << read_file(p.err);
  Journal journal(p.db);
  EXPECT_EQ(journal.text("SELECT COUNT(*) FROM orders"), std::to_string(p.pushed.size()));
  EXPECT_EQ(journal.text("SELECT COUNT(*) FROM (SELECT DISTINCT order_id, version FROM orders)"),
            std::to_string(p.pushed.size()));
  EXPECT_EQ(journal.text("PRAGMA integrity_check"), "ok");
}

// 500 versions written, then `holder` takes the write lock and keeps it while 501 more arrive
// and are shown: those can only be lost.
void write_then_hold_the_lock(Program& p, Journal& holder) {
  p.server.push(0, {FakeStreamStep::send(orders_frame(flow(500, 1), p.pushed))});
  ASSERT_TRUE(
      TmuxSession::wait_until([&] { return holder.text("SELECT COUNT(*) FROM orders") == "500"; }));
  holder.exec("BEGIN IMMEDIATE;");
  p.server.push(0, {FakeStreamStep::send(orders_frame(flow(500, 2), p.pushed)),
                    FakeStreamStep::send(orders_frame(marker("ZEND"), p.pushed))});
  ASSERT_TRUE(wait_long_for(*p.tmux, " Orders (502)", 60)) << p.tmux->capture();
}

TEST(JournalProgram, AJournalHeldLockedDelaysTheQuitByTheBoundAndSaysWhatIsLost) {
  if (needs_dbus()) GTEST_SKIP() << "needs a D-Bus session (run through scripts/test)";
  Program p;
  p.start();
  if (HasFatalFailure()) return;
  Journal holder(p.db);
  write_then_hold_the_lock(p, holder);
  if (HasFatalFailure()) return;

  p.tmux->send_keys("q");
  ASSERT_TRUE(p.tmux->wait_for_text("Writing order journal…")) << p.tmux->capture();
  EXPECT_EQ(wait_long_for_exit(*p.tmux, 60), 0);
  EXPECT_EQ(read_file(p.err),
            "[journal] 501 order versions not written to " + p.db.string() + "\n");
  holder.exec("COMMIT;");
  EXPECT_EQ(holder.text("SELECT COUNT(*) FROM orders"), "500");
  EXPECT_EQ(holder.text("PRAGMA integrity_check"), "ok");
}

TEST(JournalProgram, AJournalHeldLockedAtAHangUpSaysWhatIsLostBeforeTheTuiError) {
  if (needs_dbus()) GTEST_SKIP() << "needs a D-Bus session (run through scripts/test)";
  Program p;
  // The journal cannot finish while the lock is held: a short bound loses nothing more.
  p.start("PLTRADER_JOURNAL_WAIT_MS=1000");
  if (HasFatalFailure()) return;
  Journal holder(p.db);
  write_then_hold_the_lock(p, holder);
  if (HasFatalFailure()) return;

  p.tmux->hang_up();
  const std::string last = "TUI error: terminal hung up\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string err;
  while ((err = read_file(p.err)).find(last) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(err, "[journal] 501 order versions not written to " + p.db.string() + "\n" + last);
  holder.exec("COMMIT;");
  EXPECT_EQ(holder.text("SELECT COUNT(*) FROM orders"), "500");
}

}  // namespace
}  // namespace pltrader::e2e
