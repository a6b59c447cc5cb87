#pragma once

// The Order Entry popup: type an order and send it with the broker's place_order.

#include "app.h"
#include "ui/keys.h"

namespace pltrader {

// `b` (BUY) and `s` (SELL): refused while disconnected; otherwise a fresh form on the selected
// row's symbol (else the active symbol), its price prefilled from the quote.
void open_order_entry(App& app, OrderSide side);

// The quote's ask for BUY, bid for SELL, else its last price (each passed over when not finite
// or not above 0), written into `price` with two decimals; `price` is left as it is without one,
// and after the stream ended.
void prefill_price(App& app);

// One key press while the popup is open (declared in key_handler.h).
void order_entry_key(App& app, const ui::KeyEvent& key);

}  // namespace pltrader
