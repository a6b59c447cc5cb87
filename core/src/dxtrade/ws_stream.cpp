// The connector's only Boost.Beast code (each TU with it is expensive to compile).
//
// A synchronous Beast read never times out, so every operation here is asynchronous and driven
// by run_one_until with a deadline; a read whose deadline passes stays pending for the next call.

#include "dxtrade/ws_stream.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "dxtrade/mozilla_roots.h"

namespace pltrader {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// The base of both the plain and the TLS variant. It owns the one io_context that every
// asynchronous operation of a connection runs on, and WsStream reaches the variant only through
// these virtual calls.
struct WsStream::Impl {
  virtual ~Impl() = default;
  virtual Message read(std::chrono::milliseconds timeout) = 0;
  virtual void close(std::chrono::milliseconds timeout) = 0;
  // Closes the socket and runs the cancelled handlers, so none is left referring to the caller.
  virtual void abandon() = 0;

  // Runs handlers until `done` or the deadline; false when the deadline came first.
  bool run_until(const bool& done, Clock::time_point deadline) {
    while (!done) {
      // The context stops whenever it runs out of work, including after abandon's run_for, and a
      // stopped context runs nothing until it is restarted.
      if (ioc.stopped()) ioc.restart();
      ioc.run_one_until(deadline);
      // done is tested before the clock, so an operation that completes right at the deadline
      // counts as done and not as a time-out.
      if (!done && Clock::now() >= deadline) return false;
    }
    return true;
  }

  net::io_context ioc{1};
  // Because it is a base member, it is constructed before WsImpl's ws_, so adopt can assign it
  // while the stream is being built.
  std::unique_ptr<ssl::context> ssl_ctx;  // wss only; outlives the stream (declared first)
};

namespace {

// Equal to 256 KiB. A read buffer that has grown beyond this is shrunk back after its message is
// taken out.
constexpr std::size_t kKeptReadCapacity = std::size_t{256} * 1024;

// The template parameter is the layer under the WebSocket: a bare TCP socket for ws, or an SSL
// stream over one for wss.
template <class Next>
class WsImpl final : public WsStream::Impl {
 public:
  WsImpl() : ws_(ioc) {}
  explicit WsImpl(std::unique_ptr<ssl::context> ctx) : ws_(ioc, adopt(std::move(ctx))) {}

  // A pending async_read handler captures this. Abandoning here lets that handler run, cancelled,
  // before the members are destroyed.
  ~WsImpl() override { abandon(); }

  void abandon() override {
    error_code ignored;
    // get_lowest_layer reaches the TCP socket through the TLS layer. Closing it makes every
    // pending operation complete with an error. The close's own error is dropped because the
    // socket may already be closed.
    beast::get_lowest_layer(ws_).close(ignored);
    ioc.restart();
    // The cancelled handlers get at most 500 ms. run_for returns sooner once no work is left.
    ioc.run_for(std::chrono::milliseconds(500));
  }

  websocket::stream<Next>& ws() { return ws_; }

  WsStream::Message read(std::chrono::milliseconds timeout) override {
    // An earlier read that timed out is still outstanding. A Beast stream allows only one read at
    // a time, so the call only goes on waiting for that same read and buffer.
    if (!read_pending_) {
      read_pending_ = true;
      read_done_ = false;
      ws_.async_read(buffer_, [this](error_code ec, std::size_t) {
        read_ec_ = ec;
        read_done_ = true;
      });
    }
    // On a time-out read_pending_ stays true, so the next call resumes this read and does not
    // start a new one.
    if (!run_until(read_done_, Clock::now() + timeout)) {
      return {WsStream::Event::TimedOut, {}};
    }
    read_pending_ = false;
    read_done_ = false;
    // closed means the peer's close handshake finished. Any other error, such as an idle time-out
    // from the keep-alive, comes back as Failed with its message.
    if (read_ec_ == websocket::error::closed) return {WsStream::Event::Close, {}};
    if (read_ec_) return {WsStream::Event::Failed, read_ec_.message()};
    std::string text = beast::buffers_to_string(buffer_.data());
    // Emptying the buffer makes the next message start from offset zero.
    buffer_.consume(buffer_.size());
    // The snapshot's orders frame runs to megabytes; its capacity is not kept for the small
    // frames that follow (and not held beside the parse of this one).
    if (buffer_.capacity() > kKeptReadCapacity) buffer_.shrink_to_fit();
    // A binary message is still taken out of the buffer above; only its text is dropped.
    if (!ws_.got_text()) return {WsStream::Event::Ignored, {}};
    return {WsStream::Event::Text, std::move(text)};
  }

