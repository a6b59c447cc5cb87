// The fake dxTrade server: the only Boost.Beast code of the fakes (expensive to compile).
// One io_context thread; every connection is an asynchronous chain kept alive by its handlers.

#include "fake_dxtrade.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>

namespace pltrader {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

namespace {

// Header names are matched without regard to case, as HTTP treats them; bytes go through unsigned
// char because tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

template <class Fields>
FakeHeaders recorded_headers(const Fields& fields) {
  FakeHeaders out;
  for (const auto& field : fields) {
    out.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return out;
}

}  // namespace

// The path is the target up to the first '?', so handler lookup and requests_to ignore the query
// string; query() gives the rest, or empty when there is no '?'.
std::string FakeRequest::path() const { return target.substr(0, target.find('?')); }

std::string FakeRequest::query() const {
  const size_t q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// When a header repeats, the first one with a matching name wins.
std::optional<std::string> FakeRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> FakeRequest::header_names() const {
  std::vector<std::string> out;
  for (const auto& header : headers) out.push_back(header.first);
  return out;
}

// One record per WebSocket upgrade, indexed in arrival order and guarded by the server mutex; it
// outlives the connection so tests can read it after the stream ends.
struct StreamRecord {
  FakeRequest handshake;
  bool closed_by_client = false;
  bool ended = false;
  size_t pings = 0;
};

// Lets live_streams hold connections over both plain and TLS sockets behind one pointer type.
class StreamConnBase {
 public:
  virtual ~StreamConnBase() = default;
  virtual void append(std::vector<FakeStreamStep> steps) = 0;  // on the io thread
};

// Connections refer to it by plain pointer: they live in the io_context's pending handlers,
// which the io_context (declared first, destroyed last) destroys after the thread has stopped.
struct FakeDxTradeServer::Impl {
  // A concurrency hint of 1 matches the single thread that runs the context, so io handlers never
  // run at the same time as each other.
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::unique_ptr<ssl::context> tls;
  std::thread thread;

  // The mutex guards the fields from handlers through streams, which test threads read; the wait_
  // methods sleep on changed until notify() reports a change.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::pair<std::string, std::string>, FakeHandler> handlers;
  std::vector<FakeRequest> requests;
  // Each upgrade takes the front script; once the queue is empty, default_script, if set, is
  // called with the new stream's index, and otherwise the stream gets no steps.
  std::deque<std::vector<FakeStreamStep>> scripts;
  std::function<std::vector<FakeStreamStep>(size_t)> default_script;
  std::vector<StreamRecord> streams;
  std::vector<std::shared_ptr<StreamConnBase>> live_streams;  // io thread only
  // Connections whose raw reply asked to stay open are parked here so they stay alive until
  // shutdown.
  std::vector<std::shared_ptr<void>> held;                    // io thread only

  void notify() { changed.notify_all(); }

  // The request is recorded and the handler copied under the lock, but the handler runs after the
  // lock is released, so it may call server methods that take the same non-recursive mutex. A
  // method and path with no handler gets 404 "not found".
  FakeResponse handle(const FakeRequest& request) {
    FakeHandler handler;
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      auto it = handlers.find({request.method, request.path()});
      if (it != handlers.end()) handler = it->second;
    }
    notify();
    if (!handler) return FakeResponse{404, {}, "not found", std::nullopt, false};
    return handler(request);
  }

  void accept();
};

namespace {

// Plays a script of steps on an accepted WebSocket: steps run strictly one after another through
// pump(), and busy_ keeps a second write or wait from starting while one is in flight.
template <class Stream>
class StreamConn final : public StreamConnBase,
                         public std::enable_shared_from_this<StreamConn<Stream>> {
 public:
  StreamConn(Stream&& stream, FakeDxTradeServer::Impl* server, size_t index)
      : ws_(std::move(stream)), timer_(ws_.get_executor()), server_(server), index_(index) {}

  void start(http::request<http::string_body> request, std::vector<FakeStreamStep> steps) {
    queue_.assign(steps.begin(), steps.end());
    // A Deaf first step means no read is ever started; since Beast handles incoming control frames
    // while reading, such a stream neither counts pings nor sees a client close.
    const bool deaf = !queue_.empty() && queue_.front().kind == FakeStreamStep::Kind::Deaf;
    request_ = std::move(request);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::ping) return;
      {
        std::lock_guard lock(server_->mutex);
        ++server_->streams[index_].pings;
      }
      server_->notify();
    });
    // The upgrade request was already read by the HTTP parser, so the handshake is accepted from
    // it; the captured shared_ptr keeps the connection alive. A failed handshake ends the stream
    // as not closed by the client.
    ws_.async_accept(request_, [self = this->shared_from_this(), deaf](error_code ec) {
      if (ec) {
        self->mark_ended(false);
        return;
      }
      // Steps appended before this point wait in queue_, because append only pumps once accepted_
      // is set.
      self->accepted_ = true;
      if (!deaf) self->read();
      self->pump();
    });
  }

