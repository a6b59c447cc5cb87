// The connect sequence against the fake TWS: client ids, failures, chosen account, the guard,
// and the snapshot built from the wire.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ibkr_test_util.h"

namespace pltrader {
namespace {

using namespace ibkr_test;

// A local port with nothing listening on it.
uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port. The socket is closed right after the port is read
  // back, so nothing listens there and a connect is refused unless another process takes the port
  // meanwhile.
  addr.sin_port = 0;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Each connect attempt, failed or not, uses the base id plus the process-wide attempt count. With
// before = 3, the refused try uses 2004 and the successful one 2005.
TEST(IbkrConnect, ClientIdGrowsWithEveryAttemptAlsoAfterAFailure) {
  auto log = std::make_shared<LogLines>();
  const uint64_t before = ibkr_connect_attempts();  // earlier tests of this process count too
  const auto first_id = static_cast<int64_t>(2001 + before);

  Config refused;
  refused.broker.broker_type = BrokerType::Ibkr;
  const std::string address = fmt::format("127.0.0.1:{}", closed_port());
  refused.broker.gateway_address = address;
  auto failed = ibkr_connect_with(refused, fast_options(log));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CoreError::Kind::Config);
  EXPECT_EQ(failed.error().detail(),
            fmt::format("Failed to connect to TWS/Gateway at {} (client_id={}): cannot connect to "
                        "{}: Connection refused — is TWS/Gateway running and accepting API "
                        "connections?",
                        address, first_id, address));

  FakeTws tws;
  install(tws, {});
  auto ok = ibkr_connect_with(config_for(tws), fast_options(log));
  ASSERT_TRUE(ok) << ok.error().text();
  // Both attempts are counted, the refused one included.
  EXPECT_EQ(ibkr_connect_attempts(), before + 2);
  auto start_api = tws.received(71);
  ASSERT_EQ(start_api.size(), 1u);
  // Field 2 of the single start-API message carries the client id, which shows that the second
  // attempt used the next id.
  EXPECT_EQ(start_api[0].at(2), std::to_string(first_id + 1));

  auto lines = log->lines();
  ASSERT_GE(lines.size(), 3u);
  // The log keeps the refused attempt's line before the successful one's.
  EXPECT_EQ(lines[0], fmt::format("[ibkr] connecting to {} with client_id={}", address, first_id));
  EXPECT_EQ(lines[1],
            fmt::format("[ibkr] connecting to {} with client_id={}", tws.address(), first_id + 1));
  EXPECT_EQ(lines[2], "[ibkr] connected successfully (server_version=176)");
}

TEST(IbkrConnect, DefaultAddressAndConfiguredBaseId) {
  auto log = std::make_shared<LogLines>();
  Config c;
  c.broker.broker_type = BrokerType::Ibkr;
  c.broker.client_id = 7;
  // Nothing listens on the default gateway port in the test environment, or if something
  // does, the line still names the address and the id.
  IbkrOptions o = fast_options(log);
  // Bounds the wait in case the default port never answers; the result is ignored because only the
  // first log line is checked.
  o.client.connect_timeout = 2000ms;
  const uint64_t before = ibkr_connect_attempts();
  (void)ibkr_connect_with(c, o);
  ASSERT_FALSE(log->lines().empty());
  EXPECT_EQ(log->lines()[0],
            fmt::format("[ibkr] connecting to 127.0.0.1:4002 with client_id={}", 7 + before));
}

TEST(IbkrConnect, PeerClosingTheHandshakeGetsTheRejectionHint) {
  FakeTws tws;
  // The fake closes the connection while handling the handshake, so the client's read of the reply
  // fails.
  tws.on_handshake([](FakeTws& t) {
    t.close_connection();
    return false;
  });
  auto log = std::make_shared<LogLines>();
  auto got = ibkr_connect_with(config_for(tws), fast_options(log));
  ASSERT_FALSE(got);
  const std::string& text = got.error().detail();
  // The detail keeps the low-level read error and ends with the rejection hint. The rfind at
  // position 0 below checks that it starts with the usual failure prefix.
  EXPECT_NE(text.find("failed to fill whole buffer"), std::string::npos) << text;
  const std::string hint =
      " — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). "
      "Check that TWS is running and API connections are enabled.";
  ASSERT_GE(text.size(), hint.size());
  EXPECT_EQ(text.substr(text.size() - hint.size()), hint);
  EXPECT_EQ(
      text.rfind(fmt::format("Failed to connect to TWS/Gateway at {} (client_id=", tws.address()),
                 0),
      0u);
}

// Each case fails before the snapshot: either the managed-accounts list is empty, or the server
// version is under 127 and cannot serve the P&L request.
TEST(IbkrConnect, EarlyFailures) {
  struct Case {
    std::string name;
    int server_version;
    std::string accounts;
    std::string want;
  };
  const std::vector<Case> cases{
      {"no accounts", 176, "", "config error: No managed accounts returned by TWS"},
      {"no P&L before 127", 126, "DU111",
       "config error: Failed to start P&L stream: server version 126 does not support P&L "
       "requests (needs 127)"},
  };
  for (const auto& c : cases) {
    FakeTws::Options opts;
    opts.server_version = c.server_version;
    FakeTws tws(opts);
    Script s;
    s.accounts = c.accounts;
    install(tws, s);
    auto log = std::make_shared<LogLines>();
    auto got = ibkr_connect_with(config_for(tws), fast_options(log));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text(), c.want) << c.name;
    EXPECT_TRUE(tws.wait_disconnected()) << c.name << ": the client is released";
  }
}

