// The whole program in tmux against the fake dxTrade server: the login migrated from the settings
// file into the credential store, connect, the account snapshot on screen, the default "Shift+!"
// hotkey placing a LIMIT BUY at the ask, cancelling it with `x`, quitting, and the order journal.

#include <sqlite3.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "fake_dxtrade.h"
#include "tmux_session.h"

namespace pltrader::e2e {
namespace {

using Json = nlohmann::json;

const std::string kBinary = PLTRADER_TUI_BINARY;
// Account id stamped on every frame and order here, and expected back in the placed order body,
// the cancel query and every journal row.
constexpr const char* kAccount = "DEMO-PAPER-1";
// Sent inside the first stream step of every snapshot; nothing else here reads it.
constexpr const char* kTrackingId = "d3e0f1a2-b4c5-4d6e-8f70-91a2b3c4d5e6";

// Serializes the envelope and prefixes it with its byte length in decimal and a bar, so an
// envelope of 57 bytes goes out as "57|{...}". Passing nullptr as `account`, as the ACCOUNTS and
// QUOTE frames do, puts a JSON null in "accountId".
std::string frame(const std::string& type, const Json& account, const Json& body) {
  const std::string envelope = Json{{"type", type}, {"accountId", account}, {"body", body}}.dump();
  return std::to_string(envelope.size()) + "|" + envelope;
}

// Status defaults to 200; the failure paths in place and cancel pass 400 or 404.
FakeResponse json_reply(const Json& body, int status = 200) {
  FakeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = body.dump();
  return r;
}

// Every order built here is a LIMIT BUY, DAY, with orderId and orderChainId both set to `id` and
// one OPENING leg. finalStatus is true for any status but WORKING. The times are the fixed base
// plus `version` plus `later_ms`: seeded orders get base+1, while an order placed with a 60'000
// offset gets base+60'001, a minute newer.
Json order_json(const std::string& id, const std::string& symbol, const std::string& status,
                double quantity, double price, int version, int64_t later_ms = 0) {
  const bool filled = status == "FILLED";
  const bool final_status = status != "WORKING";
  Json order = {
      {"account", kAccount},
      {"orderId", id},
      {"orderChainId", id},
      {"version", version},
      {"type", "LIMIT"},
      {"instrument", symbol},
      {"status", status},
      {"finalStatus", final_status},
      {"side", "BUY"},
      {"tif", "DAY"},
      {"quantity", quantity},
      {"filledQuantity", filled ? quantity : 0.0},
      {"remainingQuantity", filled ? 0.0 : quantity},
      {"limitPrice", price},
      {"createdTime", 1'765'000'000'000 + version + later_ms},
      {"modifiedTime", 1'765'000'000'000 + version + later_ms},
      {"legs",
       Json::array(
           {{{"instrument", symbol}, {"positionEffect", "OPENING"}, {"quantity", quantity}}})}};
  // Only a filled order carries an average price, equal to its limit price.
  if (filled) order["averagePrice"] = price;
  return order;
}

// A paper account with two positions, two orders (one working) and fixed quotes; placing an
// order adds a working one, cancelling marks it CANCELLED; each change is pushed as an ORDERS
// frame to every open stream.
class DemoAccount {
 public:
  // Streams that send the snapshot and then hang: they read nothing, so pings go unanswered.
  bool hung_streams = false;
  // Orders and closes are read whole, then the connection is reset: no reply ever comes.
  bool reset_after_orders = false;

  // `placed_later_ms`: how much later than the others a placed order is (0: the same time,
  // so it goes below them; more: it is the newest, on top).
  explicit DemoAccount(FakeDxTradeServer& server, int64_t placed_later_ms = 0)
      : server_(server), placed_later_ms_(placed_later_ms) {
    // The two seeded orders give the "Orders (2)" the tests wait for and the first two journal
    // rows: DEMO-1 working NVDA ×10 at 110.00, and DEMO-2 filled AAPL ×100 at 182.10.
    orders_.push_back(order_json("DEMO-1", "NVDA", "WORKING", 10, 110.0, 1));
    orders_.push_back(order_json("DEMO-2", "AAPL", "FILLED", 100, 182.10, 1));
  }

