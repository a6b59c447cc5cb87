#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "fake_tws.h"
#include "ibkr/tws/client.h"

namespace pltrader::tws {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

ClientOptions quick() {
  ClientOptions o;
  o.connect_timeout = 5000ms;
  o.request_timeout = 5000ms;
  return o;
}

std::shared_ptr<Client> connect_ok(FakeTws& fake, int client_id = 7,
                                   const ClientOptions& options = quick()) {
  auto c = Client::connect(fake.address(), client_id, options);
  if (!c.ok()) {
    ADD_FAILURE() << c.error().detail();
    return nullptr;
  }
  return *c;
}

template <typename T, typename Sub>
T next_as(Sub& sub) {
  auto item = sub.next_for(5000ms);
  if (!item.item) {
    ADD_FAILURE() << "no item, status " << static_cast<int>(item.status);
    return T{};
  }
  if (!std::holds_alternative<T>(*item.item)) {
    ADD_FAILURE() << "unexpected alternative " << item.item->index();
    return T{};
  }
  return std::get<T>(*item.item);
}

TEST(TwsClient, ConnectSendsHandshakeAndStartApi) {
  FakeTws fake;
  auto client = connect_ok(fake, 2001);
  ASSERT_TRUE(client);
  EXPECT_EQ(fake.handshake(), "API\0\x00\x00\x00\x09v100..176"s);
  ASSERT_TRUE(fake.wait_for(71));
  EXPECT_EQ(fake.received(71)[0], (Fields{"71", "2", "2001", ""}));
  EXPECT_EQ(client->server_version(), 176);
  EXPECT_EQ(client->connection_time(), "20250101 12:00:00 EST");
  EXPECT_TRUE(client->is_connected());
}

TEST(TwsClient, FarmNoticesDuringStartUpAreNoFailure) {
  FakeTws fake;
  fake.on(71, [](FakeTws& tws, const Fields&) {
    tws.push(fake_tws::error(-1, 2104, "Market data farm connection is OK:usfarm"));
    tws.push(fake_tws::error(-1, 2106, "HMDS data farm connection is OK:ushmds"));
    tws.push(fake_tws::managed_accounts("DU1234567"));
    tws.push(fake_tws::error(-1, 2158, "Sec-def data farm connection is OK:secdefnj"));
    tws.push(fake_tws::next_valid_id(5));
  });
  auto client = connect_ok(fake);
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->is_connected());
  EXPECT_EQ(client->next_order_id(), 5);
}

TEST(TwsClient, ManagedAccountsInTwsOrder) {
  FakeTws fake;
  fake.on(17,
          [](FakeTws& tws, const Fields&) { tws.push(fake_tws::managed_accounts("DU111,U222")); });
  auto client = connect_ok(fake);
  ASSERT_TRUE(client);
  auto accounts = client->managed_accounts();
  ASSERT_TRUE(accounts.ok()) << accounts.error().detail();
  EXPECT_EQ(*accounts, (std::vector<std::string>{"DU111", "U222"}));
  EXPECT_EQ(fake.received(17)[0], (Fields{"17", "1"}));
}

TEST(TwsClient, ManagedAccountsTimeOut) {
  FakeTws fake;
  fake.on(17, [](FakeTws&, const Fields&) {});
  ClientOptions o = quick();
  o.request_timeout = 100ms;
  auto client = connect_ok(fake, 7, o);
  ASSERT_TRUE(client);
  auto accounts = client->managed_accounts();
  ASSERT_FALSE(accounts.ok());
  EXPECT_EQ(accounts.error().detail(), "no managed accounts from TWS within 100 ms");
}

TEST(TwsClient, AccountSummaryRowsEndAndCancel) {
  FakeTws fake;
  fake.serve_demo();
  auto client = connect_ok(fake);
  ASSERT_TRUE(client);
  const std::string tags = "AccountType,NetLiquidation,$LEDGER:ALL";
  auto sub = client->account_summary("All", tags);
  ASSERT_TRUE(sub.ok());
  std::vector<AccountSummaryRow> rows;
  for (;;) {
    auto item = sub->next_for(5000ms);
    ASSERT_TRUE(item.item);
    if (std::holds_alternative<AccountSummaryEnd>(*item.item)) {
      EXPECT_EQ(std::get<AccountSummaryEnd>(*item.item).req_id, sub->req_id());
      break;
    }
    rows.push_back(std::get<AccountSummaryRow>(*item.item));
  }
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[1].tag, "NetLiquidation");
  EXPECT_EQ(rows[1].value, "100000.00");
  EXPECT_EQ(rows[1].account, "DU1234567");
  std::string req = std::to_string(sub->req_id());
  EXPECT_GE(sub->req_id(), 2000000000);
  EXPECT_EQ(fake.received(62)[0], (Fields{"62", "1", req, "All", tags}));
  sub->cancel();
  ASSERT_TRUE(fake.wait_for(63));
  EXPECT_EQ(fake.received(63)[0], (Fields{"63", "1", req}));
  EXPECT_EQ(sub->try_next().status, NextStatus::Ended);
  // Dropping an uncancelled subscription cancels it too.
  {
    auto second = client->account_summary("All", tags);
    ASSERT_TRUE(second.ok());
    EXPECT_NE(second->req_id(), sub->req_id());
  }
  ASSERT_TRUE(fake.wait_for(63, 2));
}

