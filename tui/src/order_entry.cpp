/*
 * Runs the Order Entry popup: open_order_entry builds a fresh OrderEntryForm from the selected
 * row's symbol or the active symbol, and order_entry_key edits its six fields (0 symbol, 1
 * quantity, 2 price, 3 side, 4 type, 5 time in force). Enter sends the form through submit to the
 * broker's place_order. The price is prefilled from the quote through prefill_source, and
 * price_typed marks that the user has typed a price, after which a new symbol or side no longer
 * replaces it. Messages shown while the popup is open go to form.status; only the refusal to open
 * goes to app.status.
 */
#include "order_entry.h"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "form_text.h"
#include "key_handler.h"
#include "number_format.h"
#include "order_failure.h"
#include "orders_map.h"
#include "quote_side_price.h"

namespace pltrader {

namespace {

using ui::KeyKind;

// Focus indices run 0 to 5; Tab and Shift+Tab wrap modulo this count.
constexpr size_t kFieldCount = 6;
constexpr size_t kPriceField = 2;

// Only digits and '.', so no sign or exponent can be typed; whether a run such as "1.2.3" parses
// is left to read_decimal in submit.
bool is_number_char(char32_t c) { return (c >= U'0' && c <= U'9') || c == U'.'; }

// Terminals send either BackTab or Tab with Shift; both move focus backwards.
bool shift_tab(const ui::KeyEvent& key) {
  return key.code.kind == KeyKind::BackTab ||
         (key.code.kind == KeyKind::Tab && ui::has(key.mods, ui::Modifiers::Shift));
}

// Only the toggle fields (3 side, 4 type, 5 time in force) flip; on the text fields this does
// nothing.
void flip_focused(OrderEntryForm& form) {
  switch (form.focus) {
    case 3: form.side = form.side == OrderSide::Buy ? OrderSide::Sell : OrderSide::Buy; break;
    case 4:
      form.order_type = form.order_type == OrderKind::Limit ? OrderKind::Market : OrderKind::Limit;
      break;
    case 5:
      form.time_in_force = form.time_in_force == OrderTif::Day ? OrderTif::Gtc : OrderTif::Day;
      break;
    default: break;
  }
}

// Null on the toggle fields, so Backspace there changes nothing.
std::string* focused_text(OrderEntryForm& form) {
  switch (form.focus) {
    case 0: return &form.symbol;
    case 1: return &form.quantity;
    case 2: return &form.price;
    default: return nullptr;
  }
}

void type_char(OrderEntryForm& form, char32_t c) {
  if (form.focus == 0) {
    // ASCII lower-case letters become upper case by subtracting 0x20 ('a' 0x61 gives 'A' 0x41);
    // every other character is kept as typed.
    append_code_point(form.symbol, (c >= U'a' && c <= U'z') ? c - 0x20 : c);
  } else if (form.focus == 1 || form.focus == 2) {
    if (is_number_char(c)) append_code_point(*focused_text(form), c);
  } else if (c == U' ') {
    // On a toggle field only Space flips it; other characters are dropped.
    flip_focused(form);
  }
}

void submit(App& app) {
  OrderEntryForm& form = app.order_form;
  if (!app.broker) {
    form.status = "Not connected";
    return;
  }
  // Trimmed and upper-cased again here because the typed text may hold spaces or non-ASCII lower
  // case.
  const std::string symbol = unicode_upper(trim_white_space(form.symbol));
  if (symbol.empty()) {
    form.status = "Enter symbol";
    return;
  }
  const std::optional<double> quantity = read_decimal(trim_white_space(form.quantity));
  // Beyond the largest sane quantity a typed run of digits would reach the wire as a clamped
  // or rounded integer.
  if (!quantity || !sane_order_quantity(*quantity)) {
    form.status = "Enter valid quantity";
    return;
  }
  // A market order sends no price, whatever the price field holds.
  std::optional<double> price;
  if (form.order_type == OrderKind::Limit) {
    price = read_decimal(trim_white_space(form.price));
    if (!price || !sane_order_price(*price)) {
      form.status = "Enter valid price";
      return;
    }
  }
  Result<std::string> sent = app.broker->place_order(
      symbol, order_side_text(form.side), order_kind_text(form.order_type), *quantity, price,
      order_tif_text(form.time_in_force), std::nullopt, std::nullopt);
  form.status =
      sent.ok() ? fmt::format("Sent: {}", sent.value()) : order_failure_text("Error", sent.error());
}

}  // namespace

namespace {

// No price when the stream has ended, when the symbol has no quote, or when quote_side_price finds
// none for the side.
std::optional<double> prefill_source(const App& app) {
  // Once the stream is gone the quotes are frozen: a price from them would look current.
  if (stream_ended(app)) return std::nullopt;
  const OrderEntryForm& form = app.order_form;
  const auto found = app.state.quotes.find(form.symbol);
  if (found == app.state.quotes.end()) return std::nullopt;
  return quote_side_price(found->second, form.side == OrderSide::Buy);
}

}  // namespace

void prefill_price(App& app) {
  // Only overwrites the field when there is a price, e.g. 12.5 becomes "12.50".
  if (const std::optional<double> p = prefill_source(app)) app.order_form.price = fixed(*p, 2);
}

void open_order_entry(App& app, OrderSide side) {
  if (!app.broker) {
    app.status = "Not connected — press c to connect";
    return;
  }
  // The symbol comes from the selected order's instrument or the selected position's symbol,
  // according to focus, then from active_symbol; a stale index past the end is ignored.
  std::string symbol;
  if (app.focus == Focus::Orders) {
    if (app.orders_table.selected) {
      const std::vector<const Order*> rows = sorted_row_refs(app.orders);
      if (*app.orders_table.selected < rows.size()) {
        symbol = rows[*app.orders_table.selected]->instrument.value_or("");
      }
    }
  } else if (app.positions_table.selected &&
             *app.positions_table.selected < app.state.positions.size()) {
    symbol = app.state.positions[*app.positions_table.selected].symbol.value_or("");
  }
  if (symbol.empty()) symbol = app.active_symbol.value_or("");

  // A fresh form clears price_typed and any earlier status; with a known symbol focus starts on
  // quantity.
  app.order_form = OrderEntryForm{};
  app.order_form.side = side;
  if (!symbol.empty()) {
    app.order_form.symbol = symbol;
    app.order_form.focus = 1;
    prefill_price(app);
    (void)app.broker->subscribe_symbols({symbol});
  }
  app.popup = Popup::OrderEntry;
}

void order_entry_key(App& app, const ui::KeyEvent& key) {
  OrderEntryForm& form = app.order_form;
  // A key aimed at the price field (typing or Backspace there) must not be undone by the
  // prefill: emptying the price would refill it at once.
  bool edits_price = false;
  // Snapshots taken so that a symbol or side change caused by this one key can be detected below.
  const std::string symbol_before = form.symbol;
  const OrderSide side_before = form.side;
  switch (key.code.kind) {
    case KeyKind::Esc: app.popup = Popup::None; return;
    case KeyKind::Enter: submit(app); return;
    case KeyKind::Char:
      edits_price = form.focus == kPriceField;
      // Only a number character counts as typing a price; other characters are dropped by
      // type_char and leave the prefill in charge.
      if (edits_price && is_number_char(key.code.ch)) form.price_typed = true;
      type_char(form, key.code.ch);
      break;
    case KeyKind::Backspace:
      edits_price = form.focus == kPriceField;
      // Backspace on the price field counts as the user's own price even when the field is already
      // empty.
      if (edits_price) form.price_typed = true;
      if (std::string* text = focused_text(form)) pop_code_point(*text);
      break;
    case KeyKind::Left:
    case KeyKind::Right: flip_focused(form); break;
    case KeyKind::Tab:
    case KeyKind::BackTab:
      // Leaving the symbol field with Tab or Shift+Tab subscribes its quotes so a later prefill
      // can find one.
      if (form.focus == 0 && !form.symbol.empty() && app.broker) {
        (void)app.broker->subscribe_symbols({form.symbol});
      }
      // Adding kFieldCount first avoids unsigned wrap: from 0, Shift+Tab gives (0 + 6 - 1) % 6 =
      // 5.
      form.focus = shift_tab(key) ? (form.focus + kFieldCount - 1) % kFieldCount
                                  : (form.focus + 1) % kFieldCount;
      break;
    default: break;
  }
  // A prefilled price belongs to the symbol and side it came from: it follows them until the
  // user types a price of their own, and goes when the new symbol has no quote.
  if (!form.price_typed && (form.symbol != symbol_before || form.side != side_before)) {
    // The symbol or side changed and no price was typed: the price is replaced from the new quote,
    // or emptied when there is none.
    const std::optional<double> p = prefill_source(app);
    form.price = p ? fixed(*p, 2) : std::string();
  } else if (!edits_price && form.price.empty() && !form.symbol.empty()) {
    prefill_price(app);
  }
}

}  // namespace pltrader
