// The broker operations against the fake TWS: orders on the wire, cancel and its wait,
// refusals, disconnect, symbol search and contract details.

#include <thread>

#include "ibkr_test_util.h"

namespace pltrader {
namespace {

using namespace ibkr_test;

// Connects in the constructor, against a fake listing two accounts; DU111, listed first, is the
// account the first orders carry. tws is declared before session, so it is built first and
// destroyed last. Handlers added later with tws.on only affect requests sent after connecting.
struct Connected {
  FakeTws tws;
  Session session;
  explicit Connected(FakeTws::Options options = {}) : tws(std::move(options)) {
    Script s;
    s.accounts = "DU111,DU222";
    install(tws, s);
    session = connect_session(tws);
  }
  // Dereferences without a check; every test asserts session.broker first.
  IbkrBroker& broker() { return *session.broker; }
};

// Seeds the fake's next valid id so that the ids given to placed orders can be predicted.
FakeTws::Options next_id(int id) {
  FakeTws::Options o;
  o.next_valid_id = id;
  return o;
}

TEST(IbkrPlaceOrder, FieldsOnTheWire) {
  struct Case {
    std::string side, type;
    double quantity;
    std::optional<double> limit;
    std::string tif;
    // placeOrder fields: action, quantity, type, limit price, time in force
    std::string action, qty, tws_type, lmt, tws_tif;
  };
  // Any side other than exact "BUY" is sent as SELL, including "buy" and "SHORT". A limit price is
  // sent only for LIMIT, so the MARKET row's 3.0 goes out empty. GTD and an empty tif become DAY.
  // Quantities go out in shortest form, negative ones unchanged.
  const std::vector<Case> cases{
      {"BUY", "LIMIT", 100, 10.25, "DAY", "BUY", "100", "LMT", "10.25", "DAY"},
      {"SELL", "MARKET", 5, 3.0, "GTC", "SELL", "5", "MKT", "", "GTC"},
      {"buy", "LIMIT", 1.5, 2.5, "GTD", "SELL", "1.5", "LMT", "2.5", "DAY"},
      {"BUY", "MARKET", -5, std::nullopt, "IOC", "BUY", "-5", "MKT", "", "IOC"},
      {"SHORT", "LIMIT", 2, 7, "", "SELL", "2", "LMT", "7", "DAY"},
  };
  Connected c(next_id(100));
  ASSERT_TRUE(c.session.broker);
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& k = cases[i];
    auto got = c.broker().place_order("AAPL", k.side, k.type, k.quantity, k.limit, k.tif,
                                      std::string("O"), std::string("265598"));
    ASSERT_TRUE(got) << got.error().text();
    // Each place_order uses the next id from the seed: 100, 101, and so on.
    const int id = 100 + static_cast<int>(i);  // consecutive ids
    EXPECT_EQ(*got, fmt::format("Order {} submitted", id));
    // place_order can return before the fake has read the message, so this waits until i + 1
    // messages of type 3 have arrived before reading them.
    ASSERT_TRUE(c.tws.wait_for(3, i + 1));
    auto f = c.tws.received(3).at(i);
    ASSERT_GE(f.size(), 24u);
    EXPECT_EQ(f[1], std::to_string(id));
    EXPECT_EQ(f[2], "0");  // no contract id: TWS resolves the symbol
    EXPECT_EQ(f[3], "AAPL");
    EXPECT_EQ(f[4], "STK");
    EXPECT_EQ(f[9], "SMART");
    EXPECT_EQ(f[11], "USD");
    EXPECT_EQ(f[16], k.action) << i;
    EXPECT_EQ(f[17], k.qty) << i;
    EXPECT_EQ(f[18], k.tws_type) << i;
    EXPECT_EQ(f[19], k.lmt) << i;
    EXPECT_EQ(f[21], k.tws_tif) << i;
    EXPECT_EQ(f[23], "DU111") << i;
  }
  // The order carries the account current at that moment, known to TWS or not.
  ASSERT_TRUE(c.broker().switch_account("U999"));
  ASSERT_TRUE(c.broker().place_order("MSFT", "BUY", "MARKET", 1, std::nullopt, "DAY", {}, {}));
  ASSERT_TRUE(c.tws.wait_for(3, cases.size() + 1));
  EXPECT_EQ(c.tws.received(3).back().at(23), "U999");
}

TEST(IbkrPlaceOrder, LocalFailuresComeFirstAlsoWhenDisconnected) {
  Connected c;
  ASSERT_TRUE(c.session.broker);
  // Disconnecting first shows that validation runs before the connection check. A missing limit is
  // reported before the type check, only exact LIMIT and MARKET are supported, and valid orders
  // then get the disconnected error; nothing reaches the fake.
  c.broker().disconnect();
  struct Case {
    std::string type;
    std::optional<double> limit;
    std::string want;
  };
  const std::vector<Case> cases{
      {"LIMIT", std::nullopt, "config error: Limit price required for LIMIT orders"},
      {"STOP", 1.0, "config error: Unsupported order type: STOP"},
      {"STOP_LIMIT", 1.0, "config error: Unsupported order type: STOP_LIMIT"},
      {"limit", 1.0, "config error: Unsupported order type: limit"},
      {"LIMIT", 1.0, "config error: IBKR client disconnected"},
      {"MARKET", std::nullopt, "config error: IBKR client disconnected"},
  };
  for (const auto& k : cases) {
    auto got = c.broker().place_order("AAPL", "BUY", k.type, 1, k.limit, "DAY", {}, {});
    ASSERT_FALSE(got) << k.type;
    EXPECT_EQ(got.error().kind(), CoreError::Kind::Config);
    EXPECT_EQ(got.error().text(), k.want) << k.type;
  }
  EXPECT_TRUE(c.tws.received(3).empty());
}

TEST(IbkrPlaceOrder, RefusedByTheClient) {
  Connected c;
  ASSERT_TRUE(c.session.broker);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN quantity passes the broker's own checks but is refused by the client, whose message is
  // wrapped in the error text.
  auto got = c.broker().place_order("AAPL", "BUY", "MARKET", nan, std::nullopt, "DAY", {}, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(),
            "config error: Failed to place order: order quantity nan is not a finite number");
}

TEST(IbkrCancel, OrderIdTexts) {
  Connected c;
  ASSERT_TRUE(c.session.broker);
  // The handler answers every cancel at once with Cancelled, so the one valid request below
  // finishes without waiting out the cancel timeout.
  c.tws.on(4, [](FakeTws& t, const fake_tws::Fields& f) {
    fake_tws::OrderStatus s;
    s.order_id = std::stoi(f.at(2));
    s.status = "Cancelled";
    t.push(fake_tws::order_status(s));
  });
  // Each text fails parse_order_id, including one past int32 and a permanent chain id, so the
  // broker refuses it before sending anything.
  for (const std::string bad : {"abc", "", " 12", "12 ", "1.5", "99999999999", "perm:900001"}) {
    auto got = c.broker().cancel_order("DU111", bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().text(), "config error: Invalid order ID: " + bad);
  }
  EXPECT_TRUE(c.tws.received(4).empty());
  // "+12" parses as 12. The account argument does not appear in the cancel message, which carries
  // only the type, a 1, the id and an empty field.
  auto got = c.broker().cancel_order("ignored", "+12");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "Order 12 cancelled");
  EXPECT_EQ(c.tws.received(4).at(0), (fake_tws::Fields{"4", "1", "12", ""}));
}

