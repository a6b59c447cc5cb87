// Each stream message family on arbitrary bodies: the first byte picks the type (every type the
// dispatcher knows, and one it does not), the second the account id form, the rest is the body
// as JSON. The message then goes through to state updates and the reducer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account_state.h"
#include "dxtrade/decode/message_to_updates.h"
#include "dxtrade/decode/stream_message.h"
#include "strict_json.h"

namespace {

constexpr std::array<std::string_view, 15> kTypes = {"ACCOUNTS",
                                                     "ACCOUNT_SWITCHED",
                                                     "ACCOUNT_METRICS",
                                                     "ORDERS",
                                                     "POSITIONS",
                                                     "INSTRUMENTS",
                                                     "QUOTE",
                                                     "TRADE",
                                                     "SUMMARY",
                                                     "SHORT_LOCATE_DESTINATIONS",
                                                     "SHORT_LOCATE_UPDATE",
                                                     "SHORT_LOCATE_QUOTE",
                                                     "SHORT_LOCATE_STATUS",
                                                     "SHORT_LOCATE_REQUEST",
                                                     "HEARTBEAT"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using pltrader::Json;
  if (size < 2) return 0;
  pltrader::WsEnvelope envelope;
  envelope.type = std::string(kTypes[data[0] % kTypes.size()]);
  switch (data[1] % 4) {
    case 0: envelope.account_id = nullptr; break;
    case 1: envelope.account_id = "D123"; break;
    case 2: envelope.account_id = 12345; break;
    default: envelope.account_id = Json::array({"D123"}); break;
  }
  const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  // Read as the envelope parser reads a body: nothing deeper than the limit reaches a decoder.
  pltrader::Result<Json> parsed = pltrader::parse_json(body);
  if (!parsed) return 0;
  envelope.body = std::move(*parsed);

  std::vector<std::string> lines;
  const pltrader::WsLineSink sink = pltrader::WsLineSink::collect(lines);
  pltrader::StreamMessage message = pltrader::decode_stream_message(std::move(envelope), sink);
  pltrader::AccountState state = pltrader::initial_state();
  for (pltrader::StateUpdate& update : pltrader::message_to_updates(std::move(message), sink)) {
    pltrader::apply_state_update_with_lines(state, std::move(update), lines);
  }
  return 0;
}
