/*
 * Keeps each table's selection on the same item while its rows change. note records the selected
 * row's item key together with the row it was seen on. follow, run after rows are rebuilt, moves
 * the selection to that key's current row by searching outward from the old one. Order keys come
 * from order_key, and position keys are built from the uid, position code or symbol with a
 * one-letter tag. follow acts only while the selection still equals the noted row, and the select
 * functions note right after each change.
 */
#include "selection.h"

#include <algorithm>
#include <string_view>

#include "orders_map.h"

namespace pltrader {

namespace {

// These tag letters prefix the key text, so a uid and a symbol that are both "AAPL" become "uAAPL"
// and "sAAPL" and never match.
constexpr char kUidTag = 'u';
constexpr char kCodeTag = 'c';
constexpr char kSymbolTag = 's';

// The tag and text of a position's key, without building it.
std::optional<std::pair<char, std::string_view>> position_key_parts(const Position& position) {
  // The precedence is uid, then position code, then symbol, so a position with a uid never matches
  // a code key even when its code equals it.
  if (position.uid) return std::pair{kUidTag, std::string_view(*position.uid)};
  if (position.position_key && position.position_key->position_code) {
    return std::pair{kCodeTag, std::string_view(*position.position_key->position_code)};
  }
  if (position.symbol) return std::pair{kSymbolTag, std::string_view(*position.symbol)};
  return std::nullopt;
}

bool position_has_key(const Position& position, std::string_view key) {
  const auto parts = position_key_parts(position);
  // Tag and text are compared in place without building a string per row, e.g. "cX1" matches a
  // position with no uid whose code is "X1".
  return parts && key.size() == parts->second.size() + 1 && key.front() == parts->first &&
         key.substr(1) == parts->second;
}

bool order_has_key(const Order& order, std::string_view key) {
  const std::string* own = order_key(order);
  return own != nullptr && *own == key;
}

// The row nearest `from` for which `has_key` holds: rows mostly move by a few places (an order
// added at the top shifts the others by one), so the search goes outward from there.
template <class HasKey>
std::optional<size_t> find_near(size_t from, size_t count, const HasKey& has_key) {
  // Each distance checks the row below before the row above, so a search starting at 3 visits 3,
  // 4, 2, 5, 1 and so on; d runs up to count, so every row is reached.
  from = std::min(from, count);
  for (size_t d = 0; d <= count; ++d) {
    if (from + d < count && has_key(from + d)) return from + d;
    if (d > 0 && d <= from && has_key(from - d)) return from - d;
  }
  return std::nullopt;
}

template <class HasKey>
void follow(TableSelection& table, size_t count, const HasKey& has_key) {
  // Nothing is followed without a selection or key, or when the selection changed after the item
  // was noted.
  if (!table.selected || !table.item_key || table.item_row != *table.selected) return;
  const std::string& key = *table.item_key;
  const auto here = [&](size_t i) { return has_key(i, key); };
  // The item is usually still on its row, which saves the outward search.
  if (*table.selected < count && here(*table.selected)) return;
  // When the key is found nowhere, the selection is left unchanged.
  if (const auto found = find_near(*table.selected, count, here)) table.selected = found;
}

template <class HasKey, class KeyOf>
void note(TableSelection& table, size_t count, const HasKey& has_key, const KeyOf& key_of) {
  // No selection, or one past the rows, forgets the key so a later follow does nothing.
  if (!table.selected || *table.selected >= count) {
    table.item_key.reset();
    return;
  }
  table.item_row = *table.selected;
  // The held key is kept when it still names this row's item, saving a rebuild.
  if (table.item_key && has_key(*table.selected, *table.item_key)) return;
  table.item_key = key_of(*table.selected);
}

void note_order(App& app, const std::vector<const Order*>& rows) {
  note(
      app.orders_table, rows.size(),
      [&](size_t i, const std::string& key) { return order_has_key(*rows[i], key); },
      [&](size_t i) -> std::optional<std::string> {
        const std::string* key = order_key(*rows[i]);
        // An order with no key leaves item_key empty, so its selection stays a row number.
        if (key == nullptr) return std::nullopt;
        return *key;
      });
}

void note_position(App& app) {
  const std::vector<Position>& positions = app.state.positions;
  note(
      app.positions_table, positions.size(),
      [&](size_t i, const std::string& key) { return position_has_key(positions[i], key); },
      [&](size_t i) { return position_item_key(positions[i]); });
}

}  // namespace

std::optional<std::string> position_item_key(const Position& position) {
  const auto parts = position_key_parts(position);
  if (!parts) return std::nullopt;
  std::string key(1, parts->first);
  key.append(parts->second);
  return key;
}

void select_order_row(App& app, std::optional<size_t> row, const std::vector<const Order*>& rows) {
  app.orders_table.selected = row;
  note_order(app, rows);
}

void select_position_row(App& app, std::optional<size_t> row) {
  app.positions_table.selected = row;
  note_position(app);
}

void follow_selected_items(App& app, const std::vector<const Order*>& rows) {
  follow(app.orders_table, rows.size(),
         [&](size_t i, const std::string& key) { return order_has_key(*rows[i], key); });
  const std::vector<Position>& positions = app.state.positions;
  follow(app.positions_table, positions.size(),
         [&](size_t i, const std::string& key) { return position_has_key(positions[i], key); });
}

void note_selected_items(App& app, const std::vector<const Order*>& rows) {
  note_order(app, rows);
  note_position(app);
}

}  // namespace pltrader
