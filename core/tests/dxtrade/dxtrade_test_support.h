#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "credentials.h"
#include "dxtrade/options.h"
#include "dxtrade/session.h"
#include "fake_dxtrade.h"

namespace pltrader::dxtest {

using namespace std::chrono_literals;

inline constexpr std::string_view kTrackingId = "0f8a5c2e-1b3d-4e5f-9a7b-6c5d4e3f2a1b";
inline constexpr std::string_view kTrackingId2 = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

// Standard-error lines of the code under test, collected from any thread.
class LineLog {
 public:
  LineSink sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool contains(std::string_view line) const {
    for (const std::string& l : lines()) {
      if (l == line) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The connector's timers scaled down; the windows keep their proportions.
inline DxTradeOptions fast_options(LineLog& log) {
  DxTradeOptions options;
  options.timings.http_connect_timeout = 2000ms;
  options.timings.stall_timeout = 3000ms;
  options.timings.connect_read_timeout = 150ms;
  // Long enough never to race the accounts frame on a busy machine; tests of the window's end,
  // where nothing arrives, set a short one.
  options.timings.first_read_window = 10'000ms;
  options.timings.settle_window = 250ms;
  options.timings.switch_pause = 50ms;
  options.timings.reader_timeout = 100ms;
  options.timings.close_timeout = 500ms;
  options.stderr_lines = log.sink();
  options.debug_ops = false;
  return options;
}

// One Atmosphere frame: each envelope behind its length prefix.
inline std::string frame(const std::vector<std::string>& envelopes) {
  std::string out;
  for (const std::string& e : envelopes) {
    if (!out.empty()) out += "|";
    out += std::to_string(e.size()) + "|" + e;
  }
  return out;
}

inline std::string envelope(std::string_view type, std::string_view account_json,
                            std::string_view body_json) {
  return "{\"type\":\"" + std::string(type) + "\",\"accountId\":" + std::string(account_json) +
         ",\"body\":" + std::string(body_json) + "}";
}

inline std::string account_json(std::string_view id, std::string_view paper) {
  return "{\"id\":\"" + std::string(id) + "\",\"accountCode\":\"" + std::string(id) +
         "\",\"paperMoney\":" + std::string(paper) + ",\"currency\":\"USD\"}";
}

// ACCOUNTS with `current` as current account (paper flag as JSON: true/false) and two accounts.
inline std::string accounts_frame(std::string_view current, std::string_view paper = "true") {
  const std::string body = "{\"currentAccount\":" + account_json(current, paper) +
                           ",\"availableAccounts\":[" + account_json("A1", "true") + "," +
                           account_json("B2", "true") + "]}";
  return frame({envelope("ACCOUNTS", "null", body)});
}

inline std::string tracking_frame(std::string_view id = kTrackingId) {
  return "47|" + std::string(id) + "|0|";
}

inline std::string positions_frame(std::string_view account, std::string_view symbol,
                                   double quantity) {
  const std::string body =
      "[{\"symbol\":\"" + std::string(symbol) + "\",\"quantity\":" + std::to_string(quantity) +
      ",\"positionKey\":{\"positionCode\":\"P-" + std::string(symbol) + "\"}}]";
  return frame({envelope("POSITIONS", "\"" + std::string(account) + "\"", body)});
}

inline FakeResponse ok(std::string body, FakeHeaders headers = {}) {
  FakeResponse r;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

inline FakeResponse status(int code, std::string body) {
  FakeResponse r;
  r.status = code;
  r.body = std::move(body);
  return r;
}

inline constexpr std::string_view kStartPage =
    R"(<html><head><meta name="csrf" content="tok123"></head><body>dx</body></html>)";
inline constexpr std::string_view kLoginOk = R"({"loginInfoTO":{"successful":true}})";

// Start page (cookie lang=en, token tok123), login (cookie SID=abc) and switch (cookie SW=1).
inline void serve_login(FakeDxTradeServer& server,
                        const std::string& page = std::string(kStartPage)) {
  server.on("GET", "/", [page](const FakeRequest&) {
    return ok(page, {{"Set-Cookie", "lang=en; Path=/"}});
  });
  server.on("POST", "/api/auth/login", [](const FakeRequest&) {
    return ok(std::string(kLoginOk), {{"Set-Cookie", "SID=abc; Path=/; HttpOnly"}});
  });
  server.on("POST", "/api/accounts/switch", [](const FakeRequest&) {
    return ok("{}", {{"Set-Cookie", "SW=1"}});
  });
}

inline void store_demo_login() {
  set_credential_store(memory_credential_store());
  ASSERT_TRUE(save_credentials("demo-user", "pw\"1").ok());
}

// A session on the fake as a connect would leave it.
inline std::shared_ptr<DxTradeSession> make_session(const FakeDxTradeServer& server, LineLog& log,
                                                    std::optional<std::string> account = "A1",
                                                    bool debug = false) {
  DxTradeOptions options = fast_options(log);
  options.debug_ops = debug;
  HttpSettings settings;
  settings.stall_timeout = options.timings.stall_timeout;
  return std::make_shared<DxTradeSession>(server.base_url(), "tok123", std::string(kTrackingId),
                                          HttpClient(settings), CookieJar{{"SID", "abc"}},
                                          std::move(account), options);
}

// `text` with each mark (such as "{other}") replaced by its value, known only at run time.
inline std::string fill_marks(std::string text,
                              const std::vector<std::pair<std::string, std::string>>& marks) {
  for (const auto& [mark, value] : marks) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      text.replace(at, mark.size(), value);
      at += value.size();
    }
  }
  return text;
}

inline std::vector<std::pair<std::string, std::string>> to_pairs(const FakeHeaders& headers) {
  return {headers.begin(), headers.end()};
}

// The headers of `got` restricted to the names of `want`, in wire order.
inline HeaderList only_named(const FakeHeaders& got, const HeaderList& want) {
  HeaderList out;
  for (const auto& [name, value] : got) {
    for (const auto& w : want) {
      if (w.first == name) {
        out.emplace_back(name, value);
        break;
      }
    }
  }
  return out;
}

}  // namespace pltrader::dxtest
