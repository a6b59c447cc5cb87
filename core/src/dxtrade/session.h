#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker.h"
#include "dxtrade/http_client.h"
#include "dxtrade/options.h"

namespace pltrader {

// Cookie name to value; no order among the entries matters.
using CookieJar = std::map<std::string, std::string>;

inline constexpr std::string_view kSecChUa =
    R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";
inline constexpr std::string_view kSecChUaPlatform = R"("Linux")";

// The dxTrade web session: built by the connect, then the Broker behind the front-end's handle.
class DxTradeSession final : public Broker {
 public:
  DxTradeSession(std::string base_url, std::string csrf_token, std::string tracking_id,
                 HttpClient http, CookieJar cookies, std::optional<std::string> current_account,
                 DxTradeOptions options);

  Result<std::string> place_order(const std::string& symbol, const std::string& side,
                                  const std::string& order_type, double quantity,
                                  std::optional<double> limit_price,
                                  const std::string& time_in_force,
                                  const std::optional<std::string>& position_effect,
                                  const std::optional<std::string>& instrument_id) override;
  Result<std::string> cancel_order(const std::string& account_id,
                                   const std::string& order_id) override;
  Result<std::string> close_position(const std::string& position_code,
                                     const std::string& symbol) override;
  Result<std::vector<SymbolMatch>> search_symbols(const std::string& pattern) override;
  Result<Instrument> instrument_info(const std::string& symbol) override;
  Status switch_account(const std::string& account_id) override;
  Status subscribe_symbols(const std::vector<std::string>& symbols) override;
  Result<std::vector<Position>> positions() override;
  Result<std::vector<Order>> open_orders() override;
  std::string name() const override;
  Status request_order_history(int64_t from_ms, int64_t to_ms) override;
  Status issue_short_locate(const std::string& symbol, int64_t quantity) override;
  Status accept_short_locate(const std::string& locate_id) override;
  Status decline_short_locate(const std::string& locate_id) override;
  void disconnect() override;

  // Fixed at login.
  const std::string base_url;
  const std::string csrf_token;
  const std::string tracking_id;
  HttpClient http;  // one thread at a time (the main thread once connected)

  mutable std::mutex cookies_mutex;
  CookieJar cookies;  // guarded by cookies_mutex

  std::optional<std::string> current_account_copy() const;
  void set_current_account(std::optional<std::string> account);

  // An always-written standard-error line ("[order]", "[auth]").
  void write_line(std::string_view line) const;
  // A line gated by the operations' debug switch.
  bool debug_ops() const;
  void debug_line(std::string_view line) const;
  const DxTradeOptions& options() const { return options_; }

 private:
  mutable std::mutex current_account_mutex_;
  std::optional<std::string> current_account_;
  DxTradeOptions options_;
};

// The 16 headers every broker operation sends, in order (the cookie lock is held while built).
HeaderList build_session_headers(const DxTradeSession& session);
// The start page's 11 headers.
HeaderList start_page_headers();
// The login's 14 headers: no X-CSRF-Token, no X-Atmosphere-tracking-id.
HeaderList login_headers(const std::string& base_url, const CookieJar& jar);
// The account switch's 15 headers: with X-CSRF-Token, without X-Atmosphere-tracking-id.
HeaderList switch_headers(const std::string& base_url, const std::string& csrf_token,
                          const CookieJar& jar);

// Takes every set-cookie of the reply into the jar (name=value before the first ";"); none of a
// reply from another origin than the request's.
void store_set_cookies(CookieJar& jar, const HttpReply& reply);
void store_set_cookie_values(CookieJar& jar, const std::vector<std::string>& set_cookies);
// name=value entries joined by "; "; empty for an empty jar.
std::string cookie_header(const CookieJar& jar);

// "HTTP {} from {}: {}" for a status error; the client's description for a transport error.
CoreError http_error_to_core(const HttpError& error);
// The body as text, or empty text when it cannot be read.
std::string response_text(const HttpReply& reply);

// `base_url` without any trailing "/".
std::string trim_base_url(std::string_view base_url);

// A fresh random version-4 UUID.
std::array<uint8_t, 16> random_uuid_v4();
std::string uuid_text(const std::array<uint8_t, 16>& uuid);
// The UUID as a 128-bit big-endian integer, modulo 9000, plus 1000.
int request_number(const std::array<uint8_t, 16>& uuid);

// JSON string literal (standard escaping, UTF-8 written as it is).
std::string json_string(std::string_view text);

// The compact, key-sorted order body of place_order.
std::string order_body(const std::string& account_id, const std::string& symbol,
                       const std::string& side, const std::string& order_type, double quantity,
                       std::optional<double> limit_price, const std::string& time_in_force,
                       const std::optional<std::string>& position_effect,
                       const std::optional<std::string>& instrument_id,
                       const std::string& request_id);

}  // namespace pltrader
