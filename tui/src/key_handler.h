#pragma once

// Key handlers: the run loop (dispatch_key) hands every key press to the open popup's handler,
// or with no popup open to the main-screen handler.

#include "app.h"
#include "ui/keys.h"

namespace pltrader {
// Main screen (no popup open). True only when the user asked to quit (`q`).
bool handle_key(App& app, const ui::KeyEvent& key);

// One key press while the matching popup is open.
void order_entry_key(App& app, const ui::KeyEvent& key);
void switch_account_key(App& app, const ui::KeyEvent& key);
void config_key(App& app, const ui::KeyEvent& key);

}  // namespace pltrader
