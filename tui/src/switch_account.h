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

// Ends a successful switch's wait for the state's current account to become the account
// switched to: once it has, or, never confirmed, once the update channel closed or
// switch_confirm_ms passed; the status then says so and the merge goes on with the account the
// state shows. True when it gave up now.
bool settle_account_switch(App& app);

// Once the state's current account is another than the one the orders map was kept for (a
// switch confirmed in time or late, or one the server made on its own), empties the map so
// that only the new account's orders come into it, and turns a "not confirmed" status into
// "Switched to {}". True when the account changed.
bool follow_current_account(App& app);

// True while that wait lasts (settled first); nothing is merged into the orders map meanwhile.
bool account_switch_pending(App& app);

}  // namespace pltrader
