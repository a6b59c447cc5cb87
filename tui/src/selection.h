#pragma once

// A table's selection belongs to an item, not to a row number: each table notes the key of the
// item on its selected row (the orders map key; the position's key) and, after its rows were
// rebuilt or re-sorted, puts the selection back on the row of that item. Only when the item is
// gone is the selection left to the clamping.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "order.h"
#include "position.h"

namespace pltrader {

// The key of a position: its uid, else its position code, else its symbol, tagged by kind so
// that the three never meet; none when it has none of them.
std::optional<std::string> position_item_key(const Position& position);

// Selects `row` of the orders table, whose rows as shown are `rows`, and notes its order.
void select_order_row(App& app, std::optional<size_t> row, const std::vector<const Order*>& rows);
// Selects `row` of the positions table and notes its position.
void select_position_row(App& app, std::optional<size_t> row);

// Moves each table's selection to the row its noted item is on now, when the selection is still
// on the row where the item was noted; with the item gone the selection stays where it is.
void follow_selected_items(App& app, const std::vector<const Order*>& rows);
// Notes the item on each table's selected row (the key is forgotten with no selection).
void note_selected_items(App& app, const std::vector<const Order*>& rows);

}  // namespace pltrader
