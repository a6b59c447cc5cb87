#pragma once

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

}  // namespace pltrader
