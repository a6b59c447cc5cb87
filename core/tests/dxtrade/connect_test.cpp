// The login and connect sequence against the fake server on loopback.

#include <gtest/gtest.h>

#include "content_encoding.h"
#include "dxtrade/auth.h"
#include "dxtrade/stream.h"
#include "dxtrade_test_support.h"

namespace pltrader {
namespace {

using namespace dxtest;

// The trailing "//" on the address is stripped: the session's base_url later equals the server's
// own address.
Config config_for(const FakeDxTradeServer& server, std::optional<std::string> account = {},
                  bool allow_live = false) {
  Config config;
  config.broker.base_url = server.base_url() + "//";
  config.account.id = std::move(account);
  config.account.allow_live = allow_live;
  return config;
}

// A reference dynamic_cast throws std::bad_cast if the broker is another type, which fails the
// test.
DxTradeSession& session_of(Connected& connected) {
  return dynamic_cast<DxTradeSession&>(*connected.broker);
}

// The expected order is GET start page, POST login, then POST switch with the account id in the
// query and an empty body. The switch is sent even though no account was configured; its id comes
// from the stream. One stream is enough because its account needs no change.
TEST(DxTradeConnect, SameAccountSendsSwitchAndOpensOneStream) {
  store_demo_login();
  FakeDxTradeServer server;
  serve_login(server);
  // The positions come with the accounts, so no window decides whether they are read.
  server.script_stream(
      {FakeStreamStep::send(tracking_frame()),
       FakeStreamStep::send(accounts_frame("A1") + "|" + positions_frame("A1", "AAPL", 10))});
  LineLog log;
  ConnectResult result = dxtrade_connect(config_for(server), fast_options(log));
  ASSERT_TRUE(result.ok()) << result.error().text();
  Connected& connected = *result;

  ASSERT_TRUE(connected.state.current_account.has_value());
  EXPECT_EQ(connected.state.current_account->id, "A1");
  EXPECT_EQ(connected.state.status, "Connected");
  ASSERT_EQ(connected.state.positions.size(), 1u);
  EXPECT_EQ(connected.state.positions[0].symbol, "AAPL");
  EXPECT_EQ(connected.broker->name(), "dxtrade");
  EXPECT_EQ(server.stream_count(), 1u);

  const std::vector<FakeRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/api/auth/login");
  // A JSON body with keys in alphabetical order and the quote in the stored password escaped.
  EXPECT_EQ(requests[1].body, R"({"password":"pw\"1","username":"demo-user"})");
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].target, "/api/accounts/switch?accountId=A1");
  EXPECT_EQ(requests[2].body, "");

  DxTradeSession& session = session_of(connected);
  EXPECT_EQ(session.base_url, server.base_url());
  EXPECT_EQ(session.csrf_token, "tok123");
  EXPECT_EQ(session.tracking_id, kTrackingId);
  EXPECT_EQ(session.current_account_copy(), std::optional<std::string>("A1"));
  {
    // The cookie jar is guarded by cookies_mutex, so it is read only under the lock. The jar holds
    // cookies from the start page, the login and the switch.
    std::lock_guard lock(session.cookies_mutex);
    EXPECT_EQ(session.cookies, (CookieJar{{"SID", "abc"}, {"SW", "1"}, {"lang", "en"}}));
  }
}