  // The handlers capture `this` and read the flags and `orders_` when a request arrives. A flag
  // set any time before the program connects therefore takes effect.
  void install() {
    // The landing page sets a language cookie and carries a csrf meta tag in its head.
    server_.on("GET", "/", [](const FakeRequest&) {
      FakeResponse r;
      r.headers = {{"Content-Type", "text/html"}, {"Set-Cookie", "DXLANG=en; Path=/"}};
      r.body = R"(<html><head><meta name="csrf" content="demo-csrf-token"></head>)"
               R"(<body>dxTrade demo</body></html>)";
      return r;
    });
    // The login succeeds only for username "demo" with password "demo-pass". A body that fails to
    // parse becomes a discarded value, which is not an object, so it gets successful=false. Either
    // way the reply is 200, and only a success adds the session cookie.
    server_.on("POST", "/api/auth/login", [](const FakeRequest& request) {
      const Json body = Json::parse(request.body, nullptr, false);
      const bool good = body.is_object() && body.value("username", "") == "demo" &&
                        body.value("password", "") == "demo-pass";
      FakeResponse r = json_reply({{"loginInfoTO", {{"successful", good}}}});
      if (good) r.headers.emplace_back("Set-Cookie", "DXSESSION=demo-session; Path=/; HttpOnly");
      return r;
    });
    // Account switching and the two subscription endpoints below just acknowledge with an empty
    // object.
    server_.on("POST", "/api/accounts/switch", [](const FakeRequest&) { return json_reply({}); });
    // The pre-check always reports zero margin. The first test checks that it arrives before the
    // order with the identical body.
    server_.on("POST", "/api/prospectiveMetrics/orders/single", [](const FakeRequest&) {
      return json_reply({{"margin", 0}});
    });
    server_.on("POST", "/api/orders/single",
               [this](const FakeRequest& request) { return place(request); });
    server_.on("DELETE", "/api/orders/cancel",
               [this](const FakeRequest& request) { return cancel(request); });
    // A close only acknowledges, or resets like an order does; it never changes the positions in
    // later snapshots.
    server_.on("POST", "/api/positions/close", [this](const FakeRequest&) {
      return reset_after_orders ? reset_reply() : json_reply({{"status", "closing"}});
    });
    server_.on("PUT", "/api/instruments/subscribeInstrumentSymbols",
               [](const FakeRequest&) { return json_reply({}); });
    server_.on("PUT", "/api/marketdata", [](const FakeRequest&) { return json_reply({}); });
    // Runs under the fake's lock: frames only, no server calls.
    server_.default_stream([this](size_t) { return snapshot(); });
  }

 private:
  // Copies the orders into an ORDERS frame under `mutex_`. Callers build it before calling
  // broadcast, so the lock is never held while the server is called.
  std::string orders_frame() {
    std::lock_guard lock(mutex_);
    return frame("ORDERS", kAccount, Json(orders_));
  }

  // Builds the fixed account, metrics, positions and quotes without the lock. Only the copy of
  // `orders_` is taken under `mutex_`. The frames go out in this order: tracking line, ACCOUNTS,
  // ACCOUNT_METRICS, POSITIONS, QUOTE, ORDERS.
  std::vector<FakeStreamStep> snapshot() {
    const Json account = {{"id", kAccount},
                          {"accountCode", kAccount},
                          {"paperMoney", true},
                          {"cashType", "MARGIN"},
                          {"currency", "USD"}};
    // The header figures the first test reads back: equity shows as "Equity 101234.50",
    // stockBuyingPower as "BP 404938.00", initialMargin as "Margin 25000.00" and dayClosedPl as
    // "Day RPL -12.25".
    const Json metrics = {{"availableFunds", 75000.0},    {"openPl", 1234.5},
                          {"equity", 101234.5},           {"initialMargin", 25000.0},
                          {"maintenanceMargin", 20000.0}, {"stockBuyingPower", 404938.0},
                          {"dayClosedPl", -12.25},        {"dayOpenPl", 1234.5}};
    // AAPL is long 100 at 182.10 and MSFT is short 50 at 420.00. cost is basis times signed
    // quantity, so MSFT's is 420 × -50 = -21000. positionCode is "DP-" plus the symbol, e.g.
    // "DP-AAPL", which the close request must carry.
    Json positions = Json::array();
    for (const auto& [symbol, quantity, basis] :
         {std::tuple{"AAPL", 100.0, 182.10}, std::tuple{"MSFT", -50.0, 420.00}}) {
      positions.push_back(
          {{"accountId", kAccount},
           {"positionKey",
            {{"instrumentId", symbol}, {"positionCode", std::string("DP-") + symbol}}},
           {"quantity", quantity},
           {"costBasis", basis},
           {"cost", basis * quantity},
           {"openCost", basis * quantity},
           {"symbol", symbol},
           {"time", 1'765'000'000'000}});
    }
    // The mark is the midpoint, e.g. AAPL (189.48 + 189.52) / 2 = 189.50. The asks, 189.52 for
    // AAPL and 118.32 for NVDA, are the prices the hotkey must buy at.
    Json quotes = Json::array();
    for (const auto& [symbol, bid, ask] :
         {std::tuple{"AAPL", 189.48, 189.52}, std::tuple{"MSFT", 411.18, 411.22},
          std::tuple{"NVDA", 118.28, 118.32}}) {
      quotes.push_back({{"symbol", symbol},
                        {"bid", bid},
                        {"ask", ask},
                        {"markPrice", (bid + ask) / 2},
                        {"date", 1'765'000'000'000}});
    }
    std::lock_guard lock(mutex_);
    std::vector<FakeStreamStep> steps = {
        FakeStreamStep::send(std::string("47|") + kTrackingId + "|0|"),
        FakeStreamStep::send(frame(
            "ACCOUNTS", nullptr, {{"currentAccount", account}, {"availableAccounts", {account}}})),
        FakeStreamStep::send(frame("ACCOUNT_METRICS", kAccount, {{"allMetrics", metrics}})),
        FakeStreamStep::send(frame("POSITIONS", kAccount, positions)),
        FakeStreamStep::send(frame("QUOTE", nullptr, quotes)),
        FakeStreamStep::send(frame("ORDERS", kAccount, Json(orders_)))};
    // The deaf step is put ahead of all the snapshot frames.
    if (hung_streams) steps.insert(steps.begin(), FakeStreamStep::deaf());
    return steps;
  }

