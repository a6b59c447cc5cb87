#pragma once

// Small builders of orders and positions for front-end tests.

#include <optional>
#include <string>
#include <vector>

#include "order.h"
#include "position.h"

namespace pltrader::testing_support {

inline Order make_order(std::optional<std::string> chain_id, std::optional<std::string> order_id,
                        std::optional<std::string> time = std::nullopt) {
  Order o;
  o.order_chain_id = std::move(chain_id);
  o.order_id = std::move(order_id);
  o.transaction_time = std::move(time);
  return o;
}

// One leg carrying only a position effect.
inline std::vector<OrderLeg> legs_with_effect(const char* effect) {
  OrderLeg leg;
  leg.position_effect = effect;
  return {leg};
}

inline Position make_position(std::optional<std::string> symbol, std::optional<double> quantity) {
  Position p;
  p.symbol = std::move(symbol);
  p.quantity = quantity;
  return p;
}

}  // namespace pltrader::testing_support