  void close(std::chrono::milliseconds timeout) override {
    // closed_ is set before the attempt, so a close that timed out is never tried again.
    if (closed_) return;
    closed_ = true;
    bool done = false;
    // done lives in this call's frame. If the deadline comes first, abandon runs the handler
    // before the function returns, so the reference never outlives the frame.
    ws_.async_close(websocket::close_code::normal, [&done](error_code) { done = true; });
    const auto deadline = Clock::now() + timeout;
    if (!run_until(done, deadline)) abandon();
  }

 private:
  // It returns the context now held by the base, and the SSL layer of ws_ is built on that
  // reference.
  ssl::context& adopt(std::unique_ptr<ssl::context> ctx) {
    ssl_ctx = std::move(ctx);
    return *ssl_ctx;
  }

  websocket::stream<Next> ws_;
  beast::flat_buffer buffer_;
  // True while an async_read is outstanding, including across reads that timed out.
  bool read_pending_ = false;
  bool read_done_ = false;
  bool closed_ = false;
  error_code read_ec_;
};

using PlainImpl = WsImpl<tcp::socket>;
using TlsImpl = WsImpl<ssl::stream<tcp::socket>>;

// make_address accepts IPv4 and IPv6 text. Such hosts get no SNI name, because SNI carries only
// DNS names.
bool is_ip_address(const std::string& host) {
  error_code ec;
  net::ip::make_address(host, ec);
  return !ec;
}

// Loads every certificate of a PEM text into the context's trust store.
void add_roots(ssl::context& ctx, std::string_view pem) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx.native_handle());
  // The BIO reads pem in place, so pem must stay alive until BIO_free.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return;
  // The loop ends at the end of the text or at the first block that does not parse. Either way an
  // error is left on OpenSSL's queue.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // The store takes its own reference to the certificate, so freeing ours here is correct. A
    // failed add, such as a duplicate, is ignored.
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  BIO_free(bio);
  // This clears the end-of-data error left by the last PEM read, so a later OpenSSL call on this
  // thread does not report it.
  ERR_clear_error();
}

std::string failure(std::string_view stage, const error_code& ec) {
  return fmt::format("{}: {}", stage, ec.message());
}

// Resolve, connect, (TLS), WebSocket handshake; every step under the one deadline.
template <class Impl, class Setup>
Result<std::unique_ptr<Impl>> establish(std::unique_ptr<Impl> impl, const WsOpenRequest& request,
                                        Setup&& tls_setup) {
  // One deadline covers every stage. With 60 s and a resolution taking 5 s, connect, TLS and the
  // handshake share the remaining 55 s.
  const auto deadline = Clock::now() + request.handshake_timeout;
  const WsTarget& t = request.target;
  const auto timed_out = [&](std::string_view stage) {
    return CoreError::websocket(fmt::format("{}: timed out", stage));
  };

  tcp::resolver resolver(impl->ioc);
  bool done = false;
  error_code ec;
  tcp::resolver::results_type endpoints;
  resolver.async_resolve(t.host, t.port, [&](error_code e, tcp::resolver::results_type r) {
    ec = e;
    endpoints = std::move(r);
    done = true;
  });
  if (!impl->run_until(done, deadline)) {
    // Cancelling makes the resolve complete as aborted, and abandon runs that handler, so the
    // locals captured by reference are not written after the return.
    resolver.cancel();
    impl->abandon();
    return timed_out("name resolution");
  }
  if (ec) return CoreError::websocket(failure("name resolution", ec));

  done = false;
  // Each resolved endpoint is tried in turn until one connects. On failure ec holds the last
  // attempt's error.
  net::async_connect(beast::get_lowest_layer(impl->ws()), endpoints,
                     [&](error_code e, const tcp::endpoint&) {
                       ec = e;
                       done = true;
                     });
  if (!impl->run_until(done, deadline)) {
    impl->abandon();
    return timed_out("connect");
  }
  if (ec) return CoreError::websocket(failure("connect", ec));

  // For ws this does nothing. For wss it runs the TLS handshake under the same deadline.
  if (Status s = tls_setup(*impl, deadline); !s) return s.take_error();

  // Exactly the caller's headers, in the caller's order, around Beast's fresh key.
  HeaderList headers = request.headers;
  // The headers are copied into the lambda, which Beast keeps and calls while it builds the
  // upgrade request.
  impl->ws().set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    // The key is saved before clear() removes every field Beast set. It is put back only where the
    // caller's list has an entry named exactly "Sec-WebSocket-Key".
    const std::string key(req[beast::http::field::sec_websocket_key]);
    req.clear();
    for (const auto& [name, value] : headers) {
      req.insert(name, name == "Sec-WebSocket-Key" ? key : value);
    }
  }));
  // 64 MiB is the largest message accepted. A bigger one makes the read fail.
  impl->ws().read_message_max(64 * 1024 * 1024);

  // Beast writes this into the Host field, which the decorator clears and refills. If several Host
  // entries exist, the last one is used.
  std::string host_header;
  for (const auto& [name, value] : headers) {
    if (name == "Host") host_header = value;
  }
  websocket::response_type response;
  done = false;
  impl->ws().async_handshake(response, host_header, t.target, [&](error_code e) {
    ec = e;
    done = true;
  });
  if (!impl->run_until(done, deadline)) {
    impl->abandon();
    return timed_out("WebSocket handshake");
  }
  if (ec) {
    // Status 0 means no response was parsed, and 101 means the upgrade itself was accepted. Only
    // other statuses, such as 403, are named in the text.
    if (response.result_int() != 0 && response.result_int() != 101) {
      return CoreError::websocket(fmt::format("WebSocket handshake: {} (HTTP status {})",
                                              ec.message(), response.result_int()));
    }
    return CoreError::websocket(failure("WebSocket handshake", ec));
  }
  // Beast's own keep-alive: armed by the next read, which then stays pending across our read
  // time-outs, so a silent peer that answers the pings keeps the stream and a dead one ends it.
  if (request.idle_timeout.count() > 0) {
    websocket::stream_base::timeout keep_alive{};
    // Beast's own handshake limit is switched off, since this class already bounds its waits with
    // run_until deadlines.
    keep_alive.handshake_timeout = websocket::stream_base::none();
    keep_alive.idle_timeout = request.idle_timeout;
    keep_alive.keep_alive_pings = true;
    impl->ws().set_option(keep_alive);
  }
  return impl;
}

}  // namespace

