#pragma once

#include <string_view>

namespace pltrader {

// Shown by `--version` and at the right end of the footer.
inline constexpr std::string_view kVersionText = "0.5.43 (6dfad086)";

}  // namespace pltrader
