#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pltrader {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

// One request as the fake received it: headers in wire order, names as sent.
struct FakeRequest {
  std::string method;
  std::string target;  // path and query, as sent
  FakeHeaders headers;
  std::string body;

  std::string path() const;   // the target before "?"
  std::string query() const;  // the target after "?", or empty
  // The first header of that name (case-insensitive), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_names() const;
};

struct FakeResponse {
  int status = 200;
  FakeHeaders headers;  // Content-Length is added
  std::string body;
  // Bytes written instead of a response (cut-off replies, stalls); the connection closes after
  // them unless `hold_open`.
  std::optional<std::string> raw;
  bool hold_open = false;
  // After `raw`, the connection is reset (RST) rather than closed.
  bool reset = false;
};

using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;

// One step of a stream connection's script, carried out in order.
struct FakeStreamStep {
  // Deaf, as the first step: the connection never reads, so pings go unanswered and a close
  // frame is never seen, while the later steps are still sent (a hung server); elsewhere no-op.
  enum class Kind { Text, Wait, Close, Deaf };
  Kind kind = Kind::Text;
  std::string text;
  std::chrono::milliseconds wait{0};

  static FakeStreamStep send(std::string frame) { return {Kind::Text, std::move(frame), {}}; }
  static FakeStreamStep pause(std::chrono::milliseconds ms) { return {Kind::Wait, {}, ms}; }
  static FakeStreamStep close() { return {Kind::Close, {}, {}}; }
  static FakeStreamStep deaf() { return {Kind::Deaf, {}, {}}; }
};

struct FakeTls {
  std::string cert_pem;  // server certificate (chain)
  std::string key_pem;
};

// A scripted dxTrade server on 127.0.0.1 (port 0): HTTP requests answered by handlers per method
// and path (404 otherwise), and the WebSocket stream at any path, each connection playing the
// next queued script. Everything received is recorded. Runs on its own thread.
class FakeDxTradeServer {
 public:
  explicit FakeDxTradeServer(std::optional<FakeTls> tls = std::nullopt);
  ~FakeDxTradeServer();
  FakeDxTradeServer(const FakeDxTradeServer&) = delete;
  FakeDxTradeServer& operator=(const FakeDxTradeServer&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:{port}" (https with TLS).
  std::string base_url() const;

  void on(std::string method, std::string path, FakeHandler handler);
  std::vector<FakeRequest> requests() const;
  // Requests whose path is `path`.
  std::vector<FakeRequest> requests_to(std::string_view path) const;
  bool wait_requests(size_t count, std::chrono::milliseconds timeout) const;

  // The script of the next stream connection (connections without one stay open silently).
  void script_stream(std::vector<FakeStreamStep> steps);
  // The script of connections for which none was queued, from the connection's index (called
  // under the fake's lock: it must not call the server).
  void default_stream(std::function<std::vector<FakeStreamStep>(size_t)> script);
  size_t stream_count() const;
  FakeRequest stream_handshake(size_t index) const;
  // Appends steps to a live connection's script.
  void push(size_t index, std::vector<FakeStreamStep> steps);
  void push_text(size_t index, std::string frame) {
    push(index, {FakeStreamStep::send(std::move(frame))});
  }
  // The client sent a close frame (or the connection ended after our close got its answer).
  bool stream_closed_by_client(size_t index) const;
  bool stream_ended(size_t index) const;
  bool wait_streams(size_t count, std::chrono::milliseconds timeout) const;
  bool wait_stream_ended(size_t index, std::chrono::milliseconds timeout) const;
  // Pings the connection received (each is answered with a pong unless it is deaf).
  size_t pings_received(size_t index) const;
  bool wait_pings(size_t index, size_t count, std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pltrader
