// The duplicate-refusing JSON reader on arbitrary text. It only ever refuses more than
// nlohmann::json::parse does, never less.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  pltrader::Result<pltrader::Json> strict = pltrader::parse_json_no_duplicates(text);
  if (strict) {
    const pltrader::Json plain = pltrader::Json::parse(text, nullptr, false);
    if (plain.is_discarded()) __builtin_trap();  // accepted text that is no JSON document
    (void)strict->dump();
  } else {
    (void)strict.error().text();
  }
  return 0;
}
