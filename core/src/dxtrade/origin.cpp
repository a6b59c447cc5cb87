#include "dxtrade/origin.h"

namespace pltrader {

std::string origin_of(std::string_view base_url) {
  const size_t scheme = base_url.find("://");
  if (scheme == std::string_view::npos) return std::string(base_url);
  const size_t host = scheme + 3;
  const size_t end = base_url.find_first_of("/?#", host);
  std::string_view authority =
      base_url.substr(host, end == std::string_view::npos ? end : end - host);
  // user:password@ never belongs to an origin.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  return std::string(base_url.substr(0, host)) + std::string(authority);
}

}  // namespace pltrader