// Headers are compared in full and in order. The start page is sent as a browser navigation, and
// login and switch as same-origin XHR requests. The switch adds the CSRF token before the shared
// tail. Each Cookie header carries only what was known at that point: the login sends just the
// start page's cookie, and the switch also sends the login's.
TEST(DxTradeConnect, HeaderSetsOfStartPageLoginSwitchAndHandshake) {
  store_demo_login();
  FakeDxTradeServer server;
  serve_login(server);
  server.script_stream({FakeStreamStep::send(accounts_frame("A1"))});
  LineLog log;
  ConnectResult result = dxtrade_connect(config_for(server), fast_options(log));
  ASSERT_TRUE(result.ok()) << result.error().text();
  const std::string base = server.base_url();
  const std::string ua(kBrowserUserAgent);

  const HeaderList start_expected = {
      {"User-Agent", ua},
      {"Accept",
       "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,"
       "*/*;q=0.8"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      {"Sec-CH-UA", R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")"},
      {"Sec-CH-UA-Mobile", "?0"},
      {"Sec-CH-UA-Platform", R"("Linux")"},
      {"Sec-Fetch-Dest", "document"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Site", "none"},
      {"Sec-Fetch-User", "?1"},
      {"Upgrade-Insecure-Requests", "1"},
  };
  const auto tail = [&](const std::string& cookie) {
    return HeaderList{
        {"Sec-CH-UA", R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")"},
        {"Sec-CH-UA-Mobile", "?0"},
        {"Sec-CH-UA-Platform", R"("Linux")"},
        {"Sec-Fetch-Dest", "empty"},
        {"Sec-Fetch-Mode", "cors"},
        {"Sec-Fetch-Site", "same-origin"},
        {"Origin", base},
        {"Referer", base + "/"},
        {"Cookie", cookie},
    };
  };
  HeaderList login_expected = {
      {"User-Agent", ua},
      {"Content-Type", "application/json; charset=UTF-8"},
      {"Accept", "*/*"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      {"X-Requested-With", "XMLHttpRequest"},
  };
  HeaderList switch_expected = login_expected;
  switch_expected.emplace_back("X-CSRF-Token", "tok123");
  for (auto& h : tail("lang=en")) login_expected.push_back(h);
  for (auto& h : tail("SID=abc; lang=en")) switch_expected.push_back(h);

  const std::vector<FakeRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Every header the client sent besides Host and the body's Content-Length is one of ours.
  const auto ours = [](const FakeHeaders& headers) {
    HeaderList out;
    for (const auto& h : headers) {
      if (h.first != "Host" && h.first != "Content-Length") out.push_back(h);
    }
    return out;
  };
  EXPECT_EQ(ours(requests[0].headers), start_expected);
  EXPECT_EQ(ours(requests[1].headers), login_expected);
  EXPECT_EQ(ours(requests[2].headers), switch_expected);

  const FakeRequest handshake = server.stream_handshake(0);
  // Exactly these seven headers, in this order. The 24-character key is the base64 form of 16
  // bytes, and 13 is the WebSocket protocol version. tracking-id=0 opens a new connection.
  ASSERT_EQ(handshake.headers.size(), 7u);
  const std::vector<std::string> names = handshake.header_names();
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Cookie", "Origin", "Connection", "Upgrade",
                                             "Sec-WebSocket-Version", "Sec-WebSocket-Key"}));
  EXPECT_EQ(handshake.headers[0].second, "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(handshake.headers[1].second, "SID=abc; lang=en");
  EXPECT_EQ(handshake.headers[2].second, base);
  EXPECT_EQ(handshake.headers[3].second, "Upgrade");
  EXPECT_EQ(handshake.headers[4].second, "websocket");
  EXPECT_EQ(handshake.headers[5].second, "13");
  EXPECT_EQ(handshake.headers[6].second.size(), 24u);
  EXPECT_EQ(handshake.target,
            "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
            "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
            "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
            "&sessionState=dx-new&guest-mode=false");
}

// The first stream reports A1 while B2 is configured. The client closes that stream, switches to
// B2 and opens a second one with a new tracking id. The positions and the current account come
// from the second stream.
TEST(DxTradeConnect, ChangedAccountOpensSecondStream) {
  store_demo_login();
  FakeDxTradeServer server;
  serve_login(server);
  server.script_stream(
      {FakeStreamStep::send(tracking_frame()), FakeStreamStep::send(accounts_frame("A1"))});
  server.script_stream(
      {FakeStreamStep::send(tracking_frame(kTrackingId2)),
       FakeStreamStep::send(accounts_frame("B2") + "|" + positions_frame("B2", "MSFT", 5))});
  LineLog log;
  ConnectResult result = dxtrade_connect(config_for(server, "B2"), fast_options(log));
  ASSERT_TRUE(result.ok()) << result.error().text();

  EXPECT_EQ(server.stream_count(), 2u);
  // Waits up to 30 seconds for the first stream to end before checking who closed it.
  EXPECT_TRUE(server.wait_stream_ended(0, 30s));
  EXPECT_TRUE(server.stream_closed_by_client(0));
  EXPECT_EQ(server.requests_to("/api/accounts/switch").at(0).target,
            "/api/accounts/switch?accountId=B2");
  // The second handshake carries the cookie the switch set.
  EXPECT_EQ(server.stream_handshake(1).header("Cookie"), "SID=abc; SW=1; lang=en");
  EXPECT_EQ(result->state.current_account->id, "B2");
  ASSERT_EQ(result->state.positions.size(), 1u);
  EXPECT_EQ(result->state.positions[0].symbol, "MSFT");
  DxTradeSession& session = session_of(*result);
  EXPECT_EQ(session.tracking_id, kTrackingId2);
  EXPECT_EQ(session.current_account_copy(), std::optional<std::string>("B2"));
}

// A 400 from the switch is logged, not fatal. The second stream still reports A1, so the session
// keeps A1. The refused reply's cookie is still stored.
TEST(DxTradeConnect, RefusedSwitchGoesOnAndTradesTheGuardedAccount) {
  store_demo_login();
  FakeDxTradeServer server;
  serve_login(server);
  server.on("POST", "/api/accounts/switch", [](const FakeRequest&) {
    FakeResponse r = status(400, "no such account");
    r.headers = {{"Set-Cookie", "SW=refused"}};
    return r;
  });
  server.script_stream({FakeStreamStep::send(accounts_frame("A1"))});
  server.script_stream({FakeStreamStep::send(accounts_frame("A1"))});
  LineLog log;
  ConnectResult result = dxtrade_connect(config_for(server, "B2"), fast_options(log));
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_TRUE(log.contains("[auth] switch_account got 400 for account B2: no such account"));
  EXPECT_EQ(server.stream_count(), 2u);
  DxTradeSession& session = session_of(*result);
  // Orders go to the account the guard checked, not to the refused configured one.
  EXPECT_EQ(session.current_account_copy(), std::optional<std::string>("A1"));
  std::lock_guard lock(session.cookies_mutex);
  EXPECT_EQ(session.cookies.at("SW"), "refused");
}

// No account arrives within the shortened read window, so no switch is sent. Without allow_live
// the live-account guard fails on an unknown account. With it, the connect succeeds with no
// current account.
TEST(DxTradeConnect, NoAccountFailsTheGuardUnlessLiveAllowed) {
  for (bool allow_live : {false, true}) {
    SCOPED_TRACE(allow_live);
    store_demo_login();
    FakeDxTradeServer server;
    serve_login(server);
    server.script_stream({FakeStreamStep::send(tracking_frame())});
    LineLog log;
    DxTradeOptions options = fast_options(log);
    options.timings.first_read_window = 600ms;  // no accounts come: the window runs out
    ConnectResult result = dxtrade_connect(config_for(server, {}, allow_live), options);
    EXPECT_TRUE(server.requests_to("/api/accounts/switch").empty());
    if (!allow_live) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().text(),
                "live account guard: account unknown is not a paper account (paperMoney=None). "
                "Set allow_live = true to trade on live accounts.");
    } else {
      ASSERT_TRUE(result.ok()) << result.error().text();
      EXPECT_FALSE(result->state.current_account.has_value());
      EXPECT_EQ(session_of(*result).current_account_copy(), std::nullopt);
    }
  }
}