TEST(IbkrConnect, ManagedAccountsRequestFails) {
  FakeTws tws;
  // Closing the connection when request 17, the managed-accounts query, arrives makes that step
  // fail; the rfind at position 0 checks only the detail's prefix.
  tws.on(17, [](FakeTws& t, const fake_tws::Fields&) { t.close_connection(); });
  auto log = std::make_shared<LogLines>();
  auto got = ibkr_connect_with(config_for(tws), fast_options(log));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().detail().rfind("Failed to get managed accounts: not connected to TWS: ", 0),
            0u)
      << got.error().detail();
}

TEST(IbkrConnect, ChosenAccount) {
  struct Case {
    std::optional<std::string> configured;
    std::string want;
  };
  // A configured id is used only on an exact, case-sensitive match in the managed list. An
  // unknown, lower-case or absent id falls back to the first account, DU111.
  const std::vector<Case> cases{
      {"DU222", "DU222"}, {"DU999", "DU111"}, {std::nullopt, "DU111"}, {"du222", "DU111"}};
  for (const auto& c : cases) {
    FakeTws tws;
    Script s;
    s.accounts = "DU111,DU222";
    install(tws, s);
    Config config = config_for(tws);
    config.account.id = c.configured;
    auto session = connect_session(config, fast_options(nullptr));
    ASSERT_TRUE(session.broker);
    ASSERT_TRUE(session.state.current_account);
    EXPECT_EQ(session.state.current_account->id, c.want);
    EXPECT_EQ(session.broker->current_account(), c.want);
    EXPECT_EQ(session.state.accounts,
              (std::vector<Account>{account_from_ibkr_id("DU111"), account_from_ibkr_id("DU222")}));
    // Positions, summary and P&L are asked for the chosen account.
    ASSERT_TRUE(tws.wait_for(92));
    EXPECT_EQ(tws.received(92).at(0).at(2), c.want);
    EXPECT_EQ(tws.received(92).at(0).at(3), "");
    // No line names the passed-over configured account.
    for (const auto& line : session.log->lines()) {
      EXPECT_EQ(line.find("DU999"), std::string::npos) << line;
    }
  }
}

