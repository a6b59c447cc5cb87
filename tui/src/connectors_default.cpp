// The connect the connection thread runs by default: the connector named by broker_type.

#include "app.h"
#include "connectors.h"

namespace pltrader {

ConnectResult default_connect(const Config& config) {
  if (config.broker.broker_type == BrokerType::Ibkr) return ibkr_connect(config);
  return dxtrade_connect(config);
}

}  // namespace pltrader