TEST(DxTradeConnect, LiveAccountIsRefused) {
  store_demo_login();
  FakeDxTradeServer server;
  serve_login(server);
  // The account's paper flag is false, so the guard refuses it even though the login itself works.
  server.script_stream({FakeStreamStep::send(accounts_frame("L1", "false"))});
  LineLog log;
  ConnectResult result = dxtrade_connect(config_for(server), fast_options(log));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(),
            "live account guard: account L1 is not a paper account (paperMoney=Some(false)). "
            "Set allow_live = true to trade on live accounts.");
}

// A "successful" given as the string "true" is not a success. The error repeats the reply
// re-printed with two-space indents. A non-JSON reply fails as an IO error, and a 401 as an HTTP
// error naming the URL and the body.
TEST(DxTradeConnect, LoginFailureTexts) {
  struct Case {
    FakeResponse reply;
    std::string expected_prefix;
  };
  const std::vector<Case> cases = {
      {ok(R"({"loginInfoTO":{"successful":"true"}})"),
       "login failed: Login failed: {\n  \"loginInfoTO\": {\n    \"successful\": \"true\"\n  }\n}"},
      {ok(R"({"loginInfoTO":{}})"), "login failed: Login failed: {\n  \"loginInfoTO\": {}\n}"},
      {ok("{}"), "login failed: Login failed: {}"},
      {ok("<html>"), "IO error: Failed to read JSON: "},
      {status(401, "bad credentials"), "HTTP error: HTTP 401 from "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_prefix);
    store_demo_login();
    FakeDxTradeServer server;
    serve_login(server);
    server.on("POST", "/api/auth/login", [reply = c.reply](const FakeRequest&) { return reply; });
    LineLog log;
    ConnectResult result = dxtrade_connect(config_for(server), fast_options(log));
    ASSERT_FALSE(result.ok());
    const std::string text = result.error().text();
    EXPECT_EQ(text.substr(0, c.expected_prefix.size()), c.expected_prefix);
    if (c.reply.status == 401) {
      EXPECT_EQ(text, "HTTP error: HTTP 401 from " + server.base_url() +
                          "/api/auth/login: bad credentials");
    }
    // Only the JSON-bodied 200 cases must match in full; the other cases compare just their
    // prefix.
    if (c.reply.status == 200 && c.reply.body.front() == '{') {
      EXPECT_EQ(text, c.expected_prefix);
    }
    EXPECT_EQ(server.stream_count(), 0u);
  }
}

