#pragma once

#include <string>
#include <string_view>

#include "config.h"
#include "connectors.h"
#include "dxtrade/http_client.h"
#include "dxtrade/options.h"
#include "dxtrade/session.h"

namespace pltrader {

// The connect with explicit options (timers, test roots, line sink); dxtrade_connect(config)
// uses the defaults.
ConnectResult dxtrade_connect(const Config& config, const DxTradeOptions& options);

// What a switch answered with an error status means: at connect the following guard decides
// (Continue); at runtime the caller must hear of it (Fail).
enum class SwitchRefusal { Continue, Fail };

// POST {base_url}/api/accounts/switch?accountId={id}; cookies of the reply go into `jar`. An error
// status writes "[auth] switch_account got {} for account {}: {}"; a transport failure is an
// Http error.
Status auth_switch_account(HttpClient& http, const std::string& base_url,
                           const std::string& csrf_token, const std::string& account_id,
                           CookieJar& jar, SwitchRefusal refusal, const LineSink& lines);

// The content of the first name="csrf" element's content="…", or empty text.
std::string scrape_csrf_token(std::string_view page);

// True only when /loginInfoTO/successful is the JSON value true.
bool login_succeeded(const Json& reply);

}  // namespace pltrader
