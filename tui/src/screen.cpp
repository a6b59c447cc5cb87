/*
 * Draws the whole main screen into a ui::Buffer from the App each time draw_ui is called. The area
 * is split into five bands: header, a bordered two-line figures box, the quote line with the
 * hotkey legend, the positions and orders tables, and the footer. The open popup is drawn over all
 * of them. Table rows are produced through row_builder callbacks that overwrite reused cells with
 * set_cell, so string buffers carry over from row to row. The only App state written back is the
 * two tables' TableSelection, and the formatting helpers defined first are also exported through
 * the header.
 */
#include "screen.h"

#include <fmt/format.h>
#include <cmath>

#include "number_format.h"
#include "orders_map.h"
#include "realized_pnl.h"
#include "ui/block.h"
#include "ui/layout.h"
#include "ui/paragraph.h"
#include "ui/table.h"
#include "version.h"

namespace pltrader {

using ui::Color;
using ui::Constraint;
using Fit = ui::ColumnFit;
using ui::Line;
using ui::Span;
using ui::Style;

namespace {

// These are shorthands for the foreground-only styles used throughout; kHighlight marks the
// selected row of either table and kHeader their header rows.
constexpr Style fg(Color c) { return Style::fg_only(c); }
constexpr Style fg_bold(Color c) { return Style::fg_only(c).bold(); }
constexpr Style kHighlight = Style{}.with_fg(Color::White).with_bg(Color::Blue).bold();
constexpr Style kHeader = Style::fg_only(Color::Yellow).bold();

// Sets a reused table cell to one span, keeping the strings' capacity from earlier rows.
void set_cell(Line& cell, std::string_view text, Style style = {}) {
  // Style and alignment are reset because the cell may still carry what an earlier row set;
  // resize(1) drops extra spans but keeps the first span, so assign reuses its buffer.
  cell.style = {};
  cell.alignment = ui::Alignment::Left;
  cell.spans.resize(1);
  cell.spans[0].content.assign(text.data(), text.size());
  cell.spans[0].style = style;
}

// `prefix` and the value with `decimals` fixed decimals.
void format_cell(Line& cell, Style style, std::string_view prefix, double value, int decimals) {
  set_cell(cell, prefix, style);
  // The number is appended inside the same span as the prefix, so a sign prefix and the value
  // share one style, e.g. prefix "+" with 12.5 and 2 decimals reads "+12.50".
  append_fixed(cell.spans[0].content, value, decimals);
}

// An absent value shows as "--" in the given style rather than leaving the cell blank.
void amount_cell(Line& cell, std::optional<double> value, Style style) {
  if (value) {
    format_cell(cell, style, "", *value, 2);
  } else {
    set_cell(cell, "--", style);
  }
}

void render_line(Line line, ui::Rect area, ui::Buffer& buf) {
  ui::Paragraph(std::move(line)).render(area, buf);
}

// Once a broker is connected its own reported name is shown; before that the label comes from the
// configured type, and any type other than Ibkr reads "dxTrade".
std::string broker_label(const App& app) {
  if (app.broker) return app.broker_name;
  return app.config.broker.broker_type == BrokerType::Ibkr ? "IBKR" : "dxTrade";
}

// The account code is shown, or the id when there is no code, followed by PAPER or LIVE (LIVE when
// paper_money is absent). The count and switch hint appear only with more than one account. With
// no account there is nothing while connected and a connect hint otherwise.
std::string account_piece(const App& app) {
  if (const auto& account = app.state.current_account) {
    std::string text = fmt::format("  {}  {}", account->account_code.value_or(account->id),
                                   account->paper_money.value_or(false) ? "PAPER" : "LIVE");
    if (app.state.accounts.size() > 1) {
      text += fmt::format("  ({} accounts — a:switch)", app.state.accounts.size());
    }
    return text;
  }
  return app.broker ? std::string() : std::string("  press c to connect");
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The next search starts after the inserted text, so a replacement is never scanned again, e.g.
  // "Shift+Alt+x" with "Shift+" to "S-" becomes "S-Alt+x" after one pass.
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// The strings are static so a reference can be returned each turn without building text; the full
// key list shows only with a broker, the connecting hint while a connect runs, and the idle hint
// otherwise.
const std::string& footer_help(const App& app) {
  static const std::string kConnected =
      " ↑↓/jk:select  Tab:focus  b:buy  s:sell  x:close/cancel  a:accounts  r:refresh  "
      "Esc:config  q:quit";
  static const std::string kConnecting = " connecting…  q:quit";
  static const std::string kIdle = " c:connect  Esc:config  q:quit";
  if (app.broker) return kConnected;
  return app.connecting ? kConnecting : kIdle;
}

}  // namespace

ColoredAmount colored_amount(std::optional<double> value) {
  if (!value) return {"--", Color::DarkGray};
  // Zero, and negative zero since it compares equal, counts as a gain and is Green.
  return {fixed(*value, 2), *value >= 0 ? Color::Green : Color::Red};
}

std::string amount_text(std::optional<double> value) {
  return value ? fixed(*value, 2) : std::string("--");
}

std::string hotkey_legend_entry(const HotkeyBinding& binding) {
  std::string key = binding.key;
  // Modifiers are shortened to keep the legend narrow; replacements run in this order, so
  // "Shift+Ctrl+b" becomes "S-C-b".
  replace_all(key, "Shift+", "S-");
  replace_all(key, "Alt+", "M-");
  replace_all(key, "Ctrl+", "C-");
  std::string label;
  // Only the two limit actions show a quantity, 1 when none is set; any unrecognised action shows
  // its raw name, e.g. close_position on "Alt+c" gives "M-c:close".
  if (binding.action == "limit_buy") {
    label = fmt::format("buy×{}", whole_number(binding.quantity.value_or(1.0)));
  } else if (binding.action == "limit_sell") {
    label = fmt::format("sell×{}", whole_number(binding.quantity.value_or(1.0)));
  } else if (binding.action == "close_half") {
    label = "½close";
  } else if (binding.action == "close_position") {
    label = "close";
  } else {
    label = binding.action;
  }
  return key + ":" + label;
}

std::string order_time_text(const Order& order) {
  // The transaction time wins over the issue time. A stamp shaped "YYYY-MM-DDTHH:MM:SS…" is cut to
  // its "HH:MM:SS" part, while shorter texts are shown unchanged.
  const std::string* time = order.transaction_time ? &*order.transaction_time
                            : order.issue_time     ? &*order.issue_time
                                                   : nullptr;
  if (time == nullptr) return "--";
  if (time->size() >= 19) return time->substr(11, 8);
  return *time;
}

void draw_header(const App& app, ui::Rect area, ui::Buffer& buf) {
  Line line;
  line.push(" " + broker_label(app) + " ",
            Style{}.with_fg(Color::Black).with_bg(Color::Cyan).bold());
  line.push(account_piece(app), fg(Color::White));
  line.push("  ");
  // Exactly one badge shows: connecting outranks a stream that ended, which outranks a live
  // broker.
  if (app.connecting) {
    line.push(" CONNECTING… ", Style{}.with_fg(Color::Black).with_bg(Color::Yellow).bold());
  } else if (stream_ended(app)) {
    line.push(" STREAM ENDED ", Style{}.with_fg(Color::White).with_bg(Color::Red).bold());
  } else if (app.broker) {
    line.push(" CONNECTED ", Style{}.with_fg(Color::Black).with_bg(Color::Green).bold());
  } else {
    line.push(" DISCONNECTED ", Style{}.with_fg(Color::White).with_bg(Color::Red).bold());
  }
  render_line(std::move(line), area, buf);
}

void draw_figures(const App& app, ui::Rect area, ui::Buffer& buf) {
  ui::Block block;
  block.borders = true;
  block.border_style = fg(Color::Gray);
  block.render(area, buf);
  const ui::Rect inner = block.inner(area);

  const AccountMetrics none;
  // With no metrics yet, a default AccountMetrics is read instead, so the box still draws every
  // label.
  const AccountMetrics& m = app.state.metrics ? *app.state.metrics : none;
  // Levels (equity, buying power, margin) are white whatever their sign; the P&L figures take
  // colored_amount's green or red.
  const auto white = [](std::optional<double> v) {
    return Span(colored_amount(v).text, fg_bold(Color::White));
  };
  const auto coloured = [](std::optional<double> v) {
    ColoredAmount a = colored_amount(v);
    return Span(std::move(a.text), fg_bold(a.color));
  };
  const Style label = fg(Color::Gray);
  Line first{Span("  Equity ", label),      white(m.equity),
             Span("     BP ", label),       white(m.stock_buying_power),
             Span("     Open P&L ", label), coloured(m.open_pl)};
  Line second{Span("  Day RPL ", label), coloured(m.day_closed_pl), Span("     Margin ", label),
              white(m.initial_margin)};
  // The four-row band minus its top and bottom borders leaves exactly the two rows these lines
  // need.
  ui::Paragraph({std::move(first), std::move(second)}).render(inner, buf);
}

void draw_quote_line(const App& app, ui::Rect area, ui::Buffer& buf) {
  if (!app.active_symbol) {
    render_line(Line("  navigate to a position or order — that symbol becomes active for hotkeys",
                     fg(Color::DarkGray)),
                area, buf);
    return;
  }
  const std::string& symbol = *app.active_symbol;
  Line line;
  line.push("  ");
  line.push(symbol, fg_bold(Color::White));
  line.push("  ");
  auto quote = app.state.quotes.find(symbol);
  // Each of bid, ask and last appears only when present, so a quote with none of them shows just
  // the symbol.
  if (quote != app.state.quotes.end()) {
    const auto price = [&](const char* label, std::optional<double> value, Style style) {
      if (!value) return;
      line.push(label, fg(Color::DarkGray));
      line.push(fixed(*value, 2), style);
      line.push("  ");
    };
    price("Bid ", quote->second.bid, fg_bold(Color::Green));
    price("Ask ", quote->second.ask, fg_bold(Color::Red));
    price("Last ", quote->second.last, fg(Color::White));
  } else {
    line.push("no quote", fg(Color::DarkGray));
    line.push("  ");
  }
  // The divider and legend appear only with configured hotkeys, in config order and separated by
  // two spaces.
  if (!app.config.hotkeys.empty()) {
    line.push("│  ", fg(Color::DarkGray));
    bool first = true;
    for (const HotkeyBinding& binding : app.config.hotkeys) {
      if (!first) line.push("  ", fg(Color::DarkGray));
      first = false;
      line.push(hotkey_legend_entry(binding), fg(Color::Cyan));
    }
  }
  render_line(std::move(line), area, buf);
}

void draw_footer(const App& app, ui::Rect area, ui::Buffer& buf) {
  const std::string& help = footer_help(app);
  Line line;
  if (app.status.empty()) {
    line.push(help, fg(Color::Gray));
  } else {
    line.push(" " + app.status + " ", Style{}.with_fg(Color::White).with_bg(Color::DarkGray));
    const size_t start = help.find_first_not_of(" \t");
    line.push("  " + help.substr(start == std::string::npos ? help.size() : start),
              fg(Color::Gray));
  }
  // The width is taken before the line is moved away.
  const size_t used = line.width();
  render_line(std::move(line), area, buf);
  // The version goes only into the room the status and the keys leave; it never covers them.
  Line version(fmt::format("v{} ", kVersionText), fg(Color::DarkGray));
  // For example, on an 80-column footer with 75 columns used, a version of width 7 needs 82 and is
  // left out.
  if (used + version.width() <= area.width) {
    render_line(std::move(version.aligned(ui::Alignment::Right)), area, buf);
  }
}

void draw_positions_table(const App& app, ui::Rect area, ui::Buffer& buf,
                          TableSelection& selection) {
  // Focus decides both the border colour and whether the title and row hints are shown.
  const bool focused = app.focus == Focus::Positions;
  const auto& positions = app.state.positions;
  ui::Table table;
  table.block.borders = true;
  table.block.border_style = fg(focused ? Color::Cyan : Color::Gray);
  table.block.title = Line(focused ? fmt::format(" Positions ({}) — Tab:switch ", positions.size())
                                   : fmt::format(" Positions ({}) ", positions.size()));
  table.header = ui::Row({"Symbol", "Qty", "Cost", "Cost Basis", ""}, kHeader);
  table.widths = {Constraint::percentage(28), Constraint::percentage(15),
                  Constraint::percentage(20), Constraint::percentage(22),
                  Constraint::percentage(15)};
  table.fits = {Fit::Text, Fit::Number, Fit::Number, Fit::Number, Fit::Text};
  table.highlight_style = kHighlight;
  table.row_count = positions.size();
  table.row_builder = [&](size_t index, ui::Row& row) {
    const Position& p = positions[index];
    row.style = {};
    row.cells.resize(5);
    // The symbol falls back to the position code, then "?"; the active check compares this same
    // text, so a position shown by its code is highlighted when that code is active.
    const std::string* symbol = p.symbol ? &*p.symbol
                                : p.position_key && p.position_key->position_code
                                    ? &*p.position_key->position_code
                                    : nullptr;
    const std::string_view symbol_text = symbol ? std::string_view(*symbol) : "?";
    const bool active = app.active_symbol && *app.active_symbol == symbol_text;
    set_cell(row.cells[0], symbol_text, fg_bold(active ? Color::Cyan : Color::White));
    // A missing quantity counts as 0, shown green as "0.0" with no close hint.
    const double qty = p.quantity.value_or(0.0);
    format_cell(row.cells[1], fg_bold(qty >= 0 ? Color::Green : Color::Red), "", qty, 1);
    amount_cell(row.cells[2], p.cost, fg(Color::White));
    amount_cell(row.cells[3], p.cost_basis, fg(Color::White));
    // The close hint shows only on the focused table and only for a position that is not flat.
    set_cell(row.cells[4], focused && qty != 0 ? "x:close" : "", fg(Color::Gray));
  };
  table.render(area, buf, selection);
}

void draw_orders_table(const App& app, const std::vector<const Order*>& rows,
                       const RealizedPnl& pnl, ui::Rect area, ui::Buffer& buf,
                       TableSelection& selection) {
  const bool focused = app.focus == Focus::Orders;

  ui::Table table;
  table.block.borders = true;
  table.block.border_style = fg(focused ? Color::Cyan : Color::Gray);
  table.block.title = Line(focused ? fmt::format(" Orders ({}) — Tab:switch ", rows.size())
                                   : fmt::format(" Orders ({}) ", rows.size()));
  table.header = ui::Row(
      {"Symbol", "Side", "Type", "Qty", "Limit", "Fill", "P&L", "Status", "Time", ""}, kHeader);
  table.widths = {Constraint::percentage(10), Constraint::percentage(7),
                  Constraint::percentage(7),  Constraint::percentage(7),
                  Constraint::percentage(8),  Constraint::percentage(8),
                  Constraint::percentage(9),  Constraint::percentage(12),
                  Constraint::percentage(12), Constraint::percentage(10)};
  // A time cut short is another time, so it is kept whole like the numbers.
  table.fits = {Fit::Text,   Fit::Text,   Fit::Text, Fit::Number, Fit::Number,
                Fit::Number, Fit::Number, Fit::Text, Fit::Number, Fit::Text};
  table.highlight_style = kHighlight;
  table.row_count = rows.size();
  table.row_builder = [&](size_t index, ui::Row& row) {
    // Rows point into app.orders and are only valid while that map is unchanged.
    const Order& o = *rows[index];
    const bool finished = is_finished(o);
    // A finished row is dimmed whole: its cells keep no colours of their own but the P&L.
    const auto own = [finished](Style s) { return finished ? Style{} : s; };
    row.style = finished ? fg(Color::Gray) : Style{};
    row.cells.resize(10);
    set_cell(row.cells[0], o.instrument ? std::string_view(*o.instrument) : "?",
             own(fg(Color::White)));
    // Only a side of exactly "BUY" is green; any other side, including the "?" shown for an absent
    // one, is red.
    const bool buy = o.side && *o.side == "BUY";
    set_cell(row.cells[1], o.side ? std::string_view(*o.side) : "?",
             own(fg_bold(buy ? Color::Green : Color::Red)));
    set_cell(row.cells[2], o.order_type ? std::string_view(*o.order_type) : "?",
             own(fg(Color::White)));
    // The sign is dropped, so the Side column alone gives the direction.
    format_cell(row.cells[3], own(fg(Color::White)), "", std::fabs(o.quantity.value_or(0.0)), 1);
    amount_cell(row.cells[4], o.limit_price, own(fg(Color::White)));
    amount_cell(row.cells[5], o.average_price, own(fg(Color::White)));
    // The cell is cleared first because it is reused from earlier rows. Only orders with an entry
    // in `pnl`, keyed by the Order's address, are filled, coloured even when finished: 3.5 reads
    // "+3.50" green and -2 in red.
    set_cell(row.cells[6], "");
    if (auto it = pnl.find(&o); it != pnl.end()) {
      const double value = it->second;
      format_cell(row.cells[6], fg(value >= 0 ? Color::Green : Color::Red), value >= 0 ? "+" : "",
                  value, 2);
    }
    set_cell(row.cells[7], o.status ? std::string_view(*o.status) : "?", own(fg(Color::Cyan)));
    set_cell(row.cells[8], order_time_text(o), own(fg(Color::White)));
    // The cancel hint shows only for unfinished orders and only on the focused table.
    set_cell(row.cells[9], !finished && focused ? "x:cancel" : "", own(fg(Color::Gray)));
  };
  table.render(area, buf, selection);
}

void draw_ui(App& app, const std::vector<const Order*>& rows, const RealizedPnl& pnl,
             ui::Buffer& buf) {
  const ui::Rect area = buf.area();
  // The bands from the top are 1, 4, 1, at least 6, and 1 rows. For example, a 40-row screen gives
  // the tables 33 rows, split 40% to positions and 60% to orders.
  const auto parts = ui::split(area, ui::Direction::Vertical,
                               {Constraint::length(1), Constraint::length(4), Constraint::length(1),
                                Constraint::min(6), Constraint::length(1)});
  draw_header(app, parts[0], buf);
  draw_figures(app, parts[1], buf);
  draw_quote_line(app, parts[2], buf);
  const auto tables = ui::split(parts[3], ui::Direction::Vertical,
                                {Constraint::percentage(40), Constraint::percentage(60)});
  draw_positions_table(app, tables[0], buf, app.positions_table);
  draw_orders_table(app, rows, pnl, tables[1], buf, app.orders_table);
  draw_footer(app, parts[4], buf);
  // The popup is drawn last so that it covers whatever lies beneath it.
  draw_popup(app, area, buf);
}

void draw_ui(App& app, ui::Buffer& buf) {
  // This overload sorts and works out the P&L on every call, where the other takes values kept
  // between turns.
  const std::vector<const Order*> rows = sorted_row_refs(app.orders);
  draw_ui(app, rows, realized_pnl_of_rows(rows), buf);
}

}  // namespace pltrader
