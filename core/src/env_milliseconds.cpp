/*
 * Reads a named environment variable as a whole number of milliseconds: one to eight digits, no
 * sign or spaces, from 1 to 86,400,000, so "1500" gives 1500 ms while "0", "+5" or "15s" give
 * none.
 */
#include "env_milliseconds.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace pltrader {

std::optional<std::chrono::milliseconds> milliseconds_from_env(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return std::nullopt;
  const std::string_view digits(text);
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 86'400'000) return std::nullopt;
  return std::chrono::milliseconds(value);
}

}  // namespace pltrader
