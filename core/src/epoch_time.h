#pragma once

#include <cstdint>
#include <string>

namespace pltrader {

// Epoch milliseconds to UTC "%Y-%m-%dT%H:%M:%SZ"; the empty text when not representable
// (a negative value that is not a whole number of seconds, or a year outside -262143..262142).
std::string format_epoch_ms(int64_t ms);

}  // namespace pltrader
