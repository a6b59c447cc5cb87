#pragma once

#include <optional>

#include "account_state.h"
#include "number_format.h"

namespace pltrader {

// The quote's price for one side: the ask for a buy, the bid for a sell, else the last price.
// A price no order could carry (not finite, 0, -0 or below) is a feed's "no price", so it counts
// as absent and the next source is tried.
inline std::optional<double> quote_side_price(const Quote& quote, bool buy) {
  const auto usable = [](const std::optional<double>& price) {
    return price && sane_order_price(*price);
  };
  const std::optional<double>& side = buy ? quote.ask : quote.bid;
  if (usable(side)) return side;
  if (usable(quote.last)) return quote.last;
  return std::nullopt;
}

}  // namespace pltrader
