// The Broker operations of a dxTrade session: targets, bodies, headers and results on the wire.

#include <gtest/gtest.h>

#include <functional>

#include "dxtrade/session.h"
#include "dxtrade_test_support.h"

namespace pltrader {
namespace {

using namespace dxtest;

// "gwt-uid-", a number from 1000 to 9999, "-" and a suffix that `suffix_ok` accepts.
bool request_id_ok(std::string_view id, const std::function<bool(std::string_view)>& suffix_ok) {
  // Reads the fixed prefix, then four digits, a dash and a suffix. For "gwt-uid-1234-abc" the
  // number is "1234", index 12 holds the dash and "abc" goes to suffix_ok.
  constexpr std::string_view kPrefix = "gwt-uid-";
  // The prefix check comes first, and `substr(0, n)` never throws on a short string. A length of
  // at least 13 then guarantees the four digits and the dash exist, so the indexing below stays in
  // range. The suffix may be empty, and then `suffix_ok` alone decides.
  if (id.substr(0, kPrefix.size()) != kPrefix || id.size() < kPrefix.size() + 5) return false;
  const std::string_view number = id.substr(kPrefix.size(), 4);
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  // A leading '0' rejects numbers such as "0999". Together with the four-digit check, this keeps
  // the value between 1000 and 9999.
  if (number[0] == '0' || id[kPrefix.size() + 4] != '-') return false;
  return suffix_ok(id.substr(kPrefix.size() + 5));
}

// The lambda captures its own copy of `expected`, so the predicate can outlive the argument it was
// built from.
std::function<bool(std::string_view)> equals(const std::string& expected) {
  return [expected](std::string_view got) { return got == expected; };
}

// Accepts only 36 characters with dashes at 8, 13, 18 and 23, lowercase hex everywhere else, and
// the version digit '4' at index 14. Uppercase hex fails the check.
bool is_uuid_v4_text(std::string_view text) {
  if (text.size() != 36 || text[14] != '4') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The body with its requestId value replaced by "ID", after checking its form.
std::string without_request_id(const std::string& body,
                               const std::function<bool(std::string_view)>& suffix_ok) {
  // The key includes the opening quote of the value, so `value` below points at the id's first
  // character.
  constexpr std::string_view kKey = "\"requestId\":\"";
  const size_t start = body.find(kKey);
  // The marker text keeps the whole body, so a missing key shows up in the mismatch printed by the
  // caller's EXPECT_EQ.
  if (start == std::string::npos) return "no requestId in " + body;
  const size_t value = start + kKey.size();
  const size_t end = body.find('"', value);
  const std::string id = body.substr(value, end - value);
  // A malformed id is reported here, but the body is still normalised so that the caller's
  // comparison runs independently.
  EXPECT_TRUE(request_id_ok(id, suffix_ok)) << id;
  // Keeps both surrounding quotes. `{"requestId":"gwt-uid-1234-T"}` becomes `{"requestId":"ID"}`.
  return body.substr(0, value) + "ID" + body.substr(end);
}

// place_order posts to both endpoints, the pre-check first and then the order, so every order test
// registers both.
void serve_orders(FakeDxTradeServer& server) {
  server.on("POST", "/api/prospectiveMetrics/orders/single",
            [](const FakeRequest&) { return ok(R"({"margin":1})"); });
  server.on("POST", "/api/orders/single", [](const FakeRequest&) { return ok(R"({"id":"o-1"})"); });
}

// Each row fixes one input combination and the exact JSON body expected. The rows show that keys
// appear in alphabetical order, both at the top level and inside the leg.
TEST(DxTradePlaceOrder, BodyTable) {
  // `effect` and `instrument` are optional. `expected` is the full order body with its requestId
  // replaced by "ID".
  struct Case {
    std::string side;
    std::string type;
    double quantity;
    std::optional<double> price;
    std::optional<std::string> effect;
    std::optional<std::string> instrument;
    std::string expected;
  };
  // "A1" is the account make_session gives by default.
  const std::string head = R"({"accountId":"A1","directExchange":false,"legs":[{)";
  // `prefix` lets instrumentId sit before positionEffect. The returned text also closes the legs
  // array.
  const auto leg = [](const std::string& prefix, const std::string& effect) {
    return prefix + R"("positionEffect":")" + effect + R"(","ratioQuantity":1,"symbol":"AAPL"}])";
  };
  // `tif` defaults to "DAY", matching the time in force passed in the loop below.
  const auto tail = [](const std::string& side, const std::string& type, const std::string& qty,
                       const std::string& tif = "DAY") {
    return R"(,"orderSide":")" + side + R"(","orderType":")" + type + R"(","quantity":)" + qty +
           R"(,"requestId":"ID","timeInForce":")" + tif + R"("})";
  };
  // The leg produced when no effect and no instrument are given.
  const std::string opening = leg("", "OPENING");
  // The rows show these rules. BUY sends the absolute quantity (-3 becomes 3), while SELL negates
  // it (3 becomes -3), and lowercase "sell" is not treated as SELL. limitPrice appears only for
  // LIMIT and STOP_LIMIT. A zero quantity is written 0.0, or -0.0 for SELL. A quantity of 1e20 is
  // clamped to the largest signed 64-bit value. NaN and infinity become null. Instrument text "+7"
  // is sent as 7. An empty effect stays empty, and an absent effect becomes OPENING.
  const std::vector<Case> cases = {
      {"BUY",
       "LIMIT",
       100,
       187,
       {},
       {},
       head + opening + R"(,"limitPrice":187.0)" + tail("BUY", "LIMIT", "100")},
      {"BUY", "MARKET", -3, 187, {}, {}, head + opening + tail("BUY", "MARKET", "3")},
      {"SELL",
       "LIMIT",
       3,
       1.5,
       {},
       {},
       head + opening + R"(,"limitPrice":1.5)" + tail("SELL", "LIMIT", "-3")},
      {"sell", "STOP", 3, 10, {}, {}, head + opening + tail("sell", "STOP", "3")},
      {"SELL",
       "STOP_LIMIT",
       2.5,
       0.000001,
       {},
       {},
       head + opening + R"(,"limitPrice":1e-6)" + tail("SELL", "STOP_LIMIT", "-2.5")},
      {"BUY", "LIMIT", 0, {}, {}, {}, head + opening + tail("BUY", "LIMIT", "0.0")},
      {"SELL", "MARKET", 0, {}, {}, {}, head + opening + tail("SELL", "MARKET", "-0.0")},
      {"BUY",
       "LIMIT",
       1e20,
       1e16,
       {},
       {},
       head + opening + R"(,"limitPrice":1e16)" + tail("BUY", "LIMIT", "9223372036854775807")},
      {"BUY",
       "LIMIT",
       1,
       std::numeric_limits<double>::infinity(),
       {},
       {},
       head + opening + R"(,"limitPrice":null)" + tail("BUY", "LIMIT", "1")},
      {"BUY",
       "MARKET",
       std::numeric_limits<double>::quiet_NaN(),
       {},
       {},
       {},
       head + opening + tail("BUY", "MARKET", "null")},
      {"BUY",
       "LIMIT",
       1,
       {},
       "CLOSING",
       "123",
       head + leg(R"("instrumentId":123,)", "CLOSING") + tail("BUY", "LIMIT", "1")},
      {"BUY",
       "LIMIT",
       1,
       {},
       "",
       "+7",
       head + leg(R"("instrumentId":7,)", "") + tail("BUY", "LIMIT", "1")},
      {"BUY",
       "LIMIT",
       1,
       {},
       {},
       "-7",
       head + leg(R"("instrumentId":-7,)", "OPENING") + tail("BUY", "LIMIT", "1")},
  };
  // One server and one session serve every row. Requests accumulate, so each row inspects the last
  // order request.
  FakeDxTradeServer server;
  serve_orders(server);
  LineLog log;
  auto session = make_session(server, log);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Arguments are symbol, side, type, quantity, price, time in force, position effect and
    // instrument id.
    Result<std::string> placed = session->place_order("AAPL", c.side, c.type, c.quantity, c.price,
                                                      "DAY", c.effect, c.instrument);
    ASSERT_TRUE(placed.ok()) << placed.error().text();
    EXPECT_EQ(*placed, R"({"id":"o-1"})");
    const std::vector<FakeRequest> orders = server.requests_to("/api/orders/single");
    ASSERT_FALSE(orders.empty());
    // The requestId suffix must be exactly the session's tracking id.
    EXPECT_EQ(without_request_id(orders.back().body, equals(std::string(kTrackingId))), c.expected);
  }
  // Ids that do not read as signed 64-bit integers are left out.
  for (const char* id : {"", "+", "-", "12a", " 12", "9223372036854775808", "+-1"}) {
    // None of these ids gives an instrumentId key. They are empty, bare signs, non-digits, a
    // leading space, one past the 64-bit maximum, and a doubled sign. In each case the body equals
    // the plain OPENING leg.
    SCOPED_TRACE(id);
    // An unreadable instrument id does not fail the call; the key is simply dropped.
    ASSERT_TRUE(session->place_order("AAPL", "BUY", "LIMIT", 1, {}, "DAY", {}, id).ok());
    EXPECT_EQ(without_request_id(server.requests_to("/api/orders/single").back().body,
                                 equals(std::string(kTrackingId))),
              head + opening + tail("BUY", "LIMIT", "1"));
  }
}

// Checks that the pre-check and the order carry the same body and headers, and checks the exact
// log lines the order path writes.
TEST(DxTradePlaceOrder, PrecheckThenOrderWithLinesAndOneHeaderSet) {
  FakeDxTradeServer server;
  serve_orders(server);
  // This handler replaces the pre-check reply from serve_orders with 600 characters, so the log
  // truncation below can be seen.
  server.on("POST", "/api/prospectiveMetrics/orders/single",
            [](const FakeRequest&) { return ok(std::string(600, 'm')); });
  LineLog log;
  // With no account, the order body still has an accountId key, holding an empty string.
  auto session = make_session(server, log, std::nullopt);
  Result<std::string> placed =
      session->place_order("AAPL", "BUY", "LIMIT", 10, 187.5, "GTC", {}, {});
  ASSERT_TRUE(placed.ok()) << placed.error().text();

  const std::vector<FakeRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/prospectiveMetrics/orders/single");
  EXPECT_EQ(requests[1].target, "/api/orders/single");
  // The bodies match byte for byte, including the requestId, so both requests share one id.
  EXPECT_EQ(requests[0].body, requests[1].body);
  EXPECT_EQ(requests[0].headers, requests[1].headers);
  // The first 15 characters cover the opening brace, the key and an empty value.
  EXPECT_EQ(requests[0].body.substr(0, 15), R"({"accountId":"")");
  EXPECT_EQ(requests[1].header("X-CSRF-Token"), "tok123");
  EXPECT_EQ(requests[1].header("X-Atmosphere-tracking-id"), kTrackingId);
  EXPECT_EQ(requests[1].header("Cookie"), "SID=abc");

  const std::string base = server.base_url();
  const std::vector<std::string> lines = log.lines();
  // There are four lines: payload, pre-check POST, pre-check reply and order POST. The order's own
  // reply is not logged.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[order] payload: " + requests[0].body);
  EXPECT_EQ(lines[1], "[order] POST " + base + "/api/prospectiveMetrics/orders/single (pre-check)");
  // Only the first 500 of the 600 reply characters reach the log.
  EXPECT_EQ(lines[2], "[order] pre-check response: " + std::string(500, 'm'));
  EXPECT_EQ(lines[3], "[order] POST " + base + "/api/orders/single (order)");
}

// A refused pre-check is logged and the order is still sent. A refused order becomes an Http error
// whose text holds the status, full URL and reply body.
TEST(DxTradePlaceOrder, FailedPrecheckContinuesAndFailedOrderIsHttpError) {
  FakeDxTradeServer server;
  server.on("POST", "/api/prospectiveMetrics/orders/single",
            [](const FakeRequest&) { return status(400, "bad precheck"); });
  server.on("POST", "/api/orders/single",
            [](const FakeRequest&) { return status(400, "rejected"); });
  LineLog log;
  auto session = make_session(server, log);
  Result<std::string> placed = session->place_order("AAPL", "BUY", "LIMIT", 1, 1.0, "DAY", {}, {});
  ASSERT_FALSE(placed.ok());
  const std::string base = server.base_url();
  EXPECT_EQ(placed.error().text(),
            "HTTP error: HTTP 400 from " + base + "/api/orders/single: rejected");
  // The pre-check failure line gives the status code but not the reply body.
  EXPECT_TRUE(log.contains("[order] pre-check failed (continuing): " + base +
                           "/api/prospectiveMetrics/orders/single: status code 400"));
  // Exactly two requests, so nothing is retried after either 400.
  EXPECT_EQ(server.requests().size(), 2u);
}

// One row per way the order request can end.
struct OrderOutcomeCase {
  const char* name;
  std::function<FakeResponse(const FakeRequest&)> reply;  // of the order endpoint
  // When set, the session's base URL is port 1, where nothing listens.
  bool unreachable;
  // A substring that must occur in the error detail.
  std::string detail_has;
  bool request_sent;      // the order may have reached the server
  FakeHandler next = {};  // of GET /next, where the redirects below lead
};

// A reply that never came after the whole request went out (stall, reset), at its first hop or
// a later one of its redirects, is flagged; a failure before sending and a reply with an error
// status are not.
TEST(DxTradePlaceOrder, TransportFailuresAfterTheWholeRequestAreFlagged) {
  // An empty reply on a held connection sends nothing back. The client then hits its stall
  // timeout, 3000 ms with fast_options.
  const auto held = [](const FakeRequest&) {
    FakeResponse r;
    r.raw = "";
    r.hold_open = true;
    return r;
  };
  // An empty reply without hold_open closes the connection before any response bytes.
  const auto reset = [](const FakeRequest&) {
    FakeResponse r;
    r.raw = "";
    return r;
  };
  const auto rejected = [](const FakeRequest&) { return status(400, "rejected"); };
  // Redirects to a relative "/next". When /next is served by the same handler, the chain never
  // ends.
  const auto to_next = [](const FakeRequest&) {
    FakeResponse r = status(302, "");
    r.headers = {{"Location", "/next"}};
    return r;
  };
  // request_sent is true when the full request went out and no reply came: a stall, a reset, a
  // dead redirect target, or too many redirects. It is false for a connection failure before
  // sending and for any reply carrying an error status, even one reached through a redirect.
  const std::vector<OrderOutcomeCase> cases = {
      {"reply held", held, false, "/api/orders/single): no data received for 3000 ms", true},
      {"closed after the request", reset, false, "/api/orders/single): ", true},
      {"status 400", rejected, false, "HTTP 400 from ", false},
      {"nobody listening", {}, true, "error sending request for url (http://127.0.0.1:1/", false},
      {"302 to an address nobody listens on",
       [](const FakeRequest&) {
         FakeResponse r = status(302, "");
         // An absolute Location pointing at port 1, so the order reaches the server but the next
         // hop cannot connect.
         r.headers = {{"Location", "http://127.0.0.1:1/next"}};
         return r;
       },
       false, "/api/orders/single): ", true},
      {"302s past the limit", to_next, false, "/api/orders/single): Maximum (5) redirects followed",
       true, to_next},
      {"302, then 400", to_next, false, "HTTP 400 from ", false, rejected},
  };
  // A fresh server per row keeps request counts from leaking between rows.
  for (const OrderOutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDxTradeServer server;
    server.on("POST", "/api/prospectiveMetrics/orders/single",
              [](const FakeRequest&) { return ok("{}"); });
    // The unreachable row has no handler because no request reaches this server.
    if (c.reply) server.on("POST", "/api/orders/single", c.reply);
    if (c.next) server.on("GET", "/next", c.next);
    LineLog log;
    // The session is built by hand so its base URL can point at port 1. The stall timeout is
    // copied into HttpSettings so the client gives up as quickly as the options say.
    DxTradeOptions options = fast_options(log);
    HttpSettings settings;
    settings.stall_timeout = options.timings.stall_timeout;
    const std::string base = c.unreachable ? "http://127.0.0.1:1" : server.base_url();
    DxTradeSession session(base, "tok123", std::string(kTrackingId), HttpClient(settings),
                           CookieJar{}, "A1", options);
    Result<std::string> placed = session.place_order("AAPL", "BUY", "LIMIT", 1, 1.0, "DAY", {}, {});
    ASSERT_FALSE(placed.ok());
    // Every row, including the connection failure before sending, is reported as an Http kind.
    EXPECT_EQ(placed.error().kind(), CoreError::Kind::Http);
    EXPECT_NE(placed.error().detail().find(c.detail_has), std::string::npos)
        << placed.error().detail();
    EXPECT_EQ(placed.error().request_sent(), c.request_sent);
    // The order endpoint is hit once in every reachable row. Later redirect hops go to GET /next,
    // and nothing is resent.
    if (!c.unreachable) {
      EXPECT_EQ(server.requests_to("/api/orders/single").size(), 1u);
    }
  }
}

// A 2xx reply says the server took the order; when its body is cut off, cannot be decoded or is
// too large to read, only the answer is lost, so the order may stand. An error reply whose body
// is cut or stalls is still a refusal, shown with its status and an empty body text.
TEST(DxTradeOrderAndClose, ATwoHundredReplyWhoseBodyIsLostIsFlagged) {
  // Sends `bytes` verbatim, letting a test send a malformed or short HTTP response.
  const auto raw = [](const std::string& bytes) {
    return [bytes](const FakeRequest&) {
      FakeResponse r;
      r.raw = bytes;
      return r;
    };
  };
  // The header promises 100 body bytes but only five follow.
  const std::string cut_400 = "HTTP/1.1 400 Bad Request\r\nContent-Length: 100\r\n\r\nrejec";
  struct Case {
    const char* name;
    FakeHandler reply;
    CoreError::Kind kind;
    std::string detail;  // an Io text's start (curl's words follow); an Http text whole
    bool request_sent;
  };
  // On a 200, a lost body is an Io error with request_sent true. On a 400, a cut or stalled body
  // is still an Http error: its detail is the status and URL followed by an empty body text, and
  // request_sent is false.
  const std::vector<Case> cases = {
      {"200, body cut off", raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"id\":"),
       CoreError::Kind::Io, "error reading response body: ", true},
      {"200, body not decodable",
       [](const FakeRequest&) {
         return ok("not gzip at all", {{"Content-Encoding", "gzip"}});
       },
       CoreError::Kind::Io, "error decoding response body: ", true},
      {"200, body over the cap",
       [](const FakeRequest&) { return ok(std::string(kMaxBodyBytes + 1, 'a')); },
       CoreError::Kind::Io, "response body is larger than 10485760 bytes", true},
      {"400, body cut off", raw(cut_400), CoreError::Kind::Http, "HTTP 400 from {url}: ", false},
      {"400, body stalled",
       [&cut_400](const FakeRequest&) {
         FakeResponse r;
         r.raw = cut_400;
         r.hold_open = true;
         return r;
       },
       CoreError::Kind::Http, "HTTP 400 from {url}: ", false},
  };
  // The same table runs against placing an order and closing a position.
  for (const char* path : {"/api/orders/single", "/api/positions/close"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(path) + ": " + c.name);
      FakeDxTradeServer server;
      // Only place_order uses the pre-check. Counting requests by path keeps it out of the totals.
      server.on("POST", "/api/prospectiveMetrics/orders/single",
                [](const FakeRequest&) { return ok("{}"); });
      server.on("POST", path, c.reply);
      LineLog log;
      auto session = make_session(server, log);
      Result<std::string> sent =
          std::string_view(path) == "/api/orders/single"
              ? session->place_order("AAPL", "BUY", "LIMIT", 1, 1.0, "DAY", {}, {})
              : session->close_position("P1", "AAPL");
      ASSERT_FALSE(sent.ok());
      EXPECT_EQ(sent.error().kind(), c.kind);
      // fill_marks turns "{url}" into the full endpoint URL, which the Http texts embed.
      const std::string detail = fill_marks(c.detail, {{"{url}", server.base_url() + path}});
      // Http details are compared whole. Io details are compared by prefix only, because curl's
      // own words follow.
      if (c.kind == CoreError::Kind::Http) {
        EXPECT_EQ(sent.error().detail(), detail);
      } else {
        EXPECT_EQ(sent.error().detail().rfind(detail, 0), 0u) << sent.error().detail();
      }
      EXPECT_EQ(sent.error().request_sent(), c.request_sent);
      // Exactly one request per row shows that no failed send was repeated.
      EXPECT_EQ(server.requests_to(path).size(), 1u);
    }
  }
}

