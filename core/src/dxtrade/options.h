#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pltrader {

// Every timer of the dxTrade connector, with the production values; tests scale them down.
struct DxTradeTimings {
  std::chrono::milliseconds http_connect_timeout{30'000};
  std::chrono::milliseconds stall_timeout{60'000};         // HTTP, WebSocket opening handshake
  std::chrono::milliseconds connect_read_timeout{15'000};  // stream reads while connecting
  std::chrono::milliseconds first_read_window{12'000};
  std::chrono::milliseconds settle_window{3'000};  // from the first frame with accounts
  std::chrono::milliseconds switch_pause{2'000};
  std::chrono::milliseconds reader_timeout{5'000};  // reader thread: each one sends a Tick
  // Stream: nothing received for this long (a ping goes out at half of it) is a lost stream.
  std::chrono::milliseconds stream_idle_timeout{30'000};
  std::chrono::milliseconds close_timeout{2'000};  // waiting for the peer's close answer
};

using LineSink = std::function<void(std::string_view)>;

struct DxTradeOptions {
  DxTradeTimings timings;
  // PEM roots replacing the embedded Mozilla list, for HTTPS and wss alike (tests only).
  std::optional<std::string> ca_pem;
  // Where standard-error lines go (tests collect them); empty means standard error.
  LineSink stderr_lines;
  // The "[instruments]"/"[quotes]"/"[orders]"/"[sls]" switch; absent means the debug switch.
  std::optional<bool> debug_ops;
};

}  // namespace pltrader
