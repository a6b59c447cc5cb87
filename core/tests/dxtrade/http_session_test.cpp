// The web session's HTTP client, cookie jar, error texts and header set, against the fake server.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "content_encoding.h"

#include "dxtrade/http_client.h"
#include "dxtrade/origin.h"
#include "dxtrade/session.h"
#include "dxtrade_test_support.h"

namespace pltrader {
namespace {

using namespace dxtest;

// Same connect and stall limits as fast_options, so a test whose server never answers fails within
// a few seconds instead of hanging.
HttpClient fast_client() {
  HttpSettings settings;
  settings.connect_timeout = 2000ms;
  settings.stall_timeout = 3000ms;
  return HttpClient(settings);
}

// The four codings the session offers in Accept-Encoding; each gets a decoding check and an
// oversized "bomb" path below.
constexpr const char* kCodings[] = {"gzip", "deflate", "br", "zstd"};

TEST(DxTradeHttp, RedirectsFollowedUpToFive) {
  FakeDxTradeServer server;
  // /r/n answers 302 to /r/(n-1) until /r/0 answers "end", so /r/5 needs five hops and /r/6 needs
  // six.
  for (int n = 0; n <= 6; ++n) {
    server.on("GET", "/r/" + std::to_string(n), [n](const FakeRequest&) {
      if (n == 0) return ok("end");
      FakeResponse r = status(302, "");
      r.headers = {{"Location", "/r/" + std::to_string(n - 1)}};
      return r;
    });
  }
  HttpClient client = fast_client();
  // reply().url is the address the last hop reached, not the one first requested.
  HttpOutcome five = client.send("GET", server.base_url() + "/r/5", {});
  ASSERT_TRUE(five.ok()) << five.error().description;
  EXPECT_EQ(five.reply().body, "end");
  EXPECT_EQ(five.reply().url, server.base_url() + "/r/0");

  // Six hops exceed the limit: the outcome carries no reply, only a description naming the
  // redirect, and it converts to an Http core error.
  HttpOutcome six = client.send("GET", server.base_url() + "/r/6", {});
  ASSERT_FALSE(six.ok());
  EXPECT_FALSE(six.error().reply.has_value());
  EXPECT_NE(six.error().description.find("redirect"), std::string::npos) << six.error().description;
  EXPECT_EQ(http_error_to_core(six.error()).kind(), CoreError::Kind::Http);
}

TEST(DxTradeHttp, RedirectHopsTakeTheirHeadersFromTheCallerAndKeepTheMethodRules) {
  FakeDxTradeServer server;
  const auto redirect = [](int code, std::string to) {
    FakeResponse r = status(code, "");
    r.headers = {{"Set-Cookie", "hop=" + std::to_string(code)}, {"Location", std::move(to)}};
    return r;
  };
  // Chain POST /302, GET /303, GET /307, GET /end; each hop sets cookie hop=<code>, so the step
  // can show which reply it was handed.
  server.on("POST", "/302", [&](const FakeRequest&) { return redirect(302, "/303"); });
  server.on("GET", "/303", [&](const FakeRequest&) { return redirect(303, "/307"); });
  server.on("GET", "/307", [&](const FakeRequest&) { return redirect(307, "/end"); });
  server.on("GET", "/end", [](const FakeRequest&) { return ok("done"); });
  // 308 keeps the method and body, so /kept can echo the POST body back.
  server.on("POST", "/keep", [&](const FakeRequest&) { return redirect(308, "/kept"); });
  server.on("POST", "/kept", [](const FakeRequest& r) { return ok(r.body); });
  HttpClient client = fast_client();

  std::vector<long> seen;
  // The step gets each redirect reply before the next hop and returns that hop's whole header
  // list; copying the hop's first Set-Cookie into X-Hop lets the next request prove its headers
  // came from the step.
  HttpOutcome chain = client.send("POST", server.base_url() + "/302", {{"X-Hop", "first"}},
                                  std::string_view("payload"), [&](const HttpReply& hop) {
                                    seen.push_back(hop.status);
                                    return HeaderList{{"X-Hop", hop.set_cookies.at(0)}};
                                  });
  ASSERT_TRUE(chain.ok()) << chain.error().description;
  EXPECT_EQ(chain.reply().body, "done");
  EXPECT_EQ(chain.reply().url, server.base_url() + "/end");
  // The step sees only the three redirect replies, never the final 200.
  EXPECT_EQ(seen, (std::vector<long>{302, 303, 307}));
  const std::vector<FakeRequest> got = server.requests();
  // All four requests land on the one server: the original POST and three GETs.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].header("X-Hop"), "first");
  EXPECT_EQ(got[1].method, "GET");  // a POST answered with 302 goes on as GET, without a body
  EXPECT_EQ(got[1].body, "");
  EXPECT_EQ(got[1].header("X-Hop"), "hop=302");
  // These hops were already GETs after the 302, so 303 and 307 keep them GET.
  EXPECT_EQ(got[2].header("X-Hop"), "hop=303");
  EXPECT_EQ(got[3].header("X-Hop"), "hop=307");

  // With no step given, the request's own headers go on with the 308 hop.
  HttpOutcome kept = client.send("POST", server.base_url() + "/keep", {}, std::string_view("b"));
  ASSERT_TRUE(kept.ok()) << kept.error().description;
  EXPECT_EQ(kept.reply().body, "b");
}

TEST(DxTradeHttp, HopsToAnotherOriginCarryNoSecretsAndSetNoCookies) {
  struct Case {
    int code;
    bool rebuilt;  // hop headers from the caller's step, or the request's own
  };
  // 302 with and without a step, and 303 with one; each turns the POST into a bodiless GET, which
  // is what lets the hop leave home at all.
  for (const Case c : {Case{302, true}, Case{302, false}, Case{303, true}}) {
    SCOPED_TRACE(fmt::format("{} rebuilt={}", c.code, c.rebuilt));
    FakeDxTradeServer home;
    FakeDxTradeServer away;  // another port on loopback: another origin
    const auto redirect = [&c](std::string to, std::string cookie) {
      FakeResponse r = status(c.code, "");
      r.headers = {{"Set-Cookie", std::move(cookie) + "; Path=/"}, {"Location", std::move(to)}};
      return r;
    };
    // Both turn the POST into a GET without its body.
    home.on("POST", "/start",
            [&](const FakeRequest&) { return redirect(away.base_url() + "/hop", "home=1"); });
    // A relative Location resolves against away, so the second hop stays on the other origin.
    away.on("GET", "/hop", [&](const FakeRequest&) { return redirect("/land", "away_hop=1"); });
    away.on("GET", "/land",
            [&](const FakeRequest&) { return redirect(home.base_url() + "/back", "away_land=1"); });
    home.on("GET", "/back", [](const FakeRequest&) {
      return ok("done", {{"Set-Cookie", "back=1"}});
    });

    CookieJar jar{{"sid", "1"}};
    // Built on each call, so the Cookie value reflects whatever the step has stored in the jar so
    // far.
    const auto headers = [&jar] {
      return HeaderList{{"Cookie", cookie_header(jar)},
                        {"Authorization", "Bearer t0k"},
                        {"x-csrf-token", "tok123"},
                        {"X-Keep", "k"}};
    };
    std::vector<bool> hop_other_origin;
    // Left empty when not rebuilt, so the client reuses the request's own header list on every
    // hop.
    RedirectStep step;
    if (c.rebuilt) {
      step = [&](const HttpReply& hop) {
        hop_other_origin.push_back(hop.other_origin);
        store_set_cookies(jar, hop);
        // The away hops reach the jar too, yet the jar checked below holds no away_ cookie:
        // store_set_cookies takes nothing from a reply marked other_origin.
        return headers();
      };
    }
    HttpClient client = fast_client();
    HttpOutcome outcome = client.send("POST", home.base_url() + "/start", headers(),
                                      std::string_view("payload"), step);
    ASSERT_TRUE(outcome.ok()) << outcome.error().description;
    EXPECT_EQ(outcome.reply().body, "done");
    EXPECT_FALSE(outcome.reply().other_origin);  // back on the request's own origin

    // Both requests to away must lack Cookie, Authorization and the CSRF token, keep the harmless
    // X-Keep, and arrive as bodiless GETs.
    const std::vector<FakeRequest> reached = away.requests();
    ASSERT_EQ(reached.size(), 2u);
    for (const FakeRequest& request : reached) {
      SCOPED_TRACE(request.target);
      EXPECT_EQ(request.header("Cookie"), std::nullopt);
      EXPECT_EQ(request.header("Authorization"), std::nullopt);
      EXPECT_EQ(request.header("X-CSRF-Token"), std::nullopt);
      EXPECT_EQ(request.header("X-Keep"), "k");
      EXPECT_EQ(request.method, "GET");
      EXPECT_EQ(request.body, "");
    }
    const std::vector<FakeRequest> back = home.requests_to("/back");
    ASSERT_EQ(back.size(), 1u);
    // With a step, home=1 from the first redirect is in the jar when /back is sent; without one
    // the original header, sid=1 alone, is sent again.
    EXPECT_EQ(back[0].header("Cookie"), c.rebuilt ? "home=1; sid=1" : "sid=1");
    EXPECT_EQ(back[0].header("Authorization"), "Bearer t0k");
    EXPECT_EQ(back[0].header("X-CSRF-Token"), "tok123");
    if (c.rebuilt) {
      // other_origin tells where each redirect reply came from: the first from home, the next two
      // from away.
      EXPECT_EQ(hop_other_origin, (std::vector<bool>{false, true, true}));
      // The final reply is same-origin, so its back=1 is stored alongside the earlier cookies.
      store_set_cookies(jar, outcome.reply());
      EXPECT_EQ(jar, (CookieJar{{"back", "1"}, {"home", "1"}, {"sid", "1"}}));
    }
  }
}

// A redirect that would take a body to another origin, or name another scheme than http and
// https, ends the request before anything goes there; the request itself went out whole.
TEST(DxTradeHttp, RedirectsThatWouldCarryABodyAwayOrLeaveTheWebAreRefused) {
  struct Case {
    const char* method;
    int code;
    std::string location;  // "{away}" stands for the other origin's base address
    std::string refusal;   // empty: followed
  };
  // Refusal suffixes; each case's expected text is the prefix plus one of these.
  const std::string body_away = ": the request's body would go to another origin";
  const std::string not_web = ": only http and https addresses are followed";
  const std::vector<Case> cases = {
      {"POST", 307, "{away}/hop", "refused to follow a redirect to {away}/hop" + body_away},
      {"POST", 308, "{away}/hop", "refused to follow a redirect to {away}/hop" + body_away},
      {"PUT", 302, "{away}/hop", "refused to follow a redirect to {away}/hop" + body_away},
      {"GET", 307, "{away}/hop", ""},  // no body: followed, without the secrets
      {"GET", 302, "mailto:a@{host}/hop",
       "refused to follow a redirect to mailto:a@{host}/hop" + not_web},
      {"GET", 302, "ftp://{host}/hop",
       "refused to follow a redirect to ftp://{host}/hop" + not_web},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.method, c.code, c.location));
    FakeDxTradeServer home;
    FakeDxTradeServer away;
    // {host} is away's host and port, used inside the non-web addresses so the marks all resolve
    // to this run's server.
    const auto fill = [&](const std::string& text) {
      return fill_marks(text, {{"{away}", away.base_url()},
                               {"{host}", "127.0.0.1:" + std::to_string(away.port())}});
    };
    home.on(c.method, "/start", [&](const FakeRequest&) {
      FakeResponse r = status(c.code, "");
      r.headers = {{"Location", fill(c.location)}};
      return r;
    });
    // Echoes the body, so a followed hop would reveal whether the credentials travelled.
    away.on(c.method, "/hop", [](const FakeRequest& r) { return ok(r.body); });
    // GET goes without a body; every other method sends form credentials that must not reach away.
    const std::optional<std::string_view> body =
        std::string_view(c.method) == "GET" ? std::nullopt
                                            : std::optional<std::string_view>("user=u&pass=p");
    HttpClient client = fast_client();
    HttpOutcome outcome =
        client.send(c.method, home.base_url() + "/start", {{"Cookie", "SID=abc"}}, body);
    // The first request reaches home exactly once whether the redirect is then refused or
    // followed.
    ASSERT_EQ(home.requests().size(), 1u);
    if (c.refusal.empty()) {
      ASSERT_TRUE(outcome.ok()) << outcome.error().description;
      ASSERT_EQ(away.requests().size(), 1u);
      EXPECT_EQ(away.requests()[0].header("Cookie"), std::nullopt);
      continue;
    }
    ASSERT_FALSE(outcome.ok());
    EXPECT_FALSE(outcome.error().reply.has_value());
    // The description names the original URL, then the refusal with its marks filled in.
    EXPECT_EQ(outcome.error().description,
              "error sending request for url (" + home.base_url() + "/start): " + fill(c.refusal));
    // request_sent stays true because the first request went out whole before the redirect was
    // judged.
    EXPECT_TRUE(outcome.error().request_sent);
    EXPECT_TRUE(away.requests().empty());
  }
}