TEST(TwsClient, PositionsOneAtATime) {
  FakeTws fake;
  fake.serve_demo();
  ClientOptions o = quick();
  o.request_timeout = 200ms;
  auto client = connect_ok(fake, 7, o);
  ASSERT_TRUE(client);
  auto sub = client->positions();
  ASSERT_TRUE(sub.ok());
  auto aapl = next_as<Position>(*sub);
  EXPECT_EQ(aapl.contract.symbol, "AAPL");
  EXPECT_EQ(aapl.position, 100.0);
  EXPECT_EQ(aapl.avg_cost, 150.25);
  auto msft = next_as<Position>(*sub);
  EXPECT_EQ(msft.contract.con_id, 272093);
  EXPECT_EQ(msft.position, -20.0);
  next_as<PositionEnd>(*sub);
  // A second request while the first is open waits, then gives up.
  auto blocked = client->positions();
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().detail(), "another positions request is still running after 200 ms");
  EXPECT_EQ(fake.received(61).size(), 1u);
  sub->cancel();
  ASSERT_TRUE(fake.wait_for(64));
  EXPECT_EQ(fake.received(64)[0], (Fields{"64", "1"}));
  auto again = client->positions();
  ASSERT_TRUE(again.ok()) << again.error().detail();
  EXPECT_EQ(next_as<Position>(*again).contract.symbol, "AAPL");
  EXPECT_EQ(fake.received(61)[1], (Fields{"61", "1"}));
}

// Symbols of a positions or open-orders reply up to its end marker.
struct ReplySymbols {
  std::vector<std::string>& out;
  bool operator()(const Position& p) const { return out.push_back(p.contract.symbol), false; }
  bool operator()(const OpenOrder& o) const { return out.push_back(o.contract.symbol), false; }
  bool operator()(const PositionEnd&) const { return true; }
  bool operator()(const OpenOrderEnd&) const { return true; }
  template <typename T>
  bool operator()(const T&) const {
    return false;
  }
};

template <typename Sub>
std::vector<std::string> symbols_to_end(Sub& sub) {
  std::vector<std::string> out;
  for (;;) {
    auto got = sub.next_for(5000ms);
    if (!got.item) {
      ADD_FAILURE() << "no end marker";
      return out;
    }
    if (std::visit(ReplySymbols{out}, *got.item)) return out;
  }
}

// One kind of request whose replies carry no request id.
template <typename Event>
struct PlaceCase {
  const char* what;
  int msg_id;
  std::function<Fields(const std::string& symbol)> row;
  Fields end;
  std::function<Result<Subscription<Event>>(Client&, const PlaceBounds&)> request;
};

PlaceBounds bounds_of(std::chrono::milliseconds bound) {
  return {std::chrono::steady_clock::now() + bound, bound};
}

Fields position_named(const std::string& symbol) {
  fake_tws::Position p;
  p.contract.symbol = symbol;
  return fake_tws::position(p);
}

PlaceCase<PositionEvent> positions_case() {
  return {"positions", 61, position_named, fake_tws::position_end(),
          [](Client& c, const PlaceBounds& b) { return c.positions(b); }};
}

PlaceCase<OpenOrderEvent> open_orders_case() {
  return {"open orders", 16,
          [](const std::string& symbol) {
            fake_tws::OpenOrder o;
            o.order_id = 5;
            o.contract.symbol = symbol;
            return fake_tws::open_order(o);
          },
          fake_tws::open_order_end(),
          [](Client& c, const PlaceBounds& b) { return c.all_open_orders(b); }};
}

