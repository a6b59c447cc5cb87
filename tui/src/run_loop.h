#pragma once

// The run loop: the program's only event loop, on the main thread.

#include <optional>
#include <vector>

#include "app.h"
#include "ui/keys.h"
#include "ui/terminal.h"

namespace pltrader {

// Turn step 1: a finished connect, looked at without blocking. True when one was taken.
bool take_connect_result(App& app);
// Turn step 2: every waiting state update, each orders update journalled before it is applied.
// True when any was applied or the stream's end was reported.
bool drain_state_updates(App& app);
// Turn step 4: selections kept within their lists.
void clamp_selections(App& app);
// Turn step 5: the focused table's selected row sets the active symbol. `rows` is
// sorted_row_refs(app.orders).
void follow_active_symbol(App& app, const std::vector<const Order*>& rows);

// Steps 1 to 5 of one turn; gives the orders table's rows (newest first) for the draw, so the
// orders are sorted at most once per turn (and not at all while the map is unchanged). The rows
// point into App.orders and are valid until the map next changes; App.turn_cache.pnl holds
// their realized P&L and App.turn_cache.news whether anything arrived.
const std::vector<const Order*>& prepare_turn(App& app);

// One key press: to the open popup's handler, or with no popup to handle_key. True when the
// user asked to quit (Ctrl+C in any popup too).
bool dispatch_key(App& app, const ui::KeyEvent& key);

// Runs the loop on the terminal until quit (nothing) or a terminal failure (its error; the
// terminal is restored first). Quit tears the connection down before the terminal is left.
std::optional<ui::TerminalError> run_app(App& app);

}  // namespace pltrader