TEST(DxTradeHttp, BodyCapOfTenMebibytes) {
  FakeDxTradeServer server;
  // A body of exactly kMaxBodyBytes must still be readable; one byte more must not.
  server.on("GET", "/exact",
            [](const FakeRequest&) { return ok(std::string(kMaxBodyBytes, 'a')); });
  server.on("GET", "/over",
            [](const FakeRequest&) { return ok(std::string(kMaxBodyBytes + 1, 'a')); });
  // An error status with an oversized body checks the cap on the failure path too.
  server.on("GET", "/over-error",
            [](const FakeRequest&) { return status(500, std::string(kMaxBodyBytes + 1, 'e')); });
  for (const char* coding : kCodings) {
    // Unpacks to one byte over the cap.
    server.on("GET", std::string("/bomb-") + coding, [coding](const FakeRequest&) {
      return ok(encode_content(coding, std::string(kMaxBodyBytes + 1, 'z')),
                {{"Content-Encoding", coding}});
    });
  }
  HttpClient client = fast_client();

  HttpOutcome exact = client.send("GET", server.base_url() + "/exact", {});
  ASSERT_TRUE(exact.ok());
  Result<std::string> exact_text = read_body_text(exact.reply());
  ASSERT_TRUE(exact_text.ok());
  EXPECT_EQ(exact_text->size(), kMaxBodyBytes);

  // send succeeds for each; the cap only bites when the body is read as text, giving an Io error,
  // and response_text then returns an empty string.
  for (const std::string path :
       {"/over", "/bomb-gzip", "/bomb-deflate", "/bomb-br", "/bomb-zstd"}) {
    SCOPED_TRACE(path);
    HttpOutcome over = client.send("GET", server.base_url() + path, {});
    ASSERT_TRUE(over.ok());
    Result<std::string> text = read_body_text(over.reply());
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(response_text(over.reply()), "");
  }

  // A 500 makes send itself fail; the error text ends in an empty body excerpt, because the
  // oversized body is not quoted.
  HttpOutcome over_error = client.send("GET", server.base_url() + "/over-error", {});
  ASSERT_FALSE(over_error.ok());
  EXPECT_EQ(http_error_to_core(over_error.error()).text(),
            "HTTP error: HTTP 500 from " + server.base_url() + "/over-error: ");
}

