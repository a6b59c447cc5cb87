#pragma once

#include <string>
#include <string_view>

namespace pltrader {

// scheme://host[:port] of `base_url`, the value of every Origin header the connector sends (a
// base without "://" is taken as it is).
std::string origin_of(std::string_view base_url);

}  // namespace pltrader
