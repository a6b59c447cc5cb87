#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "account_state.h"
#include "broker.h"
#include "dxtrade/decode/stream_message.h"
#include "dxtrade/options.h"
#include "dxtrade/ws_stream.h"

namespace pltrader {

// What the first read of a freshly opened stream gives the connect.
struct StreamConnection {
  AccountState snapshot;
  std::string tracking_id;
  std::unique_ptr<WsStream> socket;
};

// base_url with "https://" → "wss://", "http://" → "ws://", then "/client/connector" and the
// Atmosphere query.
std::string stream_address(std::string_view base_url);
// The Host header: the text after the first "://" up to the next "/".
std::string stream_host(std::string_view base_url);
// The opening handshake: address and the seven headers; "Failed to build WS request: {}".
Result<WsOpenRequest> build_stream_request(std::string_view base_url,
                                           const std::string& cookie_text,
                                           const DxTradeOptions& options);

// Opens the stream and reads its first messages into a fresh snapshot (12 s window, 3 s settle
// from the first accounts message); errors are CoreError::WebSocket.
Result<StreamConnection> connect_stream(std::string_view base_url, const std::string& cookie_text,
                                        const DxTradeOptions& options);

void set_stream_read_timeout(WsStream& socket, std::chrono::milliseconds timeout);
void apply_stream_message(AccountState& snapshot, StreamMessage message);

// Starts the reader thread (5 s read time-out, a Tick for each) on the socket.
Result<StreamStarted> dxtrade_start_stream(std::unique_ptr<WsStream> socket,
                                           const DxTradeTimings& timings);
// The starter handed over by the connect: owns the socket; dropping it uncalled closes it.
StreamStarter dxtrade_stream_starter(std::unique_ptr<WsStream> socket, DxTradeTimings timings);
// The reader thread's body: frames to updates until a close, a read failure or a failed send;
// then a close frame.
void dxtrade_stream_reader(std::unique_ptr<WsStream> socket, Sender<StateUpdate> sender,
                           std::chrono::milliseconds close_timeout);

}  // namespace pltrader
