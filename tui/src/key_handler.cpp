// The main-screen keys (no popup open). A character key is a command by its character alone,
// whatever the modifiers (Alt+c connects; Ctrl+C alone quits), while an upper-case letter is no
// command and goes to the hotkeys like every other key.

#include "key_handler.h"

#include <fmt/format.h>

#include "config_popup.h"
#include "connection.h"
#include "debug_log.h"
#include "hotkeys.h"
#include "order_entry.h"
#include "order_failure.h"
#include "orders_map.h"
#include "selection.h"
#include "switch_account.h"

namespace pltrader {

namespace {

using ui::KeyKind;

TableSelection& focused_table(App& app) {
  return app.focus == Focus::Orders ? app.orders_table : app.positions_table;
}

size_t focused_rows(const App& app) {
  return app.focus == Focus::Orders ? app.orders.size() : app.state.positions.size();
}

// The focused table's selection goes to `row`, noting the item on it.
void select_focused_row(App& app, size_t row) {
  if (app.focus == Focus::Orders) {
    select_order_row(app, row, sorted_row_refs(app.orders));
  } else {
    select_position_row(app, row);
  }
}

// Both directions wrap; from no selection Down selects the first row and Up the last.
void move_selection(App& app, bool up) {
  const size_t n = focused_rows(app);
  if (n == 0) return;
  const std::optional<size_t> current = focused_table(app).selected;
  size_t row = 0;
  if (!current) {
    row = up ? n - 1 : 0;
  } else {
    row = up ? (*current == 0 ? n - 1 : *current - 1) : (*current + 1) % n;
  }
  select_focused_row(app, row);
}

void switch_focus(App& app) {
  app.focus = app.focus == Focus::Positions ? Focus::Orders : Focus::Positions;
  if (!focused_table(app).selected && focused_rows(app) > 0) select_focused_row(app, 0);
}

void refresh(App& app) {
  if (!app.broker) {
    app.status = "Not connected";
    return;
  }
  const std::string account_id = current_account_id(app.state).value_or("");
  Result<std::vector<Position>> positions = app.broker->positions();
  if (!positions.ok()) {
    app.status = fmt::format("Refresh error: {}", positions.error().text());
    return;
  }
  // dxTrade has no positions query: its empty answer says nothing, the stream's positions stay.
  if (app.broker->name() != "dxtrade") {
    apply_state_update(app.state, update::Positions{account_id, std::move(positions.value())});
  }
  Result<std::vector<Order>> orders = app.broker->open_orders();
  if (!orders.ok()) {
    app.status = fmt::format("Refresh error: {}", orders.error().text());
    return;
  }
  if (app.journal_tx) log_orders(*app.journal_tx, account_id, orders.value());
  apply_state_update(app.state, update::Orders{account_id, std::move(orders.value())});
  if (!account_switch_pending(app)) merge_orders(app);
  const auto [from, to] = order_history_window(app);
  const Status history = app.broker->request_order_history(from, to);
  if (!history.ok()) {
    write_debug_line(fmt::format("request_order_history failed: {}", history.error().text()));
  }
  app.status = "Refreshed";
}

void cancel_selected_order(App& app) {
  const std::vector<const Order*> rows = sorted_row_refs(app.orders);
  const std::optional<size_t> index = app.orders_table.selected;
  if (!index || *index >= rows.size()) {
    app.status = "No order selected — use ↑↓ to select";
    return;
  }
  const Order& order = *rows[*index];
  if (order.status && is_final_status(*order.status)) {
    app.status = fmt::format("Order already {}", *order.status);
    return;
  }
  const std::string account_id = current_account_id(app.state).value_or("");
  const std::optional<std::string>& id =
      order.order_chain_id ? order.order_chain_id : order.order_id;
  if (!id || id->empty()) {
    app.status = "No order ID";
    return;
  }
  const std::string order_id = *id;  // the map may change under the broker call
  Result<std::string> cancelled = app.broker->cancel_order(account_id, order_id);
  app.status = cancelled.ok() ? fmt::format("Cancelling {}", order_id)
                              : fmt::format("Cancel error: {}", cancelled.error().text());
}

void close_selected_position(App& app) {
  const std::optional<size_t> index = app.positions_table.selected;
  if (!index || *index >= app.state.positions.size()) {
    app.status = "No position selected — use ↑↓ to select";
    return;
  }
  const Position& position = app.state.positions[*index];
  const std::optional<std::string>* key_code =
      position.position_key ? &position.position_key->position_code : nullptr;
  std::optional<std::string> symbol = position.symbol;
  if (!symbol && key_code != nullptr) symbol = *key_code;
  if (!symbol || symbol->empty()) {
    app.status = "No symbol for position";
    return;
  }
  std::string code;
  if (position.uid) {
    code = *position.uid;
  } else if (key_code != nullptr && *key_code) {
    code = **key_code;
  }
  Result<std::string> closed = app.broker->close_position(code, *symbol);
  app.status =
      closed.ok() ? fmt::format("Closing {}", *symbol) : close_failure_text(closed.error());
}

void cancel_or_close(App& app) {
  if (!app.broker) {
    app.status = "Not connected";
    return;
  }
  if (app.focus == Focus::Orders) {
    cancel_selected_order(app);
  } else {
    close_selected_position(app);
  }
}

}  // namespace

bool is_quit_chord(const ui::KeyEvent& key) {
  return key.code.is_char(U'c') && ui::has(key.mods, ui::Modifiers::Ctrl);
}

bool handle_key(App& app, const ui::KeyEvent& key) {
  if (is_quit_chord(key)) return true;
  switch (key.code.kind) {
    case KeyKind::Up: move_selection(app, true); return false;
    case KeyKind::Down: move_selection(app, false); return false;
    case KeyKind::Tab: switch_focus(app); return false;
    case KeyKind::Esc:
      app.config_form = build_config_form(app.config);
      app.popup = Popup::Configuration;
      return false;
    case KeyKind::Char: break;
    default: dispatch_hotkey(app, key); return false;
  }
  switch (key.code.ch) {
    case U'k': move_selection(app, true); break;
    case U'j': move_selection(app, false); break;
    case U'a': open_switch_account(app); break;
    case U'b': open_order_entry(app, OrderSide::Buy); break;
    case U's': open_order_entry(app, OrderSide::Sell); break;
    case U'c': connect_action(app); break;
    case U'd':
      if (app.broker || app.connecting) {
        teardown_connection(app);
      } else {
        app.status = "Not connected";
      }
      break;
    case U'q': return true;
    case U'r': refresh(app); break;
    case U'x': cancel_or_close(app); break;
    default: dispatch_hotkey(app, key); break;
  }
  return false;
}

}  // namespace pltrader