// U222 is not a paper account and allow_live is off, so the connect stops with the guard error
// right after the account list arrives.
TEST(IbkrConnect, LiveAccountGuardAsksForNothingElse) {
  FakeTws tws;
  Script s;
  s.accounts = "U222";
  install(tws, s);
  auto log = std::make_shared<LogLines>();
  auto got = ibkr_connect_with(config_for(tws), fast_options(log));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), CoreError::live_account_guard("U222", false));
  EXPECT_EQ(got.error().text(),
            "live account guard: account U222 is not a paper account (paperMoney=Some(false)). "
            "Set allow_live = true to trade on live accounts.");
  ASSERT_TRUE(tws.wait_disconnected());
  // Only start-API (71) and managed-accounts (17) requests may have been sent, and the accounts
  // query exactly once.
  for (const auto& f : tws.received()) {
    EXPECT_TRUE(f.at(0) == "71" || f.at(0) == "17") << "unexpected request " << f.at(0);
  }
  EXPECT_EQ(tws.received(17).size(), 1u);
}

TEST(IbkrConnect, LiveAccountAllowed) {
  FakeTws tws;
  Script s;
  s.accounts = "U222";
  install(tws, s);
  Config config = config_for(tws);
  // With allow_live set, the same account passes and the snapshot goes on, as the one positions
  // request (61) shows.
  config.account.allow_live = true;
  auto session = connect_session(config, fast_options(nullptr));
  ASSERT_TRUE(session.broker);
  EXPECT_EQ(session.state.current_account->paper_money, false);
  EXPECT_EQ(tws.received(61).size(), 1u);
}

