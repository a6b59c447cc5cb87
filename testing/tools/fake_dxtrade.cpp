// A local dxTrade demo: the fake server with a paper account, a few positions and orders and
// moving quotes. Accepts the login demo / demo. Prints its address, then runs until SIGINT or
// SIGTERM.
//
//   fake_dxtrade [--port-file PATH] [--orders N] [--positions N] [--push-rate N [--push-for S]]
//     --port-file  the port is a free one; PATH receives it
//     --orders     the account carries N working orders instead of the two demo orders
//     --positions  the account holds N positions instead of the three demo positions
//     --push-rate  once a stream is open, pushes N order versions a second (N/10 orders, each
//                  in a new version, every 0.1 s) to every open stream
//     --push-for   stops pushing after S seconds (default: never) and prints
//                  "pushed N order versions"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fake_dxtrade.h"

namespace {

using pltrader::FakeDxTradeServer;
using pltrader::FakeRequest;
using pltrader::FakeResponse;
using pltrader::FakeStreamStep;
using Json = nlohmann::json;

// Account id written into every order, position and metrics frame, and into the ACCOUNTS frame
// that opens each stream.
constexpr const char* kAccount = "DEMO-PAPER-1";
// Sent as part of the first step of each stream's snapshot script, ahead of any framed message.
constexpr const char* kTrackingId = "d3e0f1a2-b4c5-4d6e-8f70-91a2b3c4d5e6";

// Set from the signal handler and polled by the main loop, which returns from main once it sees
// true.
std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }

// Wall-clock milliseconds since the epoch, used for order created and modified times, quote dates
// and position times.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Envelope is the compact JSON dump, prefixed by its byte length in decimal and a bar, e.g. a
// 42-byte envelope becomes "42|{...}"; a nullptr account dumps as JSON null, as in QUOTE and
// ACCOUNTS frames.
std::string frame(const std::string& type, const Json& account, const Json& body) {
  const std::string envelope = Json{{"type", type}, {"accountId", account}, {"body", body}}.dump();
  return std::to_string(envelope.size()) + "|" + envelope;
}

FakeResponse json_reply(const Json& body, int status = 200) {
  FakeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = body.dump();
  return r;
}

// Quantity is signed (negative for a short); cost_basis is per share, so the position's cost is
// their product.
struct Position {
  double quantity;
  double cost_basis;
};

struct DemoSize {
  std::optional<int> orders;     // working orders in place of the demo's own
  std::optional<int> positions;  // positions in place of the demo's own
};