// A connection that dies after taking the request is not tried again on a fresh one: the
// server may have acted on it.
TEST(DxTradeClosePosition, ResetAfterTheRequestIsNotSentAgain) {
  FakeDxTradeServer server;
  // The cancel reply exists only to leave an open connection that the close can reuse.
  server.on("DELETE", "/api/orders/cancel", [](const FakeRequest&) { return ok("cancelled"); });
  server.on("POST", "/api/positions/close", [](const FakeRequest&) {
    FakeResponse r;
    r.raw = "";
    return r;
  });
  LineLog log;
  auto session = make_session(server, log);
  ASSERT_TRUE(session->cancel_order("A1", "C1").ok());  // leaves a connection to reuse
  // The reused connection is reset after the close request is sent. Sending it again on a new
  // connection would risk a second close on the server.
  Result<std::string> closed = session->close_position("P1", "AAPL");
  ASSERT_FALSE(closed.ok());
  EXPECT_TRUE(closed.error().request_sent());
  // One request means the close was not resent.
  EXPECT_EQ(server.requests_to("/api/positions/close").size(), 1u);
}

// cancel_order sends DELETE with accountId and orderChainId in the query. Both values are
// percent-encoded.
TEST(DxTradeCancel, TargetIsEncodedAndErrorsAreHttp) {
  FakeDxTradeServer server;
  server.on("DELETE", "/api/orders/cancel", [](const FakeRequest& r) {
    // Only chain id 404 is refused, so one session can exercise both the success and the error
    // paths.
    if (r.query() == "accountId=A1&orderChainId=404") return status(404, "gone");
    return ok("cancelled");
  });
  LineLog log;
  auto session = make_session(server, log);
  Result<std::string> done = session->cancel_order("A1", "77");
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(*done, "cancelled");
  // "A&B" and "7 #8" must reach the query as "A%26B" and "7%20%238" (target checked at 403).
  ASSERT_TRUE(session->cancel_order("A&B", "7 #8").ok());
  Result<std::string> gone = session->cancel_order("A1", "404");
  ASSERT_FALSE(gone.ok());
  // The error text carries the full URL including its query, then the reply body.
  EXPECT_EQ(gone.error().text(), "HTTP error: HTTP 404 from " + server.base_url() +
                                     "/api/orders/cancel?accountId=A1&orderChainId=404: gone");
  const std::vector<FakeRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].target, "/api/orders/cancel?accountId=A1&orderChainId=77");
  // The body is empty, yet a JSON Content-Type header is still sent.
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json; charset=UTF-8");
  EXPECT_EQ(requests[1].target, "/api/orders/cancel?accountId=A%26B&orderChainId=7%20%238");
}

