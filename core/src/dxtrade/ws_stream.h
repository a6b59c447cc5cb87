#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "dxtrade/http_client.h"
#include "result.h"

namespace pltrader {

// Where a WebSocket connection goes.
struct WsTarget {
  bool tls = false;
  std::string host;    // name or address to resolve (IPv6 without brackets)
  std::string port;    // decimal
  std::string target;  // path and query
};

struct WsOpenRequest {
  WsTarget target;
  // The opening request's headers, sent exactly in this order; the value of a
  // "Sec-WebSocket-Key" entry is replaced by the client's own fresh key.
  HeaderList headers;
  std::optional<std::string> ca_pem;  // replaces the embedded roots (tests)
  std::chrono::milliseconds handshake_timeout{60'000};
  // Once open: after half of this without a byte from the peer a ping goes out, and when the
  // rest passes without one too, the socket is closed and the pending read fails. 0: off.
  std::chrono::milliseconds idle_timeout{0};
};

// One client WebSocket connection (ws or wss). A read waits at most the read time-out; a read
// that times out stays pending and the next read goes on waiting for the same message. Used by
// one thread at a time.
class WsStream {
 public:
  enum class Event { Text, Ignored, Close, TimedOut, Failed };
  struct Message {
    Event event = Event::Failed;
    std::string text;  // the text frame, or the failure's description
  };

  // Errors are CoreError::WebSocket with the client's description of the failure.
  static Result<std::unique_ptr<WsStream>> open(const WsOpenRequest& request);

  ~WsStream();
  WsStream(const WsStream&) = delete;
  WsStream& operator=(const WsStream&) = delete;

  void set_read_timeout(std::chrono::milliseconds timeout) { read_timeout_ = timeout; }
  std::chrono::milliseconds read_timeout() const { return read_timeout_; }

  // Binary, ping and pong messages come back as Ignored (pings are answered).
  Message read();
  // Sends a close frame and waits up to `timeout` for the peer's answer; the outcome is ignored.
  void close(std::chrono::milliseconds timeout);

  struct Impl;

 private:
  explicit WsStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::chrono::milliseconds read_timeout_{15'000};
};

}  // namespace pltrader