  // The stream count is read once. A stream opened after that misses this push, but place and
  // cancel change `orders_` before broadcasting, so its own snapshot already holds the change.
  // Ended streams are skipped.
  void broadcast(const std::string& text) {
    const size_t count = server_.stream_count();
    for (size_t i = 0; i < count; ++i) {
      if (!server_.stream_ended(i)) server_.push_text(i, text);
    }
  }

  // Used by place and close when `reset_after_orders` is set. The requests are still recorded, and
  // the tests count them to prove that nothing was resent.
  static FakeResponse reset_reply() {
    FakeResponse r;
    r.raw = "";
    r.reset = true;
    return r;
  }

  // The reset check comes before any parsing, so a valid order is also dropped and `orders_` stays
  // unchanged. Otherwise the order is rejected with 400 if the body is not an object, has no or
  // empty legs, or has a non-numeric limitPrice.
  FakeResponse place(const FakeRequest& request) {
    if (reset_after_orders) return reset_reply();
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("legs") || body["legs"].empty() ||
        !body["limitPrice"].is_number()) {
      return json_reply({{"error", "bad order"}}, 400);
    }
    {
      std::lock_guard lock(mutex_);
      // Every accepted order is added as DEMO-3, version 1, with the first leg's symbol (or empty)
      // and the absolute quantity. A quantity of -1 therefore still shows as 1, and the side stays
      // BUY whatever was sent.
      orders_.push_back(order_json("DEMO-3", body["legs"][0].value("symbol", ""), "WORKING",
                                   std::abs(body.value("quantity", 0.0)),
                                   body["limitPrice"].get<double>(), 1, placed_later_ms_));
    }
    // The push that makes the table grow to "Orders (3)"; the reply alone does not add the row.
    broadcast(orders_frame());
    return json_reply({{"orderId", "DEMO-3"}, {"status", "accepted"}});
  }

  // The id is everything after "orderChainId=" to the end of the query, so that key must come
  // last. For "accountId=DEMO-PAPER-1&orderChainId=DEMO-3" it yields "DEMO-3".
  FakeResponse cancel(const FakeRequest& request) {
    const std::string key = "orderChainId=";
    const std::string query = request.query();
    const size_t at = query.find(key);
    const std::string id = at == std::string::npos ? "" : query.substr(at + key.size());
    bool found = false;
    {
      std::lock_guard lock(mutex_);
      for (Json& order : orders_) {
        // Only WORKING orders match, so cancelling twice gives a 404 the second time. Each match
        // bumps its version, DEMO-3 going from 1 to 2, which becomes the journal's CANCELLED row.
        if (order["orderChainId"] == id && order["status"] == "WORKING") {
          order["status"] = "CANCELLED";
          order["finalStatus"] = true;
          order["version"] = order["version"].get<int>() + 1;
          found = true;
        }
      }
    }
    // Nothing is broadcast when no order changed.
    if (!found) return json_reply({{"error", "no working order " + id}}, 404);
    broadcast(orders_frame());
    return json_reply({{"orderChainId", id}, {"status", "cancelling"}});
  }