TEST(IbkrCancel, WaitEndings) {
  using Replies = std::vector<fake_tws::Fields>;
  auto status = [](const std::string& st) {
    fake_tws::OrderStatus s;
    s.order_id = 5;
    s.status = st;
    return fake_tws::order_status(s);
  };
  struct Case {
    std::string name;
    Replies replies;
    std::string want;  // result text or error text
    bool ok;
    bool runs_to_the_limit;
  };
  // Cancelled, ApiCancelled, Filled or TWS error 202 end the wait with success; other TWS errors
  // for the order fail it. Notices such as 2109 and non-final statuses do not end it. Without a
  // final answer the wait runs to cancel_timeout (300 ms here) and still reports the order as
  // cancelled.
  const std::vector<Case> cases{
      {"other status then cancelled, a notice between",
       {status("PendingCancel"), fake_tws::error(5, 2109, "Order Event Warning"),
        status("Cancelled")},
       "Order 5 cancelled",
       true,
       false},
      {"api cancelled", {status("ApiCancelled")}, "Order 5 cancelled", true, false},
      {"filled meanwhile", {status("Filled")}, "Order 5 cancelled", true, false},
      {"TWS confirms with 202",
       {fake_tws::error(5, 202, "Order Canceled - reason:")},
       "Order 5 cancelled",
       true,
       false},
      {"TWS error for the order",
       {fake_tws::error(5, 10147, "OrderId 5 that needs to be cancelled is not found.")},
       "config error: Failed to cancel order: TWS error 10147: OrderId 5 that needs to be "
       "cancelled is not found.",
       false,
       false},
      {"not cancellable",
       {status("Submitted"),
        fake_tws::error(5, 161, "Cancel attempted when order is not in a cancellable state.")},
       "config error: Failed to cancel order: TWS error 161: Cancel attempted when order is not "
       "in a cancellable state.",
       false,
       false},
      {"only notices",
       {fake_tws::error(5, 2109, "Order Event Warning"), status("PendingCancel")},
       "Order 5 cancelled",
       true,
       true},
      {"no answer at all", {}, "Order 5 cancelled", true, true},
  };
  for (const auto& k : cases) {
    // A fresh connection per case keeps one case's handler and unread replies away from the next.
    Connected c;
    ASSERT_TRUE(c.session.broker);
    c.tws.on(4, [replies = k.replies](FakeTws& t, const fake_tws::Fields&) {
      for (const auto& r : replies) t.push(r);
    });
    const auto start = std::chrono::steady_clock::now();
    auto got = c.broker().cancel_order("DU111", "5");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(got.ok(), k.ok) << k.name;
    EXPECT_EQ(got.ok() ? *got : got.error().text(), k.want) << k.name;
    if (k.runs_to_the_limit) {
      // Condition-variable waits may return a hair early against this clock.
      EXPECT_GE(took + std::chrono::milliseconds(20), c.broker().timings().cancel_timeout)
          << k.name;
    }
  }
}

