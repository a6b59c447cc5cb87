/*
 * Sends HTTP requests through one reused curl easy handle and follows redirects itself, hop by
 * hop. send checks header text, then loops over perform_once. That resets the handle, sets every
 * option afresh and fills one Transfer record through the on_header, on_body and on_progress
 * callbacks. Between hops, send changes the method as browsers do, refuses unsafe redirects, drops
 * credentials off the first origin and lets the caller rebuild headers. Errors record whether the
 * request may have reached the server, and the body readers carry this into their CoreErrors.
 */
#include "dxtrade/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "dxtrade/mozilla_roots.h"
#include "dxtrade/origin.h"
#include "strict_json.h"
#include "utf8.h"

namespace pltrader {
namespace {

using Clock = std::chrono::steady_clock;

void global_init_once() {
  static std::once_flag once;
  // curl_global_init must run once before handles are used; call_once makes that one call even
  // when clients are created on several threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  // An ASCII case-insensitive compare for header names; the unsigned char cast keeps tolower
  // defined for bytes above 0x7F.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// State shared by the three callbacks of one transfer: any header, body chunk or counter change
// moves last_activity forward, and `stall` limits the quiet time in between.
struct Transfer {
  HttpReply reply;
  bool headers_done = false;
  bool too_large = false;
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_dl = 0;
  curl_off_t last_ul = 0;
  std::chrono::milliseconds stall{0};
  bool stalled = false;
};

// curl calls this once per header line, the status line and the blank closing line included;
// returning n tells curl the whole line was taken.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_activity = Clock::now();
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response (after a redirect or an interim 1xx): only the last one counts.
    t->reply.headers.clear();
    t->reply.set_cookies.clear();
    t->reply.body.clear();
    t->headers_done = false;
    t->too_large = false;
    return n;
  }
  // A blank line ends a header block; headers_done later separates a body failure from a transport
  // failure.
  if (trim(line).empty()) {
    t->headers_done = true;
    return n;
  }
  const size_t colon = line.find(':');
  // Lines without a colon are skipped.
  if (colon == std::string_view::npos) return n;
  std::string name(trim(line.substr(0, colon)));
  std::string value(trim(line.substr(colon + 1)));
  // Each Set-Cookie line is also kept on its own so several cookies survive; it stays in `headers`
  // as well.
  if (iequals(name, "set-cookie")) t->reply.set_cookies.push_back(value);
  t->reply.headers.emplace_back(std::move(name), std::move(value));
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_activity = Clock::now();
  // Curl hands over the decoded bytes, so the cap holds for what a compressed body unpacks to.
  if (t->reply.body.size() + n > kMaxBodyBytes) {
    t->too_large = true;
    return 0;
  }
  t->reply.body.append(data, n);
  return n;
}

// curl calls this repeatedly even while no bytes move; a change in either counter counts as
// activity, and when the quiet time reaches `stall` the nonzero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = Clock::now();
  if (dlnow != t->last_dl || ulnow != t->last_ul) {
    t->last_dl = dlnow;
    t->last_ul = ulnow;
    t->last_activity = now;
  }
  if (now - t->last_activity >= t->stall) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

}  // namespace