// A request given up before its end marker keeps its kind's place: the next one waits for it
// and fails in its own bound, the late rows reach nobody, and the late end marker frees the
// place; a request never answered frees it twice its bound after it went out.
template <typename Event>
void check_place_outlives_give_up(const PlaceCase<Event>& c) {
  SCOPED_TRACE(c.what);
  FakeTws fake;
  auto calls = std::make_shared<std::atomic<int>>(0);
  fake.on(c.msg_id, [c, calls](FakeTws& t, const Fields&) {
    switch (++*calls) {
      case 1: t.push(c.row("A")); return;  // the rest comes late
      case 3: return;                      // never answered
      default:
        t.push(c.row("A"));
        t.push(c.row("B"));
        t.push(c.end);
    }
  });
  auto client = connect_ok(fake);
  ASSERT_TRUE(client);

  auto first = c.request(*client, bounds_of(5000ms));
  ASSERT_TRUE(first.ok()) << first.error().detail();
  std::vector<std::string> came;
  auto row = first->next_for(5000ms);
  ASSERT_TRUE(row.item);
  std::visit(ReplySymbols{came}, *row.item);
  EXPECT_EQ(came, (std::vector<std::string>{"A"}));
  first->cancel();  // given up before its end marker
  auto blocked = c.request(*client, bounds_of(100ms));
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().detail(),
            fmt::format("another {} request is still running after 100 ms", c.what));
  fake.push(c.row("LATE"));
  fake.push(c.end);
  auto second = c.request(*client, bounds_of(5000ms));
  ASSERT_TRUE(second.ok()) << second.error().detail();
  EXPECT_EQ(symbols_to_end(*second), (std::vector<std::string>{"A", "B"}));
  second->cancel();

  const auto start = std::chrono::steady_clock::now();
  auto silent = c.request(*client, bounds_of(100ms));
  ASSERT_TRUE(silent.ok()) << silent.error().detail();
  silent->cancel();
  auto after = c.request(*client, bounds_of(5000ms));
  ASSERT_TRUE(after.ok()) << after.error().detail();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(symbols_to_end(*after), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(calls->load(), 4);
}

TEST(TwsClient, AGivenUpRequestKeepsItsPlaceUntilItsEndMarker) {
  check_place_outlives_give_up(positions_case());
  check_place_outlives_give_up(open_orders_case());
}

// A request whose deadline has come finds the place held by a given-up request whose hold has
// just run out: it would get the place with no time left to read a reply, so it sends nothing.
template <typename Event>
void check_no_time_left(const PlaceCase<Event>& c) {
  SCOPED_TRACE(c.what);
  FakeTws fake;
  auto calls = std::make_shared<std::atomic<int>>(0);
  fake.on(c.msg_id, [c, calls](FakeTws& t, const Fields&) {
    if (++*calls == 1) return;  // never answered
    t.push(c.row("A"));
    t.push(c.end);
  });
  auto client = connect_ok(fake);
  ASSERT_TRUE(client);
  auto silent = c.request(*client, bounds_of(1ms));  // held for at most 2 ms once given up
  ASSERT_TRUE(silent.ok()) << silent.error().detail();
  silent->cancel();
  std::this_thread::sleep_for(20ms);  // the hold has run out: the place is free for the taking
  auto late = c.request(*client, {std::chrono::steady_clock::now(), 100ms});
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().detail(),
            fmt::format("another {} request is still running after 100 ms", c.what));
  auto next = c.request(*client, bounds_of(5000ms));
  ASSERT_TRUE(next.ok()) << next.error().detail();
  EXPECT_EQ(symbols_to_end(*next), (std::vector<std::string>{"A"}));
  EXPECT_EQ(calls->load(), 2);  // the late request sent nothing
}

TEST(TwsClient, ARequestThatWouldGetThePlaceWithNoTimeLeftSendsNothing) {
  check_no_time_left(positions_case());
  check_no_time_left(open_orders_case());
}

// TWS can't tell whose positions request a cancel ends, so the next request goes out only after
// the cancel. Just before the cancel is written, another request tries for the place (for a
// given-up request, once its late end marker has been read), then one more follows the cancel.
TEST(TwsClient, APositionsCancelIsOnTheWireBeforeTheNextRequest) {
  struct Case {
    const char* name;
    bool finished;  // its end marker came before the cancel; otherwise it comes just before
  };
  for (const Case& c : {Case{"finished", true}, Case{"given up", false}}) {
    SCOPED_TRACE(c.name);
    FakeTws fake;
    auto calls = std::make_shared<std::atomic<int>>(0);
    fake.on(61, [finished = c.finished, calls](FakeTws& t, const Fields&) {
      t.push(position_named("A"));
      if (++*calls > 1 || finished) t.push(fake_tws::position_end());
    });
    std::shared_ptr<Client> client;
    std::optional<Subscription<OrderEvent>> updates;
    std::atomic<bool> armed = false;
    std::string in_the_gap;  // what the request tried just before the cancel got
    ClientOptions o = quick();
    o.before_send = [&](const Fields& f) {
      if (f[0] != "64" || !armed.exchange(false)) return;
      if (!c.finished) {
        fake.push(fake_tws::position_end());
        fake_tws::OrderStatus s;
        s.order_id = 9;
        fake.push(fake_tws::order_status(s));
        next_as<OrderStatus>(*updates);  // read after the end marker
      }
      auto other = client->positions({std::chrono::steady_clock::now(), 100ms});
      in_the_gap = other.ok() ? "sent" : other.error().detail();
    };
    client = connect_ok(fake, 7, o);
    ASSERT_TRUE(client);
    auto subscribed = client->order_updates();
    ASSERT_TRUE(subscribed.ok());
    updates.emplace(std::move(*subscribed));

    auto first = client->positions(bounds_of(5000ms));
    ASSERT_TRUE(first.ok()) << first.error().detail();
    if (c.finished) {
      EXPECT_EQ(symbols_to_end(*first), (std::vector<std::string>{"A"}));
    } else {
      EXPECT_EQ(next_as<Position>(*first).contract.symbol, "A");
    }
    armed = true;
    first->cancel();
    EXPECT_FALSE(armed);
    EXPECT_EQ(in_the_gap, "another positions request is still running after 100 ms");
    auto next = client->positions(bounds_of(5000ms));
    ASSERT_TRUE(next.ok()) << next.error().detail();
    EXPECT_EQ(symbols_to_end(*next), (std::vector<std::string>{"A"}));
    std::vector<std::string> wire;
    for (const auto& f : fake.received()) {
      if (f[0] == "61" || f[0] == "64") wire.push_back(f[0]);
    }
    EXPECT_EQ(wire, (std::vector<std::string>{"61", "64", "61"}));
  }
}