TEST(IbkrCancel, FinalStatusEndsTheWaitLongBeforeTheLimit) {
  FakeTws tws;
  install(tws, {});
  // A 60 s cancel_timeout means finishing in under 30 s can only come from the final status ending
  // the wait.
  IbkrOptions o = fast_options(nullptr);
  o.timings.cancel_timeout = 60s;
  auto session = connect_session(config_for(tws), o);
  ASSERT_TRUE(session.broker);
  tws.on(4, [](FakeTws& t, const fake_tws::Fields&) {
    fake_tws::OrderStatus s;
    s.order_id = 5;
    s.status = "Cancelled";
    t.push(fake_tws::order_status(s));
  });
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(session.broker->cancel_order("", "5"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  // The connection ending ends the wait as well.
  tws.on(4, [](FakeTws& t, const fake_tws::Fields&) { t.close_connection(); });
  auto got = session.broker->cancel_order("", "6");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "Order 6 cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  // A request that cannot be sent any more.
  ASSERT_TRUE(tws.wait_disconnected());
  auto refused = session.broker->cancel_order("", "7");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail().rfind("Failed to cancel order: not connected to TWS", 0), 0u)
      << refused.error().detail();
}

TEST(IbkrOperations, FixedAnswers) {
  Connected c;
  ASSERT_TRUE(c.session.broker);
  // close_position refuses and points to another call; the three short-locate calls fail with the
  // Http kind.
  auto close = c.broker().close_position("265598", "AAPL");
  ASSERT_FALSE(close);
  EXPECT_EQ(close.error().text(), "config error: Use close_symbol_position for AAPL instead");
  for (const auto& st :
       {c.broker().issue_short_locate("AAPL", 10), c.broker().accept_short_locate("x"),
        c.broker().decline_short_locate("y")}) {
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().kind(), CoreError::Kind::Http);
    EXPECT_EQ(st.error().text(), "HTTP error: Short locate not supported");
  }
  ASSERT_TRUE(c.tws.wait_for(92));  // the connect's last request: everything before it arrived
  // The background threads keep polling (positions, summary, P&L); only the rest counts here.
  const auto foreground = [&] {
    size_t n = 0;
    for (const auto& m : c.tws.received()) {
      const std::string& id = m.empty() ? std::string() : m.front();
      if (id != "61" && id != "62" && id != "63" && id != "64" && id != "92" && id != "93") ++n;
    }
    return n;
  };
  // subscribe_symbols and request_order_history succeed without sending any foreground message, so
  // the count before and after is the same.
  const size_t before = foreground();
  EXPECT_TRUE(c.broker().subscribe_symbols({"AAPL"}));
  EXPECT_TRUE(c.broker().request_order_history(0, 1));
  EXPECT_EQ(c.broker().name(), "ibkr");
  EXPECT_EQ(foreground(), before);
}