  FakeDxTradeServer& server_;
  int64_t placed_later_ms_;
  // Guards `orders_`, which the request handlers and the stream callback both touch.
  std::mutex mutex_;
  // Kept in insertion order; placed orders go at the back, so where the screen lists them depends
  // on their times.
  std::vector<Json> orders_;
};

// The data rows of the orders table, top to bottom.
// Settings for the demo login against `server`; start-up moves the login into the store.
fs::path write_demo_settings(const TempHome& home, const FakeDxTradeServer& server) {
  fs::path config = home.path() / "settings.toml";
  std::ofstream out(config);
  // The login is written in plain text; start-up is expected to move it into the credential store,
  // and the first test checks the password is gone from the file. refresh_ms is kept short so the
  // screen updates quickly.
  out << "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" << server.base_url()
      << "\"\nusername = \"demo\"\npassword = \"demo-pass\"\n\n[tui]\nrefresh_ms = 100\n";
  return config;
}

// Skips to the " Orders (" title, then to the first line naming both Side and Status, then
// collects the lines after it up to the one with the box's bottom corner. Lines made only of
// spaces and "│" are dropped. With no title or header the result is empty.
std::vector<std::string> order_rows(const std::vector<std::string>& lines) {
  std::vector<std::string> rows;
  size_t i = 0;
  while (i < lines.size() && lines[i].find(" Orders (") == std::string::npos) ++i;
  while (i < lines.size() && (lines[i].find("Side") == std::string::npos ||
                              lines[i].find("Status") == std::string::npos)) {
    ++i;
  }
  for (++i; i < lines.size() && lines[i].find("└") == std::string::npos; ++i) {
    if (lines[i].find_first_not_of(" │") != std::string::npos) rows.push_back(lines[i]);
  }
  return rows;
}

// Fields follow the column order of the SELECT in read_journal, which the aggregate initialisation
// there relies on.
struct JournalRow {
  std::string account_id, order_id, order_chain_id;
  int64_t version = 0;
  std::string instrument, side, order_type, status;
  double limit_price = 0;
};

// Fills `error` only when opening or preparing fails and leaves it untouched otherwise, so callers
// start it empty. sqlite3_open_v2 can hand back a handle even on failure, hence the close on that
// path.
std::vector<JournalRow> read_journal(const fs::path& db_path, std::string& error) {
  std::vector<JournalRow> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    error = db ? sqlite3_errmsg(db) : "open failed";
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* sql =
      "SELECT account_id, order_id, order_chain_id, version, instrument, side, order_type, "
      "status, limit_price FROM orders ORDER BY order_id, version";
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    sqlite3_close(db);
    return rows;
  }
  const auto text = [&](int column) {
    const unsigned char* t = sqlite3_column_text(stmt, column);
    // A NULL column reads as "<null>" so a mismatch shows up in the assertion output instead of as
    // an empty string.
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string("<null>");
  };
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    rows.push_back({text(0), text(1), text(2), sqlite3_column_int64(stmt, 3), text(4), text(5),
                    text(6), text(7), sqlite3_column_double(stmt, 8)});
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

TEST(DxTradeProgram, ConnectShowsTheAccountThenHotkeyBuysAtTheAskCancelsAndJournals) {
  // The credential store needs a session bus; without one the test is skipped rather than failed.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "needs a D-Bus session with an unlocked keyring (run through scripts/test)";
  }
  FakeDxTradeServer server;
  DemoAccount demo(server);
  demo.install();

  TempHome home;
  const fs::path config = write_demo_settings(home, server);
  // The "[order]" and "[auth]" lines go to standard error; kept off the screen.
  const fs::path err = home.path() / "stderr.txt";
  // Standard error is redirected to a file, keeping the program's log lines off the captured
  // screen and readable after exit.
  TmuxSession tmux(home, kBinary,
                   "-c " + shell_quote(config.string()) + " 2>" + shell_quote(err.string()), 140,
                   36);
  ASSERT_TRUE(tmux.wait_for_text(" DISCONNECTED")) << tmux.capture();
  // Start-up moved the login into the credential store and out of the file.
  const std::string rewritten = read_file(config);
  EXPECT_EQ(rewritten.find("demo-pass"), std::string::npos) << rewritten;
  EXPECT_NE(rewritten.find(server.base_url()), std::string::npos) << rewritten;