// Holds the demo account (quotes, positions, orders) behind mutex_, serves it through HTTP routes
// on the server, and pushes frames to every open stream; the constructor seeds the state,
// install() wires the routes, and main drives tick() and push_versions().
class Demo {
 public:
  Demo(FakeDxTradeServer& server, const DemoSize& size) : server_(server) {
    quotes_ = {{"AAPL", 189.50}, {"MSFT", 411.20}, {"TSLA", 242.80}, {"NVDA", 118.30}};
    // moving_ is filled before add_positions runs, so only these four seed symbols ever tick; map
    // order makes it AAPL, MSFT, NVDA, TSLA.
    for (const auto& [symbol, mid] : quotes_) moving_.push_back(symbol);
    positions_ = {{"AAPL", {100, 182.10}}, {"MSFT", {-50, 420.00}}, {"TSLA", {20, 250.40}}};
    if (size.positions) add_positions(*size.positions);
    // Seed orders are stamped one hour back, so later orders sort after them.
    const int64_t t = now_ms() - 3'600'000;
    if (size.orders) {
      add_working_orders(*size.orders, t);
    } else {
      orders_.push_back(order_json("DEMO-1", "NVDA", "BUY", "LIMIT", 10, 110.0, "WORKING", t));
      orders_.push_back(
          order_json("DEMO-2", "AAPL", "BUY", "LIMIT", 100, 182.10, "FILLED", t - 60'000));
      // Placed orders continue at DEMO-3; with --orders N the ids DEMO-1..DEMO-N are taken by
      // add_working_orders and placement continues from N+1.
      next_id_ = 3;
    }
  }

  void install() {
    server_.on("GET", "/", [](const FakeRequest&) {
      FakeResponse r;
      r.headers = {{"Content-Type", "text/html"}, {"Set-Cookie", "DXLANG=en; Path=/"}};
      r.body = R"(<html><head><meta name="csrf" content="demo-csrf-token"></head>)"
               R"(<body>dxTrade demo</body></html>)";
      return r;
    });
    // Parsing without exceptions turns bad JSON into a discarded value, so is_object fails and the
    // reply is still 200 with successful false and no session cookie.
    server_.on("POST", "/api/auth/login", [](const FakeRequest& request) {
      const Json body = Json::parse(request.body, nullptr, false);
      const bool good = body.is_object() && body.value("username", "") == "demo" &&
                        body.value("password", "") == "demo";
      FakeResponse r = json_reply({{"loginInfoTO", {{"successful", good}}}});
      if (good) r.headers.emplace_back("Set-Cookie", "DXSESSION=demo-session; Path=/; HttpOnly");
      return r;
    });
    server_.on("POST", "/api/accounts/switch", [](const FakeRequest&) { return json_reply({}); });
    server_.on("POST", "/api/prospectiveMetrics/orders/single", [](const FakeRequest&) {
      return json_reply({{"margin", 0}});
    });
    server_.on("POST", "/api/orders/single",
               [this](const FakeRequest& request) { return place(request); });
    server_.on("DELETE", "/api/orders/cancel",
               [this](const FakeRequest& request) { return cancel(request); });
    server_.on("POST", "/api/positions/close",
               [this](const FakeRequest& request) { return close(request); });
    server_.on("PUT", "/api/instruments/subscribeInstrumentSymbols",
               [](const FakeRequest&) { return json_reply({}); });
    server_.on("PUT", "/api/marketdata", [](const FakeRequest&) { return json_reply({}); });
    // The order list is not in the reply: it goes out as an ORDERS frame on every open stream.
    server_.on("POST", "/api/orders/historyToOrders", [this](const FakeRequest&) {
      broadcast(orders_frame());
      return json_reply({});
    });
    for (const char* path :
         {"/api/shortlocate/issue", "/api/shortlocate/accept", "/api/shortlocate/decline"}) {
      server_.on("POST", path, [](const FakeRequest&) { return json_reply({}); });
    }
    // Each new stream replays the snapshot script; the size_t argument is ignored.
    server_.default_stream([this](size_t) { return snapshot_script(); });
  }

  // A new version of each of `count` flow orders, pushed to every open stream; gives the
  // number of versions pushed (0 while no stream is open).
  size_t push_versions(int count) {
    // Returns early without bumping flow_version_, so main does not count pushes or start its
    // --push-for timer until a client is streaming.
    const size_t streams = open_streams();
    if (streams == 0) return 0;
    // One version number for the whole batch; ids FLOW-0..FLOW-(count-1) repeat on every call, so
    // each push is a newer version of the same orders.
    ++flow_version_;
    Json body = Json::array();
    const int64_t t = now_ms();
    for (int k = 0; k < count; ++k) {
      // Example: k = 5 picks moving_[1] = MSFT, side SELL, quantity 100 + 5 = 105, limit 105.0.
      const std::string symbol = moving_[static_cast<size_t>(k) % moving_.size()];
      Json order = order_json("FLOW-" + std::to_string(k), symbol, k % 2 == 0 ? "BUY" : "SELL",
                              "LIMIT", 100 + k % 7, 100.0 + k % 50, "WORKING", t);
      order["version"] = flow_version_;
      body.push_back(std::move(order));
    }
    broadcast(frame("ORDERS", kAccount, body));
    return static_cast<size_t>(count);
  }

  // Every second: each quote moves a little.
  void tick(std::mt19937& random) {
    // Standard deviation 0.0015, so a typical move is about 0.15% of the mid per second.
    std::normal_distribution<double> step(0.0, 0.0015);
    Json body = Json::array();
    {
      // Quotes change only under the lock; the broadcasts run after it is released, because
      // metrics_frame takes the same mutex.
      std::lock_guard lock(mutex_);
      for (const std::string& symbol : moving_) {
        double& mid = quotes_.at(symbol);
        mid *= 1.0 + step(random);
        body.push_back(quote_json(symbol, mid));
      }
    }
    broadcast(frame("QUOTE", nullptr, body));
    broadcast(metrics_frame());
  }

 private:
  // `count` working limit orders spread over the quoted symbols: buys below the quote, sells
  // above, each its own order and chain, created a few seconds apart before `newest`.
  void add_working_orders(int count, int64_t newest) {
    // Fixed seed: the same --orders N yields the same orders, prices and sizes on every run.
    std::mt19937 random(4242);
    std::uniform_int_distribution<int> lots(1, 50);
    std::uniform_real_distribution<double> away(0.005, 0.08);
    for (int i = 0; i < count; ++i) {
      const std::string& symbol = moving_[static_cast<size_t>(i) % moving_.size()];
      // Sides alternate per round over moving_: with four symbols, i = 0..3 buy, 4..7 sell, 8..11
      // buy.
      const bool buy = (i / static_cast<int>(moving_.size())) % 2 == 0;
      const double mid = quotes_.at(symbol);
      // Rounded to cents; e.g. AAPL at 189.50 with a buy offset of 0.02 gives 189.50 * 0.98 =
      // 185.71.
      const double price =
          std::round(mid * (buy ? 1.0 - away(random) : 1.0 + away(random)) * 100) / 100;
      // Times rise with i: order 0 is count * 2 s before newest, the last one 2 s before it.
      orders_.push_back(order_json("DEMO-" + std::to_string(next_id_++), symbol,
                                   buy ? "BUY" : "SELL", "LIMIT", 10.0 * lots(random), price,
                                   "WORKING", newest - 2'000 * int64_t{count - i}));
    }
  }

  // Keeps the first `count` demo positions and adds the rest on symbols of their own, each
  // with a quote that stays put (only the demo symbols move, so the ticks stay small).
  void add_positions(int count) {
    // positions_ is ordered by symbol, so trimming drops the alphabetically last; count 1 keeps
    // only AAPL, count 0 empties the map.
    while (static_cast<int>(positions_.size()) > count)
      positions_.erase(std::prev(positions_.end()));
    std::mt19937 random(2424);
    std::uniform_real_distribution<double> price(5.0, 500.0);
    std::uniform_int_distribution<int> lots(-20, 20);
    // Starts after the kept positions; e.g. count 5 adds i = 3 and 4 as SYM0004 and SYM0005.
    for (int i = static_cast<int>(positions_.size()); i < count; ++i) {
      const std::string symbol = fmt_symbol(i + 1);
      const double mid = std::round(price(random) * 100) / 100;
      int quantity = 10 * lots(random);
      // lots can draw 0, so a zero quantity becomes 10 and every added position is non-empty.
      if (quantity == 0) quantity = 10;
      quotes_[symbol] = mid;
      // Cost basis sits within 5% of the fixed mid, varying with sin(i), so open P&L is non-zero
      // for most of them.
      positions_[symbol] = {static_cast<double>(quantity),
                            std::round(mid * (1.0 + 0.05 * std::sin(i)) * 100) / 100};
    }
  }

  static std::string fmt_symbol(int n) {
    std::string digits = std::to_string(n);
    // Pads to at least four digits; 12 becomes SYM0012, while 12345 stays SYM12345.
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return "SYM" + digits;
  }

  // Each order is its own chain (orderChainId equals orderId) with one opening leg; a FILLED
  // status marks it final and moves the whole quantity to filledQuantity.
  static Json order_json(const std::string& id, const std::string& symbol, const std::string& side,
                         const std::string& type, double quantity, std::optional<double> price,
                         const std::string& status, int64_t time) {
    const bool filled = status == "FILLED";
    Json order = {
        {"account", kAccount},
        {"orderId", id},
        {"orderChainId", id},
        {"type", type},
        {"instrument", symbol},
        {"status", status},
        {"finalStatus", filled},
        {"side", side},
        {"tif", "DAY"},
        {"quantity", quantity},
        {"filledQuantity", filled ? quantity : 0.0},
        {"remainingQuantity", filled ? 0.0 : quantity},
        {"createdTime", time},
        {"modifiedTime", time},
        {"legs",
         Json::array(
             {{{"instrument", symbol}, {"positionEffect", "OPENING"}, {"quantity", quantity}}})}};
    // A nullopt price leaves limitPrice out of the JSON entirely rather than writing null.
    if (price) order["limitPrice"] = *price;
    if (filled && price) order["averagePrice"] = *price;
    return order;
  }

  static Json quote_json(const std::string& symbol, double mid) {
    // Spread is 0.02% of mid with a one-cent floor; e.g. mid 189.50 gives spread 0.0379, bid
    // 189.48, ask 189.52, mark 189.50.
    const double spread = std::max(0.01, mid * 0.0002);
    return {{"symbol", symbol},
            {"bid", std::round((mid - spread / 2) * 100) / 100},
            {"ask", std::round((mid + spread / 2) * 100) / 100},
            {"markPrice", std::round(mid * 100) / 100},
            {"date", now_ms()}};
  }

  // Callers hold mutex_.
  std::string positions_frame_locked() const {
    Json body = Json::array();
    for (const auto& [symbol, p] : positions_) {
      // cost and openCost are basis times signed quantity, so shorts are negative: MSFT -50 at
      // 420.00 gives -21000.
      body.push_back({{"accountId", kAccount},
                      {"positionKey", {{"instrumentId", symbol}, {"positionCode", "DP-" + symbol}}},
                      {"quantity", p.quantity},
                      {"costBasis", p.cost_basis},
                      {"cost", p.cost_basis * p.quantity},
                      {"openCost", p.cost_basis * p.quantity},
                      {"symbol", symbol},
                      {"time", now_ms()}});
    }
    return frame("POSITIONS", kAccount, body);
  }

  std::string orders_frame() {
    // Takes mutex_ itself; std::mutex is not recursive, so callers must call this with the lock
    // released.
    std::lock_guard lock(mutex_);
    return frame("ORDERS", kAccount, Json(orders_));
  }

  std::string metrics_frame() {
    std::lock_guard lock(mutex_);
    // At the seed state open P&L is 740 + 440 - 152 = 1028 and net value 3246, giving equity
    // 101028 and initial margin 811.5; margins use the absolute net value, not gross exposure.
    double open_pl = 0;
    double value = 0;
    for (const auto& [symbol, p] : positions_) {
      open_pl += (quotes_.at(symbol) - p.cost_basis) * p.quantity;
      value += quotes_.at(symbol) * p.quantity;
    }
    // Cash is a constant, so equity moves only with open P&L; closed P&L is reported but not added
    // to it.
    const double cash = 100'000.0;
    const Json metrics = {{"availableFunds", cash - 0.25 * std::abs(value)},
                          {"openPl", open_pl},
                          {"equity", cash + open_pl},
                          {"initialMargin", 0.25 * std::abs(value)},
                          {"maintenanceMargin", 0.2 * std::abs(value)},
                          {"stockBuyingPower", 4 * (cash + open_pl)},
                          {"dayClosedPl", day_closed_pl_},
                          {"dayOpenPl", open_pl}};
    return frame("ACCOUNT_METRICS", kAccount, {{"allMetrics", metrics}});
  }

  std::vector<FakeStreamStep> snapshot_script() {
    // Runs under the fake's lock: build frames only, call nothing on the server.
    const Json account = {{"id", kAccount},
                          {"accountCode", kAccount},
                          {"paperMoney", true},
                          {"cashType", "MARGIN"},
                          {"currency", "USD"}};
    std::vector<FakeStreamStep> steps;
    // The script's first step, sent before the first framed message.
    steps.push_back(FakeStreamStep::send(std::string("47|") + kTrackingId + "|0|"));
    steps.push_back(FakeStreamStep::send(frame(
        "ACCOUNTS", nullptr, {{"currentAccount", account}, {"availableAccounts", {account}}})));
    // metrics_frame locks mutex_ on its own, so it is called outside the block below.
    steps.push_back(FakeStreamStep::send(metrics_frame()));
    {
      // Positions and quotes are read under one lock so the two frames describe the same moment.
      std::lock_guard lock(mutex_);
      steps.push_back(FakeStreamStep::send(positions_frame_locked()));
      Json quotes = Json::array();
      for (const auto& [symbol, mid] : quotes_) quotes.push_back(quote_json(symbol, mid));
      steps.push_back(FakeStreamStep::send(frame("QUOTE", nullptr, quotes)));
    }
    // After the block closes, since orders_frame locks mutex_ again; frames go out as tracking,
    // ACCOUNTS, metrics, POSITIONS, QUOTE, ORDERS.
    steps.push_back(FakeStreamStep::send(orders_frame()));
    return steps;
  }

  size_t open_streams() const {
    size_t open = 0;
    // Stream indices stay valid after a stream ends, so ended ones are counted out here.
    for (size_t i = 0; i < server_.stream_count(); ++i) open += server_.stream_ended(i) ? 0 : 1;
    return open;
  }

  void broadcast(const std::string& text) {
    // The count is read once; a stream opened during the loop is skipped, but it gets its own
    // snapshot from the default script.
    const size_t count = server_.stream_count();
    for (size_t i = 0; i < count; ++i) {
      if (!server_.stream_ended(i)) server_.push_text(i, text);
    }
  }

  FakeResponse place(const FakeRequest& request) {
    const Json body = Json::parse(request.body, nullptr, false);
    // A non-object body, no legs, or an empty legs array is refused with 400 before any state
    // changes.
    if (!body.is_object() || !body.contains("legs") || body["legs"].empty()) {
      return json_reply({{"error", "bad order"}}, 400);
    }
    const std::string symbol = body["legs"][0].value("symbol", "");
    const std::string side = body.value("orderSide", "BUY");
    const std::string type = body.value("orderType", "LIMIT");
    // Quantity is taken as absolute; direction comes only from orderSide.
    const double quantity = std::abs(body.value("quantity", 0.0));
    std::optional<double> price;
    if (body.contains("limitPrice") && body["limitPrice"].is_number()) {
      price = body["limitPrice"].get<double>();
    }
    std::string id;
    std::string positions;
    {
      std::lock_guard lock(mutex_);
      // Ids are drawn under the lock, so concurrent placements never share one.
      id = "DEMO-" + std::to_string(next_id_++);
      const bool market = type == "MARKET";
      double fill = price.value_or(0);
      // Market orders fill at once at the quote mid (100.0 for an unquoted symbol) and change the
      // position; limit orders stay WORKING and leave positions alone.
      if (market) {
        fill = quotes_.count(symbol) ? quotes_[symbol] : 100.0;
        Position& p = positions_[symbol];
        const double signed_qty = side == "SELL" ? -quantity : quantity;
        // An exact flattening erases the position: AAPL +100 with SELL 100 reaches 0. Otherwise
        // the basis is set only when starting from zero, so adds and partial closes keep the old
        // basis.
        if (p.quantity + signed_qty == 0) {
          positions_.erase(symbol);
        } else {
          if (p.quantity == 0) p.cost_basis = fill;
          p.quantity += signed_qty;
        }
        // The frame is built under the lock; an empty string afterwards means no POSITIONS
        // broadcast is needed.
        positions = positions_frame_locked();
      }
      orders_.push_back(order_json(id, symbol, side, type, quantity,
                                   market ? std::optional<double>(fill) : price,
                                   market ? "FILLED" : "WORKING", now_ms()));
    }
    // Broadcasts happen after the lock is released, since orders_frame relocks it.
    broadcast(orders_frame());
    if (!positions.empty()) broadcast(positions);
    return json_reply({{"orderId", id}, {"status", "accepted"}});
  }

  FakeResponse cancel(const FakeRequest& request) {
    const std::string query = request.query();
    const std::string key = "orderChainId=";
    const size_t at = query.find(key);
    // The id is everything after the key to the end of the query string, taken as is, with no URL
    // decoding.
    const std::string id = at == std::string::npos ? "" : query.substr(at + key.size());
    bool found = false;
    {
      std::lock_guard lock(mutex_);
      for (Json& order : orders_) {
        // Only WORKING orders qualify, so a FILLED or already CANCELLED chain returns 404.
        if (order["orderChainId"] == id && order["status"] == "WORKING") {
          order["status"] = "CANCELLED";
          order["finalStatus"] = true;
          order["modifiedTime"] = now_ms();
          found = true;
        }
      }
    }
    if (!found) return json_reply({{"error", "no working order " + id}}, 404);
    broadcast(orders_frame());
    return json_reply({{"orderChainId", id}, {"status", "cancelling"}});
  }

  FakeResponse close(const FakeRequest& request) {
    const Json body = Json::parse(request.body, nullptr, false);
    std::string symbol;
    if (body.is_object() && body.contains("positionKey")) {
      // A missing positionKey or symbol leaves the symbol empty, which finds no position and
      // returns 404.
      symbol = body["positionKey"].value("symbol", "");
    }
    std::string positions;
    {
      std::lock_guard lock(mutex_);
      auto it = positions_.find(symbol);
      if (it == positions_.end()) return json_reply({{"error", "no position " + symbol}}, 404);
      // Realized at the current mid: closing MSFT -50 at 411.20 against a 420.00 basis adds +440
      // to the day's closed P&L.
      day_closed_pl_ += (quotes_[symbol] - it->second.cost_basis) * it->second.quantity;
      positions_.erase(it);
      positions = positions_frame_locked();
    }
    broadcast(positions);
    return json_reply({{"status", "closing"}});
  }

  // A reference: in main the Demo is declared after the server, so it is destroyed first.
  FakeDxTradeServer& server_;
  std::mutex mutex_;
  std::map<std::string, double> quotes_;
  std::map<std::string, Position> positions_;
  std::vector<std::string> moving_;  // the symbols whose quotes tick
  // Orders are never removed; cancels and fills only change their status, so every ORDERS frame
  // carries the full history.
  std::vector<Json> orders_;
  double day_closed_pl_ = 0;
  int next_id_ = 1;
  // Bumped only by push_versions, once per push that reached an open stream.
  int64_t flow_version_ = 0;
};

constexpr const char* kUsage =
    "usage: fake_dxtrade [--port-file PATH] [--orders N] [--positions N] [--push-rate N "
    "[--push-for S]]\n";

// A count from 0 to 1,000,000, or nullopt.
std::optional<int> read_count(const std::string& text) {
  // Seven digits at most keeps stoi within int range; "1000001" passes this check and is then
  // refused by the cap, while "0000005" reads as 5.
  if (text.empty() || text.size() > 7 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const int n = std::stoi(text);
  if (n > 1'000'000) return std::nullopt;
  return n;
}

}  // namespace

// Parses options, starts the server with the demo routes, publishes the port, then runs a 100 ms
// loop that pushes order versions and ticks quotes each second until a signal.
int main(int argc, char** argv) {
  std::string port_file;
  DemoSize size;
  int push_rate = 0;
  std::optional<int> push_for;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // An option given without its value falls to the final else, printing usage and exiting with
    // status 2.
    if (arg == "--port-file" && i + 1 < argc) {
      port_file = argv[++i];
    } else if ((arg == "--orders" || arg == "--positions" || arg == "--push-rate" ||
                arg == "--push-for") &&
               i + 1 < argc) {
      const std::optional<int> n = read_count(argv[++i]);
      if (!n) {
        std::cerr << "fake_dxtrade: " << arg << " wants a count from 0 to 1000000\n" << kUsage;
        return 2;
      }
      if (arg == "--push-rate") {
        push_rate = *n;
      } else if (arg == "--push-for") {
        push_for = *n;
      } else {
        (arg == "--orders" ? size.orders : size.positions) = n;
      }
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  // Handlers only set g_stop, so shutdown happens at the next loop step, up to 100 ms later.
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  FakeDxTradeServer server;
  Demo demo(server, size);
  demo.install();
  std::cout << "fake dxTrade listening on " << server.base_url() << std::endl;
  if (!port_file.empty()) {
    // Written to a side file and renamed, so a process watching PATH never reads a half-written
    // port.
    std::ofstream out(port_file + ".tmp");
    out << server.port() << "\n";
    out.close();
    std::rename((port_file + ".tmp").c_str(), port_file.c_str());
  }
  // Fixed seed makes the quote walk the same on every run.
  std::mt19937 random(12345);
  using Steady = std::chrono::steady_clock;
  const auto step = std::chrono::milliseconds(100);
  // Advancing next by a fixed step keeps a 100 ms cadence without drift; after an overrun, sleeps
  // return at once until the schedule catches up.
  auto next = Steady::now() + step;
  int steps = 0;
  size_t pushed = 0;
  std::optional<Steady::time_point> push_end;
  bool pushing = push_rate > 0;
  while (!g_stop) {
    std::this_thread::sleep_until(next);
    next += step;
    if (pushing) {
      // Pushes a tenth of the rate each step; e.g. --push-rate 250 sends 25 orders every 0.1 s.
      const size_t n = demo.push_versions(push_rate / 10);
      // The timer starts with the first push that reached a stream, so --push-for counts from when
      // a client is listening.
      if (n > 0 && !push_end && push_for)
        push_end = Steady::now() + std::chrono::seconds(*push_for);
      pushed += n;
      // pushing turns false here, so the summary prints once and the loop then only ticks quotes.
      if (push_end && Steady::now() >= *push_end) {
        pushing = false;
        std::cout << "pushed " << pushed << " order versions" << std::endl;
      }
    }
    // Every tenth 100 ms step, i.e. once a second.
    if (++steps % 10 == 0) demo.tick(random);
  }
  return 0;
}
