// The settings file loader on arbitrary file contents.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  pltrader::Result<pltrader::Config> config = pltrader::parse_config(text);
  if (!config) (void)config.error().text();
  return 0;
}