  tmux.send_keys("c");
  ASSERT_TRUE(tmux.wait_for_text("Connected to ")) << tmux.capture() << read_file(err);
  ASSERT_TRUE(tmux.wait_for_text(" CONNECTED")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for_text(" Orders (2)")) << tmux.capture();
  const std::vector<FakeRequest> logins = server.requests_to("/api/auth/login");
  // Exactly one login shows that connecting used the stored credentials once and did not retry.
  ASSERT_EQ(logins.size(), 1u);
  const Json login = Json::parse(logins[0].body, nullptr, false);
  EXPECT_EQ(login.value("username", ""), "demo") << logins[0].body;
  EXPECT_EQ(login.value("password", ""), "demo-pass") << logins[0].body;

  const std::string screen = tmux.capture();
  for (const char* expected :
       {"DEMO-PAPER-1  PAPER", "Equity 101234.50", "BP 404938.00", "Open P&L 1234.50",
        "Day RPL -12.25", "Margin 25000.00", " Positions (2)", "AAPL", "MSFT", "100.0", "-50.0",
        "182.10", "420.00", "NVDA", "WORKING", "FILLED"}) {
    EXPECT_NE(screen.find(expected), std::string::npos) << expected << "\n" << screen;
  }

  // Tab to the orders and back selects the first position, whose symbol becomes active.
  tmux.send_keys("Tab");
  // The " — Tab:switch" suffix marks which pane has focus.
  ASSERT_TRUE(tmux.wait_for_text(" Orders (2) — Tab:switch")) << tmux.capture();
  tmux.send_keys("Tab");
  ASSERT_TRUE(tmux.wait_for_text(" Positions (2) — Tab:switch")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for_text("AAPL  Bid 189.48  Ask 189.52")) << tmux.capture();