TEST(IbkrOperations, PositionsAndOpenOrdersOnDemand) {
  FakeTws tws;
  Script s;
  s.accounts = "DU111,DU222";
  // Positions exist in both accounts; positions() keeps only the current account's, so DU111 sees
  // A and, after the switch, DU222 sees B.
  s.positions = {position("DU111", 1, "A", "10", "2"), position("DU222", 2, "B", "20", "3")};
  fake_tws::OpenOrder o;
  o.order_id = 0;  // entered in TWS itself
  o.perm_id = "900001";
  o.contract = contract(1, "A");
  fake_tws::OpenOrder p = o;
  p.perm_id = "900002";
  // Both orders have id 0 and differ only by permanent id; both are returned because order_key
  // then tells them apart by that id.
  s.open_order_replies = {fake_tws::open_order(o), fake_tws::open_order(p)};
  install(tws, s);
  auto session = connect_session(tws);
  ASSERT_TRUE(session.broker);
  auto& broker = *session.broker;

  auto pos = broker.positions();
  ASSERT_TRUE(pos);
  ASSERT_EQ(pos->size(), 1u);
  EXPECT_EQ(pos->at(0).symbol, "A");
  ASSERT_TRUE(broker.switch_account("DU222"));
  pos = broker.positions();
  ASSERT_TRUE(pos);
  ASSERT_EQ(pos->size(), 1u);
  EXPECT_EQ(pos->at(0).symbol, "B");

  auto orders = broker.open_orders();
  ASSERT_TRUE(orders);
  ASSERT_EQ(orders->size(), 2u);
  EXPECT_EQ(orders->at(0).order_chain_id, "perm:900001");
  EXPECT_EQ(orders->at(1).order_chain_id, "perm:900002");
  // Such an order cannot be cancelled through the API by its chain id.
  auto cancel = broker.cancel_order("DU222", *orders->at(0).order_chain_id);
  ASSERT_FALSE(cancel);
  EXPECT_EQ(cancel.error().text(), "config error: Invalid order ID: perm:900001");
}

TEST(IbkrOperations, QueriesOnAClosedConnectionFail) {
  Connected c;
  ASSERT_TRUE(c.session.broker);
  c.tws.close_connection();
  // Waits for the broker's connection watch to see the close, so the queries below fail on the
  // known closed state instead of racing it.
  ASSERT_TRUE(c.broker().connection_watch()->wait_closed_for(30s));
  // The error text carries the reason the connection ended, and each failure is also written to
  // the log.
  const std::string why =
      "not connected to TWS: connection closed by peer (failed to fill whole buffer)";
  auto pos = c.broker().positions();
  ASSERT_FALSE(pos);
  EXPECT_EQ(pos.error().text(), "config error: " + why);
  auto orders = c.broker().open_orders();
  ASSERT_FALSE(orders);
  EXPECT_EQ(orders.error().text(), "config error: " + why);
  EXPECT_TRUE(c.session.log->wait_for("[ibkr] failed to fetch positions: " + why));
  EXPECT_TRUE(c.session.log->wait_for("[ibkr] failed to fetch open orders: " + why));
}