// No handlers are registered, so each call gets an error reply whose result is ignored. Only the
// outgoing headers matter here.
TEST(DxTradeSessionHeaders, EveryOperationSendsTheSetInOrder) {
  FakeDxTradeServer server;
  LineLog log;
  auto session = make_session(server, log);
  (void)session->cancel_order("A1", "1");
  (void)session->search_symbols("A");
  (void)session->request_order_history(0, 1);
  // The expected list is User-Agent first, then the session header set, in order.
  HeaderList expected = {{"User-Agent", std::string(kBrowserUserAgent)}};
  for (auto& h : build_session_headers(*session)) expected.push_back(h);
  // Seventeen headers in all, with the cookie last.
  ASSERT_EQ(expected.size(), 17u);
  EXPECT_EQ(expected[16], (std::pair<std::string, std::string>{"Cookie", "SID=abc"}));
  const std::vector<FakeRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const FakeRequest& r : requests) {
    SCOPED_TRACE(r.target);
    HeaderList sent;
    for (const auto& h : r.headers) {
      // Host and Content-Length depend on the server address and the body, so they are left out of
      // the comparison.
      if (h.first != "Host" && h.first != "Content-Length") sent.push_back(h);
    }
    EXPECT_EQ(sent, expected);
    // Host is the first header written on every request.
    EXPECT_EQ(r.headers.front().first, "Host");
  }
}