  // Quoted like the other send_keys arguments so the single key "!" reaches the program, the
  // default buy hotkey.
  tmux.send_keys("'!'");
  ASSERT_TRUE(tmux.wait_for_text("Buy AAPL ×1 @ 189.52 → ")) << tmux.capture();
  // all.size() serves as "not seen". Each loop keeps the index of the first request to its path.
  const std::vector<FakeRequest> all = server.requests();
  size_t precheck_at = all.size();
  size_t order_at = all.size();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].path() == "/api/prospectiveMetrics/orders/single" && precheck_at == all.size()) {
      precheck_at = i;
    }
    if (all[i].path() == "/api/orders/single" && order_at == all.size()) order_at = i;
  }
  ASSERT_LT(order_at, all.size());
  EXPECT_LT(precheck_at, order_at);  // the pre-check goes first
  const FakeRequest& placed = all[order_at];
  EXPECT_EQ(placed.method, "POST");
  EXPECT_EQ(placed.target, "/api/orders/single");
  EXPECT_EQ(all[precheck_at].body, placed.body);
  const Json body = Json::parse(placed.body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << placed.body;
  EXPECT_EQ(body.value("accountId", ""), kAccount) << placed.body;
  EXPECT_EQ(body.value("orderSide", ""), "BUY") << placed.body;
  EXPECT_EQ(body.value("orderType", ""), "LIMIT") << placed.body;
  EXPECT_EQ(body.value("timeInForce", ""), "DAY") << placed.body;
  EXPECT_EQ(body.value("quantity", 0.0), 1.0) << placed.body;
  // Matched on the raw text so the price must serialise exactly as 189.52 and be followed by
  // another key.
  EXPECT_NE(placed.body.find("\"limitPrice\":189.52,"), std::string::npos) << placed.body;
  ASSERT_TRUE(body["legs"].is_array() && body["legs"].size() == 1u) << placed.body;
  EXPECT_EQ(body["legs"][0].value("symbol", ""), "AAPL") << placed.body;
  EXPECT_EQ(body["legs"][0].value("positionEffect", ""), "OPENING") << placed.body;
  // rfind at position 0 returning 0 means the id starts with "gwt-uid-".
  EXPECT_EQ(body.value("requestId", "").rfind("gwt-uid-", 0), 0u) << placed.body;

  // The pushed order appears; select its row among the orders and cancel it.
  ASSERT_TRUE(tmux.wait_for_text(" Orders (3)")) << tmux.capture();
  tmux.send_keys("Tab");
  ASSERT_TRUE(tmux.wait_for_text(" Orders (3) — Tab:switch")) << tmux.capture();
  const std::vector<std::string> rows = order_rows(tmux.lines());
  size_t target = rows.size();
  for (size_t i = 0; i < rows.size(); ++i) {
    // Picks the last AAPL WORKING row, DEMO-3; the filled AAPL order does not match because of the
    // status.
    if (rows[i].find("AAPL") != std::string::npos && rows[i].find("WORKING") != std::string::npos) {
      target = i;
    }
  }
  ASSERT_LT(target, rows.size()) << tmux.capture();
  // Each "j" moves the selection one row down from the first row, where Tab left it.
  for (size_t i = 0; i < target; ++i) tmux.send_keys("j");
  tmux.send_keys("x");
  // The status names the order id, proving that the row chosen on screen maps to DEMO-3.
  ASSERT_TRUE(tmux.wait_for_text("Cancelling DEMO-3")) << tmux.capture();
  const std::vector<FakeRequest> cancels = server.requests_to("/api/orders/cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].method, "DELETE");
  EXPECT_EQ(cancels[0].target, "/api/orders/cancel?accountId=DEMO-PAPER-1&orderChainId=DEMO-3");
  EXPECT_EQ(cancels[0].body, "");
  ASSERT_TRUE(tmux.wait_for_text("CANCELLED")) << tmux.capture();

  tmux.send_keys("q");
  EXPECT_EQ(tmux.wait_for_exit(), 0);
  // Read after exit, so everything written to standard error is in the file.
  const std::string lines = read_file(err);
  EXPECT_NE(lines.find("[order] POST " + server.base_url() + "/api/orders/single (order)\n"),
            std::string::npos)
      << lines;

  std::string error;
  const std::vector<JournalRow> journal =
      read_journal(home.path() / ".local" / "share" / "pltrader" / "orders.db", error);
  ASSERT_EQ(error, "");
  struct Expected {
    const char* order_id;
    int64_t version;
    const char* instrument;
    const char* status;
    double limit_price;
  };
  // DEMO-3 appears twice: version 1 when the push reported it working and version 2 after the
  // cancel, both at the ask 189.52.
  const std::vector<Expected> expected = {{"DEMO-1", 1, "NVDA", "WORKING", 110.0},
                                          {"DEMO-2", 1, "AAPL", "FILLED", 182.10},
                                          {"DEMO-3", 1, "AAPL", "WORKING", 189.52},
                                          {"DEMO-3", 2, "AAPL", "CANCELLED", 189.52}};
  ASSERT_EQ(journal.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(journal[i].account_id, kAccount);
    EXPECT_EQ(journal[i].order_id, expected[i].order_id);
    EXPECT_EQ(journal[i].order_chain_id, expected[i].order_id);
    EXPECT_EQ(journal[i].version, expected[i].version);
    EXPECT_EQ(journal[i].instrument, expected[i].instrument);
    EXPECT_EQ(journal[i].side, "BUY");
    EXPECT_EQ(journal[i].order_type, "LIMIT");
    EXPECT_EQ(journal[i].status, expected[i].status);
    EXPECT_EQ(journal[i].limit_price, expected[i].limit_price);
  }
}

// True when one of the line's escape sequences sets a blue background (the selected row).
bool has_blue_background(const std::string& styled) {
  // Scans each "ESC [" sequence up to its 'm' and splits its parameters on ';'. Any parameter
  // equal to 44, the ANSI blue background, counts. A sequence with no closing 'm' ends the scan.
  for (size_t at = styled.find("\x1b["); at != std::string::npos;
       at = styled.find("\x1b[", at + 2)) {
    const size_t end = styled.find('m', at);
    if (end == std::string::npos) break;
    std::stringstream params(styled.substr(at + 2, end - at - 2));
    for (std::string p; std::getline(params, p, ';');) {
      if (p == "44") return true;
    }
  }
  return false;
}

// The styled line of the orders row whose limit price reads `price`, or an empty text.
std::string styled_row_with(const TmuxSession& tmux, const std::string& price) {
  // Returns the first matching line. The WORKING check keeps the filled order out; an empty result
  // makes has_blue_background false.
  for (const std::string& line : tmux.styled_lines()) {
    if (line.find(price) != std::string::npos && line.find("WORKING") != std::string::npos) {
      return line;
    }
  }
  return {};
}

TEST(DxTradeProgram, TheHighlightStaysOnTheSelectedOrderWhenANewOneArrivesOnTop) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "needs a D-Bus session with an unlocked keyring (run through scripts/test)";
  }
  FakeDxTradeServer server;
  // With this offset the placed order is newer than both seeded ones, so the table lists it first.
  DemoAccount demo(server, 60'000);  // a placed order is a minute newer than the others
  demo.install();
  TempHome home;
  const fs::path config = write_demo_settings(home, server);
  const fs::path err = home.path() / "stderr.txt";
  TmuxSession tmux(home, kBinary,
                   "-c " + shell_quote(config.string()) + " 2>" + shell_quote(err.string()), 140,
                   36);
  ASSERT_TRUE(tmux.wait_for_text(" DISCONNECTED")) << tmux.capture();
  tmux.send_keys("c");
  ASSERT_TRUE(tmux.wait_for_text(" Orders (2)")) << tmux.capture() << read_file(err);

  // Tab selects the first order, DEMO-1 (NVDA at 110.00), whose symbol becomes active.
  tmux.send_keys("Tab");
  ASSERT_TRUE(tmux.wait_for_text("NVDA  Bid 118.28  Ask 118.32")) << tmux.capture();
  // Waits instead of checking once, because the highlight may be painted after the symbol line.
  ASSERT_TRUE(TmuxSession::wait_until([&] {
    return has_blue_background(styled_row_with(tmux, "110.00"));
  })) << tmux.capture();

  // The hotkey buys NVDA; the new order comes in on top of the table.
  tmux.send_keys("'!'");
  ASSERT_TRUE(tmux.wait_for_text("Buy NVDA ×1 @ 118.32 → ")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for_text(" Orders (3)")) << tmux.capture();
  const std::vector<std::string> rows = order_rows(tmux.lines());
  ASSERT_EQ(rows.size(), 3u) << tmux.capture();
  // The new order took row 0 and pushed DEMO-1 down to row 1.
  EXPECT_NE(rows[0].find("118.32"), std::string::npos) << tmux.capture();
  EXPECT_NE(rows[1].find("110.00"), std::string::npos) << tmux.capture();
  // The highlight followed DEMO-1 to its new row instead of staying on row 0.
  EXPECT_TRUE(has_blue_background(styled_row_with(tmux, "110.00"))) << tmux.capture();
  EXPECT_FALSE(has_blue_background(styled_row_with(tmux, "118.32"))) << tmux.capture();

  tmux.send_keys("x");
  // Cancelling DEMO-1 confirms the selection tracks the order itself, not the row index.
  ASSERT_TRUE(tmux.wait_for_text("Cancelling DEMO-1")) << tmux.capture();
  const std::vector<FakeRequest> cancels = server.requests_to("/api/orders/cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].target, "/api/orders/cancel?accountId=DEMO-PAPER-1&orderChainId=DEMO-1");
  tmux.send_keys("q");
  EXPECT_EQ(tmux.wait_for_exit(), 0);
}

// A stream that goes silent and stops answering pings ends after the idle time-out (scaled down
// through the environment): the header says so, the positions stay, and a limit hotkey sends
// nothing.
TEST(DxTradeProgram, HungStreamShowsStreamEndedAndPricedHotkeysSendNothing) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "needs a D-Bus session with an unlocked keyring (run through scripts/test)";
  }
  FakeDxTradeServer server;
  DemoAccount demo(server);
  demo.hung_streams = true;
  demo.install();

  TempHome home;
  const fs::path config = write_demo_settings(home, server);
  const fs::path err = home.path() / "stderr.txt";
  // Run through env so the idle time-out variable is set only for the program.
  TmuxSession tmux(home, "/usr/bin/env",
                   "PLTRADER_DXTRADE_STREAM_IDLE_MS=2000 " + shell_quote(kBinary) + " -c " +
                       shell_quote(config.string()) + " 2>" + shell_quote(err.string()),
                   140, 36);
  ASSERT_TRUE(tmux.wait_for_text(" DISCONNECTED")) << tmux.capture();
  tmux.send_keys("c");
  ASSERT_TRUE(tmux.wait_for_text(" STREAM ENDED")) << tmux.capture() << read_file(err);
  ASSERT_TRUE(tmux.wait_for_text("Stream ended — press d to disconnect")) << tmux.capture();
  // The leading space keeps " DISCONNECTED" and " STREAM ENDED" from matching.
  EXPECT_EQ(tmux.capture().find(" CONNECTED"), std::string::npos) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for_text(" Positions (2)")) << tmux.capture();

  // The snapshot's quote is there to price from; `r` still works and keeps the positions.
  tmux.send_keys("Tab");
  tmux.send_keys("Tab");
  ASSERT_TRUE(tmux.wait_for_text("AAPL  Bid 189.48  Ask 189.52")) << tmux.capture();
  tmux.send_keys("r");
  ASSERT_TRUE(tmux.wait_for_text("Refreshed")) << tmux.capture();
  EXPECT_NE(tmux.capture().find(" Positions (2)"), std::string::npos) << tmux.capture();
  // The hotkey only repeats the stream-ended status; the two checks below show neither the
  // pre-check nor the order was sent.
  tmux.send_keys("'!'");
  ASSERT_TRUE(tmux.wait_for_text("Stream ended — press d to disconnect")) << tmux.capture();
  EXPECT_TRUE(server.requests_to("/api/orders/single").empty());
  EXPECT_TRUE(server.requests_to("/api/prospectiveMetrics/orders/single").empty());

  tmux.send_keys("d");
  ASSERT_TRUE(tmux.wait_for_text(" DISCONNECTED")) << tmux.capture();
  tmux.send_keys("q");
  EXPECT_EQ(tmux.wait_for_exit(), 0);
}