// With an empty store, loading the login fails first. With the login stored, port 1 on loopback
// cannot be reached and the error kind is Http.
TEST(DxTradeConnect, MissingLoginAndUnreachableStartPage) {
  set_credential_store(memory_credential_store());
  Config config;
  config.broker.base_url = "http://127.0.0.1:1";
  ConnectResult no_login = dxtrade_connect(config, {});
  ASSERT_FALSE(no_login.ok());
  EXPECT_EQ(no_login.error().text(),
            "config error: Failed to load username from keyring: No matching entry found in "
            "secure storage");

  store_demo_login();
  LineLog log;
  ConnectResult unreachable = dxtrade_connect(config, fast_options(log));
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error().kind(), CoreError::Kind::Http);
}

TEST(DxTradeConnect, StartPageErrorStatus) {
  store_demo_login();
  FakeDxTradeServer server;
  server.on("GET", "/", [](const FakeRequest&) { return status(503, "maintenance"); });
  LineLog log;
  ConnectResult result = dxtrade_connect(config_for(server), fast_options(log));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(),
            "HTTP error: HTTP 503 from " + server.base_url() + "/: maintenance");
  // A 503 start page stops the sequence, so only one request is made.
  EXPECT_EQ(server.requests().size(), 1u);
}

// Both the start page and the login reply are decoded for each content coding, and the token is
// scraped from the decoded page. Every request offers all four codings in exactly one
// Accept-Encoding header.
TEST(DxTradeConnect, CompressedStartPageAndLoginReplyInEveryOfferedEncoding) {
  store_demo_login();
  for (const char* coding : {"gzip", "deflate", "br", "zstd"}) {
    SCOPED_TRACE(coding);
    FakeDxTradeServer server;
    serve_login(server);
    server.on("GET", "/", [coding](const FakeRequest&) {
      return ok(encode_content(coding, kStartPage),
                {{"Set-Cookie", "lang=en; Path=/"}, {"Content-Encoding", coding}});
    });
    server.on("POST", "/api/auth/login", [coding](const FakeRequest&) {
      return ok(encode_content(coding, kLoginOk),
                {{"Set-Cookie", "SID=abc; Path=/; HttpOnly"}, {"Content-Encoding", coding}});
    });
    server.script_stream(
        {FakeStreamStep::send(tracking_frame()), FakeStreamStep::send(accounts_frame("A1"))});
    LineLog log;
    ConnectResult result = dxtrade_connect(config_for(server), fast_options(log));
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(session_of(*result).csrf_token, "tok123");
    for (const FakeRequest& request : server.requests()) {
      size_t offers = 0;
      for (const auto& [name, value] : request.headers) {
        if (name == "Accept-Encoding") {
          ++offers;
          EXPECT_EQ(value, "gzip, deflate, br, zstd") << request.target;
        }
      }
      EXPECT_EQ(offers, 1u) << request.target;
    }
  }
}