TEST(TwsClient, AllOpenOrdersEndAfterOpenOrderEndAndReachOrderUpdatesToo) {
  FakeTws fake;
  fake.serve_demo();
  auto client = connect_ok(fake);
  ASSERT_TRUE(client);
  auto updates = client->order_updates();
  ASSERT_TRUE(updates.ok());
  auto sub = client->all_open_orders();
  ASSERT_TRUE(sub.ok());
  auto o = next_as<OpenOrder>(*sub);
  EXPECT_EQ(o.order_id, 1001);
  EXPECT_EQ(o.contract.symbol, "AAPL");
  EXPECT_EQ(o.order_type, "LMT");
  EXPECT_EQ(o.limit_price, 145.0);
  EXPECT_EQ(o.tif, "GTC");
  EXPECT_EQ(o.delta_neutral_order_type, "None");
  auto s = next_as<OrderStatus>(*sub);
  EXPECT_EQ(s.order_id, 1001);
  EXPECT_EQ(s.status, "Submitted");
  next_as<OpenOrderEnd>(*sub);
  EXPECT_EQ(sub->next(), std::nullopt);  // openOrderEnd ends the request
  EXPECT_EQ(sub->try_next().status, NextStatus::Ended);
  EXPECT_EQ(fake.received(16)[0], (Fields{"16", "1"}));
  // The order-update stream saw the same two messages.
  EXPECT_EQ(next_as<OpenOrder>(*updates).order_id, 1001);
  EXPECT_EQ(next_as<OrderStatus>(*updates).status, "Submitted");
}

TEST(TwsClient, PlaceAndCancelOrder) {
  FakeTws fake;
  fake.serve_demo();
  auto client = connect_ok(fake);
  ASSERT_TRUE(client);
  auto updates = client->order_updates();
  ASSERT_TRUE(updates.ok());
  int id = client->next_order_id();
  EXPECT_EQ(id, 1);  // the fake's nextValidId
  StockOrder order;
  order.symbol = "AAPL";
  order.action = Action::Sell;
  order.quantity = 5;
  order.type = OrderType::Limit;
  order.limit_price = 187.5;
  order.tif = TimeInForce::Gtc;
  order.account = "DU1234567";
  ASSERT_TRUE(client->place_order(id, order).ok());
  ASSERT_TRUE(fake.wait_for(3));
  EXPECT_EQ(fake.received(3)[0], *encode_place_order(id, order, 176));
  auto o = next_as<OpenOrder>(*updates);
  EXPECT_EQ(o.order_id, id);
  EXPECT_EQ(o.action, "SELL");
  EXPECT_EQ(o.total_quantity, 5.0);
  EXPECT_EQ(o.limit_price, 187.5);
  EXPECT_EQ(next_as<OrderStatus>(*updates).status, "PreSubmitted");

  auto wait = client->cancel_order(id);
  ASSERT_TRUE(wait.ok());
  auto notice = next_as<ErrorMessage>(*wait);
  EXPECT_EQ(notice.id, id);
  EXPECT_EQ(notice.code, 202);
  EXPECT_EQ(next_as<OrderStatus>(*wait).status, "Cancelled");
  EXPECT_EQ(fake.received(4)[0], (Fields{"4", "1", std::to_string(id), ""}));
  // The order-update stream gets the error and the status as well.
  EXPECT_EQ(next_as<ErrorMessage>(*updates).code, 202);
  EXPECT_EQ(next_as<OrderStatus>(*updates).status, "Cancelled");
}

