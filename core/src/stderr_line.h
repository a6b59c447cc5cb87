#pragma once

#include <string_view>

namespace pltrader {

// Writes `line` plus a line end to standard error in one call under a process-wide lock,
// so lines of different threads never interleave. Lines carry outside text: control
// characters (line ends included) and invalid UTF-8 are replaced (sanitize_terminal_text).
void write_stderr_line(std::string_view line);

}  // namespace pltrader