// Replies without their end marker: the operation fails once its bound has passed or the
// connection ends, instead of answering what came as if it were all.
TEST(IbkrOperations, QueriesWithoutTheirEndMarkerFail) {
  fake_tws::OpenOrder order;
  order.order_id = 7;
  order.contract = contract(1, "A");
  order.account = "DU111";
  const auto one_position = fake_tws::position(position("DU111", 1, "A", "10", "2"));
  struct Case {
    const char* name;
    bool positions;  // else open orders
    std::chrono::milliseconds bound;
    std::function<void(FakeTws&)> reply;
    std::string text;
  };
  // The outcomes: silence gives "no ... reply within", a partial reply gives "incomplete after",
  // and a connection ending gives "cut short" with its reason. The connection-end rows use a 30 s
  // bound so the ending, not the bound, decides.
  const std::vector<Case> cases = {
      {"positions, silent", true, 200ms, [](FakeTws&) {},
       "no positions reply from TWS within 200 ms"},
      {"positions, a row only", true, 2000ms, [&](FakeTws& t) { t.push(one_position); },
       "positions reply from TWS incomplete after 2000 ms"},
      {"positions, reset", true, 30000ms,
       [&](FakeTws& t) {
         t.push(one_position);
         t.reset_connection();
       },
       "positions reply from TWS cut short: connection reset by peer"},
      {"open orders, silent", false, 200ms, [](FakeTws&) {},
       "no open orders reply from TWS within 200 ms"},
      {"open orders, an order only", false, 2000ms,
       [&](FakeTws& t) { t.push(fake_tws::open_order(order)); },
       "open orders reply from TWS incomplete after 2000 ms"},
      {"open orders, peer close", false, 30000ms,
       [&](FakeTws& t) {
         t.push(fake_tws::open_order(order));
         t.close_connection();
       },
       "open orders reply from TWS cut short: connection closed by peer (failed to fill whole "
       "buffer)"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    FakeTws tws;
    install(tws, Script{});
    IbkrOptions options = fast_options(nullptr);
    options.timings.query_timeout = row.bound;
    auto session = connect_session(config_for(tws), options);
    ASSERT_TRUE(session.broker);
    // Installed after connecting, so the connect's own snapshot still got the scripted, complete
    // replies.
    tws.on(row.positions ? 61 : 16,
           [reply = row.reply](FakeTws& t, const fake_tws::Fields&) { reply(t); });
    std::optional<CoreError> error;
    if (row.positions) {
      auto got = session.broker->positions();
      if (!got) error = got.error();
    } else {
      auto got = session.broker->open_orders();
      if (!got) error = got.error();
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), "config error: " + row.text);
    const std::string line = row.positions ? "[ibkr] failed to fetch positions: "
                                           : "[ibkr] failed to fetch open orders: ";
    EXPECT_TRUE(session.log->wait_for(line + row.text));
  }
}

