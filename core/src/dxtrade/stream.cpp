/*
 * Opens the dxTrade WebSocket stream, reads its opening snapshot, then hands the open socket to a
 * reader thread that turns frames into state updates. build_stream_request derives the address and
 * handshake headers from the base URL and cookie text. connect_stream opens the socket and decodes
 * frames into an AccountState until its read window closes. The socket then moves into a
 * StreamStarter whose call spawns dxtrade_stream_reader. Both reading loops decode with
 * handle_stream_frame and message_to_updates, and they call malloc_trim after frames of 1 MiB or
 * more.
 */
#include "dxtrade/stream.h"

#include <fmt/format.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <system_error>
#include <thread>

#include "dxtrade/decode/message_to_updates.h"
#include "dxtrade/decode/stream_frame.h"
#include "dxtrade/origin.h"

namespace pltrader {
namespace {

using Clock = std::chrono::steady_clock;

// A frame from this size on (the snapshot's orders: about 4 MB for 10,000) is followed by a trim.
constexpr size_t kLargeFrameBytes = size_t{1024} * 1024;

// The parse tree of a large frame is freed in this thread's malloc arena behind the decoded
// records allocated after it, so glibc cannot shrink the arena from its top: ask it to give
// the free pages of every arena back instead.
void release_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

constexpr std::string_view kAtmosphereQuery =
    "?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
    "&sessionState=dx-new&guest-mode=false";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    // pos skips past the inserted text, so a replacement that contains `from` is not matched
    // again.
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

Result<WsTarget> parse_ws_address(const std::string& address) {
  const auto fail = [](std::string_view why) {
    return CoreError::websocket(fmt::format("Failed to build WS request: {}", why));
  };
  WsTarget target;
  const size_t scheme_end = address.find("://");
  // The scheme must be exactly lowercase ws or wss; anything else, including an address without
  // "://", fails before any connection.
  if (scheme_end == std::string::npos) return fail("relative URL without a base");
  const std::string scheme = address.substr(0, scheme_end);
  if (scheme == "wss") {
    target.tls = true;
  } else if (scheme != "ws") {
    return fail(fmt::format("URL scheme not supported: {}", scheme));
  }
  const std::string rest = address.substr(scheme_end + 3);
  const size_t path_start = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, path_start);
  target.target = path_start == std::string::npos ? "/" : rest.substr(path_start);
  // A query or fragment directly after the authority gets a leading "/", so "?a=1" becomes
  // "/?a=1".
  if (target.target.front() != '/') target.target.insert(0, "/");
  if (const size_t at = authority.rfind('@'); at != std::string::npos) {
    authority.erase(0, at + 1);
  }
  std::string port;
  // A bracketed IPv6 host keeps its colons; the port is read only after "]", and any text there
  // other than ":port" fails.
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return fail("invalid IPv6 address");
    target.host = authority.substr(1, close - 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("invalid authority");
      port = after.substr(1);
    }
  } else {
    const size_t colon = authority.rfind(':');
    target.host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (target.host.empty()) return fail("empty host");
  if (port.empty()) {
    port = target.tls ? "443" : "80";
  } else {
    // The length check runs first, so std::stoul never sees more than five digits: 65535 passes,
    // 65536 fails on value, 123456 fails on length.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(port) > 65535) {
      return fail("invalid port number");
    }
  }
  target.port = port;
  return target;
}

}  // namespace

std::string stream_address(std::string_view base_url) {
  // Every occurrence in the text is replaced, not only the leading scheme.
  std::string address = replace_all(std::string(base_url), "https://", "wss://");
  address = replace_all(std::move(address), "http://", "ws://");
  return address + "/client/connector" + std::string(kAtmosphereQuery);
}

std::string stream_host(std::string_view base_url) {
  std::string_view rest = base_url;
  if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
  }
  // Unlike origin_of, any user info and the port stay in the Host value, and a base without "://"
  // is used from its start.
  return std::string(rest.substr(0, rest.find('/')));
}

