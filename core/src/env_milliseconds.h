#pragma once

#include <chrono>
#include <optional>

namespace pltrader {

// A time-out that whole-program tests scale through the environment: a whole number of
// milliseconds from 1 to 24 hours, written in digits only; anything else (or unset) gives none,
// so the built-in default stays.
std::optional<std::chrono::milliseconds> milliseconds_from_env(const char* name);

}  // namespace pltrader
