// The reading side of a TWS connection: bytes arrive in reads of any size, the frame buffer
// splits them into frames, each frame is decoded at server version 176 and its fields go
// through the value parsers. The first byte sets the read size (1..64 bytes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ibkr/tws/messages.h"
#include "ibkr/tws/wire.h"

namespace tws = pltrader::tws;

namespace {

void decode_frame(const std::string& body) {
  const tws::Fields fields = tws::split_fields(body);
  auto message = tws::decode_message(fields, tws::kMaxClientVersion);
  if (!message) (void)message.error().text();
  for (const std::string& field : fields) {
    (void)tws::parse_int(field);
    (void)tws::parse_long(field);
    (void)tws::parse_double(field);
    (void)tws::parse_bool(field);
    (void)tws::unescape_unicode(field);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  tws::FrameBuffer buffer;
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    buffer.append(bytes.substr(at, std::min(chunk, bytes.size() - at)));
    for (;;) {
      auto frame = buffer.next();
      if (!frame) return 0;  // the connection is dropped
      if (!*frame) break;
      if ((*frame)->size() > tws::kMaxFrameLength) __builtin_trap();
      decode_frame(**frame);
    }
  }
  return 0;
}