Result<WsOpenRequest> build_stream_request(std::string_view base_url,
                                           const std::string& cookie_text,
                                           const DxTradeOptions& options) {
  Result<WsTarget> target = parse_ws_address(stream_address(base_url));
  if (!target) return target.take_error();
  WsOpenRequest request;
  request.target = std::move(*target);
  request.headers = {
      {"Host", stream_host(base_url)}, {"Cookie", cookie_text},  {"Origin", origin_of(base_url)},
      {"Connection", "Upgrade"},       {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13"},
      {"Sec-WebSocket-Key", ""},
  };
  // Values come from the base URL and the cookie jar; one that fails header_value_ok stops the
  // build before any connection, naming the header.
  for (const auto& [name, value] : request.headers) {
    if (!header_value_ok(value)) {
      return CoreError::websocket(
          fmt::format("Failed to build WS request: invalid value for header {}", name));
    }
  }
  request.ca_pem = options.ca_pem;
  request.handshake_timeout = options.timings.stall_timeout;
  request.idle_timeout = options.timings.stream_idle_timeout;
  return request;
}

void set_stream_read_timeout(WsStream& socket, std::chrono::milliseconds timeout) {
  socket.set_read_timeout(timeout);
}

void apply_stream_message(AccountState& snapshot, StreamMessage message) {
  for (StateUpdate& update : message_to_updates(std::move(message))) {
    apply_state_update(snapshot, std::move(update));
  }
}

Result<StreamConnection> connect_stream(std::string_view base_url, const std::string& cookie_text,
                                        const DxTradeOptions& options) {
  Result<WsOpenRequest> request = build_stream_request(base_url, cookie_text, options);
  if (!request) return request.take_error();
  Result<std::unique_ptr<WsStream>> opened = WsStream::open(*request);
  if (!opened) return opened.take_error();

  StreamConnection out{initial_state(), std::string(), std::move(*opened)};
  WsStream& socket = *out.socket;
  set_stream_read_timeout(socket, options.timings.connect_read_timeout);

  // First-read window, then (from the first frame with accounts) the settle window.
  bool settling = false;
  auto window_end = Clock::now() + options.timings.first_read_window;
  // The deadline is checked only between reads, so a read that blocks can run past it by up to
  // connect_read_timeout.
  while (Clock::now() <= window_end) {
    WsStream::Message message = socket.read();
    if (message.event == WsStream::Event::TimedOut || message.event == WsStream::Event::Ignored) {
      continue;
    }
    if (message.event != WsStream::Event::Text) break;  // close or failure: not reported
    bool has_accounts = false;
    const bool large = message.text.size() >= kLargeFrameBytes;
    {
      // Moving the text into this block scope frees it, together with the decoded frame, before
      // release_freed_memory runs.
      const std::string text = std::move(message.text);
      StreamFrame frame = handle_stream_frame(text);
      // Before settling, each frame's tracking id replaces the last one; once settling, an id is
      // taken only if none was seen. The frame carrying the first accounts still sets it, since
      // settling turns on after it.
      if (frame.tracking_id && (!settling || out.tracking_id.empty())) {
        out.tracking_id = *frame.tracking_id;
      }
      for (StreamMessage& decoded : frame.messages) {
        has_accounts =
            has_accounts || std::holds_alternative<StreamMessage::Accounts>(decoded.kind);
        apply_stream_message(out.snapshot, std::move(decoded));
      }
    }
    if (large) release_freed_memory();
    if (has_accounts && !settling) {
      settling = true;
      // The settle window is armed once: with the defaults, a first accounts frame at 4 s ends the
      // loop near 7 s instead of 12 s.
      window_end = Clock::now() + options.timings.settle_window;
    }
  }
  // The status is set however the loop ended: window expiry, close or read failure.
  out.snapshot.status = "Connected";
  return out;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the thread owns what it is given
void dxtrade_stream_reader(std::unique_ptr<WsStream> socket, Sender<StateUpdate> sender,
                           std::chrono::milliseconds close_timeout) {
  bool running = true;
  while (running) {
    WsStream::Message message = socket->read();
    switch (message.event) {
      // A read time-out becomes a Tick, so the receiver gets an update at least every
      // reader_timeout while the stream is quiet; a send that returns false ends the loop.
      case WsStream::Event::TimedOut: running = sender.send(update::Tick{}); break;
      case WsStream::Event::Ignored: break;
      case WsStream::Event::Close:
      case WsStream::Event::Failed: running = false; break;
      case WsStream::Event::Text: {
        const bool large = message.text.size() >= kLargeFrameBytes;
        {
          const std::string text = std::move(message.text);
          StreamFrame frame = handle_stream_frame(text);
          for (StreamMessage& decoded : frame.messages) {
            for (StateUpdate& update : message_to_updates(std::move(decoded))) {
              // A failed send stops the inner loop, and the check after it stops the outer one, so
              // no later update of this frame is sent.
              if (!sender.send(std::move(update))) {
                running = false;
                break;
              }
            }
            if (!running) break;
          }
        }
        if (large) release_freed_memory();
        break;
      }
    }
  }
  // Every way out of the loop leads here, so the socket sends its close and waits up to
  // close_timeout.
  socket->close(close_timeout);
}

Result<StreamStarted> dxtrade_start_stream(std::unique_ptr<WsStream> socket,
                                           const DxTradeTimings& timings) {
  set_stream_read_timeout(*socket, timings.reader_timeout);
  auto [sender, receiver] = make_channel<StateUpdate>();
  try {
    std::thread reader(dxtrade_stream_reader, std::move(socket), std::move(sender),
                       timings.close_timeout);
    return StreamStarted{std::move(receiver), std::move(reader)};
  } catch (const std::system_error& e) {
    // std::thread throws std::system_error when it cannot start a thread; that becomes an I/O
    // error instead of an exception.
    return CoreError::io(fmt::format("Failed to spawn stream reader thread: {}", e.what()));
  }
}

StreamStarter dxtrade_stream_starter(std::unique_ptr<WsStream> socket, DxTradeTimings timings) {
  // mutable lets the call move the owned socket out of the lambda into dxtrade_start_stream; the
  // timings are held by copy.
  return StreamStarter([socket = std::move(socket), timings]() mutable {
    return dxtrade_start_stream(std::move(socket), timings);
  });
}

}  // namespace pltrader