// Without an account, the positionKey omits accountId entirely. By contrast, place_order writes an
// empty string.
TEST(DxTradeClose, BodyWithAndWithoutAccount) {
  FakeDxTradeServer server;
  server.on("POST", "/api/positions/close", [](const FakeRequest&) { return ok("closing"); });
  LineLog log;
  // Both sessions share the server and the log, so the request indexes below count across both.
  auto with = make_session(server, log, "A1");
  auto without = make_session(server, log, std::nullopt);
  ASSERT_EQ(*with->close_position("P-1", "AAPL"), "closing");
  ASSERT_EQ(*with->close_position("P-1", "AAPL"), "closing");
  ASSERT_EQ(*without->close_position("P-2", "MSFT"), "closing");
  const std::vector<FakeRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The requestId here is "gwt-uid-NNNN-" followed by a version-4 UUID, instead of the tracking id
  // used for orders.
  const auto uuid = is_uuid_v4_text;
  EXPECT_EQ(
      without_request_id(requests[0].body, uuid),
      R"({"positionKey":{"accountId":"A1","positionCode":"P-1","symbol":"AAPL"},"requestId":"ID"})");
  EXPECT_EQ(without_request_id(requests[2].body, uuid),
            R"({"positionKey":{"positionCode":"P-2","symbol":"MSFT"},"requestId":"ID"})");
  // Two identical closes still differ in body, so each call gets a new requestId.
  EXPECT_NE(requests[0].body, requests[1].body);
  EXPECT_EQ(requests[0].method, "POST");
}