// An open-orders request given up on still gets its reply later; neither its orders nor its
// openOrderEnd reach the next request.
TEST(IbkrOperations, AGivenUpOpenOrdersRequestKeepsItsPlace) {
  FakeTws tws;
  install(tws, Script{});
  IbkrOptions options = fast_options(nullptr);
  options.timings.query_timeout = 2000ms;
  auto session = connect_session(config_for(tws), options);
  ASSERT_TRUE(session.broker);
  fake_tws::OpenOrder order;
  order.order_id = 7;
  order.contract = contract(1, "A");
  fake_tws::OpenOrder late = order;
  late.order_id = 6;
  auto calls = std::make_shared<int>(0);
  tws.on(16, [calls, order](FakeTws& t, const fake_tws::Fields&) {
    // Only the first request goes unanswered; later ones get order 7 and the end marker.
    if (++*calls == 1) return;  // answered late, below
    t.push(fake_tws::open_order(order));
    t.push(fake_tws::open_order_end());
  });
  auto first = session.broker->open_orders();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), "config error: no open orders reply from TWS within 2000 ms");
  // The late reply for the abandoned request, order 6 and its end marker, arrives before the
  // second request. The second must still return just order 7, so the broker has to tie these rows
  // to the given-up request.
  tws.push(fake_tws::open_order(late));
  tws.push(fake_tws::open_order_end());
  auto second = session.broker->open_orders();
  ASSERT_TRUE(second) << second.error().text();
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ(second->at(0).order_id, "7");
}

TEST(IbkrOperations, Disconnect) {
  Connected c;
  ASSERT_TRUE(c.session.broker);
  // Releasing the starter first lets disconnect log that the client was dropped; the expected log
  // tail depends on it.
  c.session.starter = StreamStarter();  // release the subscriptions' owner
  c.broker().disconnect();
  EXPECT_TRUE(c.tws.wait_disconnected());
  EXPECT_TRUE(c.broker().shutdown_flag()->load());
  // After disconnect every operation fails while name() still answers; a second disconnect is
  // allowed and logs that the client is already gone.
  for (auto got : {c.broker().positions().ok(), c.broker().open_orders().ok(),
                   c.broker().cancel_order("", "5").ok(), c.broker().search_symbols("A").ok(),
                   c.broker().instrument_info("A").ok()}) {
    EXPECT_FALSE(got);
  }
  EXPECT_EQ(c.broker().positions().error().text(), "config error: IBKR client disconnected");
  EXPECT_EQ(c.broker().cancel_order("", "5").error().text(),
            "config error: IBKR client disconnected");
  EXPECT_EQ(c.broker().name(), "ibkr");
  c.broker().disconnect();
  auto lines = c.session.log->lines();
  // Each disconnect logs two lines, so the last four lines are exactly those of the two calls.
  std::vector<std::string> tail(lines.end() - 4, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "[ibkr] disconnect: setting shutdown flag",
                      "[ibkr] disconnect: client dropped, subscriptions will unblock",
                      "[ibkr] disconnect: setting shutdown flag",
                      "[ibkr] disconnect: client already gone"}));
}

TEST(IbkrSymbols, SearchOnTheWire) {
  FakeTws::Options opts;
  // The fake encodes symbol samples for its server version; descriptions reach the matches only at
  // 176 or above. EUR's empty description gives nullopt in both versions.
  for (int version : {176, 175}) {
    opts.server_version = version;
    Connected c(opts);
    ASSERT_TRUE(c.session.broker);
    c.tws.on(81, [](FakeTws& t, const fake_tws::Fields& f) {
      std::vector<fake_tws::ContractDescription> list;
      for (auto [id, sym, type] : std::vector<std::tuple<int, std::string, std::string>>{
               {1, "AAPL", "STK"}, {2, "EUR", "CASH"}, {3, "SPRD", "BAG"}, {4, "ODD", "XYZ"}}) {
        fake_tws::ContractDescription d;
        d.con_id = id;
        d.symbol = sym;
        d.sec_type = type;
        d.description = id == 2 ? "" : sym + " DESC";
        list.push_back(d);
      }
      // For this request the request id is field 1, not field 2 as for the summary request.
      t.push(fake_tws::symbol_samples(std::stoi(f.at(1)), list, t.server_version()));
    });
    auto got = c.broker().search_symbols("A");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(c.tws.received(81).at(0).at(2), "A");
    const bool described = version >= 176;
    auto desc = [&](const std::string& d) {
      return described ? std::optional<std::string>(d) : std::nullopt;
    };
    EXPECT_EQ(*got, (std::vector<SymbolMatch>{{"1", "AAPL", desc("AAPL DESC"), "Stock"},
                                              {"2", "EUR", std::nullopt, "ForexPair"},
                                              {"3", "SPRD", desc("SPRD DESC"), "Spread"},
                                              {"4", "ODD", desc("ODD DESC"), "Other(\"XYZ\")"}}))
        << version;
  }
}

