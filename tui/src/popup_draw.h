#pragma once

// The three popups, drawn last over the main screen: Switch Account, Configuration and Order
// Entry, each in a cleared box with a Cyan border, centred in the terminal.

#include <cstddef>
#include <string>

#include "app.h"
#include "ui/buffer.h"
#include "ui/rect.h"
#include "ui/text.h"

namespace pltrader {

// A width × height rectangle centred in `area` and cut to it (the halving drops a remainder).
ui::Rect centered_rect(uint16_t width, uint16_t height, ui::Rect area);

// One text field of the Configuration popup: focused, the text and "▌" Black on White, bold;
// otherwise the text padded to 42 characters, White.
ui::Span config_field_text(const ConfigForm& form, const std::string& text, size_t index);

// Each draws its popup centred in `area` (the whole terminal).
void draw_switch_account_popup(const App& app, ui::Rect area, ui::Buffer& buf);
void draw_config_popup(const App& app, ui::Rect area, ui::Buffer& buf);
void draw_order_entry_popup(const App& app, ui::Rect area, ui::Buffer& buf);

}  // namespace pltrader