  // Called on the io thread through push(), so it shares queue_ with pump without locking.
  void append(std::vector<FakeStreamStep> steps) override {
    for (auto& step : steps) queue_.push_back(std::move(step));
    if (accepted_) pump();
  }

 private:
  void read() {
    // Incoming messages are read and thrown away; the loop stops on the first error, and only
    // websocket::error::closed, a close from the client, counts as closed by the client.
    ws_.async_read(buffer_, [self = this->shared_from_this()](error_code ec, std::size_t) {
      if (ec) {
        self->mark_ended(ec == websocket::error::closed);
        return;
      }
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  void pump() {
    if (busy_ || ended_ || queue_.empty()) return;
    FakeStreamStep step = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    auto self = this->shared_from_this();
    switch (step.kind) {
      case FakeStreamStep::Kind::Text:
        // The text is moved into a member so the buffer outlives the asynchronous write. After a
        // failed write busy_ clears but pump is not called, so the rest of the queue stays
        // unplayed.
        outgoing_ = std::move(step.text);
        ws_.text(true);
        ws_.async_write(net::buffer(outgoing_), [self](error_code ec, std::size_t) {
          self->busy_ = false;
          if (!ec) self->pump();
        });
        break;
      case FakeStreamStep::Kind::Wait:
        timer_.expires_after(step.wait);
        // The timer's error code is ignored, so even a cancelled wait moves on to the next step.
        timer_.async_wait([self](error_code) {
          self->busy_ = false;
          self->pump();
        });
        break;
      // A Deaf step only has an effect at the front, where start() checks it; anywhere else it is
      // skipped.
      case FakeStreamStep::Kind::Deaf:
        busy_ = false;
        pump();
        break;
      case FakeStreamStep::Kind::Close:
        // busy_ is left set after a close, so no later step runs on this connection.
        ws_.async_close(websocket::close_code::normal, [self](error_code ec) {
          if (!ec) self->mark_ended(true);
        });
        break;
    }
  }

  // closed_by_client is only ever raised, so a later end reported as not by the client, such as a
  // read error after a close, keeps an earlier true.
  void mark_ended(bool by_client) {
    ended_ = true;
    {
      std::lock_guard lock(server_->mutex);
      StreamRecord& record = server_->streams[index_];
      record.ended = true;
      record.closed_by_client = record.closed_by_client || by_client;
    }
    server_->notify();
  }

  // ws_ must stay declared before timer_, which is built from ws_'s executor, because members
  // initialize in declaration order.
  websocket::stream<Stream> ws_;
  http::request<http::string_body> request_;
  net::steady_timer timer_;
  FakeDxTradeServer::Impl* server_;
  size_t index_;
  beast::flat_buffer buffer_;
  std::deque<FakeStreamStep> queue_;
  std::string outgoing_;
  bool busy_ = false;
  bool accepted_ = false;
  bool ended_ = false;
};

// Serves HTTP requests on one connection one at a time, until the client stops keeping it alive or
// it turns into a WebSocket stream.
template <class Stream>
class HttpConn final : public std::enable_shared_from_this<HttpConn<Stream>> {
 public:
  HttpConn(Stream&& stream, FakeDxTradeServer::Impl* server)
      : stream_(std::move(stream)), server_(server) {}

  // For TLS the server handshake comes first; a failed handshake just lets the connection drop
  // when its last handler finishes.
  void start() {
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
      read();
    } else {
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](error_code ec) {
                                if (!ec) self->read();
                              });
    }
  }

