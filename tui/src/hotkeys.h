#pragma once

// Hotkeys: one key press becomes one order request on the active symbol, by the bindings of the
// configuration's `hotkeys` list.

#include <optional>
#include <string>
#include <string_view>

#include "app.h"
#include "ui/keys.h"

namespace pltrader {

// A binding's key text as a key: one character or one of Enter, Esc, Tab, Backspace, Up, Down,
// Left, Right, with a set of Shift, Ctrl and Alt.
struct ParsedKey {
  ui::KeyCode code;
  ui::Modifiers mods = ui::Modifiers::None;
  bool operator==(const ParsedKey&) const = default;
};

// "Shift+!", "Alt+1", "Ctrl+Enter", "Space", "C" … Modifier words other than "Shift", "Alt"
// and "Ctrl" are skipped; a key part that is no single ASCII character and no known name
// (empty, "F5", "up", "½") gives none, so "+" and "Shift++" never bind.
std::optional<ParsedKey> parse_key_text(std::string_view text);

// The press matches when the codes are equal and the binding's modifiers equal the pressed ones
// as reported or with Shift added (a terminal may report Shift+1 as "!" without the Shift flag).
bool hotkey_matches(const ParsedKey& binding, const ui::KeyEvent& press);

// The price a limit hotkey uses: the symbol's ask for a buy, bid for a sell, else its last
// price, each passed over when not finite or not above 0; plus the offset (for both sides).
// None without a quote or any usable price, and when the sum is not finite or not above 0.
std::optional<double> quote_price(const App& app, const std::string& symbol, bool buy,
                                  std::optional<double> price_offset);

// A key that is no main-screen command: the first matching binding acts, only while a broker
// is connected. Changes at most App.status, writes at most one debug-log line and calls at most
// one broker operation.
void dispatch_hotkey(App& app, const ui::KeyEvent& press);

}  // namespace pltrader
