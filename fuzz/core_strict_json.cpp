// The limited JSON reader on arbitrary text. It refuses only what nlohmann::json::parse refuses
// and nesting deeper than the limit; what it accepts is the same tree, repeated keys noted.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  pltrader::Result<pltrader::JsonWithRepeats> noted = pltrader::parse_json_noting_repeats(text);
  pltrader::Result<pltrader::Json> limited = pltrader::parse_json(text);
  if (noted.ok() != limited.ok()) __builtin_trap();
  if (!limited) {
    (void)limited.error().text();
    return 0;
  }
  // Only a tree within the limit is given to the library's recursive parts.
  const pltrader::Json plain = pltrader::Json::parse(text, nullptr, false);
  if (plain.is_discarded()) __builtin_trap();  // accepted text that is no JSON document
  if (plain != *limited || plain != noted->value) __builtin_trap();
  (void)noted->repeated_key(noted->value);
  (void)limited->dump();
  return 0;
}
