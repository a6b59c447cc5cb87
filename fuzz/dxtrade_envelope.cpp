// One stream envelope on arbitrary text, then the value texts the decoders build from it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dxtrade/decode/decoders.h"
#include "dxtrade/decode/ws_envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  pltrader::EnvelopeParse parsed = pltrader::parse_ws_envelope(text);
  if (!parsed.envelope) {
    (void)parsed.envelope.error().text();
    return 0;
  }
  if (parsed.needs_more_input) __builtin_trap();  // a complete envelope cannot want more text
  (void)pltrader::json_value_text(parsed.envelope->account_id);
  (void)pltrader::compact_json(parsed.envelope->body);
  return 0;
}