TEST(TwsClient, OrderIdCounterOnlyMovesUp) {
  FakeTws::Options fo;
  fo.next_valid_id = 50;
  FakeTws fake(fo);
  auto client = connect_ok(fake);
  ASSERT_TRUE(client);
  auto updates = client->order_updates();
  ASSERT_TRUE(updates.ok());
  EXPECT_EQ(client->next_order_id(), 50);
  EXPECT_EQ(client->next_order_id(), 51);
  fake_tws::OpenOrder o;
  o.order_id = 100;
  o.contract.symbol = "AAPL";
  fake.push(fake_tws::open_order(o));
  next_as<OpenOrder>(*updates);
  EXPECT_EQ(client->next_order_id(), 101);
  fake_tws::OrderStatus s;
  s.order_id = 200;
  fake.push(fake_tws::order_status(s));
  next_as<OrderStatus>(*updates);
  // A lower nextValidId and a lower order id leave the counter where it is.
  fake.push(fake_tws::next_valid_id(10));
  s.order_id = 150;
  fake.push(fake_tws::order_status(s));
  next_as<OrderStatus>(*updates);
  EXPECT_EQ(client->next_order_id(), 201);
}

TEST(TwsClient, ErrorsGoWhereTheyBelong) {
  FakeTws fake;
  fake.on(62, [](FakeTws&, const Fields&) {});  // no summary rows
  auto client = connect_ok(fake);
  ASSERT_TRUE(client);
  auto updates = client->order_updates();
  ASSERT_TRUE(updates.ok());
  auto summary = client->account_summary("All", "NetLiquidation");
  ASSERT_TRUE(summary.ok());
  ASSERT_TRUE(fake.wait_for(62));
  // A farm notice reaches nobody; the order status pushed after it comes first.
  fake.push(fake_tws::error(-1, 2104, "Market data farm connection is OK:usfarm"));
  fake.push(fake_tws::error(-1, 2158, "Sec-def data farm connection is OK:secdefnj"));
  fake_tws::OrderStatus s;
  s.order_id = 9;
  fake.push(fake_tws::order_status(s));
  EXPECT_EQ(next_as<OrderStatus>(*updates).order_id, 9);
  EXPECT_EQ(summary->try_next().status, NextStatus::Empty);
  // An error naming the request goes to it and ends it.
  fake.push(fake_tws::error(summary->req_id(), 321, "Error validating request"));
  auto e = next_as<ErrorMessage>(*summary);
  EXPECT_EQ(e.code, 321);
  EXPECT_EQ(summary->next(), std::nullopt);
  // An error naming an order goes to the order listeners.
  fake.push(fake_tws::error(77, 201, "Order rejected - reason:"));
  auto oe = next_as<ErrorMessage>(*updates);
  EXPECT_EQ(oe.id, 77);
  EXPECT_EQ(oe.code, 201);
  EXPECT_TRUE(client->is_connected());
}

TEST(TwsClient, ExecutionsAndCommissionsReachOrderUpdates) {
  FakeTws fake;
  auto client = connect_ok(fake);
  ASSERT_TRUE(client);
  auto updates = client->order_updates();
  ASSERT_TRUE(updates.ok());
  fake_tws::Contract c;
  c.con_id = 265598;
  c.symbol = "AAPL";
  fake.push(fake_tws::exec_details(-1, 5, c, "exec.1", "BOT", "100", "10.2"));
  fake.push(fake_tws::commission_report("exec.1", "1.05", "1.7976931348623157E308"));
  auto x = next_as<Execution>(*updates);
  EXPECT_EQ(x.order_id, 5);
  EXPECT_EQ(x.exec_id, "exec.1");
  auto cr = next_as<CommissionReport>(*updates);
  EXPECT_EQ(cr.commission, 1.05);
  EXPECT_EQ(cr.realized_pnl, std::nullopt);
}

TEST(TwsClient, MatchingSymbolsAndVersionGates) {
  struct Case {
    int version;
    bool refused;
    std::string first_description;
  };
  const std::vector<Case> cases{{176, false, "APPLE INC"}, {175, false, ""}, {107, true, ""}};
  for (const auto& c : cases) {
    FakeTws::Options fo;
    fo.server_version = c.version;
    FakeTws fake(fo);
    fake.serve_demo();
    auto client = connect_ok(fake);
    ASSERT_TRUE(client);
    auto got = client->matching_symbols("A");
    if (c.refused) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().detail(),
                "server version 107 does not support matching symbols requests (needs 108)");
      EXPECT_TRUE(fake.received(81).empty());
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().detail();
    ASSERT_EQ(got->size(), 2u) << c.version;
    EXPECT_EQ((*got)[0].contract.symbol, "AAPL");
    EXPECT_EQ((*got)[0].contract.con_id, 101);
    EXPECT_EQ((*got)[0].contract.description, c.first_description);
    EXPECT_EQ((*got)[1].contract.symbol, "AMD");
    auto sent = fake.received(81)[0];
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2], "A");
  }
}

TEST(TwsClient, MatchingSymbolsErrorIsAFailure) {
  FakeTws fake;
  fake.on(81, [](FakeTws& tws, const Fields& f) {
    tws.push(fake_tws::error(std::stoi(f[1]), 162, "Historical market data Service error"));
  });
  auto client = connect_ok(fake);
  ASSERT_TRUE(client);
  auto got = client->matching_symbols("X");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().detail(), "TWS error 162: Historical market data Service error");
}

