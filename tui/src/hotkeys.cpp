/*
 * Turns one key press into at most one broker request on the active symbol. dispatch_hotkey parses
 * each configured binding's key text, takes the first binding that hotkey_matches, and routes by
 * action name to limit_order, close_whole or close_half. Each of these writes its outcome or
 * refusal to App.status. Limit prices come from quote_price, which reads App.state.quotes, and
 * positions are looked up by symbol in App.state.positions. Actions that place orders are refused
 * once the quote stream has ended, while close_whole is not.
 */
#include "hotkeys.h"

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "debug_log.h"
#include "form_text.h"
#include "number_format.h"
#include "order_failure.h"
#include "quote_side_price.h"

namespace pltrader {

namespace {

using ui::KeyKind;
using ui::Modifiers;

// A one-byte part is that ASCII character. Longer parts must match a name exactly and
// case-sensitively, so "enter" gives none. A lone byte of 0x80 or above is only part of a
// multibyte character, so it is refused.
std::optional<ui::KeyCode> parse_key_part(std::string_view part) {
  if (part.size() == 1) {
    const auto byte = static_cast<unsigned char>(part.front());
    if (byte >= 0x80) return std::nullopt;
    return ui::KeyCode::character(byte);
  }
  struct Named {
    std::string_view name;
    ui::KeyCode code;
  };
  static constexpr Named kNamed[] = {
      {"Enter", ui::KeyCode::named(KeyKind::Enter)},
      {"Esc", ui::KeyCode::named(KeyKind::Esc)},
      {"Tab", ui::KeyCode::named(KeyKind::Tab)},
      {"Backspace", ui::KeyCode::named(KeyKind::Backspace)},
      {"Up", ui::KeyCode::named(KeyKind::Up)},
      {"Down", ui::KeyCode::named(KeyKind::Down)},
      {"Left", ui::KeyCode::named(KeyKind::Left)},
      {"Right", ui::KeyCode::named(KeyKind::Right)},
      {"Space", ui::KeyCode::character(U' ')},
  };
  for (const Named& named : kNamed) {
    if (named.name == part) return named.code;
  }
  return std::nullopt;
}

// Gives the first position whose symbol equals the given one. Positions without a symbol never
// match.
const Position* position_of(const App& app, const std::string& symbol) {
  for (const Position& position : app.state.positions) {
    if (position.symbol && *position.symbol == symbol) return &position;
  }
  return nullptr;
}

// Prefers uid, then the position key's code. When neither is set it gives an empty string, which
// close_whole still passes to the broker.
std::string position_code(const Position& position) {
  if (position.uid) return *position.uid;
  if (position.position_key && position.position_key->position_code) {
    return *position.position_key->position_code;
  }
  return {};
}

// Frozen quotes would price the order: refuse while the stream is gone.
bool refuse_after_stream_end(App& app) {
  if (!stream_ended(app)) return false;
  app.status = kStreamEndedStatus;
  return true;
}

// A quantity as the settings file spells it: TOML's nan, inf and -inf, else the shortest form
// that reads back to the same number (1, 2.5, 1e+30). The file's own text is not kept.
std::string configured_number(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return fmt::format("{}", value);
}

void limit_order(App& app, const HotkeyBinding& binding, const std::string& symbol, bool buy) {
  if (refuse_after_stream_end(app)) return;
  // A binding without a quantity orders one unit. configured_number is used in the error so that
  // nan or inf print as the settings file spells them.
  const double quantity = binding.quantity.value_or(1.0);
  if (!sane_order_quantity(quantity)) {
    app.status =
        fmt::format("Invalid hotkey quantity {} for {}", configured_number(quantity), binding.key);
    return;
  }
  const std::optional<double> price = quote_price(app, symbol, buy, binding.price_offset);
  if (!price) {
    app.status = fmt::format("No quote for {} — press r", symbol);
    return;
  }
  // Logged before the broker call, so the request is recorded even when placing the order fails.
  write_debug_line(fmt::format("hotkey {} {} x{} @ {:.2f}", buy ? "limit_buy" : "limit_sell",
                               symbol, plain_decimal(quantity), *price));
  Result<std::string> sent = app.broker->place_order(
      symbol, buy ? "BUY" : "SELL", "LIMIT", quantity, *price, "DAY", std::nullopt, std::nullopt);
  if (sent.ok()) {
    app.status = fmt::format("{} {} ×{} @ {:.2f} → {}", buy ? "Buy" : "Sell", symbol,
                             whole_number(quantity), *price, sent.value());
  } else {
    app.status = order_failure_text(buy ? "Buy error" : "Sell error", sent.error());
  }
}

void close_whole(App& app, const std::string& symbol) {
  const Position* position = position_of(app, symbol);
  if (position == nullptr) {
    app.status = fmt::format("No open position in {}", symbol);
    return;
  }
  const std::string code = position_code(*position);
  write_debug_line(fmt::format("hotkey close_position {}", symbol));
  Result<std::string> closed = app.broker->close_position(code, symbol);
  // Closes by position code with no quote or stream check, so it still works after the stream has
  // ended.
  app.status = closed.ok() ? fmt::format("Closing {}", symbol) : close_failure_text(closed.error());
}

void close_half(App& app, const std::string& symbol) {
  if (refuse_after_stream_end(app)) return;
  const Position* position = position_of(app, symbol);
  // A flat position (0, unknown or not a number) has nothing to close: sending the minimum
  // would open a new position on the other side.
  if (position == nullptr || !position->quantity || !std::isfinite(*position->quantity) ||
      *position->quantity == 0.0) {
    app.status = fmt::format("No open position in {}", symbol);
    return;
  }
  const double q = *position->quantity;
  const double size = std::fabs(q);
  // Examples: q = -3 gives size 3 and half 1.5, so 1.5 is bought. q = 1.6 gives half 0.8, so
  // fmin(1, 1.6) = 1 is sold. q = 0.4 sells 0.4, the whole position.
  const double half = size * 0.5;
  // At least one unit, but never more than the position holds.
  const double quantity = half > 1.0 ? half : std::fmin(1.0, size);
  // A short position (q < 0) is reduced by buying, a long one by selling.
  const bool buy = q < 0;
  // No price offset is applied, so the close is priced at the plain ask or bid (or last price).
  const std::optional<double> price = quote_price(app, symbol, buy, std::nullopt);
  if (!price) {
    app.status = fmt::format("No quote for {} — press r", symbol);
    return;
  }
  write_debug_line(
      fmt::format("hotkey close_half {} x{} @ {:.2f}", symbol, plain_decimal(quantity), *price));
  Result<std::string> sent = app.broker->place_order(
      symbol, buy ? "BUY" : "SELL", "LIMIT", quantity, *price, "DAY", std::nullopt, std::nullopt);
  if (sent.ok()) {
    app.status = fmt::format("Close ½ {} ×{} @ {:.2f} → {}", symbol, whole_number(quantity), *price,
                             sent.value());
  } else {
    app.status = order_failure_text("Close ½ error", sent.error());
  }
}

}  // namespace

// Splits on every '+', so "Shift++" yields "Shift", "", "", and the empty last part fails. An
// empty text gives one empty part, which fails too. Every part but the last is a modifier word;
// unknown words are ignored, and repeated ones are ORed in with no further effect.
std::optional<ParsedKey> parse_key_text(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t plus = text.find('+');
    if (plus == std::string_view::npos) {
      parts.push_back(text);
      break;
    }
    parts.push_back(text.substr(0, plus));
    text.remove_prefix(plus + 1);
  }
  ParsedKey key;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "Shift") {
      key.mods = key.mods | Modifiers::Shift;
    } else if (parts[i] == "Alt") {
      key.mods = key.mods | Modifiers::Alt;
    } else if (parts[i] == "Ctrl") {
      key.mods = key.mods | Modifiers::Ctrl;
    }
  }
  const std::optional<ui::KeyCode> code = parse_key_part(parts.back());
  if (!code) return std::nullopt;
  key.code = *code;
  return key;
}

