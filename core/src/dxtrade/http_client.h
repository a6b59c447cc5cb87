#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "order.h"
#include "result.h"

namespace pltrader {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t kMaxBodyBytes = std::size_t{10} * 1024 * 1024;
inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/133.0.0.0 Safari/537.36";

struct HttpSettings {
  std::chrono::milliseconds connect_timeout{30'000};
  // No byte moving for this long ends the request as a transport failure, so a server that
  // accepts and never answers cannot block the terminal for ever.
  std::chrono::milliseconds stall_timeout{60'000};
  long max_redirects = 5;
  // PEM roots that replace the embedded Mozilla list (tests inject their own CA this way).
  std::optional<std::string> ca_pem;
  std::string user_agent{kBrowserUserAgent};
};

// A reply that arrived: final status, address after redirects, its headers in wire order.
struct HttpReply {
  long status = 0;
  std::string url;
  HeaderList headers;
  std::vector<std::string> set_cookies;  // every set-cookie value, in order
  std::string body;                      // decoded (gzip, deflate, br, zstd)
  // Why the body cannot be read (cut off, stalled, over the cap, badly encoded); the body is
  // unusable.
  std::optional<std::string> body_error;
  // Came, after a redirect, from another origin than the request's URL: its cookies are not
  // the caller's session's.
  bool other_origin = false;
};

// A failed request: a status error (400 or more) still carries the reply, even when its body
// then failed; a transport error carries only a description.
struct HttpError {
  std::string description;
  std::optional<HttpReply> reply;
  // A transport error after the whole request was written, at this hop or an earlier one of
  // its redirects (no reply, a reset, a refused or one too many redirect): the server may have
  // acted on it.
  bool request_sent = false;
};

class HttpOutcome {
 public:
  HttpOutcome(HttpReply reply) : data_(std::move(reply)) {}  // NOLINT: implicit by design
  HttpOutcome(HttpError error) : data_(std::move(error)) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  HttpReply& reply() { return std::get<0>(data_); }
  const HttpReply& reply() const { return std::get<0>(data_); }
  HttpError& error() { return std::get<1>(data_); }
  const HttpError& error() const { return std::get<1>(data_); }

 private:
  std::variant<HttpReply, HttpError> data_;
};

// Given a redirect reply, before the next hop is sent: the headers of that hop (the caller
// takes the reply's cookies and builds its Cookie header anew; the client still strips the
// secrets from a hop to another origin).
using RedirectStep = std::function<HeaderList(const HttpReply& redirect)>;

// One libcurl easy handle; used by one thread at a time (the connection thread while
// connecting, the main thread afterwards). Curl's cookie engine stays off: callers send their
// own Cookie header.
class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings = {});
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // `headers` are sent in list order after the client's User-Agent. A header value holding a
  // control character (other than tab) or DEL refuses the request before anything is sent.
  // Redirects are followed up to `max_redirects`; each hop is sent with `headers`, or with what
  // `on_redirect` gives for the reply that named it. A hop to another origin than `url` goes
  // without Cookie, Authorization and X-CSRF-Token, and its reply is marked `other_origin`.
  // A redirect is a transport error, with nothing sent, when it names a scheme other than http
  // or https, goes from https to http, or would carry a body to another origin (other than
  // the same address moved to https).
  // Resend::Never: curl sends a request again when its reused connection dies before any reply
  // byte; an order must not go out twice, so it takes a fresh connection instead.
  enum class Resend { Allowed, Never };
  HttpOutcome send(std::string_view method, const std::string& url, const HeaderList& headers,
                   std::optional<std::string_view> body = std::nullopt,
                   const RedirectStep& on_redirect = {}, Resend resend = Resend::Allowed);

  const HttpSettings& settings() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The Io error of a reply whose body cannot be read. A 2xx reply marks the request as sent:
// the server acted on it and only its answer is missing.
CoreError body_read_error(const HttpReply& reply);
// The body as text (invalid UTF-8 becomes U+FFFD), or an Io error when it cannot be read.
Result<std::string> read_body_text(const HttpReply& reply);
// The body parsed as JSON, or Io "Failed to read JSON: {}".
Result<Json> read_body_json(const HttpReply& reply);

// Every byte outside A–Z a–z 0–9 - . _ ~ as %XX (upper-case hex).
std::string percent_encode(std::string_view value);

// True when `value` can go into a header: no control character other than tab, no DEL.
bool header_value_ok(std::string_view value);

}  // namespace pltrader