TEST(TwsClient, ContractDetailsAndNoSecurityDefinition) {
  FakeTws fake;
  fake.serve_demo();
  auto client = connect_ok(fake);
  ASSERT_TRUE(client);
  ContractQuery q;
  q.symbol = "AAPL";
  auto got = client->contract_details(q);
  ASSERT_TRUE(got.ok()) << got.error().detail();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].contract.con_id, 265598);
  EXPECT_EQ((*got)[0].long_name, "APPLE INC");
  EXPECT_EQ((*got)[0].min_tick, 0.01);
  EXPECT_EQ((*got)[0].trading_hours.size(), 2u);
  auto sent = fake.received(9)[0];
  EXPECT_EQ(sent.size(), 19u);
  EXPECT_EQ(sent[4], "AAPL");
  q.symbol = "ZZZZ";
  auto missing = client->contract_details(q);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().detail(),
            "TWS error 200: No security definition has been found for the request");
}

TEST(TwsClient, PnlSubscriptionAcrossVersions) {
  struct Case {
    int version;
    std::optional<double> unrealized;
    std::optional<double> realized;
  };
  const std::vector<Case> cases{{176, 1250.5, -75.25},
                                {135, 1250.5, -75.25},
                                {134, 1250.5, std::nullopt},
                                {128, std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    FakeTws::Options fo;
    fo.server_version = c.version;
    FakeTws fake(fo);
    fake.serve_demo();
    auto client = connect_ok(fake);
    ASSERT_TRUE(client);
    auto sub = client->pnl("DU1234567", "");
    ASSERT_TRUE(sub.ok());
    auto p = next_as<Pnl>(*sub);
    EXPECT_EQ(p.daily_pnl, 123.45) << c.version;
    EXPECT_EQ(p.unrealized_pnl, c.unrealized) << c.version;
    EXPECT_EQ(p.realized_pnl, c.realized) << c.version;
    std::string req = std::to_string(sub->req_id());
    EXPECT_EQ(fake.received(92)[0], (Fields{"92", req, "DU1234567", ""}));
    sub->cancel();
    ASSERT_TRUE(fake.wait_for(93));
    EXPECT_EQ(fake.received(93)[0], (Fields{"93", req}));
  }
  FakeTws::Options old;
  old.server_version = 126;
  FakeTws fake(old);
  auto client = connect_ok(fake);
  ASSERT_TRUE(client);
  auto refused = client->pnl("DU1234567", "");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().detail(),
            "server version 126 does not support P&L requests (needs 127)");
}

TEST(TwsClient, CancelBelow169HasNoManualCancelTime) {
  FakeTws::Options fo;
  fo.server_version = 168;
  FakeTws fake(fo);
  auto client = connect_ok(fake);
  ASSERT_TRUE(client);
  auto wait = client->cancel_order(12);
  ASSERT_TRUE(wait.ok());
  ASSERT_TRUE(fake.wait_for(4));
  EXPECT_EQ(fake.received(4)[0], (Fields{"4", "1", "12"}));
}

uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << "bind 127.0.0.1:0";
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // bound but never listening: connects are refused
  return ntohs(addr.sin_port);
}

TEST(TwsClient, ConnectFailuresAreTellableApart) {
  struct Case {
    const char* name;
    int version;
    std::function<void(FakeTws&)> script;
    std::string expected;  // the whole text
  };
  const std::string full_text =
      "TWS API start-up failed: connection closed by peer (failed to "
      "fill whole buffer)";
  const std::vector<Case> cases{
      {"peer closes after START_API", 176,
       [](FakeTws& f) { f.on(71, [](FakeTws& t, const Fields&) { t.close_connection(); }); },
       full_text},
      {"peer resets after START_API", 176,
       [](FakeTws& f) { f.on(71, [](FakeTws& t, const Fields&) { t.reset_connection(); }); },
       "TWS API start-up failed: connection reset by peer"},
      {"peer closes before the version", 176,
       [](FakeTws& f) {
         f.on_handshake([](FakeTws& t) {
           t.close_connection();
           return false;
         });
       },
       "TWS API handshake failed: connection closed by peer (failed to fill whole buffer)"},
      {"client id in use", 176,
       [](FakeTws& f) {
         f.on(71, [](FakeTws& t, const Fields&) {
           t.push(fake_tws::error(-1, 326,
                                  "Unable to connect as the client id is already in use. Retry "
                                  "with a unique client id."));
           t.close_connection();
         });
       },
       full_text +
           "; TWS error 326: Unable to connect as the client id is already in use. Retry with "
           "a unique client id."},
      {"version too old", 99, [](FakeTws&) {},
       "TWS API handshake failed: TWS server version 99 is below 100, the lowest this client "
       "supports"},
      {"version above the offer", 177, [](FakeTws&) {},
       "TWS API handshake failed: TWS answered server version 177 although the client offered "
       "at most 176"},
  };
  for (const auto& c : cases) {
    FakeTws::Options fo;
    fo.server_version = c.version;
    FakeTws fake(fo);
    c.script(fake);
    auto got = Client::connect(fake.address(), 7, quick());
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().detail(), c.expected) << c.name;
  }
  uint16_t port = closed_port();
  auto refused = Client::connect("127.0.0.1:" + std::to_string(port), 7, quick());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().detail(),
            "cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
  auto bad = Client::connect("localhost", 7, quick());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().detail(), "invalid address 'localhost': expected host:port");
}