// A refused switch leaves the account unchanged. A successful one changes the account used by
// later orders and stores cookies from the reply.
TEST(DxTradeSwitch, SuccessMovesTheAccountRefusalIsReported) {
  FakeDxTradeServer server;
  serve_orders(server);
  server.on("POST", "/api/accounts/switch", [](const FakeRequest& r) {
    // Only the encoded "B 2" is accepted, and its reply sets the SW cookie.
    if (r.query() == "accountId=B%202") return ok("{}", {{"Set-Cookie", "SW=b2"}});
    return status(400, "nope");
  });
  LineLog log;
  auto session = make_session(server, log, "A1");
  Status refused = session->switch_account("X9");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "HTTP error: HTTP 400 from " + server.base_url() +
                                        "/api/accounts/switch?accountId=X9: nope");
  // The refusal is also logged, with the account and the reply body.
  EXPECT_TRUE(log.contains("[auth] switch_account got 400 for account X9: nope"));
  EXPECT_EQ(session->current_account_copy(), std::optional<std::string>("A1"));

  ASSERT_TRUE(session->switch_account("B 2").ok());
  EXPECT_EQ(session->current_account_copy(), std::optional<std::string>("B 2"));
  {
    // The cookie map is read under its mutex, the lock the session uses for it.
    std::lock_guard lock(session->cookies_mutex);
    EXPECT_EQ(session->cookies.at("SW"), "b2");
  }
  const FakeRequest sw = server.requests_to("/api/accounts/switch").back();
  EXPECT_EQ(sw.header("X-CSRF-Token"), "tok123");
  // The switch request carries the CSRF token but not the tracking-id header.
  EXPECT_FALSE(sw.header("X-Atmosphere-tracking-id").has_value());
  ASSERT_TRUE(session->place_order("AAPL", "BUY", "MARKET", 1, {}, "DAY", {}, {}).ok());
  // Eighteen characters cover the key and the new account value "B 2".
  EXPECT_EQ(server.requests_to("/api/orders/single").back().body.substr(0, 18),
            R"({"accountId":"B 2")");
  // The cookie set by the switch is appended after the original SID cookie.
  EXPECT_EQ(server.requests_to("/api/orders/single").back().header("Cookie"), "SID=abc; SW=b2");
}