// Owns the handle, which is cleaned up with the client; one handle serves every request of this
// client.
struct HttpClient::Impl {
  HttpSettings settings;
  CURL* curl = nullptr;

  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(HttpSettings settings) : impl_(std::make_unique<Impl>()) {
  global_init_once();
  impl_->settings = std::move(settings);
  // curl_easy_init may return null; send checks for that and fails instead of using it.
  impl_->curl = curl_easy_init();
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

const HttpSettings& HttpClient::settings() const { return impl_->settings; }

namespace {

// One request, no redirect followed: `redirect_to` is set when the reply names one. Transport
// errors name `first_url`, the address the caller asked for.
HttpOutcome perform_once(CURL* curl, const HttpSettings& s, std::string_view method,
                         const std::string& url, const HeaderList& headers,
                         std::optional<std::string_view> body, const std::string& first_url,
                         std::optional<std::string>& redirect_to, HttpClient::Resend resend) {
  // Resetting drops every option of the previous hop or request, so nothing carries over, while
  // curl's connection cache survives for reuse.
  redirect_to.reset();
  curl_easy_reset(curl);

  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) {
    // curl drops "Name:" with nothing after it; "Name;" sends the header with an empty value.
    std::string line = name;
    line += value.empty() ? ";" : ": ";
    line += value;
    list = curl_slist_append(list, line.c_str());
  }
  // An empty "Expect:" removes curl's own Expect: 100-continue for larger bodies, which would
  // delay the upload waiting for an interim reply.
  list = curl_slist_append(list, "Expect:");
  // Curl decodes every encoding it was built with; the header sent is the caller's (in its
  // place, once), and a request without one gets none.
  const bool offers_encodings = std::any_of(headers.begin(), headers.end(), [](const auto& h) {
    return iequals(h.first, "Accept-Encoding");
  });
  if (!offers_encodings) list = curl_slist_append(list, "Accept-Encoding:");

  Transfer t;
  t.stall = s.stall_timeout;
  char errbuf[CURL_ERROR_SIZE] = {0};

  // The caller's PEM or the bundled roots; CAINFO and CAPATH are cleared so only the certificates
  // in this blob are used for verification.
  const std::string roots = s.ca_pem ? *s.ca_pem : std::string(mozilla_roots_pem());
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // An empty proxy turns proxies off, including any named by environment variables.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  // curl never follows Location itself; send does that between calls.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, s.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  // curl may resend a request that went out on a reused connection which turned out closed; a
  // fresh connection rules that out.
  if (resend == HttpClient::Resend::Never) curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);

  const std::string method_text(method);
  if (method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
  } else {
    // Other methods keep GET or POST mechanics depending on the body and replace only the method
    // word, so DELETE with a body is sent like a POST named DELETE.
    curl_easy_setopt(curl, body ? CURLOPT_POST : CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_text.c_str());
  }
  // A POST without a body sends zero bytes instead of leaving curl to read a body elsewhere; an
  // empty view may hold a null pointer, so "" is passed then.
  if (method == "POST" || body) {
    const std::string_view data = body.value_or(std::string_view{});
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data.data() != nullptr ? data.data() : "");
  }

  // Restarted here so the stall clock does not count the option setup.
  t.last_activity = Clock::now();
  const CURLcode rc = curl_easy_perform(curl);
  // The header list must live until the transfer ends, so it is freed only now.
  curl_slist_free_all(list);

  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  char* effective = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
  t.reply.status = status;
  t.reply.url = effective != nullptr ? effective : url;

  // The upload counter counts body bytes only once the headers are all out.
  long request_bytes = 0;
  curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &request_bytes);
  curl_off_t body_sent = 0;
  curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &body_sent);
  const curl_off_t body_size = body ? static_cast<curl_off_t>(body->size()) : 0;
  // Counted as sent only when header bytes went out and the whole body was uploaded: a 500-byte
  // body with 200 bytes uploaded gives false.
  const bool request_sent = request_bytes > 0 && body_sent == body_size;
  const std::string failure =
      t.stalled ? fmt::format("no data received for {} ms", s.stall_timeout.count())
                : std::string(errbuf[0] != 0 ? errbuf : curl_easy_strerror(rc));

  bool reply_arrived = rc == CURLE_OK;
  // A failing transfer counts as a reply only when the headers were complete and a status was
  // read.
  if (rc != CURLE_OK && t.headers_done && status >= 100) {
    // The status and headers came; only the body failed.
    const bool cut =
        rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR || rc == CURLE_OPERATION_TIMEDOUT;
    if (t.too_large) {
      t.reply.body_error = fmt::format("response body is larger than {} bytes", kMaxBodyBytes);
      reply_arrived = true;
    } else if (rc == CURLE_BAD_CONTENT_ENCODING) {
      t.reply.body_error = fmt::format("error decoding response body: {}", failure);
      reply_arrived = true;
    } else if (cut || status >= 400) {
      // An error status is the server's answer whatever becomes of its body.
      t.reply.body_error = fmt::format("error reading response body: {}", failure);
      reply_arrived = true;
    }
  }
  if (!reply_arrived) {
    return HttpError{fmt::format("error sending request for url ({}): {}", first_url, failure),
                     std::nullopt, request_sent};
  }
  // A reply with body_error never carries a partial body.
  if (t.reply.body_error) t.reply.body.clear();
  char* location = nullptr;
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
  // Only a 3xx status with a Location curl could resolve becomes a redirect; CURLINFO_REDIRECT_URL
  // gives it as an absolute address.
  if (location != nullptr && status >= 300 && status < 400) redirect_to = location;
  // 4xx and 5xx replies come back as errors with the reply attached, so callers can still read
  // status, headers and body.
  if (status >= 400) {
    HttpError error{fmt::format("{}: status code {}", t.reply.url, status), std::move(t.reply)};
    return error;
  }
  return std::move(t.reply);
}