TEST(IbkrSymbols, SearchFailures) {
  {
    Connected c;
    ASSERT_TRUE(c.session.broker);
    c.tws.on(81, [](FakeTws& t, const fake_tws::Fields& f) {
      // A TWS error for the request id fails the search and reports the code and the text.
      t.push(fake_tws::error(std::stoi(f.at(1)), 321, "Error validating request"));
    });
    auto got = c.broker().search_symbols("A");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(),
              "config error: Symbol search failed: TWS error 321: Error validating request");
  }
  {
    Connected c;
    ASSERT_TRUE(c.session.broker);
    c.tws.on(81, [](FakeTws& t, const fake_tws::Fields&) { t.close_connection(); });
    auto got = c.broker().search_symbols("A");
    // Unlike the positions and open-orders queries, a search cut short before any reply returns an
    // empty list rather than an error.
    ASSERT_TRUE(got) << got.error().text();  // the replies ended before any came
    EXPECT_TRUE(got->empty());
  }
}

TEST(IbkrSymbols, ContractDetails) {
  Connected c;
  ASSERT_TRUE(c.session.broker);
  // NONE gets TWS error 200, EMPTY only the end marker, and any other symbol two details whose
  // first has multiplier 100. instrument_info returns the first detail, id 1001.
  c.tws.on(9, [](FakeTws& t, const fake_tws::Fields& f) {
    int req = std::stoi(f.at(2));
    const std::string& symbol = f.at(4);
    if (symbol == "NONE") {
      t.push(fake_tws::error(req, 200, "No security definition has been found for the request"));
      return;
    }
    if (symbol != "EMPTY") {
      for (int i = 1; i <= 2; ++i) {
        fake_tws::ContractDetails d;
        d.req_id = req;
        d.contract = contract(1000 + i, symbol);
        d.contract.multiplier = i == 1 ? "100" : "";
        d.long_name = fmt::format("{} LONG {}", symbol, i);
        d.min_tick = "0.01";
        d.trading_hours = "20250101:0400-20250101:2000;20250102:0400-20250102:2000";
        t.push(fake_tws::contract_details(d));
      }
    }
    t.push(fake_tws::contract_details_end(req));
  });
  auto got = c.broker().instrument_info("AAPL");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->id, "1001");
  EXPECT_EQ(got->symbol, "AAPL");
  EXPECT_EQ(got->description, "AAPL LONG 1");
  EXPECT_EQ(got->instrument_type, "Stock");
  EXPECT_EQ(got->currency, "USD");
  EXPECT_EQ(got->price_increment, 0.01);
  EXPECT_EQ(got->multiplier, 100.0);
  // The semicolon-separated hours string is split and joined again with "; ".
  EXPECT_EQ(got->trading_hours, "20250101:0400-20250101:2000; 20250102:0400-20250102:2000");
  auto req = c.tws.received(9).at(0);
  EXPECT_EQ(req.at(1), "8");
  EXPECT_EQ(req.at(4), "AAPL");
  EXPECT_EQ(req.at(5), "STK");
  EXPECT_NE(std::find(req.begin(), req.end(), "SMART"), req.end());
  EXPECT_NE(std::find(req.begin(), req.end(), "USD"), req.end());

  auto none = c.broker().instrument_info("NONE");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(),
            "config error: Contract details failed: TWS error 200: No security definition has been "
            "found for the request");
  auto empty = c.broker().instrument_info("EMPTY");
  ASSERT_FALSE(empty);
  // An end marker with no details before it gives this error rather than an empty result.
  EXPECT_EQ(empty.error().text(), "config error: No contract found for EMPTY");
}

}  // namespace
}  // namespace pltrader