TEST(IbkrConnect, SnapshotFromTheWire) {
  FakeTws tws;
  Script s;
  s.accounts = "DU111,DU222";
  // Only DU111 rows with a non-zero quantity survive. ZERO has quantity 0, OTHER belongs to DU222,
  // and CASE is dropped because account ids match case-sensitively.
  s.positions = {
      position("DU111", 8314, "ABC", "100", "10.5"), position("DU111", 9000, "XYZ", "-20", "3.0"),
      position("DU111", 9001, "ZERO", "0", "4.0"), position("DU222", 9002, "OTHER", "5", "1.0"),
      position("du111", 9003, "CASE", "5", "1.0")};
  {
    fake_tws::OrderStatus st;
    st.order_id = 7;
    st.status = "Filled";
    st.filled = "100";
    st.remaining = "0";
    st.avg_fill_price = "10.2";
    fake_tws::OpenOrder o7;
    o7.order_id = 7;
    o7.contract = contract(8314, "ABC");
    o7.account = "DU111";
    o7.tif = "GTC";
    // o8 copies o7 and changes its type, side, account and price. With no order-status message, it
    // keeps the order state's own status.
    fake_tws::OpenOrder o8 = o7;
    o8.order_id = 8;
    o8.order_type = "MKT";
    o8.limit_price = "";
    o8.action = "SSHORT";
    o8.account = "DU222";  // no account filter on open orders
    s.open_order_replies = {fake_tws::order_status(st), fake_tws::open_order(o7),
                            fake_tws::open_order(o8)};
  }
  // Only DU111 rows count. For UnrealizedPnL the later EUR row wins over the USD one, RealizedPnL
  // in BASE becomes day_closed_pl, and 1e3 parses as 1000. BuyingPower written with a comma and
  // TotalCashValue with a leading space add nothing to the expected metrics.
  s.summary = {{"DU222", "NetLiquidation", "1", "USD"},
               {"DU111", "AccountType", "INDIVIDUAL", ""},
               {"DU111", "NetLiquidation", "100000.5", "USD"},
               {"DU111", "EquityWithLoanValue", "1e3", "USD"},
               {"DU111", "BuyingPower", "1,000", "USD"},
               {"DU111", "TotalCashValue", " 5", "USD"},
               {"DU111", "UnrealizedPnL", "12.5", "USD"},
               {"DU111", "UnrealizedPnL", "13.0", "EUR"},
               {"DU111", "RealizedPnL", "-7", "BASE"},
               {"DU111", "InitMarginReq", "10", "USD"},
               {"DU111", "MaintMarginReq", "8", "USD"},
               {"DU111", "AvailableFunds", "90", "USD"}};
  install(tws, s);
  auto session = connect_session(tws);
  ASSERT_TRUE(session.broker);
  const AccountState& st = session.state;
  EXPECT_EQ(st.status, "Disconnected");
  ASSERT_EQ(st.positions.size(), 2u);
  tws::Position first;
  first.account = "DU111";
  first.contract.con_id = 8314;
  first.contract.symbol = "ABC";
  first.position = 100;
  first.avg_cost = 10.5;
  // map_ibkr_position defines the expected mapping; uid joins the account and the contract id.
  EXPECT_EQ(st.positions[0], map_ibkr_position(first));
  EXPECT_EQ(st.positions[0].uid, "DU111-8314");
  // Cost is quantity times average cost, taken as absolute: 100 × 10.5 = 1050, and -20 × 3.0 gives
  // 60.
  EXPECT_EQ(st.positions[0].cost, 1050.0);
  EXPECT_EQ(st.positions[1].quantity, -20.0);
  EXPECT_EQ(st.positions[1].cost, 60.0);
  EXPECT_EQ(st.positions[1].cost_basis, 3.0);

  ASSERT_EQ(st.orders.size(), 2u);
  EXPECT_EQ(st.orders[0].order_id, "7");
  // The order-status message's Filled becomes FILLED. The 10.25 limit price is not set in this
  // test, so it comes from the fake order's defaults.
  EXPECT_EQ(st.orders[0].status, "FILLED");
  EXPECT_EQ(st.orders[0].filled_quantity, 100.0);
  EXPECT_EQ(st.orders[0].remaining_quantity, 0.0);
  EXPECT_EQ(st.orders[0].average_price, 10.2);
  EXPECT_EQ(st.orders[0].limit_price, 10.25);
  EXPECT_EQ(st.orders[1].order_id, "8");
  EXPECT_EQ(st.orders[1].account, "DU222");
  // SSHORT maps to SELL and MKT to MARKET, and the empty limit price becomes no value.
  EXPECT_EQ(st.orders[1].side, "SELL");
  EXPECT_EQ(st.orders[1].order_type, "MARKET");
  EXPECT_EQ(st.orders[1].limit_price, std::nullopt);
  EXPECT_EQ(st.orders[1].status, "WORKING");  // the order state's own status
  EXPECT_EQ(st.orders[1].filled_quantity, std::nullopt);

  AccountMetrics want;
  want.available_funds = 90;
  want.open_pl = 13.0;
  want.equity = 1000;
  want.initial_margin = 10;
  want.maintenance_margin = 8;
  want.net_liquidation = 100000.5;
  want.day_closed_pl = -7;
  ASSERT_TRUE(st.metrics);
  EXPECT_EQ(*st.metrics, want);

  // The request on the wire, and its cancel once the end marker was read.
  auto summary = tws.received(62);
  ASSERT_EQ(summary.size(), 1u);
  // The summary request has five fields: field 2 is its request id, field 3 the group All and
  // field 4 the tag list.
  ASSERT_EQ(summary[0].size(), 5u);
  EXPECT_EQ(summary[0][3], "All");
  EXPECT_EQ(summary[0][4], account_summary_tags());
  auto all = tws.received();
  // Gives the position of the first received frame with that id, or the list size when no frame
  // matches.
  auto index_of = [&](const std::string& id) {
    return std::find_if(all.begin(), all.end(), [&](auto& f) { return f.at(0) == id; }) -
           all.begin();
  };
  // The frame list is taken again after the cancel arrives, so the indexes include it. The cancel
  // (63, version 1) reuses the summary's request id and comes before the P&L request.
  ASSERT_TRUE(tws.wait_for(63));
  all = tws.received();
  EXPECT_EQ(tws.received(63).at(0), (fake_tws::Fields{"63", "1", summary[0][2]}));
  EXPECT_LT(index_of("63"), index_of("92"));
  // Order of the snapshot requests: accounts, positions, open orders, summary, P&L.
  EXPECT_LT(index_of("17"), index_of("61"));
  EXPECT_LT(index_of("61"), index_of("16"));
  EXPECT_LT(index_of("16"), index_of("62"));
  EXPECT_LT(index_of("62"), index_of("92"));
}

