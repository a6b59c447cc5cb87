#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pltrader {

// scheme://host[:port] of `base_url`, the value of every Origin header the connector sends (a
// base without "://" is taken as it is).
std::string origin_of(std::string_view base_url);

// True when both absolute URLs have the same scheme, host and port: scheme and host compared
// without regard to case, a missing port taken as the scheme's default. A URL that does not
// parse matches nothing.
bool same_origin(std::string_view a, std::string_view b);

// The scheme of an absolute URL in lower case, or nullopt when it does not parse (curl's parser
// also refuses a scheme it does not know).
std::optional<std::string> url_scheme(std::string_view url);

// True when `to` is `from` moved from http to https and nothing else: the same host, and the
// same port or the default port of each scheme.
bool is_https_upgrade(std::string_view from, std::string_view to);

}  // namespace pltrader
