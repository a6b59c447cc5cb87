/*
 * Holds the state of a logged-in dxTrade web session and the helpers that turn it into requests.
 * The constructor keeps the login's base URL, tokens, HTTP client and cookie jar. The jar and the
 * current account each have their own mutex, and the account is reached only through copy and set
 * accessors. The header builders assemble fixed browser-like rows around the session's tokens,
 * origin and cookie text, while the cookie helpers fill the jar from Set-Cookie values and
 * serialize it back. The remaining free functions cover error text, base-URL trimming, UUID
 * generation and JSON string quoting.
 */
#include "dxtrade/session.h"

#include <fmt/format.h>

#include <random>

#include "debug_switch.h"
#include "dxtrade/origin.h"
#include "stderr_line.h"

namespace pltrader {
namespace {

// Strips the six ASCII whitespace characters from both ends; an all-blank input comes back empty.
std::string_view trim_blanks(std::string_view text) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

DxTradeSession::DxTradeSession(std::string base_url_in, std::string csrf_token_in,
                               std::string tracking_id_in, HttpClient http_in, CookieJar cookies_in,
                               std::optional<std::string> current_account, DxTradeOptions options)
    : base_url(std::move(base_url_in)),
      csrf_token(std::move(csrf_token_in)),
      tracking_id(std::move(tracking_id_in)),
      http(std::move(http_in)),
      cookies(std::move(cookies_in)),
      current_account_(std::move(current_account)),
      options_(std::move(options)) {}

std::optional<std::string> DxTradeSession::current_account_copy() const {
  std::lock_guard lock(current_account_mutex_);
  return current_account_;
}

void DxTradeSession::set_current_account(std::optional<std::string> account) {
  std::lock_guard lock(current_account_mutex_);
  current_account_ = std::move(account);
}

void DxTradeSession::write_line(std::string_view line) const {
  // An empty std::function in the options means no sink was given, so the line falls back to
  // standard error.
  if (options_.stderr_lines) {
    options_.stderr_lines(line);
  } else {
    write_stderr_line(line);
  }
}

bool DxTradeSession::debug_ops() const {
  // An explicit debug_ops option overrides the process-wide switch in both directions; only when
  // it is absent does debug_enabled_ops decide.
  return options_.debug_ops ? *options_.debug_ops : debug_enabled_ops();
}

void DxTradeSession::debug_line(std::string_view line) const {
  if (debug_ops()) write_line(line);
}

HeaderList build_session_headers(const DxTradeSession& session) {
  // The lock covers the whole build because cookie_header walks the jar; the other fields read
  // here are const after construction.
  std::lock_guard lock(session.cookies_mutex);
  return {
      {"Content-Type", "application/json; charset=UTF-8"},
      {"Accept", "*/*"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      {"X-Requested-With", "XMLHttpRequest"},
      {"X-CSRF-Token", session.csrf_token},
      {"X-Atmosphere-tracking-id", session.tracking_id},
      {"Sec-CH-UA", std::string(kSecChUa)},
      {"Sec-CH-UA-Mobile", "?0"},
      {"Sec-CH-UA-Platform", std::string(kSecChUaPlatform)},
      {"Sec-Fetch-Dest", "empty"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Site", "same-origin"},
      {"Origin", origin_of(session.base_url)},
      {"Referer", session.base_url + "/"},
      {"Cookie", cookie_header(session.cookies)},
  };
}

HeaderList start_page_headers() {
  return {
      {"Accept",
       "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,"
       "*/*;q=0.8"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      {"Sec-CH-UA", std::string(kSecChUa)},
      {"Sec-CH-UA-Mobile", "?0"},
      {"Sec-CH-UA-Platform", std::string(kSecChUaPlatform)},
      {"Sec-Fetch-Dest", "document"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Site", "none"},
      {"Sec-Fetch-User", "?1"},
      {"Upgrade-Insecure-Requests", "1"},
  };
}

namespace {

// Rows 8 to 16 of the session header set.
void append_browser_tail(HeaderList& out, const std::string& base_url, const CookieJar& jar) {
  out.emplace_back("Sec-CH-UA", std::string(kSecChUa));
  out.emplace_back("Sec-CH-UA-Mobile", "?0");
  out.emplace_back("Sec-CH-UA-Platform", std::string(kSecChUaPlatform));
  out.emplace_back("Sec-Fetch-Dest", "empty");
  out.emplace_back("Sec-Fetch-Mode", "cors");
  out.emplace_back("Sec-Fetch-Site", "same-origin");
  out.emplace_back("Origin", origin_of(base_url));
  out.emplace_back("Referer", base_url + "/");
  out.emplace_back("Cookie", cookie_header(jar));
}

HeaderList json_head() {
  return {
      {"Content-Type", "application/json; charset=UTF-8"},
      {"Accept", "*/*"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      {"X-Requested-With", "XMLHttpRequest"},
  };
}

}  // namespace

HeaderList login_headers(const std::string& base_url, const CookieJar& jar) {
  HeaderList out = json_head();
  append_browser_tail(out, base_url, jar);
  return out;
}

HeaderList switch_headers(const std::string& base_url, const std::string& csrf_token,
                          const CookieJar& jar) {
  HeaderList out = json_head();
  out.emplace_back("X-CSRF-Token", csrf_token);
  append_browser_tail(out, base_url, jar);
  return out;
}

void store_set_cookie_values(CookieJar& jar, const std::vector<std::string>& set_cookies) {
  for (const std::string& header : set_cookies) {
    std::string_view pair(header);
    // Only the text before the first ";" counts, so attributes such as Path or Expires never reach
    // the jar; " sid = x1 ; Path=/" stores sid with value x1 after trimming.
    pair = pair.substr(0, pair.find(';'));
    const size_t eq = pair.find('=');
    // A pair without "=" is skipped; a repeated name overwrites the earlier value, so the last
    // Set-Cookie for a name wins.
    if (eq == std::string_view::npos) continue;
    jar[std::string(trim_blanks(pair.substr(0, eq)))] =
        std::string(trim_blanks(pair.substr(eq + 1)));
  }
}

void store_set_cookies(CookieJar& jar, const HttpReply& reply) {
  // Another origin's cookies would be sent back to the session's own server.
  if (reply.other_origin) return;
  store_set_cookie_values(jar, reply.set_cookies);
}

std::string cookie_header(const CookieJar& jar) {
  std::string out;
  // std::map iterates in name order, so the header lists cookies sorted by name regardless of when
  // they were stored.
  for (const auto& [name, value] : jar) {
    if (!out.empty()) out += "; ";
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

CoreError http_error_to_core(const HttpError& error) {
  if (error.reply) {
    return CoreError::http(fmt::format("HTTP {} from {}: {}", error.reply->status, error.reply->url,
                                       response_text(*error.reply)));
  }
  // Without a reply the failure happened in transport, and request_sent is carried over so callers
  // can tell whether the request left the client.
  CoreError transport = CoreError::http(error.description);
  transport.set_request_sent(error.request_sent);
  return transport;
}

std::string response_text(const HttpReply& reply) {
  Result<std::string> text = read_body_text(reply);
  return text ? std::move(*text) : std::string();
}

std::string trim_base_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url);
}

std::array<uint8_t, 16> random_uuid_v4() {
  thread_local std::random_device device;
  std::array<uint8_t, 16> bytes{};
  // Four 32-bit draws fill the 16 bytes, each word spread low byte first over its group of four.
  for (size_t i = 0; i < bytes.size(); i += 4) {
    const uint32_t word = device();
    for (size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<uint8_t>(word >> (8 * k));
  }
  // Only the version and variant bits are forced: a drawn bytes[6] of 0xAB becomes 0x4B, a
  // bytes[8] of 0xFF becomes 0xBF.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return bytes;
}

std::string uuid_text(const std::array<uint8_t, 16>& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < uuid.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 hex digits plus four
    // dashes, the 36 reserved characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[uuid[i] >> 4]);
    out.push_back(kHex[uuid[i] & 0x0F]);
  }
  return out;
}

int request_number(const std::array<uint8_t, 16>& uuid) {
  // Horner's rule on the big-endian bytes keeps the remainder small at every step.
  uint32_t rest = 0;
  // rest stays below 9000, so rest * 256 + 255 stays under 2,304,000 and fits in uint32_t; 8999
  // followed by byte 0xFF gives 2,303,999 % 9000 = 8999, so an all-0xFF UUID maps to 9999.
  for (uint8_t b : uuid) rest = (rest * 256 + b) % 9000;
  return static_cast<int>(rest) + 1000;
}

std::string json_string(std::string_view text) {
  // Indent -1 gives compact output and ensure_ascii false keeps UTF-8 as it is; the replace
  // handler substitutes invalid UTF-8 instead of throwing.
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace pltrader