// Cookies set on a redirect reply go with the next hop, and a later value replaces an earlier one
// (step=1 becomes step=2). The Cookie header lists names in byte order, so uppercase names come
// first. A 307 keeps the POST and its body. The jar ends up holding every cookie from the chain.
TEST(DxTradeConnect, CookiesSetAlongARedirectChainReachTheNextRequestsAndTheJar) {
  store_demo_login();
  FakeDxTradeServer server;
  serve_login(server);
  const auto redirect = [](std::string to, FakeHeaders cookies) {
    FakeResponse r = status(302, "");
    r.headers = std::move(cookies);
    r.headers.emplace_back("Location", std::move(to));
    return r;
  };
  server.on("GET", "/", [&](const FakeRequest&) {
    return redirect("/hop", {{"Set-Cookie", "SESSION=s1; Path=/"}, {"Set-Cookie", "step=1"}});
  });
  server.on("GET", "/hop", [&](const FakeRequest&) {
    return redirect("/home", {{"Set-Cookie", "step=2"}});
  });
  server.on("GET", "/home", [](const FakeRequest&) {
    return ok(std::string(kStartPage), {{"Set-Cookie", "lang=en; Path=/"}});
  });
  server.on("POST", "/api/auth/login", [&](const FakeRequest&) {
    FakeResponse r = redirect("/api/auth/done", {{"Set-Cookie", "pre=1"}});
    r.status = 307;  // the login goes on as a POST with its body
    return r;
  });
  server.on("POST", "/api/auth/done", [](const FakeRequest&) {
    return ok(std::string(kLoginOk), {{"Set-Cookie", "SID=abc; Path=/; HttpOnly"}});
  });
  server.script_stream(
      {FakeStreamStep::send(tracking_frame()), FakeStreamStep::send(accounts_frame("A1"))});
  LineLog log;
  ConnectResult result = dxtrade_connect(config_for(server), fast_options(log));
  ASSERT_TRUE(result.ok()) << result.error().text();

  const auto cookie_of = [&](std::string_view path, size_t index = 0) {
    const std::vector<FakeRequest> got = server.requests_to(path);
    return got.size() > index ? got[index].header("Cookie") : std::nullopt;
  };
  // The start page is the first request, so there is nothing yet to send.
  EXPECT_EQ(cookie_of("/"), std::nullopt);  // the start page sends no Cookie
  EXPECT_EQ(cookie_of("/hop"), "SESSION=s1; step=1");
  EXPECT_EQ(cookie_of("/home"), "SESSION=s1; step=2");
  EXPECT_EQ(cookie_of("/api/auth/login"), "SESSION=s1; lang=en; step=2");
  EXPECT_EQ(cookie_of("/api/auth/done"), "SESSION=s1; lang=en; pre=1; step=2");
  const std::vector<FakeRequest> done = server.requests_to("/api/auth/done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].method, "POST");
  EXPECT_EQ(done[0].body, R"({"password":"pw\"1","username":"demo-user"})");
  EXPECT_EQ(cookie_of("/api/accounts/switch"), "SESSION=s1; SID=abc; lang=en; pre=1; step=2");
  EXPECT_EQ(session_of(*result).csrf_token, "tok123");
  DxTradeSession& session = session_of(*result);
  std::lock_guard lock(session.cookies_mutex);
  EXPECT_EQ(session.cookies, (CookieJar{{"SESSION", "s1"},
                                        {"SID", "abc"},
                                        {"SW", "1"},
                                        {"lang", "en"},
                                        {"pre", "1"},
                                        {"step", "2"}}));
}

