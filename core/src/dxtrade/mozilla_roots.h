#pragma once

#include <string_view>

namespace pltrader {

// The Mozilla root certificates (PEM), embedded at build time from the system's
// ca-certificates bundle; the only roots a TLS peer is checked against by default.
std::string_view mozilla_roots_pem();

}  // namespace pltrader
