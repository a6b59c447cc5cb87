#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/decode/stream_message.h"
#include "dxtrade/decode/ws_lines.h"

namespace pltrader {

// What one text frame of the stream held.
struct StreamFrame {
  std::optional<std::string> tracking_id;  // 36 characters, the first such part of the frame
  std::vector<StreamMessage> messages;     // in the order of their parts
  // Bytes the JSON parser and the re-join scan went through: at most a small multiple of the
  // frame's size, whatever it holds.
  std::size_t bytes_visited = 0;
};

// Takes one text frame apart: parts separated by "|"; empty and digit-only parts are framing;
// the first 36-character part of hexadecimal digits and "-" is the tracking id; every other
// part is one envelope, decoded by decode_stream_message. Never fails: parts it cannot use are
// dropped with a "[ws]" line to `lines`. An envelope (object or array form) whose text holds "|"
// inside a string is put back together from its pieces.
StreamFrame handle_stream_frame(std::string_view frame_text,
                                const WsLineSink& lines = WsLineSink::standard());

}  // namespace pltrader
