#pragma once

#include <string_view>

namespace pltrader {

// The debug switch: PLTRADER_DEBUG set to any valid UTF-8 text (the empty text too).
// Three copies, each read from the environment on its own first use and cached for the run.
bool debug_enabled_state();  // "[state]" lines of the reducer
bool debug_enabled_ws();     // "[ws]" lines of the stream frames and decoding
bool debug_enabled_ops();    // "[instruments]", "[quotes]", "[orders]", "[sls]" lines

// Reads the environment now (what each copy does on its first use).
bool read_debug_switch_from_environment();

}  // namespace pltrader