bool hotkey_matches(const ParsedKey& binding, const ui::KeyEvent& press) {
  if (!(binding.code == press.code)) return false;
  // A binding of Shift+! matches a press of '!' reported with no modifiers, because None | Shift
  // equals Shift. A binding of plain '!' does not match a press that carries the Shift flag.
  return binding.mods == press.mods || binding.mods == (press.mods | Modifiers::Shift);
}

std::optional<double> quote_price(const App& app, const std::string& symbol, bool buy,
                                  std::optional<double> price_offset) {
  // Without a quote entry for the symbol there is no price.
  const auto found = app.state.quotes.find(symbol);
  if (found == app.state.quotes.end()) return std::nullopt;
  // A broken side is passed over before the offset, so the offset never makes a price of it.
  const std::optional<double> p = quote_side_price(found->second, buy);
  if (!p) return std::nullopt;
  // An offset taking the price to 0 or below gives no price an order could carry.
  const double price = *p + price_offset.value_or(0.0);
  if (!sane_order_price(price)) return std::nullopt;
  return price;
}

void dispatch_hotkey(App& app, const ui::KeyEvent& press) {
  if (!app.broker) return;
  const HotkeyBinding* binding = nullptr;
  // Every binding's key text is parsed again on each press, in configuration order, so when two
  // bindings share a key the first one wins. Bindings whose key text does not parse are skipped
  // silently.
  for (const HotkeyBinding& candidate : app.config.hotkeys) {
    const std::optional<ParsedKey> parsed = parse_key_text(candidate.key);
    if (parsed && hotkey_matches(*parsed, press)) {
      binding = &candidate;
      break;
    }
  }
  if (binding == nullptr) return;
  // Checked only after a binding has matched, so unbound keys never touch the status line.
  if (!app.active_symbol) {
    app.status = "No active symbol — navigate to a position or order first";
    return;
  }
  const HotkeyBinding& chosen = *binding;
  const std::string& symbol = *app.active_symbol;
  if (chosen.action == "limit_buy") {
    limit_order(app, chosen, symbol, true);
  } else if (chosen.action == "limit_sell") {
    limit_order(app, chosen, symbol, false);
  } else if (chosen.action == "close_position") {
    close_whole(app, symbol);
  } else if (chosen.action == "close_half") {
    close_half(app, symbol);
  } else {
    // An action name other than the four known ones only sets the status; nothing is sent.
    app.status = fmt::format("Unknown hotkey action: {}", chosen.action);
  }
}

}  // namespace pltrader