// A missing suggests key reads as an empty list, while null fails. Unknown keys are ignored. Any
// scalar id is kept as its text, and a null id is absent. The nested-array form is read by
// position. Duplicate keys, a wrong value type, trailing text and a non-object reply each fail as
// Io.
TEST(DxTradeSearch, RepliesTable) {
  struct Case {
    std::string reply;
    std::optional<std::vector<SymbolMatch>> matches;  // nullopt: an Io failure
  };
  const std::vector<Case> cases = {
      {"{}", std::vector<SymbolMatch>{}},
      {R"({"suggests":[]})", std::vector<SymbolMatch>{}},
      {R"({"suggests":null})", std::nullopt},
      {R"({"suggests":[{"id":42,"name":"AAPL","description":"Apple","type":"STOCK","x":[1]}],"more":1})",
       std::vector<SymbolMatch>{{"42", "AAPL", "Apple", "STOCK"}}},
      {R"({"suggests":[{"id":"A1"},{"id":1.5},{"id":true},{"id":null,"name":"N"}]})",
       std::vector<SymbolMatch>{
           {"A1", {}, {}, {}}, {"1.5", {}, {}, {}}, {"true", {}, {}, {}}, {{}, "N", {}, {}}}},
      {R"([[[7,"S","d","t"]]])", std::vector<SymbolMatch>{{"7", "S", "d", "t"}}},
      {R"({"suggests":[{"name":"A","name":"B"}]})", std::nullopt},
      {R"({"suggests":[{"name":5}]})", std::nullopt},
      {R"({} x)", std::nullopt},
      {R"("text")", std::nullopt},
  };
  FakeDxTradeServer server;
  // The handler runs on the server's thread. The mutex guards `reply` so each row's value is seen
  // by the next request.
  std::string reply;
  std::mutex mutex;
  server.on("GET", "/api/suggest", [&](const FakeRequest&) {
    std::lock_guard lock(mutex);
    return ok(reply);
  });
  LineLog log;
  auto session = make_session(server, log);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    {
      std::lock_guard lock(mutex);
      reply = c.reply;
    }
    // The query text contains a space and an ampersand, which must be percent-encoded (checked at
    // 527).
    Result<std::vector<SymbolMatch>> got = session->search_symbols("AA PL&");
    if (c.matches) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(*got, *c.matches);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().kind(), CoreError::Kind::Io);
      // The first 20 characters are the common prefix of every read failure.
      EXPECT_EQ(got.error().detail().substr(0, 20), "Failed to read JSON:");
    }
  }
  EXPECT_EQ(server.requests().at(0).target, "/api/suggest?text=AA%20PL%26");
  EXPECT_EQ(server.requests().at(0).method, "GET");
}

TEST(DxTradeInstrumentInfo, TargetAndReading) {
  FakeDxTradeServer server;
  // The numeric id 5 is read as the text "5". The unknown nested member is skipped.
  std::string reply = R"({"id":5,"symbol":"AAPL","precision":2,"unknown":{"a":1}})";
  std::mutex mutex;
  server.on("GET", "/api/instruments/info", [&](const FakeRequest&) {
    std::lock_guard lock(mutex);
    return ok(reply);
  });
  LineLog log;
  auto session = make_session(server, log);
  Result<Instrument> got = session->instrument_info("BRK/B");
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->id, "5");
  EXPECT_EQ(got->symbol, "AAPL");
  EXPECT_EQ(got->precision, 2);
  EXPECT_FALSE(got->description.has_value());
  // The symbol's slash is encoded as %2F, and timezoneOffset and withExDividends are fixed query
  // values.
  EXPECT_EQ(server.requests().at(0).target,
            "/api/instruments/info?symbol=BRK%2FB&timezoneOffset=-300&withExDividends=true");
  for (const char* bad :
       {R"({"symbol":"A","symbol":"B"})", R"({"precision":1.5})", R"({"symbol":"A"} [])"}) {
    SCOPED_TRACE(bad);
    {
      std::lock_guard lock(mutex);
      reply = bad;
    }
    Result<Instrument> failed = session->instrument_info("AAPL");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind(), CoreError::Kind::Io);
  }
}