// A 302 or 303 to another origin is followed as a GET without body, cookies, Authorization or CSRF
// token. Cookies set by that origin are not kept. Cookies the session's own origin set on its
// redirect replies are kept.
TEST(DxTradeConnect, RedirectsToAnotherOriginGetNoSessionSecretsAndSetNoCookies) {
  for (const int code : {302, 303}) {
    SCOPED_TRACE(code);
    store_demo_login();
    FakeDxTradeServer server;
    FakeDxTradeServer other;  // another port on loopback, recording what reaches it
    serve_login(server);
    const auto redirect = [code](std::string to, std::string cookie) {
      FakeResponse r = status(code, "");
      r.headers = {{"Set-Cookie", std::move(cookie)}, {"Location", std::move(to)}};
      return r;
    };
    server.on("POST", "/api/auth/login", [&](const FakeRequest&) {
      return redirect(other.base_url() + "/login", "home_login=1");
    });
    server.on("POST", "/api/accounts/switch", [&](const FakeRequest&) {
      return redirect(other.base_url() + "/switch", "home_switch=1");
    });
    // Both go on as GET without the body.
    other.on("GET", "/login",
             [&](const FakeRequest&) { return redirect("/login/done", "other_hop=1"); });
    other.on("GET", "/login/done", [](const FakeRequest&) {
      return ok(std::string(kLoginOk), {{"Set-Cookie", "other_login=1; Path=/; HttpOnly"}});
    });
    other.on("GET", "/switch", [](const FakeRequest&) {
      FakeResponse r = status(400, "refused");
      r.headers = {{"Set-Cookie", "other_switch=1"}};
      return r;
    });
    server.script_stream(
        {FakeStreamStep::send(tracking_frame()), FakeStreamStep::send(accounts_frame("A1"))});
    LineLog log;
    ConnectResult result = dxtrade_connect(config_for(server), fast_options(log));
    ASSERT_TRUE(result.ok()) << result.error().text();

    // Even the other origin's own hop cookie is not sent on its next hop.
    const std::vector<FakeRequest> reached = other.requests();
    ASSERT_EQ(reached.size(), 3u);
    EXPECT_EQ(reached[0].path(), "/login");
    EXPECT_EQ(reached[1].path(), "/login/done");
    EXPECT_EQ(reached[2].path(), "/switch");
    for (const FakeRequest& request : reached) {
      SCOPED_TRACE(request.target);
      EXPECT_EQ(request.header("Cookie"), std::nullopt);
      EXPECT_EQ(request.header("Authorization"), std::nullopt);
      EXPECT_EQ(request.header("X-CSRF-Token"), std::nullopt);
      EXPECT_EQ(request.method, "GET");
      EXPECT_EQ(request.body, "");
    }
    EXPECT_TRUE(log.contains("[auth] switch_account got 400 for account A1: refused"));

    // Back on the session's own origin only its own cookies go, same-origin hops' included.
    const std::vector<FakeRequest> switched = server.requests_to("/api/accounts/switch");
    ASSERT_EQ(switched.size(), 1u);
    EXPECT_EQ(switched[0].header("Cookie"), "home_login=1; lang=en");
    EXPECT_EQ(switched[0].header("X-CSRF-Token"), "tok123");
    EXPECT_EQ(server.stream_handshake(0).header("Cookie"), "home_login=1; lang=en");
    DxTradeSession& session = session_of(*result);
    std::lock_guard lock(session.cookies_mutex);
    EXPECT_EQ(session.cookies,
              (CookieJar{{"home_login", "1"}, {"home_switch", "1"}, {"lang", "en"}}));
  }
}

// The login's body holds the password: a redirect that would send it to another origin, or to
// an address that is not http or https, fails the connect and nothing reaches that address.
TEST(DxTradeConnect, ALoginRedirectedAwayWithItsBodyIsRefused) {
  struct Case {
    int code;
    std::string location;  // "{other}" stands for the other server's base address
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {307, "{other}/login",
       "refused to follow a redirect to {other}/login: the request's body would go to another "
       "origin"},
      {308, "{other}/login",
       "refused to follow a redirect to {other}/login: the request's body would go to another "
       "origin"},
      {302, "mailto:a@{host}/login",
       "refused to follow a redirect to mailto:a@{host}/login: only http and https addresses are "
       "followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    store_demo_login();
    FakeDxTradeServer server;
    FakeDxTradeServer other;  // another port on loopback, recording what reaches it
    serve_login(server);
    const auto fill = [&](const std::string& text) {
      return fill_marks(text, {{"{other}", other.base_url()},
                               {"{host}", "127.0.0.1:" + std::to_string(other.port())}});
    };
    server.on("POST", "/api/auth/login", [&](const FakeRequest&) {
      FakeResponse r = status(c.code, "");
      r.headers = {{"Location", fill(c.location)}};
      return r;
    });
    for (const char* method : {"GET", "POST"}) {
      other.on(method, "/login", [](const FakeRequest&) { return ok(std::string(kLoginOk)); });
    }
    LineLog log;
    ConnectResult result = dxtrade_connect(config_for(server), fast_options(log));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "HTTP error: error sending request for url (" +
                                         server.base_url() +
                                         "/api/auth/login): " + fill(c.refusal));
    EXPECT_TRUE(other.requests().empty());
    // The login was tried once and not retried.
    EXPECT_EQ(server.requests_to("/api/auth/login").size(), 1u);
    EXPECT_EQ(server.stream_count(), 0u);
  }
}

