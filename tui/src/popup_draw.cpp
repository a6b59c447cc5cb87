/*
 * Draws the three popups over the main screen, reading the App and writing only to the buffer.
 * Each draw function takes a fixed-size box from centered_rect, clears it and frames it with
 * draw_frame, builds a list of Lines and renders them as one Paragraph into the inner area. The
 * form's focus index decides which text field shows the cursor and which two-way choice line shows
 * its unchosen option brighter. draw_popup picks the one popup to draw from app.popup.
 */
#include "popup_draw.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "number_format.h"
#include "screen.h"
#include "ui/block.h"
#include "ui/clear.h"
#include "ui/paragraph.h"
#include "ui/style.h"
#include "utf8.h"

namespace pltrader {

namespace {

using ui::Color;
using ui::Line;
using ui::Span;
using ui::Style;

constexpr Style fg(Color c) { return Style::fg_only(c); }
// Every `on` style is bold, with both colours set.
constexpr Style on(Color fg_color, Color bg_color) {
  return Style{}.with_fg(fg_color).with_bg(bg_color).bold();
}
constexpr Style kFocusedField = on(Color::Black, Color::White);
constexpr const char* kCursor = "▌";

// Keeps a large count from wrapping round to a small height: 70000 accounts plus 4 gives 65535,
// not 4.
uint16_t saturate_u16(size_t value) {
  return static_cast<uint16_t>(std::min<size_t>(value, UINT16_MAX));
}

// `text` padded with spaces to `width` characters (code points); longer texts stay whole.
std::string pad_right(const std::string& text, size_t width) {
  // Code points, not bytes: "●" is three bytes but counts as one, so "ab" padded to 5 is "ab" plus
  // three spaces.
  const size_t count = count_code_points(text);
  return count >= width ? text : text + std::string(width - count, ' ');
}

// Clears the popup's rectangle, draws its Cyan box and gives the inner area.
ui::Rect draw_frame(ui::Rect box, const char* title, ui::Buffer& buf) {
  ui::Clear{}.render(box, buf);
  ui::Block block;
  block.borders = true;
  block.title = Line(title);
  block.border_style = fg(Color::Cyan);
  block.render(box, buf);
  return block.inner(box);
}

// A two-way choice: the chosen option Black on Cyan, bold; the other White while its line has
// the focus, else DarkGray.
Style config_choice(bool chosen, bool focused) {
  if (chosen) return on(Color::Black, Color::Cyan);
  return fg(focused ? Color::White : Color::DarkGray);
}

// An Order Entry field: unfocused padded and White; focused with its trailing spaces removed
// and the cursor, Black on White, bold.
Span order_field_text(const OrderEntryForm& form, const std::string& text, size_t index,
                      size_t width) {
  std::string padded = pad_right(text, width);
  if (form.focus != index) return Span(std::move(padded), fg(Color::White));
  while (!padded.empty() && padded.back() == ' ') padded.pop_back();
  return Span(padded + kCursor, kFocusedField);
}

// Like config_choice, but each choice line passes its own chosen background, and the unfocused
// unchosen option is Gray rather than DarkGray.
Style order_choice(bool chosen, Color chosen_bg, bool focused) {
  if (chosen) return on(Color::Black, chosen_bg);
  return fg(focused ? Color::White : Color::Gray);
}

Line quote_row(const App& app) {
  const OrderEntryForm& form = app.order_form;
  if (form.symbol.empty()) return Line("  type a symbol, then Tab to Qty", fg(Color::Gray));
  Line line;
  line.push("  ");
  line.push(form.symbol, fg(Color::Cyan).bold());
  // The quote is looked up by the exact symbol text typed so far.
  const auto found = app.state.quotes.find(form.symbol);
  if (found == app.state.quotes.end()) {
    line.push("  no quote yet", fg(Color::Gray));
    return line;
  }
  line.push("  ");
  const Quote& quote = found->second;
  // Each of bid, ask and last appears only when present, with two decimals; the separating spaces
  // follow bid and ask only.
  if (quote.bid) {
    line.push("Bid ", fg(Color::Gray));
    line.push(fixed(*quote.bid, 2), fg(Color::Green).bold());
    line.push("  ");
  }
  if (quote.ask) {
    line.push("Ask ", fg(Color::Gray));
    line.push(fixed(*quote.ask, 2), fg(Color::Red).bold());
    line.push("  ");
  }
  if (quote.last) {
    line.push("Last ", fg(Color::Gray));
    line.push(fixed(*quote.last, 2), fg(Color::White));
  }
  return line;
}

}  // namespace

ui::Rect centered_rect(uint16_t width, uint16_t height, ui::Rect area) {
  const uint16_t w = std::min(area.width, width);
  const uint16_t h = std::min(area.height, height);
  // When the area is wider, the box is moved right by half the spare width: area x 0 and width 81
  // with width 66 give x 7 (15 / 2). When it is narrower, the box starts at the area's edge and is
  // cut to the area's width.
  const auto x =
      static_cast<uint16_t>(area.width >= width ? area.x + (area.width - width) / 2 : area.x);
  const auto y =
      static_cast<uint16_t>(area.height >= height ? area.y + (area.height - height) / 2 : area.y);
  return {x, y, w, h};
}

ui::Span config_field_text(const ConfigForm& form, const std::string& text, size_t index) {
  // A focused field is not padded, so its line ends at the cursor.
  if (form.focus == index) return Span(text + kCursor, kFocusedField);
  return Span(pad_right(text, 42), fg(Color::White));
}

void draw_switch_account_popup(const App& app, ui::Rect area, ui::Buffer& buf) {
  const std::vector<Account>& accounts = app.state.accounts;
  // The box height is the account count plus four, cut to the terminal, so on a short terminal
  // only the first accounts fit.
  const ui::Rect box = centered_rect(50, saturate_u16(accounts.size() + 4), area);
  const ui::Rect inner = draw_frame(box, " Switch Account ", buf);
  // The last inner row is kept for the key help, so an inner height of 1 gives no account rows and
  // only the help.
  const size_t rows = inner.height < 2 ? 0 : inner.height - 1u;
  // Null when no account is current, so no line gets the "●" marker.
  const std::string* current = app.state.current_account ? &app.state.current_account->id : nullptr;
  std::vector<Line> lines;
  for (size_t i = 0; i < std::min(rows, accounts.size()); ++i) {
    const Account& account = accounts[i];
    const bool is_current = current != nullptr && *current == account.id;
    // The account code falls back to the id, and only a paper_money of exactly true shows PAPER; a
    // false or absent flag shows LIVE.
    const std::string text = fmt::format("{}{} · {} · {}", is_current ? "● " : "  ", account.id,
                                         account.account_code.value_or(account.id),
                                         account.paper_money == true ? "PAPER" : "LIVE");
    Style style = fg(Color::White);
    // The selection's highlight wins over the current account's bold.
    if (i == app.account_selection) {
      style = on(Color::Black, Color::Cyan);
    } else if (is_current) {
      style = fg(Color::White).bold();
    }
    lines.emplace_back(text, style);
  }
  ui::Paragraph{std::move(lines)}.render(inner, buf);
  // The help line is drawn after the paragraph, onto the last inner row.
  if (inner.height > 0) {
    ui::Paragraph{Line(" ↑↓:select  Enter:switch  Esc:cancel", fg(Color::Gray))}.render(
        inner.row(static_cast<uint16_t>(inner.height - 1)), buf);
  }
}

void draw_config_popup(const App& app, ui::Rect area, ui::Buffer& buf) {
  const ConfigForm& form = app.config_form;
  const ui::Rect inner = draw_frame(centered_rect(66, 16, area), " Configuration ", buf);
  const Style label = fg(Color::Gray);
  const Style dim = fg(Color::DarkGray);
  // The broker decides which field indices appear: 4 and 5 for IBKR, 1 to 3 for dxTrade, while 0
  // and 6 to 8 always show.
  const bool ibkr = form.broker == BrokerType::Ibkr;

  std::vector<Line> lines;
  lines.emplace_back();
  lines.push_back(Line{Span("  Broker    ", label),
                       Span(" dxTrade ", config_choice(!ibkr, form.focus == 0)), Span(" | ", dim),
                       Span(" IBKR ", config_choice(ibkr, form.focus == 0)),
                       Span("   ←→/Space:toggle", label)});
  lines.emplace_back();
  if (ibkr) {
    lines.push_back(Line{Span("  Gateway   ", label), config_field_text(form, form.gateway, 4)});
    lines.push_back(Line{Span("  Client ID ", label), config_field_text(form, form.client_id, 5)});
    // The blank line gives the IBKR branch the same three rows as the dxTrade one, so the rows
    // below stay in place when the broker is toggled.
    lines.emplace_back();
  } else {
    lines.push_back(Line{Span("  URL       ", label), config_field_text(form, form.url, 1)});
    lines.push_back(Line{Span("  Username  ", label), config_field_text(form, form.username, 2)});
    // One star per byte: the password's length is all the screen shows of it.
    lines.push_back(Line{Span("  Password  ", label),
                         config_field_text(form, std::string(form.password.size(), '*'), 3)});
  }
  lines.emplace_back();
  lines.push_back(Line{Span("  Account   ", label), config_field_text(form, form.account, 6),
                       Span("  optional", dim)});
  lines.push_back(Line{
      Span("  Allow live", label), Span(" No  ", config_choice(!form.allow_live, form.focus == 7)),
      Span(" | ", dim), Span(" Yes ", config_choice(form.allow_live, form.focus == 7))});
  lines.push_back(Line{Span("  Debug log ", label), config_field_text(form, form.debug_log, 8),
                       Span("  empty = off", dim)});
  lines.emplace_back();
  // A status message takes the help line's place.
  if (!form.status.empty()) {
    lines.emplace_back("  " + form.status, fg(Color::White).bold());
  } else {
    lines.emplace_back("  Tab:next field   Enter:save   Esc:cancel", label);
  }
  ui::Paragraph{std::move(lines)}.render(inner, buf);
}

void draw_order_entry_popup(const App& app, ui::Rect area, ui::Buffer& buf) {
  const OrderEntryForm& form = app.order_form;
  // The box is the terminal width less 4, capped at 86: a 100-wide terminal gives 86, a 50-wide
  // one 46, and one narrower than 4 gives 0.
  const uint16_t width = std::min<uint16_t>(area.width < 4 ? 0 : area.width - 4, 86);
  const ui::Rect inner = draw_frame(centered_rect(width, 8, area), " Order Entry ", buf);
  const Style label = fg(Color::Gray);

  std::vector<Line> lines;
  lines.push_back(quote_row(app));
  lines.emplace_back();
  lines.push_back(Line{Span("  Symbol ", label), order_field_text(form, form.symbol, 0, 12),
                       Span("   Qty ", label), order_field_text(form, form.quantity, 1, 8),
                       Span("   Price ", label), order_field_text(form, form.price, 2, 10)});
  // Side, type and TIF are two-way choices focused at indices 3, 4 and 5; SEND is always Black on
  // Cyan, whatever the focus.
  const bool buy = form.side == OrderSide::Buy;
  const bool limit = form.order_type == OrderKind::Limit;
  const bool day = form.time_in_force == OrderTif::Day;
  lines.push_back(
      Line{Span("  Side ", label), Span(" BUY ", order_choice(buy, Color::Green, form.focus == 3)),
           Span("|", label), Span(" SELL ", order_choice(!buy, Color::Red, form.focus == 3)),
           Span("    Type ", label),
           Span(" LIMIT ", order_choice(limit, Color::Yellow, form.focus == 4)), Span("|", label),
           Span(" MARKET ", order_choice(!limit, Color::Yellow, form.focus == 4)),
           Span("    TIF ", label), Span(" DAY ", order_choice(day, Color::Blue, form.focus == 5)),
           Span("|", label), Span(" GTC ", order_choice(!day, Color::Blue, form.focus == 5)),
           Span("    ", label), Span(" SEND ", on(Color::Black, Color::Cyan))});
  if (!form.status.empty()) {
    lines.emplace_back("  " + form.status, fg(Color::White).bold());
  } else {
    lines.emplace_back("  Tab:next field   ←→ Space:toggle   Enter:send   Esc:back", label);
  }
  // A blank last line leaves the bottom inner row empty.
  lines.emplace_back();
  ui::Paragraph{std::move(lines)}.render(inner, buf);
}

void draw_popup(const App& app, ui::Rect area, ui::Buffer& buf) {
  switch (app.popup) {
    // No popup draws nothing, leaving the main screen as it is.
    case Popup::None: return;
    case Popup::OrderEntry: draw_order_entry_popup(app, area, buf); return;
    case Popup::SwitchAccount: draw_switch_account_popup(app, area, buf); return;
    case Popup::Configuration: draw_config_popup(app, area, buf); return;
  }
}

}  // namespace pltrader
