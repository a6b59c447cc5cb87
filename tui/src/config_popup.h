#pragma once

// The Configuration popup: edits the connection settings and the stored login, and saves them.
// build_config_form (app.h) fills the form.

#include <cstddef>

#include "app.h"
#include "ui/keys.h"

namespace pltrader {

// Flips `broker` on field 0 and `allow_live` on field 7; nothing on the other fields.
void toggle_config_field(ConfigForm& form);

// The field Tab (or Shift+Tab when `backwards`) moves to from `focus`: the dxTrade fields are
// skipped while IBKR is chosen and the IBKR fields while dxTrade is.
size_t next_config_focus(const ConfigForm& form, bool backwards);

// Enter: validates, stores the dxTrade login first, changes App.config in place, writes the
// file; closes the popup on success, else shows the failure in the form's status.
void save_config_form(App& app);

// One key press while the popup is open (declared in key_handler.h).
void config_key(App& app, const ui::KeyEvent& key);

}  // namespace pltrader