TEST(DxTradeHttp, EveryOfferedEncodingIsDecoded) {
  FakeDxTradeServer server;
  // The non-ASCII arrow checks that decoded bytes come back as the same UTF-8 text.
  const std::string text = "{\"hello\":\"encoded → text\"}";
  for (const char* coding : kCodings) {
    server.on("GET", std::string("/") + coding, [coding, text](const FakeRequest&) {
      return ok(encode_content(coding, text), {{"Content-Encoding", coding}});
    });
  }
  // Labelled gzip but not gzip, so decoding must fail cleanly.
  server.on("GET", "/corrupt", [](const FakeRequest&) {
    return ok("not gzip at all", {{"Content-Encoding", "gzip"}});
  });
  HttpClient client = fast_client();
  const HeaderList offer = {{"Accept", "*/*"},
                            {"Accept-Encoding", "gzip, deflate, br, zstd"},
                            {"X-Requested-With", "XMLHttpRequest"}};
  for (const char* coding : kCodings) {
    SCOPED_TRACE(coding);
    HttpOutcome out = client.send("GET", server.base_url() + "/" + coding, offer);
    ASSERT_TRUE(out.ok()) << out.error().description;
    Result<std::string> body = read_body_text(out.reply());
    ASSERT_TRUE(body.ok()) << body.error().text();
    EXPECT_EQ(*body, text);
  }
  // The offer goes out once, in its place; a request that offers nothing gets no offer added.
  std::vector<FakeRequest> got = server.requests_to("/gzip");
  ASSERT_EQ(got.size(), 1u);
  // only_named keeps the sent headers whose names appear in offer, in wire order, so equality
  // proves each went out once and in the given order.
  EXPECT_EQ(only_named(got[0].headers, offer), offer);
  // This request names no Accept-Encoding, so none may be added for it.
  HttpOutcome plain = client.send("GET", server.base_url() + "/zstd", {});
  ASSERT_TRUE(plain.ok());
  got = server.requests_to("/zstd");
  // The second request to /zstd is the plain one just sent.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[1].header("Accept-Encoding").has_value());

  // A decode failure surfaces on read, not on send; rfind with position 0 is a starts-with check
  // on the fixed Io prefix.
  HttpOutcome corrupt = client.send("GET", server.base_url() + "/corrupt", offer);
  ASSERT_TRUE(corrupt.ok()) << corrupt.error().description;
  Result<std::string> unreadable = read_body_text(corrupt.reply());
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(unreadable.error().text().rfind("IO error: error decoding response body: ", 0), 0u)
      << unreadable.error().text();
}

