#include "debug_switch.h"

#include <cstdlib>
#include <string_view>

#include "utf8.h"

namespace pltrader {

bool read_debug_switch_from_environment() {
  const char* value = std::getenv("PLTRADER_DEBUG");
  return value != nullptr && is_valid_utf8(value);
}

// Function-local statics: the first use initializes exactly once, other threads wait for it.
bool debug_enabled_state() {
  static const bool enabled = read_debug_switch_from_environment();
  return enabled;
}

bool debug_enabled_ws() {
  static const bool enabled = read_debug_switch_from_environment();
  return enabled;
}

bool debug_enabled_ops() {
  static const bool enabled = read_debug_switch_from_environment();
  return enabled;
}

}  // namespace pltrader
