#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "account_state.h"

namespace pltrader {

// A UTC time as "%Y-%m-%dT%H:%M:%SZ" (no fraction of a second), e.g. 2023-11-14T22:13:20Z.
std::string format_utc_time(std::chrono::system_clock::time_point time);

// The server's status word, compared exactly; no word or an unknown one is Pending.
ShortLocateStatus short_locate_status_from_text(std::string_view status);

}  // namespace pltrader