// Orders and a close that reach the server whole and get no reply: at 80 columns the footer
// and Order Entry's status row each show that the order (or the close) may stand, and nothing
// is sent twice.
TEST(DxTradeProgram, RequestsWithoutAReplyWarnThatTheyMayStandAtEightyColumns) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "needs a D-Bus session with an unlocked keyring (run through scripts/test)";
  }
  FakeDxTradeServer server;
  DemoAccount demo(server);
  demo.reset_after_orders = true;
  demo.install();

  TempHome home;
  const fs::path config = write_demo_settings(home, server);
  const fs::path err = home.path() / "stderr.txt";
  TmuxSession tmux(home, kBinary,
                   "-c " + shell_quote(config.string()) + " 2>" + shell_quote(err.string()), 80,
                   24);
  ASSERT_TRUE(tmux.wait_for_text(" DISCONNECTED")) << tmux.capture();
  tmux.send_keys("c");
  ASSERT_TRUE(tmux.wait_for_text(" Positions (2)")) << tmux.capture() << read_file(err);
  // Tab to the orders and back selects the first position, AAPL.
  tmux.send_keys("Tab");
  ASSERT_TRUE(tmux.wait_for_text(" Orders (2) — Tab:switch")) << tmux.capture();
  tmux.send_keys("Tab");
  ASSERT_TRUE(tmux.wait_for_text(" Positions (2) — Tab:switch")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for_text("AAPL  Bid 189.48  Ask 189.52")) << tmux.capture();

  // The last row is the footer; the status starts one cell in.
  const auto footer_starts = [&](const std::string& text) {
    return TmuxSession::wait_until([&] {
      const std::vector<std::string> lines = tmux.lines();
      return lines.size() == 24 && lines.back().rfind(" " + text, 0) == 0;
    });
  };
  tmux.send_keys("'!'");
  ASSERT_TRUE(footer_starts("Buy error: no reply, the order may stand")) << tmux.capture();
  // One request shows the order was not resent after the reset.
  EXPECT_EQ(server.requests_to("/api/orders/single").size(), 1u);

  tmux.send_keys("b");
  ASSERT_TRUE(tmux.wait_for_text(" Order Entry ")) << tmux.capture();
  // Order Entry sends a second order, for quantity 1, through its own path; its error row is
  // checked instead of the footer.
  tmux.send_keys("1");
  tmux.send_keys("Enter");
  ASSERT_TRUE(TmuxSession::wait_until([&] {
    for (const std::string& line : tmux.lines()) {
      if (line.find("│  Error: no reply, the order may stand") != std::string::npos) return true;
    }
    return false;
  })) << tmux.capture();
  EXPECT_EQ(server.requests_to("/api/orders/single").size(), 2u);
  tmux.send_keys("Escape");
  ASSERT_TRUE(TmuxSession::wait_until([&] {
    return tmux.capture().find(" Order Entry ") == std::string::npos;
  })) << tmux.capture();

  // With the positions pane focused on AAPL, "x" closes that position and sends no order.
  tmux.send_keys("x");
  ASSERT_TRUE(footer_starts("Close error: no reply, the close may stand")) << tmux.capture();
  const std::vector<FakeRequest> closes = server.requests_to("/api/positions/close");
  ASSERT_EQ(closes.size(), 1u);
  // The position code from the snapshot, "DP-AAPL", identifies the position to close.
  EXPECT_NE(closes[0].body.find("\"positionCode\":\"DP-AAPL\""), std::string::npos)
      << closes[0].body;
  // Still two, so the close did not send an order as well.
  EXPECT_EQ(server.requests_to("/api/orders/single").size(), 2u);

  tmux.send_keys("q");
  EXPECT_EQ(tmux.wait_for_exit(), 0);
}

}  // namespace
}  // namespace pltrader::e2e
