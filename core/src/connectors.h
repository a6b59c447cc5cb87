#pragma once

#include "broker.h"
#include "config.h"

namespace pltrader {

// The two connect entry points, each run on the connection thread with a copy of the Config.
// Defined by the dxTrade and IBKR connector libraries.
ConnectResult dxtrade_connect(const Config& config);
ConnectResult ibkr_connect(const Config& config);

}  // namespace pltrader