TEST(DxTradeHttp, InvalidUtf8BecomesReplacementCharacter) {
  FakeDxTradeServer server;
  server.on("GET", "/bytes", [](const FakeRequest&) {
    // 0xFF is never valid UTF-8; the literal is split so \xff does not swallow the b as another
    // hex digit.
    return ok(
        "a\xff"
        "b");
  });
  HttpClient client = fast_client();
  HttpOutcome out = client.send("GET", server.base_url() + "/bytes", {});
  ASSERT_TRUE(out.ok());
  // The bad byte becomes U+FFFD, encoded EF BF BD, and the bytes around it are kept.
  EXPECT_EQ(response_text(out.reply()),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(DxTradeHttp, CutOffBodyIsUnreadableButTheReplyCame) {
  FakeDxTradeServer server;
  server.on("GET", "/cut", [](const FakeRequest&) {
    FakeResponse r;
    // Headers promise 100 bytes but only 3 follow, so the status arrives while the body stays
    // incomplete.
    r.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc";
    return r;
  });
  HttpClient client = fast_client();
  HttpOutcome out = client.send("GET", server.base_url() + "/cut", {});
  ASSERT_TRUE(out.ok()) << out.error().description;
  EXPECT_EQ(out.reply().status, 200);
  EXPECT_FALSE(read_body_text(out.reply()).ok());
  // Like the oversized case, an unreadable body gives an empty string here rather than an error.
  EXPECT_EQ(response_text(out.reply()), "");
}

TEST(DxTradeHttp, StalledServerEndsAsTransportError) {
  FakeDxTradeServer server;
  // /silent sends nothing at all; /half sends headers and 2 of 10 body bytes; both keep the
  // connection open.
  server.on("GET", "/silent", [](const FakeRequest&) {
    FakeResponse r;
    r.raw = "";
    r.hold_open = true;
    return r;
  });
  server.on("GET", "/half", [](const FakeRequest&) {
    FakeResponse r;
    r.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab";
    r.hold_open = true;
    return r;
  });
  HttpSettings settings;
  // 300 ms stall limit; the description is expected to name that figure.
  settings.stall_timeout = 300ms;
  HttpClient client(settings);
  for (const char* path : {"/silent", "/half"}) {
    SCOPED_TRACE(path);
    HttpOutcome out = client.send("GET", server.base_url() + path, {});
    ASSERT_FALSE(out.ok());
    // Unlike the cut-off body, a stall fails send itself and leaves no reply.
    EXPECT_FALSE(out.error().reply.has_value());
    EXPECT_NE(out.error().description.find("no data received for 300 ms"), std::string::npos)
        << out.error().description;
  }
}

TEST(DxTradeHttp, ErrorTexts) {
  FakeDxTradeServer server;
  server.on("GET", "/denied", [](const FakeRequest&) { return status(403, "denied"); });
  HttpClient client = fast_client();
  HttpOutcome denied = client.send("GET", server.base_url() + "/denied", {});
  ASSERT_FALSE(denied.ok());
  // The core text has the form "HTTP error: HTTP <status> from <url>: <body>", while the raw
  // description omits the body.
  EXPECT_EQ(http_error_to_core(denied.error()).text(),
            "HTTP error: HTTP 403 from " + server.base_url() + "/denied: denied");
  EXPECT_EQ(denied.error().description, server.base_url() + "/denied: status code 403");

  // The test expects nothing to listen on loopback port 1; only the kind and a non-empty detail
  // are checked, not the exact text.
  HttpOutcome unreachable = client.send("GET", "http://127.0.0.1:1/x", {});
  ASSERT_FALSE(unreachable.ok());
  const CoreError e = http_error_to_core(unreachable.error());
  EXPECT_EQ(e.kind(), CoreError::Kind::Http);
  EXPECT_FALSE(e.detail().empty());
}

TEST(DxTradeHttp, EmptyHeaderValueIsSentAndControlCharactersAreRefused) {
  FakeDxTradeServer server;
  server.on("GET", "/h", [](const FakeRequest&) { return ok("ok"); });
  HttpClient client = fast_client();
  // Empty values go out as given, and an empty Cookie is sent once, not duplicated.
  HttpOutcome sent = client.send("GET", server.base_url() + "/h",
                                 {{"X-CSRF-Token", ""}, {"Cookie", ""}, {"Accept", "*/*"}});
  ASSERT_TRUE(sent.ok());
  const FakeRequest got = server.requests().at(0);
  EXPECT_EQ(got.header("X-CSRF-Token"), "");
  EXPECT_EQ(got.header("Cookie"), "");
  int cookies = 0;
  for (const auto& h : got.headers) cookies += h.first == "Cookie" ? 1 : 0;
  EXPECT_EQ(cookies, 1);

  // CR LF, a bare LF, DEL and NUL are each refused before sending; the length argument keeps the
  // NUL inside the string.
  for (const std::string& bad : {std::string("a\r\nX-Evil: 1"), std::string("a\nb"),
                                 std::string("a\x7f"), std::string("a\0b", 3)}) {
    HttpOutcome refused = client.send("GET", server.base_url() + "/h", {{"Cookie", "SID=" + bad}});
    ASSERT_FALSE(refused.ok());
    EXPECT_FALSE(refused.error().reply.has_value());
  }
  // The server still saw only the first request, so no refused header reached the wire.
  EXPECT_EQ(server.requests().size(), 1u);
  // A tab is fine.
  EXPECT_TRUE(client.send("GET", server.base_url() + "/h", {{"X-A", "a\tb"}}).ok());
}

TEST(DxTradeCookies, StoreAndHeader) {
  CookieJar jar;
  EXPECT_EQ(cookie_header(jar), "");
  // Only name=value before the first ';' is kept; " lang = en " is trimmed; "flag" has no '=' and
  // is dropped; "token=a=b" splits at the first '='.
  store_set_cookie_values(jar, {"SID=abc; Path=/; HttpOnly", " lang = en ", "flag", "token=a=b"});
  EXPECT_EQ(jar, (CookieJar{{"SID", "abc"}, {"lang", "en"}, {"token", "a=b"}}));
  store_set_cookie_values(jar, {"SID=def"});
  EXPECT_EQ(jar.at("SID"), "def");
  // An empty value with Max-Age=0 is stored as empty, not removed from the jar.
  store_set_cookie_values(jar, {"SID=; Max-Age=0"});
  EXPECT_EQ(jar.at("SID"), "");
  // Pairs are joined with "; " in jar order, a before b.
  EXPECT_EQ(cookie_header(CookieJar{{"a", "1"}, {"b", "2"}}), "a=1; b=2");
}

TEST(DxTradeCookies, RepliesFeedTheJarFromEverySetCookieHeader) {
  FakeDxTradeServer server;
  server.on("GET", "/c", [](const FakeRequest&) {
    // Two Set-Cookie headers differing only in case must both feed the jar.
    return ok("", {{"Set-Cookie", "SID=abc; Path=/"}, {"set-cookie", "lang=en"}});
  });
  HttpClient client = fast_client();
  HttpOutcome out = client.send("GET", server.base_url() + "/c", {});
  ASSERT_TRUE(out.ok());
  CookieJar jar;
  store_set_cookies(jar, out.reply());
  EXPECT_EQ(jar, (CookieJar{{"SID", "abc"}, {"lang", "en"}}));
}

TEST(DxTradeSessionHeaders, SixteenInOrderWithTrimmedBaseUrl) {
  LineLog log;
  HttpSettings settings;
  // All three trailing slashes are trimmed, so Referer is the base plus a single "/".
  DxTradeSession session(trim_base_url("https://dx.example.com///"), "", "", HttpClient(settings),
                         CookieJar{}, std::nullopt, fast_options(log));
  // Sixteen headers in fixed order; the empty token, tracking id and cookie are still sent, as
  // empty values.
  const HeaderList expected = {
      {"Content-Type", "application/json; charset=UTF-8"},
      {"Accept", "*/*"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      {"X-Requested-With", "XMLHttpRequest"},
      {"X-CSRF-Token", ""},
      {"X-Atmosphere-tracking-id", ""},
      {"Sec-CH-UA", R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")"},
      {"Sec-CH-UA-Mobile", "?0"},
      {"Sec-CH-UA-Platform", R"("Linux")"},
      {"Sec-Fetch-Dest", "empty"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Site", "same-origin"},
      {"Origin", "https://dx.example.com"},
      {"Referer", "https://dx.example.com/"},
      {"Cookie", ""},
  };
  EXPECT_EQ(build_session_headers(session), expected);
  // Pins the lengths of the client-hint constants so any edit to them shows up here.
  EXPECT_EQ(kSecChUa.size(), 65u);
  EXPECT_EQ(kSecChUaPlatform.size(), 7u);
}

TEST(DxTradeHeaders, OriginIsSchemeHostAndPortOfTheBaseUrl) {
  // origin_of drops path, query and user info but keeps an explicit port; a string with no scheme
  // comes back unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://dx.example.com", "https://dx.example.com"},
      {"https://dx.example.com/web", "https://dx.example.com"},
      {"https://dx.example.com:8443/web/trade", "https://dx.example.com:8443"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://u:p@h:1/x", "http://h:1"},
      {"https://h?q=1", "https://h"},
      {"nohost", "nohost"},
  };
  for (const auto& [base, origin] : cases) EXPECT_EQ(origin_of(base), origin) << base;

  LineLog log;
  // The port survives into Origin, while Referer keeps the path with one trailing slash.
  DxTradeSession session(trim_base_url("https://dx.example.com:8443/web/"), "", "",
                         HttpClient(HttpSettings{}), CookieJar{}, std::nullopt, fast_options(log));
  const HeaderList want = {{"Origin", "https://dx.example.com:8443"},
                           {"Referer", "https://dx.example.com:8443/web/"}};
  EXPECT_EQ(only_named(build_session_headers(session), want), want);
  // Login and switch headers must derive the same Origin and Referer from the base URL.
  EXPECT_EQ(only_named(login_headers(session.base_url, {}), want), want);
  EXPECT_EQ(only_named(switch_headers(session.base_url, "", {}), want), want);
}

TEST(DxTradeHeaders, SameOriginIsSchemeHostAndPortWithDefaultPorts) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  // Default ports 80 and 443 equal no port; host and scheme compare without case; user info is
  // ignored; a scheme change differs even on port 443; "nohost" is not same-origin even with
  // itself.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b?x=1", true},
      {"http://Dx.Example.COM/x", "http://dx.example.com:80/", true},
      {"https://dx.example.com/x", "https://dx.example.com:443", true},
      {"HTTPS://dx.example.com/", "https://dx.example.com/", true},
      {"http://u:p@h/", "http://h/", true},
      {"http://[::1]:80/", "http://[::1]/", true},
      {"http://h/", "https://h/", false},
      {"http://h:443/", "https://h/", false},
      {"http://h:8080/", "http://h/", false},
      {"http://127.0.0.1:1/", "http://127.0.0.1:2/", false},
      {"http://a.example/", "http://b.example/", false},
      {"nohost", "nohost", false},
  };
  for (const Case& c : cases) {
    // Each pair is checked both ways, so same_origin must be symmetric.
    EXPECT_EQ(same_origin(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_origin(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

TEST(DxTradeHeaders, AnUpgradeToHttpsChangesTheSchemeAlone) {
  struct Case {
    std::string from;
    std::string to;
    bool upgrade;
  };
  // Only http to https on the same host counts; the port may stay, or move from default 80 to
  // default 443, but any other port change does not.
  const std::vector<Case> cases = {
      {"http://dx.example.com/login", "https://dx.example.com/login", true},
      {"http://dx.example.com:80/", "https://DX.example.com:443/x", true},
      {"http://dx.example.com:8080/", "https://dx.example.com:8080/", true},
      {"http://dx.example.com:8080/", "https://dx.example.com:8443/", false},
      {"http://dx.example.com/", "https://dx.example.com:8443/", false},
      {"http://dx.example.com/", "https://other.example.com/", false},
      {"https://dx.example.com/", "http://dx.example.com/", false},
      {"http://dx.example.com/", "http://dx.example.com/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_https_upgrade(c.from, c.to), c.upgrade) << c.from << " to " << c.to;
  }
}

TEST(DxTradeQuery, PercentEncoding) {
  // Letters, digits and -._~ pass through; every other byte becomes uppercase %XX, so é is encoded
  // as its two UTF-8 bytes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A1", "A1"},           {"a-b.c_d~e", "a-b.c_d~e"},
      {"A&B", "A%26B"},       {"x y#z", "x%20y%23z"},
      {"100%", "100%25"},     {"a+b=c/d?", "a%2Bb%3Dc%2Fd%3F"},
      {"\xc3\xa9", "%C3%A9"}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode(in), out) << in;
}

TEST(DxTradeRequestNumber, FromUuidBytes) {
  // The results fit 1000 + (the 16 bytes as a big-endian number) mod 9000: zero gives 1000, one
  // gives 1001, 9000 wraps to 1000, so numbers fall in 1000 to 9999.
  std::array<uint8_t, 16> zero{};
  EXPECT_EQ(request_number(zero), 1000);
  std::array<uint8_t, 16> one{};
  one[15] = 1;
  EXPECT_EQ(request_number(one), 1001);
  std::array<uint8_t, 16> big{};
  big[14] = 0x23;  // 0x2328 = 9000
  big[15] = 0x28;
  EXPECT_EQ(request_number(big), 1000);
  std::array<uint8_t, 16> all;
  all.fill(0xff);  // (2^128 - 1) mod 9000 = 7455
  EXPECT_EQ(request_number(all), 8455);
  // The 36-character text carries version 4 at index 14 and one of the four variant digits 8, 9, a
  // or b at index 19.
  const auto uuid = random_uuid_v4();
  const std::string text = uuid_text(uuid);
  ASSERT_EQ(text.size(), 36u);
  EXPECT_EQ(text[14], '4');
  EXPECT_TRUE(text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

}  // namespace
}  // namespace pltrader
