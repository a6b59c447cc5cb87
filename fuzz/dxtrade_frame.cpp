// A whole stream text frame, as the connection hands it over, through to the account state:
// frame parts, envelopes, message decoding, state updates and the reducer, "[ws]" and
// "[state]" lines built as with debugging on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "account_state.h"
#include "dxtrade/decode/message_to_updates.h"
#include "dxtrade/decode/stream_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  const pltrader::WsLineSink sink = pltrader::WsLineSink::collect(lines);
  pltrader::StreamFrame frame = pltrader::handle_stream_frame(text, sink);
  if (frame.tracking_id && frame.tracking_id->size() != 36) __builtin_trap();
  pltrader::AccountState state = pltrader::initial_state();
  for (pltrader::StreamMessage& message : frame.messages) {
    for (pltrader::StateUpdate& update : pltrader::message_to_updates(std::move(message), sink)) {
      pltrader::apply_state_update_with_lines(state, std::move(update), lines);
    }
  }
  return 0;
}