TEST(TwsClient, StartUpTimesOutWithoutNextValidId) {
  FakeTws::Options fo;
  fo.send_start_messages = false;
  FakeTws fake(fo);
  ClientOptions o = quick();
  o.connect_timeout = 150ms;
  auto got = Client::connect(fake.address(), 7, o);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().detail(),
            "TWS API start-up timed out after 150 ms waiting for nextValidId");
}

TEST(TwsClient, DroppingTheClientWakesEveryNext) {
  FakeTws fake;
  fake.on(62, [](FakeTws&, const Fields&) {});
  fake.on(61, [](FakeTws&, const Fields&) {});
  fake.on(92, [](FakeTws&, const Fields&) {});
  auto client = connect_ok(fake);
  ASSERT_TRUE(client);
  auto updates = client->order_updates();
  auto summary = client->account_summary("All", "NetLiquidation");
  auto positions = client->positions();
  auto pnl = client->pnl("DU1234567", "");
  auto cancel = client->cancel_order(3);
  ASSERT_TRUE(updates.ok() && summary.ok() && positions.ok() && pnl.ok() && cancel.ok());
  auto wait_on = [](auto& sub) {
    return std::async(std::launch::async, [&sub] { return !sub.next().has_value(); });
  };
  std::vector<std::future<bool>> waiting;
  waiting.push_back(wait_on(*updates));
  waiting.push_back(wait_on(*summary));
  waiting.push_back(wait_on(*positions));
  waiting.push_back(wait_on(*pnl));
  waiting.push_back(wait_on(*cancel));
  client.reset();
  for (auto& w : waiting) {
    ASSERT_EQ(w.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(w.get());  // ended, no item
  }
  EXPECT_EQ(updates->try_next().status, NextStatus::Ended);
  EXPECT_TRUE(fake.wait_disconnected());
  // Cancelling after the client is gone is harmless and sends nothing.
  pnl->cancel();
  summary->cancel();
  EXPECT_TRUE(fake.received(93).empty());
  EXPECT_TRUE(fake.received(63).empty());
}

TEST(TwsClient, PeerCloseEndsSubscriptionsAndLaterRequestsFail) {
  FakeTws fake;
  auto client = connect_ok(fake);
  ASSERT_TRUE(client);
  auto updates = client->order_updates();
  ASSERT_TRUE(updates.ok());
  fake.close_connection();
  EXPECT_EQ(updates->next(), std::nullopt);
  EXPECT_FALSE(client->is_connected());
  auto accounts = client->managed_accounts();
  ASSERT_FALSE(accounts.ok());
  EXPECT_EQ(accounts.error().detail(),
            "not connected to TWS: connection closed by peer (failed to fill whole buffer)");
  StockOrder o;
  o.symbol = "AAPL";
  o.quantity = 1;
  auto placed = client->place_order(1, o);
  ASSERT_FALSE(placed.ok());
  EXPECT_EQ(placed.error().detail(),
            "not connected to TWS: connection closed by peer (failed to fill whole buffer)");
}

TEST(TwsClient, ConnectionWatchTellsTheCloseAndOutlivesTheClient) {
  FakeTws fake;
  auto client = connect_ok(fake);
  ASSERT_TRUE(client);
  auto watch = client->connection_watch();
  EXPECT_FALSE(watch->closed());
  EXPECT_FALSE(watch->wait_closed_for(1ms));
  EXPECT_EQ(watch->reason(), "");
  fake.reset_connection();
  EXPECT_TRUE(watch->wait_closed_for(30s));
  EXPECT_EQ(watch->reason(), "connection reset by peer");
  client.reset();
  EXPECT_TRUE(watch->closed());
}

// Diagnostic lines of the client, as a test sees them.
struct Lines {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  ClientOptions options() {
    ClientOptions o = quick();
    o.log = [this](std::string_view line) {
      {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
      }
      changed.notify_all();
    };
    return o;
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

TEST(TwsClient, UndecodableMessagesAreNamedOncePerIdAndTheStreamGoesOn) {
  FakeTws fake;
  Lines log;
  auto client = connect_ok(fake, 7, log.options());
  ASSERT_TRUE(client);
  auto updates = client->order_updates();
  ASSERT_TRUE(updates.ok());
  const Fields bad_status{"3", "42", "Submitted", "x", "0", "0", "0", "0", "0", "0", "", ""};
  const Fields long_field{"3", "43", "Submitted", std::string(100, 'y'), "0", "0", "0", "0", "0",
                          "0", "",   ""};
  fake.push(bad_status);
  fake.push(long_field);  // the same id again: no second line
  fake.push({"62"});      // positionEnd without its version field
  fake.push({"abc", "1"});
  fake.push({"a[2Jb", "1"});            // ids that are no number share one line
  fake.push({"49", "1", "1700000000"});  // an id the client does not use: no line
  fake_tws::OrderStatus ok;
  ok.order_id = 44;
  fake.push(fake_tws::order_status(ok));
  EXPECT_EQ(next_as<OrderStatus>(*updates).order_id, 44);
  EXPECT_EQ(log.get(), (std::vector<std::string>{
                           "[ibkr] could not decode message 3: field 3 (\"x\") is not a number",
                           "[ibkr] could not decode message 62: message ended after 1 fields",
                           "[ibkr] could not decode message \"abc\": message id is not a number",
                       }));

  // A new connection names them again.
  client.reset();
  ASSERT_TRUE(fake.wait_disconnected());
  Lines again;
  auto second = connect_ok(fake, 8, again.options());
  ASSERT_TRUE(second);
  auto updates2 = second->order_updates();
  ASSERT_TRUE(updates2.ok());
  fake.push(long_field);
  fake.push(fake_tws::order_status(ok));
  EXPECT_EQ(next_as<OrderStatus>(*updates2).order_id, 44);
  EXPECT_EQ(again.get(), (std::vector<std::string>{
                             "[ibkr] could not decode message 3: field 3 (\"" +
                                 std::string(40, 'y') + "\"…) is not a number",
                         }));
}

TEST(TwsClient, ResetAfterStartEndsWithResetText) {
  FakeTws fake;
  fake.on(17, [](FakeTws& t, const Fields&) { t.reset_connection(); });
  auto client = connect_ok(fake);
  ASSERT_TRUE(client);
  auto accounts = client->managed_accounts();
  ASSERT_FALSE(accounts.ok());
  EXPECT_EQ(accounts.error().detail(), "not connected to TWS: connection reset by peer");
}

TEST(TwsClient, OversizedFrameDropsTheConnection) {
  FakeTws fake;
  auto client = connect_ok(fake);
  ASSERT_TRUE(client);
  auto updates = client->order_updates();
  ASSERT_TRUE(updates.ok());
  fake.push_raw("\x01\x00\x00\x00"s);
  EXPECT_EQ(updates->next(), std::nullopt);
  EXPECT_FALSE(client->is_connected());
  auto accounts = client->managed_accounts();
  ASSERT_FALSE(accounts.ok());
  EXPECT_EQ(accounts.error().detail(),
            "not connected to TWS: incoming message of 16777216 bytes exceeds the 16 MiB limit "
            "of the protocol");
}

TEST(TwsClient, FramesSplitAcrossReadsAreJoined) {
  FakeTws fake;
  auto client = connect_ok(fake);
  ASSERT_TRUE(client);
  auto updates = client->order_updates();
  ASSERT_TRUE(updates.ok());
  fake_tws::OpenOrder o;
  o.order_id = 31;
  o.contract.symbol = "IBM";
  std::string bytes = fake_tws::frame(fake_tws::open_order(o)) +
                      fake_tws::frame(fake_tws::order_status(fake_tws::OrderStatus{}));
  for (char c : bytes) fake.push_raw(std::string(1, c));
  auto got = next_as<OpenOrder>(*updates);
  EXPECT_EQ(got.order_id, 31);
  EXPECT_EQ(got.contract.symbol, "IBM");
  EXPECT_EQ(got.status, "Submitted");
  next_as<OrderStatus>(*updates);
}

TEST(TwsClient, NonPrintableTextIsRefusedNotSent) {
  FakeTws fake;
  fake.serve_demo();
  auto client = connect_ok(fake);
  ASSERT_TRUE(client);
  StockOrder o;
  o.symbol = "AA\nPL";
  o.quantity = 1;
  auto placed = client->place_order(1, o);
  ASSERT_FALSE(placed.ok());
  EXPECT_EQ(placed.error().detail(),
            "refusing to send message 3: field 3 contains a non-printable or non-ASCII character "
            "(0x0A)");
  auto symbols = client->matching_symbols("caf\xC3\xA9");
  ASSERT_FALSE(symbols.ok());
  // The connection goes on; nothing of the refused messages reached TWS.
  ASSERT_TRUE(client->managed_accounts().ok());
  EXPECT_TRUE(fake.received(3).empty());
  EXPECT_TRUE(fake.received(81).empty());
  EXPECT_TRUE(client->is_connected());
}

}  // namespace
}  // namespace pltrader::tws
