// The TWS message decoders on arbitrary field lists: the first byte picks the server version
// (100..176), the rest is one frame body, fields ended by NUL.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ibkr/tws/messages.h"
#include "ibkr/tws/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int version =
      pltrader::tws::kMinClientVersion +
      data[0] % (pltrader::tws::kMaxClientVersion - pltrader::tws::kMinClientVersion + 1);
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  const pltrader::tws::Fields fields = pltrader::tws::split_fields(body);
  auto message = pltrader::tws::decode_message(fields, version);
  if (!message) (void)message.error().text();
  return 0;
}