// A repeated key fails a reply only in the records read from it: the suggestion reply, each
// suggestion and the instrument's own object. Elsewhere the last occurrence is kept, and in
// skipped values nothing is looked at.
TEST(DxTradeReplies, RepeatedKeysFailOnlyTheRecordsRead) {
  struct Case {
    std::string path;
    std::string reply;
    std::string outcome;  // the error detail, or what was read
  };
  const std::vector<Case> cases = {
      {"/api/suggest", R"({"suggests":[],"suggests":[]})",
       "Failed to read JSON: duplicate field `suggests`"},
      {"/api/suggest", R"({"suggests":[{"name":"A","type":"S","name":"B"}]})",
       "Failed to read JSON: duplicate field `name`"},
      {"/api/suggest", R"({"suggests":[{"name":"A","x":1,"x":2}]})",
       "Failed to read JSON: duplicate field `x`"},
      {"/api/suggest", R"({"more":{"a":1,"a":2},"suggests":[{"name":"A","x":{"k":1,"k":2}}]})",
       "A"},
      {"/api/suggest", R"({"suggests":[{"id":{"k":1,"k":2.5e20},"name":"A"}]})",
       R"({"k":2.5e20} A)"},
      {"/api/suggest", R"([[[{"k":1,"k":2},"A"]]])", R"({"k":2} A)"},
      {"/api/instruments/info", R"({"symbol":"A","symbol":"B"})",
       "Failed to read JSON: duplicate field `symbol`"},
      {"/api/instruments/info", R"({"symbol":"A","x":null,"x":null})",
       "Failed to read JSON: duplicate field `x`"},
      {"/api/instruments/info", R"({"symbol":"A","unknown":{"a":1,"a":[{"b":1,"b":2}]}})", "A"},
      {"/api/instruments/info", R"({"symbol":"A","additionalFields":{"f":"1","f":"2"}})", "A f=2"},
      {"/api/instruments/info", R"({"id":{"k":1,"k":2},"symbol":"A"})", R"({"k":2} A)"},
  };
  FakeDxTradeServer server;
  std::string reply;
  std::mutex mutex;
  for (const char* path : {"/api/suggest", "/api/instruments/info"}) {
    server.on("GET", path, [&](const FakeRequest&) {
      std::lock_guard lock(mutex);
      return ok(reply);
    });
  }
  LineLog log;
  auto session = make_session(server, log);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    {
      std::lock_guard lock(mutex);
      reply = c.reply;
    }
    // `outcome` is either the error detail or "id symbol", with "-" when there is no symbol. For
    // an instrument, each additional field is appended as " key=value".
    std::string outcome;
    if (c.path == "/api/suggest") {
      Result<std::vector<SymbolMatch>> got = session->search_symbols("A");
      if (!got.ok()) {
        EXPECT_EQ(got.error().kind(), CoreError::Kind::Io);
        outcome = got.error().detail();
      } else {
        ASSERT_EQ(got->size(), 1u);
        const SymbolMatch& m = got->front();
        // An object id is kept as its JSON text with the last duplicate kept, for example
        // {"k":2.5e20}. The number keeps its written form.
        outcome = (m.id ? *m.id + " " : "") + m.symbol.value_or("-");
      }
    } else {
      Result<Instrument> got = session->instrument_info("A");
      if (!got.ok()) {
        EXPECT_EQ(got.error().kind(), CoreError::Kind::Io);
        outcome = got.error().detail();
      } else {
        outcome = (got->id ? *got->id + " " : "") + got->symbol.value_or("-");
        if (got->additional_fields) {
          for (const auto& [k, v] : *got->additional_fields) {
            outcome += " ";
            outcome += k;
            outcome += "=";
            outcome += v;
          }
        }
      }
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

// Reply bodies nested deeper than 128 levels fail like any unreadable reply.
TEST(DxTradeReplies, NestingDeeperThan128Fails) {
  // Depth counts bracket pairs: nested(2) is "[[]]". The id is stored as that same text.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  FakeDxTradeServer server;
  std::string reply;
  std::mutex mutex;
  for (const char* path : {"/api/suggest", "/api/instruments/info"}) {
    server.on("GET", path, [&](const FakeRequest&) {
      std::lock_guard lock(mutex);
      return ok(reply);
    });
  }
  LineLog log;
  auto session = make_session(server, log);
  for (const auto& [depth, accepted] : std::vector<std::pair<std::size_t, bool>>{
           {127, true}, {128, true}, {129, false}, {300'000, false}}) {
    SCOPED_TRACE(depth);
    // Reply object, the list, one suggestion, then its id.
    {
      std::lock_guard lock(mutex);
      // Three levels come from the reply object, the list and the suggestion. Depth 129 therefore
      // means 126 brackets plus those three, one past the limit.
      reply = R"({"suggests":[{"name":"A","id":)" + nested(depth - 3) + "}]}";
    }
    Result<std::vector<SymbolMatch>> matches = session->search_symbols("A");
    ASSERT_EQ(matches.ok(), accepted);
    if (accepted) {
      EXPECT_EQ(matches->at(0).id, nested(depth - 3));
    } else {
      EXPECT_EQ(matches.error().text(), "IO error: Failed to read JSON: recursion limit exceeded");
    }
    // The instrument object, then a skipped member.
    {
      std::lock_guard lock(mutex);
      // One level comes from the instrument object, so depth-1 brackets bring the total to exactly
      // `depth`.
      reply = R"({"symbol":"A","x":)" + nested(depth - 1) + "}";
    }
    Result<Instrument> instrument = session->instrument_info("A");
    ASSERT_EQ(instrument.ok(), accepted);
    if (!accepted) {
      EXPECT_EQ(instrument.error().text(),
                "IO error: Failed to read JSON: recursion limit exceeded");
    }
  }
}

// Each subscribe sends two PUTs in fixed order: first the instrument list, then the market data
// change. Duplicate symbols are kept, and an empty list still sends both.
TEST(DxTradeSubscribe, TwoPutsInOrderAndFailuresOnlyLogged) {
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug);
    FakeDxTradeServer server;
    server.on("PUT", "/api/marketdata", [](const FakeRequest&) { return ok("md-ok"); });
    LineLog log;
    auto session = make_session(server, log, "A1", debug);
    // No handler serves the first endpoint, so it returns 404. The call still succeeds because
    // that failure is only logged.
    ASSERT_TRUE(session->subscribe_symbols({"S", "S"}).ok());
    ASSERT_TRUE(session->subscribe_symbols({}).ok());
    const std::vector<FakeRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].target, "/api/instruments/subscribeInstrumentSymbols");
    EXPECT_EQ(requests[0].body, R"({"instruments":["S","S"]})");
    EXPECT_EQ(requests[1].target, "/api/marketdata");
    EXPECT_EQ(requests[1].body, R"({"symbolsToAdd":["S","S"],"symbolsToRemove":[]})");
    EXPECT_EQ(requests[2].body, R"({"instruments":[]})");
    EXPECT_EQ(requests[3].body, R"({"symbolsToAdd":[],"symbolsToRemove":[]})");
    const std::string base = server.base_url();
    if (!debug) {
      // Without debug, neither the requests nor the 404 are logged.
      EXPECT_TRUE(log.lines().empty());
    } else {
      const std::vector<std::string> lines = log.lines();
      // At least four lines are checked; the second subscribe call adds more after them.
      ASSERT_GE(lines.size(), 4u);
      EXPECT_EQ(
          lines[0],
          "[instruments] PUT " + base +
              R"(/api/instruments/subscribeInstrumentSymbols body={"instruments":["S","S"]})");
      EXPECT_EQ(lines[1], "[instruments] subscribe failed: " + base +
                              "/api/instruments/subscribeInstrumentSymbols: status code 404");
      EXPECT_EQ(lines[2],
                "[quotes] PUT " + base +
                    R"(/api/marketdata body={"symbolsToAdd":["S","S"],"symbolsToRemove":[]})");
      // The market data reply body is logged; the failed subscribe logs only its status code.
      EXPECT_EQ(lines[3], "[quotes] marketdata subscribe response: md-ok");
    }
  }
}