// Drops Cookie, Authorization and X-CSRF-Token in any letter case and keeps every other header in
// order.
HeaderList without_secrets(const HeaderList& headers) {
  HeaderList out;
  for (const auto& header : headers) {
    const bool secret = iequals(header.first, "Cookie") || iequals(header.first, "Authorization") ||
                        iequals(header.first, "X-CSRF-Token");
    if (!secret) out.push_back(header);
  }
  return out;
}

// Why the hop from `from` to `to` (the reply's Location resolved) must not be taken, or nullopt.
// Nothing leaves TLS, and a body, which may hold a login, stays on its origin.
std::optional<std::string> redirect_refusal(const std::string& from, const std::string& to,
                                            bool carries_body) {
  // Curl would read a Location such as "mailto:a@host:1/x" as an http address with a user.
  const std::optional<std::string> scheme = url_scheme(to);
  // A missing scheme compares unequal to both, so a Location without a readable scheme is refused
  // too.
  if (scheme != "http" && scheme != "https") {
    return fmt::format(
        "refused to follow a redirect to {}: only http and https addresses are followed", to);
  }
  if (url_scheme(from) == "https" && scheme == "http") {
    return fmt::format("refused to follow a redirect from https to {}: it would leave TLS", to);
  }
  if (carries_body && !same_origin(from, to) && !is_https_upgrade(from, to)) {
    return fmt::format(
        "refused to follow a redirect to {}: the request's body would go to another origin", to);
  }
  return std::nullopt;
}

}  // namespace