// The token is the first content value after name="csrf", even one in a later tag, so a content
// placed before the name in the same tag is not used. A missing or unterminated content value
// gives an empty token.
TEST(DxTradeConnect, CsrfTokenTable) {
  struct Case {
    std::string page;
    std::string token;
  };
  const std::vector<Case> cases = {
      {R"(<meta name="csrf" content="abc123">)", "abc123"},
      {R"(<meta name="csrf" value="x">)", ""},
      {R"(<meta name="csrf" content="abc123)", ""},
      {R"(<meta content="early" name="csrf"><meta name="other" content="later">)", "later"},
      {R"(<meta content="x">)", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(scrape_csrf_token(c.page), c.token);
  }
  // A page without a token still logs in, and the switch carries the empty token.
  store_demo_login();
  FakeDxTradeServer server;
  serve_login(server, "<html>no token</html>");
  server.script_stream({FakeStreamStep::send(accounts_frame("A1"))});
  LineLog log;
  ConnectResult result = dxtrade_connect(config_for(server), fast_options(log));
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(server.requests_to("/api/accounts/switch").at(0).header("X-CSRF-Token"), "");
}

// CR and LF in the scraped token make the switch request fail to build, so no switch reaches the
// server.
TEST(DxTradeConnect, TokenWithControlCharactersIsNeverSent) {
  store_demo_login();
  FakeDxTradeServer server;
  serve_login(server, "<meta name=\"csrf\" content=\"tok\r\nX-Injected: 1\">");
  server.script_stream({FakeStreamStep::send(accounts_frame("A1"))});
  LineLog log;
  ConnectResult result = dxtrade_connect(config_for(server), fast_options(log));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(),
            "HTTP error: builder error: invalid value for header X-CSRF-Token");
  EXPECT_TRUE(server.requests_to("/api/accounts/switch").empty());
}

// A login reply nested deeper than 128 levels fails as any unreadable reply does.
TEST(DxTradeConnect, LoginReplyNestedTooDeep) {
  // Builds depth opening brackets followed by depth closing ones.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {127, "login failed: Login failed: {"},
      {128, "login failed: Login failed: {"},
      {129, "IO error: Failed to read JSON: recursion limit exceeded"},
      {300'000, "IO error: Failed to read JSON: recursion limit exceeded"},
  };
  for (const auto& [depth, expected] : cases) {
    SCOPED_TRACE(depth);
    store_demo_login();
    FakeDxTradeServer server;
    serve_login(server);
    // The reply object is the first level.
    const std::string reply = R"({"loginInfoTO":)" + nested(depth - 1) + "}";
    server.on("POST", "/api/auth/login", [reply](const FakeRequest&) { return ok(reply); });
    LineLog log;
    ConnectResult result = dxtrade_connect(config_for(server), fast_options(log));
    ASSERT_FALSE(result.ok());
    const std::string text = result.error().text();
    // Login-failure texts carry the printed reply after this prefix, so only the prefix is
    // compared.
    if (expected.back() == '{') {
      EXPECT_EQ(text.substr(0, expected.size()), expected);
    } else {
      EXPECT_EQ(text, expected);
    }
    EXPECT_EQ(server.stream_count(), 0u);
  }
}

// Only the JSON value true at loginInfoTO.successful counts as success. A string, a number, an
// array or a non-object reply does not.
TEST(DxTradeConnect, LoginSuccessNeedsTheJsonValueTrue) {
  EXPECT_TRUE(login_succeeded(Json::parse(R"({"loginInfoTO":{"successful":true}})")));
  EXPECT_FALSE(login_succeeded(Json::parse(R"({"loginInfoTO":{"successful":"true"}})")));
  EXPECT_FALSE(login_succeeded(Json::parse(R"({"loginInfoTO":{"successful":1}})")));
  EXPECT_FALSE(login_succeeded(Json::parse(R"({"loginInfoTO":[true]})")));
  EXPECT_FALSE(login_succeeded(Json::parse(R"([])")));
}

}  // namespace
}  // namespace pltrader