 private:
  void read() {
    // A fresh parser per request, since a request_parser parses one message; the body limit is 64
    // MiB (67108864 bytes). buffer_ persists, so bytes already read past one request feed the
    // next.
    parser_.emplace();
    parser_->body_limit(std::uint64_t{64} * 1024 * 1024);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](error_code ec, std::size_t) {
                       if (!ec) self->on_request();
                     });
  }

  void on_request() {
    http::request<http::string_body> request = parser_->release();
    if (websocket::is_upgrade(request)) {
      FakeRequest handshake{std::string(request.method_string()),
                            std::string(request.target()),
                            recorded_headers(request),
                            {}};
      std::vector<FakeStreamStep> steps;
      size_t index = 0;
      {
        std::lock_guard lock(server_->mutex);
        // The index is taken and the record pushed under one lock, and live_streams is appended on
        // the same io thread in the same order, so an index names the same stream in streams and
        // live_streams, which push() relies on.
        index = server_->streams.size();
        if (!server_->scripts.empty()) {
          steps = std::move(server_->scripts.front());
          server_->scripts.pop_front();
        } else if (server_->default_script) {
          steps = server_->default_script(index);
        }
        server_->streams.push_back(StreamRecord{std::move(handshake), false, false, 0});
      }
      server_->notify();
      // The socket moves into the stream connection, so this HttpConn returns without touching
      // stream_ again and is freed with its last handler.
      auto conn = std::make_shared<StreamConn<Stream>>(std::move(stream_), server_, index);
      server_->live_streams.push_back(conn);
      conn->start(std::move(request), std::move(steps));
      return;
    }
    FakeRequest recorded{std::string(request.method_string()), std::string(request.target()),
                         recorded_headers(request), request.body()};
    FakeResponse reply = server_->handle(recorded);
    auto self = this->shared_from_this();
    // A raw reply is written byte for byte with no HTTP framing. hold_open leaves the socket open
    // and parks the connection in held; otherwise reset closes with a zero linger, else the socket
    // is shut down and closed. Write errors are ignored here.
    if (reply.raw) {
      raw_ = std::move(*reply.raw);
      if (reply.hold_open) server_->held.push_back(self);
      net::async_write(
          stream_, net::buffer(raw_),
          [self, hold = reply.hold_open, reset = reply.reset](error_code, std::size_t) {
            if (hold) return;
            auto& socket = beast::get_lowest_layer(self->stream_);
            error_code ignored;
            if (reset) {
              // A zero linger time makes the close send RST.
              socket.set_option(net::socket_base::linger(true, 0), ignored);
            } else {
              socket.shutdown(tcp::socket::shutdown_both, ignored);
            }
            socket.close(ignored);
          });
      return;
    }
    // The response lives in a shared_ptr captured by the write handler so it outlives the
    // asynchronous write; prepare_payload sets the length headers from the body.
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(reply.status), request.version());
    for (const auto& [name, value] : reply.headers) response->insert(name, value);
    response->body() = std::move(reply.body);
    // Keep-alive follows the request: after a keep-alive reply the next request is read, otherwise
    // the socket is shut down.
    response->keep_alive(request.keep_alive());
    response->prepare_payload();
    http::async_write(stream_, *response, [self, response](error_code ec, std::size_t) {
      if (ec) return;
      if (!response->keep_alive()) {
        error_code ignored;
        beast::get_lowest_layer(self->stream_).shutdown(tcp::socket::shutdown_both, ignored);
        return;
      }
      self->read();
    });
  }

  Stream stream_;
  FakeDxTradeServer::Impl* server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string raw_;
};

}  // namespace

void FakeDxTradeServer::Impl::accept() {
  // Re-arms after each connection so the acceptor keeps listening; an error ends the chain. Each
  // connection keeps itself alive through shared_ptr captures in its handlers.
  acceptor.async_accept([self = this](error_code ec, tcp::socket socket) {
    if (ec) return;  // closed at shutdown
    if (self->tls) {
      using TlsStream = ssl::stream<tcp::socket>;
      std::make_shared<HttpConn<TlsStream>>(TlsStream(std::move(socket), *self->tls), self)
          ->start();
    } else {
      std::make_shared<HttpConn<tcp::socket>>(std::move(socket), self)->start();
    }
    self->accept();
  });
}