HttpOutcome HttpClient::send(std::string_view method, const std::string& url,
                             const HeaderList& headers, std::optional<std::string_view> body,
                             const RedirectStep& on_redirect, Resend resend) {
  CURL* curl = impl_->curl;
  // The handle failed to initialize at construction; nothing was sent.
  if (curl == nullptr) return HttpError{"failed to create the HTTP client", std::nullopt};
  // Control bytes in a name or value could split the header line, so such a list fails before
  // anything is sent; this covers the caller's headers and each rebuilt list.
  const auto refused = [](const HeaderList& list) -> std::optional<HttpError> {
    for (const auto& [name, value] : list) {
      if (!header_value_ok(value) || !header_value_ok(name)) {
        return HttpError{fmt::format("builder error: invalid value for header {}", name),
                         std::nullopt};
      }
    }
    return std::nullopt;
  };
  if (std::optional<HttpError> error = refused(headers)) return std::move(*error);
  const HttpSettings& s = impl_->settings;

  // Redirects are followed here rather than by curl, so that each hop's cookies can reach the
  // caller's jar and the next hop's Cookie header.
  std::string hop_method(method);
  std::string hop_url = url;
  std::optional<std::string_view> hop_body = body;
  HeaderList rebuilt;
  // Points at the caller's list until on_redirect supplies one; `rebuilt` lives outside the loop
  // so the pointer stays valid across hops.
  const HeaderList* hop_headers = &headers;
  // Once a hop went out whole the server may have acted on it, whatever the later hops do.
  const auto chain_error = [&url](const std::string& what) -> HttpOutcome {
    return HttpError{fmt::format("error sending request for url ({}): {}", url, what), std::nullopt,
                     true};
  };
  for (long followed = 0;; ++followed) {
    // The session's secrets stay on the origin the request was made for, as curl and browsers
    // keep them.
    const bool other_origin = followed > 0 && !same_origin(url, hop_url);
    const HeaderList stripped = other_origin ? without_secrets(*hop_headers) : HeaderList{};
    std::optional<std::string> redirect_to;
    HttpOutcome outcome =
        perform_once(curl, s, hop_method, hop_url, other_origin ? stripped : *hop_headers, hop_body,
                     url, redirect_to, resend);
    // Replies from another origin are flagged so the caller can tell them apart.
    if (other_origin) {
      if (outcome.ok()) {
        outcome.reply().other_origin = true;
      } else if (outcome.error().reply) {
        outcome.error().reply->other_origin = true;
      }
    }
    if (!outcome.ok()) {
      // A transport failure on a later hop without a reply still counts as sent, since an earlier
      // hop went out whole.
      if (followed > 0 && !outcome.error().reply) outcome.error().request_sent = true;
      return outcome;
    }
    if (!redirect_to) return outcome;
    // `followed` counts redirects taken: with max_redirects 2 the third Location fails, and with 0
    // the first one does.
    if (followed >= s.max_redirects) {
      return chain_error(fmt::format("Maximum ({}) redirects followed", s.max_redirects));
    }
    const long status = outcome.reply().status;
    // As browsers do: 303 always, and 301/302 after a POST, go on as GET without the body.
    if ((status == 303 && hop_method != "HEAD") ||
        ((status == 301 || status == 302) && hop_method == "POST")) {
      hop_method = "GET";
      hop_body.reset();
    }
    // Checked after the method change, so a 303 answering a POST may go to another origin because
    // the body was dropped.
    if (std::optional<std::string> refusal =
            redirect_refusal(hop_url, *redirect_to, hop_body.has_value())) {
      return chain_error(*refusal);
    }
    if (on_redirect) {
      // The caller sees the redirect reply, its Set-Cookie lines included, and returns the
      // complete header list for the next hop.
      rebuilt = on_redirect(outcome.reply());
      if (std::optional<HttpError> error = refused(rebuilt)) return std::move(*error);
      hop_headers = &rebuilt;
    }
    hop_url = std::move(*redirect_to);
  }
}

CoreError body_read_error(const HttpReply& reply) {
  CoreError error = CoreError::io(reply.body_error.value_or(""));
  // Sent is set only for a 2xx whose body failed, where the server accepted the request: a 200
  // with an oversized body gives true.
  error.set_request_sent(reply.body_error && reply.status >= 200 && reply.status < 300);
  return error;
}

Result<std::string> read_body_text(const HttpReply& reply) {
  if (reply.body_error) return body_read_error(reply);
  // Invalid UTF-8 bytes are replaced rather than failing the read.
  return to_valid_utf8(reply.body);
}

Result<Json> read_body_json(const HttpReply& reply) {
  if (reply.body_error) return body_read_error(reply);
  Result<Json> parsed = parse_json(reply.body);
  if (!parsed) {
    // Parse errors become io errors with the parser's detail behind "Failed to read JSON:".
    return CoreError::io(fmt::format("Failed to read JSON: {}", parsed.error().detail()));
  }
  return parsed;
}

std::string percent_encode(std::string_view value) {
  // Only unreserved characters stay as they are, and every other byte becomes %XX in upper-case
  // hex: "a b/é" gives "a%20b%2F%C3%A9".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                            (b >= '0' && b <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

bool header_value_ok(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // Rejects bytes below 0x20 except tab, and DEL; bytes from 0x80 up pass, so UTF-8 text is
    // allowed.
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

}  // namespace pltrader