WsStream::WsStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsStream::~WsStream() = default;

// Uses the time-out from set_read_timeout, which is 15 s by default.
WsStream::Message WsStream::read() { return impl_->read(read_timeout_); }

void WsStream::close(std::chrono::milliseconds timeout) { impl_->close(timeout); }

Result<std::unique_ptr<WsStream>> WsStream::open(const WsOpenRequest& request) {
  try {
    if (!request.target.tls) {
      auto opened = establish(std::make_unique<PlainImpl>(), request,
                              [](PlainImpl&, Clock::time_point) { return Status{}; });
      if (!opened) return opened.take_error();
      return std::unique_ptr<WsStream>(new WsStream(std::move(*opened)));
    }
    // Each open makes a new context. verify_peer fails the TLS handshake unless the chain reaches
    // one of the roots added below.
    auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
    ctx->set_verify_mode(ssl::verify_peer);
    // ca_pem replaces the embedded bundle rather than adding to it. No system store is loaded, so
    // these are the only roots.
    add_roots(*ctx, request.ca_pem ? std::string_view(*request.ca_pem) : mozilla_roots_pem());
    const std::string host = request.target.host;
    auto opened = establish(std::make_unique<TlsImpl>(std::move(ctx)), request,
                            [&host](TlsImpl& impl, Clock::time_point deadline) -> Status {
                              auto& tls = impl.ws().next_layer();
                              if (!is_ip_address(host))
                                SSL_set_tlsext_host_name(tls.native_handle(), host.c_str());
                              // Even with a valid chain, the handshake fails unless the
                              // certificate matches host.
                              tls.set_verify_callback(ssl::host_name_verification(host));
                              bool done = false;
                              error_code ec;
                              tls.async_handshake(ssl::stream_base::client, [&](error_code e) {
                                ec = e;
                                done = true;
                              });
                              if (!impl.run_until(done, deadline)) {
                                // Closing the socket completes the handshake with an error, and
                                // its handler runs before done and ec leave scope.
                                impl.abandon();
                                return CoreError::websocket("TLS handshake: timed out");
                              }
                              if (ec) return CoreError::websocket(failure("TLS handshake", ec));
                              return {};
                            });
    if (!opened) return opened.take_error();
    return std::unique_ptr<WsStream>(new WsStream(std::move(*opened)));
  } catch (const std::exception& e) {
    return CoreError::websocket(e.what());
  }
}

}  // namespace pltrader