FakeDxTradeServer::FakeDxTradeServer(std::optional<FakeTls> tls) : impl_(std::make_unique<Impl>()) {
  if (tls) {
    impl_->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    impl_->tls->use_certificate_chain(net::buffer(tls->cert_pem));
    impl_->tls->use_private_key(net::buffer(tls->key_pem), ssl::context::pem);
  }
  const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->accept();
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

FakeDxTradeServer::~FakeDxTradeServer() {
  Impl* impl = impl_.get();
  // Teardown is posted to the io thread because live_streams and held may only be touched there;
  // clearing them drops the server's references, stop() ends run(), and join waits for the thread.
  net::post(impl->ioc, [impl] {
    error_code ignored;
    impl->acceptor.close(ignored);
    impl->live_streams.clear();
    impl->held.clear();
    impl->ioc.stop();
  });
  impl->thread.join();
}

uint16_t FakeDxTradeServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeDxTradeServer::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

void FakeDxTradeServer::on(std::string method, std::string path, FakeHandler handler) {
  std::lock_guard lock(impl_->mutex);
  // A later registration for the same method and path replaces the earlier handler.
  impl_->handlers[{std::move(method), std::move(path)}] = std::move(handler);
}

std::vector<FakeRequest> FakeDxTradeServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

// Works on a snapshot from requests(), comparing paths without their query.
std::vector<FakeRequest> FakeDxTradeServer::requests_to(std::string_view path) const {
  std::vector<FakeRequest> out;
  for (FakeRequest& r : requests()) {
    if (r.path() == path) out.push_back(std::move(r));
  }
  return out;
}

bool FakeDxTradeServer::wait_requests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // The predicate is checked under the lock before waiting and on each wake-up; the count includes
  // every request since construction, and false means the timeout passed first.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

void FakeDxTradeServer::script_stream(std::vector<FakeStreamStep> steps) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.push_back(std::move(steps));
}

void FakeDxTradeServer::default_stream(std::function<std::vector<FakeStreamStep>(size_t)> script) {
  std::lock_guard lock(impl_->mutex);
  impl_->default_script = std::move(script);
}

size_t FakeDxTradeServer::stream_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->streams.size();
}

FakeRequest FakeDxTradeServer::stream_handshake(size_t index) const {
  std::lock_guard lock(impl_->mutex);
  // at() throws std::out_of_range for an index no upgrade has reached yet.
  return impl_->streams.at(index).handshake;
}

void FakeDxTradeServer::push(size_t index, std::vector<FakeStreamStep> steps) {
  // Runs on the io thread; steps for an index with no connection yet are dropped silently, so
  // wait_streams should come first.
  net::post(impl_->ioc, [impl = impl_.get(), index, steps = std::move(steps)]() mutable {
    if (index < impl->live_streams.size()) impl->live_streams[index]->append(std::move(steps));
  });
}

bool FakeDxTradeServer::stream_closed_by_client(size_t index) const {
  std::lock_guard lock(impl_->mutex);
  // An index beyond the recorded streams reads as false here and in stream_ended, and as 0 pings
  // in pings_received.
  return index < impl_->streams.size() && impl_->streams[index].closed_by_client;
}

bool FakeDxTradeServer::stream_ended(size_t index) const {
  std::lock_guard lock(impl_->mutex);
  return index < impl_->streams.size() && impl_->streams[index].ended;
}

bool FakeDxTradeServer::wait_streams(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->streams.size() >= count; });
}

bool FakeDxTradeServer::wait_stream_ended(size_t index, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(
      lock, timeout, [&] { return index < impl_->streams.size() && impl_->streams[index].ended; });
}

size_t FakeDxTradeServer::pings_received(size_t index) const {
  std::lock_guard lock(impl_->mutex);
  return index < impl_->streams.size() ? impl_->streams[index].pings : 0;
}

bool FakeDxTradeServer::wait_pings(size_t index, size_t count,
                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] {
    return index < impl_->streams.size() && impl_->streams[index].pings >= count;
  });
}

}  // namespace pltrader
