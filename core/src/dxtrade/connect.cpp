// The dxTrade connect: start page and CSRF token, login, first stream read, account switch,
// pause and (on an account change) a second stream, then the live-account guard.

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

#include "credentials.h"
#include "dxtrade/auth.h"
#include "dxtrade/stream.h"
#include "env_milliseconds.h"
#include "stderr_line.h"

namespace pltrader {

// This is a plain text search, not an HTML parse. The content=" search starts at the marker, so it
// may land in a later element, and a content attribute placed before name is never found. Any
// missing piece gives empty text.
std::string scrape_csrf_token(std::string_view page) {
  const size_t marker = page.find("name=\"csrf\"");
  if (marker == std::string_view::npos) return {};
  constexpr std::string_view kContent = "content=\"";
  const size_t content = page.find(kContent, marker);
  if (content == std::string_view::npos) return {};
  const size_t start = content + kContent.size();
  const size_t end = page.find('"', start);
  if (end == std::string_view::npos) return {};
  return std::string(page.substr(start, end - start));
}

// A missing member, a non-object or a non-boolean gives false, so "successful": "true" as a string
// fails.
bool login_succeeded(const Json& reply) {
  if (!reply.is_object()) return false;
  const auto info = reply.find("loginInfoTO");
  if (info == reply.end() || !info->is_object()) return false;
  const auto successful = info->find("successful");
  return successful != info->end() && successful->is_boolean() && successful->get<bool>();
}

Status auth_switch_account(HttpClient& http, const std::string& base_url,
                           const std::string& csrf_token, const std::string& account_id,
                           CookieJar& jar, SwitchRefusal refusal, const LineSink& lines) {
  const std::string url = base_url + "/api/accounts/switch?accountId=" + percent_encode(account_id);
  HttpOutcome outcome = http.send("POST", url, switch_headers(base_url, csrf_token, jar),
                                  std::string_view{}, [&](const HttpReply& hop) {
                                    store_set_cookies(jar, hop);
                                    return switch_headers(base_url, csrf_token, jar);
                                  });
  if (outcome.ok()) {
    store_set_cookies(jar, outcome.reply());
    return {};
  }
  // No reply means a transport failure, which is an Http error even under Continue.
  if (!outcome.error().reply) return CoreError::http(outcome.error().description);
  const HttpReply& reply = *outcome.error().reply;
  // Cookies from an error reply are kept as well.
  store_set_cookies(jar, reply);
  const std::string line = fmt::format("[auth] switch_account got {} for account {}: {}",
                                       reply.status, account_id, response_text(reply));
  if (lines) {
    lines(line);
  } else {
    write_stderr_line(line);
  }
  // Under Continue an error status is only written as a line, and the call reports success.
  if (refusal == SwitchRefusal::Fail) return http_error_to_core(outcome.error());
  return {};
}

ConnectResult dxtrade_connect(const Config& config) {
  DxTradeOptions options;
  // Whole-program tests scale the stream's idle time-out down; unset keeps the default.
  if (auto idle = milliseconds_from_env("PLTRADER_DXTRADE_STREAM_IDLE_MS")) {
    options.timings.stream_idle_timeout = *idle;
  }
  return dxtrade_connect(config, options);
}

ConnectResult dxtrade_connect(const Config& config, const DxTradeOptions& options) {
  HttpSettings settings;
  settings.connect_timeout = options.timings.http_connect_timeout;
  settings.stall_timeout = options.timings.stall_timeout;
  settings.ca_pem = options.ca_pem;
  HttpClient http(std::move(settings));

  const std::string base_url = trim_base_url(config.broker.base_url);
  const std::optional<std::string> configured_account = config.account.id;
  const bool allow_live = config.account.allow_live;

  // Credentials are loaded before any request, so a failure here sends nothing over the network.
  Result<Credentials> login = load_credentials();
  if (!login) return login.take_error();

  CookieJar jar;
  // A hop of the start page carries the cookies the chain has set so far.
  HttpOutcome start =
      http.send("GET", base_url, start_page_headers(), std::nullopt, [&](const HttpReply& hop) {
        store_set_cookies(jar, hop);
        HeaderList next = start_page_headers();
        if (!jar.empty()) next.emplace_back("Cookie", cookie_header(jar));
        return next;
      });
  if (!start.ok()) return http_error_to_core(start.error());
  store_set_cookies(jar, start.reply());
  Result<std::string> page = read_body_text(start.reply());
  if (!page) return page.take_error();
  // An empty token is not an error here; it is passed on as is to the switch and the session.
  const std::string csrf_token = scrape_csrf_token(*page);

  // The body is built by hand with json_string quoting each value, password first.
  const std::string login_body = "{\"password\":" + json_string(login->password) +
                                 ",\"username\":" + json_string(login->username) + "}";
  HttpOutcome login_reply =
      http.send("POST", base_url + "/api/auth/login", login_headers(base_url, jar), login_body,
                [&](const HttpReply& hop) {
                  store_set_cookies(jar, hop);
                  return login_headers(base_url, jar);
                });
  if (!login_reply.ok()) return http_error_to_core(login_reply.error());
  store_set_cookies(jar, login_reply.reply());
  Result<Json> login_json = read_body_json(login_reply.reply());
  if (!login_json) return login_json.take_error();
  if (!login_succeeded(*login_json)) {
    // The reply is pretty-printed with two-space indent, and invalid UTF-8 is replaced rather than
    // thrown on.
    return CoreError::login(fmt::format(
        "Login failed: {}", login_json->dump(2, ' ', false, Json::error_handler_t::replace)));
  }

  // The first stream uses the login cookies, and its snapshot supplies the current account.
  Result<StreamConnection> stream = connect_stream(base_url, cookie_header(jar), options);
  if (!stream) return stream.take_error();

  // With no configured account, the current one is switched to again. With neither available, no
  // switch is sent and the first stream is kept.
  const std::optional<std::string> target =
      configured_account ? configured_account : current_account_id(stream->snapshot);
  if (target) {
    const std::optional<std::string> current = current_account_id(stream->snapshot);
    // A reconnect is needed when the current account is unknown or differs from the target. For
    // configured "B" and current "A", the code switches, pauses, closes the first stream and opens
    // a second one.
    const bool changes = !current || *current != *target;
    Status switched = auth_switch_account(http, base_url, csrf_token, *target, jar,
                                          SwitchRefusal::Continue, options.stderr_lines);
    if (!switched) return switched.take_error();
    // The pause also happens when the account does not change.
    std::this_thread::sleep_for(options.timings.switch_pause);
    if (changes) {
      stream->socket->close(options.timings.close_timeout);
      Result<StreamConnection> second = connect_stream(base_url, cookie_header(jar), options);
      if (!second) return second.take_error();
      stream = std::move(second);
    }
  }

  // The guard tests the snapshot's current account, and that account is the one traded.
  const std::optional<Account>& current = stream->snapshot.current_account;
  if (!allow_live) {
    if (!current) return CoreError::live_account_guard("unknown", std::nullopt);
    // Only an account with paper_money equal to true passes; the error carries the account's id.
    if (current->paper_money != true) return CoreError::live_account_guard(current->id, false);
  }
  // Falls back to the configured id only when the snapshot has no current account, which the guard
  // permits only with allow_live.
  std::optional<std::string> session_account =
      current ? std::optional<std::string>(current->id) : configured_account;

  auto session =
      std::make_shared<DxTradeSession>(base_url, csrf_token, stream->tracking_id, std::move(http),
                                       std::move(jar), std::move(session_account), options);
  // The snapshot and socket are moved out of the stream, which must not be used after this.
  Connected connected{std::move(stream->snapshot), std::move(session),
                      dxtrade_stream_starter(std::move(stream->socket), options.timings)};
  return connected;
}

}  // namespace pltrader