TEST(DxTradeOrderHistory, TargetAndFailureNotReported) {
  FakeDxTradeServer server;
  LineLog log;
  auto session = make_session(server, log, "A1", true);
  // The 404 from the missing handler is logged but not returned. The negative `to` is passed
  // through unchanged.
  ASSERT_TRUE(session->request_order_history(0, -1).ok());
  const FakeRequest r = server.requests().at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/orders/historyToOrders?from=0&to=-1");
  EXPECT_EQ(r.body, "");
  EXPECT_TRUE(log.contains("[orders] POST " + server.base_url() +
                           "/api/orders/historyToOrders?from=0&to=-1"));
  EXPECT_TRUE(log.contains("[orders] historyToOrders failed: " + server.base_url() +
                           "/api/orders/historyToOrders?from=0&to=-1: status code 404"));
}

// The short-locate calls send POST with every value in the query and an empty body. Failures
// return an Http error prefixed with the action name.
TEST(DxTradeShortLocate, TargetsAndFailures) {
  FakeDxTradeServer server;
  server.on("POST", "/api/shortlocate/issue", [](const FakeRequest& r) {
    if (r.query().find("symbol=NOPE") != std::string::npos) return status(500, "no borrow");
    return ok("issued");
  });
  server.on("POST", "/api/shortlocate/decline", [](const FakeRequest&) { return ok(""); });
  LineLog log;
  auto none = make_session(server, log, std::nullopt, true);
  auto a1 = make_session(server, log, "A1", true);
  // With no account, the query has an empty accountId. The negative quantity is passed through as
  // given.
  ASSERT_TRUE(none->issue_short_locate("GME", -5).ok());
  // The id "L 1" is encoded as L%201.
  ASSERT_TRUE(a1->decline_short_locate("L 1").ok());
  Status accept = a1->accept_short_locate("L1");
  ASSERT_FALSE(accept.ok());
  const std::string base = server.base_url();
  const std::string description =
      base + "/api/shortlocate/accept?accountId=A1&locateId=L1: status code 404";
  // The accept has no handler, so it gets 404. Its text gives the status code, not the body.
  EXPECT_EQ(accept.error().text(), "HTTP error: Short locate accept failed: " + description);

  const std::vector<FakeRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/api/shortlocate/issue?accountId=&symbol=GME&quantity=-5");
  EXPECT_EQ(requests[1].target, "/api/shortlocate/decline?accountId=A1&locateId=L%201");
  EXPECT_EQ(requests[2].target, "/api/shortlocate/accept?accountId=A1&locateId=L1");
  for (const FakeRequest& r : requests) EXPECT_EQ(r.body, "");

  // Both sessions write to the same log, so the lines interleave in call order. The decline's
  // empty reply produces no line.
  const std::vector<std::string> expected = {
      "[sls] POST " + base + "/api/shortlocate/issue?accountId=&symbol=GME&quantity=-5",
      "[sls] issue response: issued",
      "[sls] POST " + base + "/api/shortlocate/decline?accountId=A1&locateId=L%201 (decline)",
      "[sls] POST " + base + "/api/shortlocate/accept?accountId=A1&locateId=L1 (accept)",
      "[sls] accept failed: " + description,
  };
  EXPECT_EQ(log.lines(), expected);

  // The 500 reply's body text "no borrow" does not appear in the error, only the status code.
  Status issue = a1->issue_short_locate("NOPE", 1);
  ASSERT_FALSE(issue.ok());
  EXPECT_EQ(issue.error().text(),
            "HTTP error: Short locate issue failed: " + base +
                "/api/shortlocate/issue?accountId=A1&symbol=NOPE&quantity=1: status code 500");
}

TEST(DxTradeSessionMisc, NameListsAndDisconnectTouchNothing) {
  FakeDxTradeServer server;
  LineLog log;
  auto session = make_session(server, log);
  // disconnect sends nothing to the server.
  session->disconnect();
  EXPECT_EQ(session->name(), "dxtrade");
  // positions() and open_orders() start empty and make no requests.
  EXPECT_TRUE(session->positions()->empty());
  EXPECT_TRUE(session->open_orders()->empty());
  EXPECT_TRUE(server.requests().empty());
  // After disconnect, the session still sends requests.
  ASSERT_TRUE(session->request_order_history(1, 2).ok());  // still usable
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace pltrader
