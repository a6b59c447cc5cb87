#pragma once

// The Switch Account popup: the connection's accounts, one chosen with Enter.

#include "app.h"
#include "ui/keys.h"

namespace pltrader {

// `a`: refused without a broker ("Not connected") or without accounts ("No accounts
// available"); otherwise the selection goes to the current account and the popup opens.
void open_switch_account(App& app);

// One key press while the popup is open (declared in key_handler.h).
void switch_account_key(App& app, const ui::KeyEvent& key);

// True while a successful switch waits for the state's current account to become the account
// switched to; nothing is merged into the orders map meanwhile. Ends the wait once it has.
bool account_switch_pending(App& app);

}  // namespace pltrader