TEST(IbkrConnect, SummaryEdgeCases) {
  struct Case {
    std::string name;
    std::vector<SummaryRow> rows;
    bool present;
  };
  // A row for the account with an unused tag yields default metrics. No row for the account, or
  // only rows whose values cannot be read, yields none.
  const std::vector<Case> cases{
      {"only an unused tag", {{"DU111", "Cushion", "0.95", ""}}, true},
      {"no row for the account", {{"DU222", "NetLiquidation", "5", "USD"}}, false},
      {"only unreadable values", {{"DU111", "NetLiquidation", "", "USD"}}, false},
  };
  for (const auto& c : cases) {
    FakeTws tws;
    Script s;
    s.summary = c.rows;
    install(tws, s);
    auto session = connect_session(tws);
    ASSERT_TRUE(session.broker) << c.name;
    EXPECT_EQ(session.state.metrics.has_value(), c.present) << c.name;
    if (c.present) {
      EXPECT_EQ(*session.state.metrics, AccountMetrics{}) << c.name;
    }
  }
}

TEST(IbkrConnect, SummaryErrorKeepsWhatCame) {
  FakeTws tws;
  install(tws, {});
  // The fake sends one summary row and then an error for the same request instead of the end
  // marker, and the value already received is kept.
  tws.on(62, [](FakeTws& t, const fake_tws::Fields& f) {
    int req = std::stoi(f.at(2));
    t.push(fake_tws::account_summary(req, "DU111", "NetLiquidation", "42", "USD"));
    t.push(fake_tws::error(req, 321, "Error validating request"));
  });
  auto session = connect_session(tws);
  ASSERT_TRUE(session.broker);
  ASSERT_TRUE(session.state.metrics);
  EXPECT_EQ(session.state.metrics->net_liquidation, 42.0);
}

// A snapshot query whose reply never ends holds the connect only for its bound; that part of
// the snapshot stays empty and the rest is built.
TEST(IbkrConnect, SnapshotQueriesWithoutEndMarkerGiveUpAfterTheirBound) {
  struct Case {
    int msg_id;
    std::string line;
  };
  const std::vector<Case> cases = {
      {61, "[ibkr] failed to fetch positions: no positions reply from TWS within 200 ms"},
      {16, "[ibkr] failed to fetch open orders: no open orders reply from TWS within 200 ms"},
      {62,
       "[ibkr] failed to fetch account summary: no account summary reply from TWS within 200 ms"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.msg_id);
    FakeTws tws;
    Script script;
    script.positions = {position("DU111", 1, "A", "1", "1")};
    script.summary = {{"DU111", "NetLiquidation", "42", "USD"}};
    install(tws, script);
    // A handler that does nothing leaves that request unanswered, so the connect waits only for
    // query_timeout, here 200 ms.
    tws.on(row.msg_id, [](FakeTws&, const fake_tws::Fields&) {});
    IbkrOptions options = fast_options(nullptr);
    options.timings.query_timeout = 200ms;
    auto session = connect_session(config_for(tws), options);
    ASSERT_TRUE(session.broker);
    EXPECT_TRUE(session.log->wait_for(row.line, 1, 0ms));
    // Swallowing positions (61) leaves no position, and swallowing the summary (62) leaves no
    // metrics; the other parts still arrive.
    EXPECT_EQ(session.state.positions.size(), row.msg_id == 61 ? 0u : 1u);
    EXPECT_EQ(session.state.metrics.has_value(), row.msg_id != 62);
    // The given-up request is cancelled where TWS has a cancel for it.
    if (row.msg_id != 16) {
      // Positions are cancelled with 64 and the summary with 63; open orders (16) has no cancel to
      // wait for.
      EXPECT_TRUE(tws.wait_for(row.msg_id == 61 ? 64 : 63));
    }
    // Closes the client before this iteration's fake server is destroyed.
    session.broker->disconnect();
  }
}

}  // namespace
}  // namespace pltrader
