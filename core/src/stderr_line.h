#pragma once

#include <string_view>

namespace pltrader {

// Writes `line` plus a line end to standard error in one call under a process-wide lock,
// so lines of different threads never interleave.
void write_stderr_line(std::string_view line);

}  // namespace pltrader
