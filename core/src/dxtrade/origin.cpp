/*
 * Reduces URLs to an origin for request headers and compares origins between URLs. origin_of works
 * on the text alone: it cuts after the authority and drops any user info. The other three
 * functions share parse_origin, which lets curl's URL API split the URL and lowercases scheme,
 * host and port, so that a plain == on UrlOrigin decides equality. A URL curl rejects gives
 * nullopt there, which makes same_origin and is_https_upgrade false and url_scheme nullopt.
 */
#include "dxtrade/origin.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

namespace pltrader {

std::string origin_of(std::string_view base_url) {
  const size_t scheme = base_url.find("://");
  if (scheme == std::string_view::npos) return std::string(base_url);
  const size_t host = scheme + 3;
  // The authority ends at the first "/", "?" or "#" after the scheme; with none of them it runs to
  // the end, since a substr length of npos means the rest.
  const size_t end = base_url.find_first_of("/?#", host);
  std::string_view authority =
      base_url.substr(host, end == std::string_view::npos ? end : end - host);
  // user:password@ never belongs to an origin.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    // rfind, not find, so an "@" inside the user info itself still leaves only host and port.
    authority.remove_prefix(at + 1);
  }
  return std::string(base_url.substr(0, host)) + std::string(authority);
}

namespace {

struct UrlOrigin {
  std::string scheme;
  std::string host;
  std::string port;

  bool operator==(const UrlOrigin&) const = default;
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Curl's own URL parser, the one that reads the addresses the client sends to.
std::optional<UrlOrigin> parse_origin(std::string_view url) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  const auto part = [&](CURLUPart which, unsigned int flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK || text == nullptr) {
      return std::nullopt;
    }
    std::string out = lower(text);
    curl_free(text);
    return out;
  };
  std::optional<std::string> scheme = part(CURLUPART_SCHEME, 0);
  std::optional<std::string> host = part(CURLUPART_HOST, 0);
  // CURLU_DEFAULT_PORT makes curl fill in the scheme's default port, so an explicit 443 and an
  // omitted port on https compare equal.
  std::optional<std::string> port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return UrlOrigin{std::move(*scheme), std::move(*host), std::move(*port)};
}

}  // namespace

bool same_origin(std::string_view a, std::string_view b) {
  const std::optional<UrlOrigin> first = parse_origin(a);
  const std::optional<UrlOrigin> second = parse_origin(b);
  return first && second && *first == *second;
}

std::optional<std::string> url_scheme(std::string_view url) {
  std::optional<UrlOrigin> origin = parse_origin(url);
  if (!origin) return std::nullopt;
  return std::move(origin->scheme);
}

bool is_https_upgrade(std::string_view from, std::string_view to) {
  const std::optional<UrlOrigin> a = parse_origin(from);
  const std::optional<UrlOrigin> b = parse_origin(to);
  if (!a || !b || a->scheme != "http" || b->scheme != "https" || a->host != b->host) return false;
  // Either the ports match as written or filled in, or they are exactly the two defaults: 80 to
  // 443 passes, 80 to 8443 fails, 8080 to 8080 passes.
  return a->port == b->port || (a->port == "80" && b->port == "443");
}

}  // namespace pltrader
