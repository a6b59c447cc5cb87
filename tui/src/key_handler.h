#pragma once

// Key handlers: the run loop (dispatch_key) hands every key press to the open popup's handler,
// or with no popup open to the main-screen handler.

#include "app.h"
#include "ui/keys.h"

namespace pltrader {
// Ctrl+C: quits like `q` wherever it is pressed, popups included (the terminal runs raw, so it
// arrives as a key, not as a signal).
bool is_quit_chord(const ui::KeyEvent& key);

// Main screen (no popup open). True only when the user asked to quit (`q`, Ctrl+C).
bool handle_key(App& app, const ui::KeyEvent& key);

// One key press while the matching popup is open.
void order_entry_key(App& app, const ui::KeyEvent& key);
void switch_account_key(App& app, const ui::KeyEvent& key);
void config_key(App& app, const ui::KeyEvent& key);

}  // namespace pltrader
