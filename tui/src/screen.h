#pragma once

// The main screen, drawn whole from the App every turn: header, account figures, quote line
// with the hotkey legend, the positions and orders tables, the footer, then the open popup.

#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "realized_pnl.h"
#include "ui/buffer.h"
#include "ui/rect.h"
#include "ui/style.h"

namespace pltrader {

struct ColoredAmount {
  std::string text;
  ui::Color color;
};
// Two decimals, Green when ≥ 0 and Red otherwise (NaN included); "--" DarkGray when absent.
ColoredAmount colored_amount(std::optional<double> value);
// Two decimals, or "--" when absent.
std::string amount_text(std::optional<double> value);
// The legend text of one hotkey binding, e.g. "S-!:buy×1".
std::string hotkey_legend_entry(const HotkeyBinding& binding);
// The Time column text: bytes 12..19 of a stamp of 19 bytes or more, else the whole text.
std::string order_time_text(const Order& order);

void draw_header(const App& app, ui::Rect area, ui::Buffer& buf);
void draw_figures(const App& app, ui::Rect area, ui::Buffer& buf);
void draw_quote_line(const App& app, ui::Rect area, ui::Buffer& buf);
void draw_footer(const App& app, ui::Rect area, ui::Buffer& buf);
// `selection` is the table's state; its scroll offset is updated to keep the selection shown.
void draw_positions_table(const App& app, ui::Rect area, ui::Buffer& buf,
                          TableSelection& selection);
// `rows` is sorted_row_refs(app.orders), `pnl` realized_pnl_of_rows(rows).
void draw_orders_table(const App& app, const std::vector<const Order*>& rows,
                       const RealizedPnl& pnl, ui::Rect area, ui::Buffer& buf,
                       TableSelection& selection);

// The whole screen. Writes back only the tables' scroll offsets. `rows` is
// sorted_row_refs(app.orders) and `pnl` their realized P&L, kept by the caller from turn to turn.
void draw_ui(App& app, const std::vector<const Order*>& rows, const RealizedPnl& pnl,
             ui::Buffer& buf);
// The same working out the rows and their P&L.
void draw_ui(App& app, ui::Buffer& buf);

// The open popup over the main screen (drawn last; nothing when App.popup is None).
void draw_popup(const App& app, ui::Rect area, ui::Buffer& buf);

}  // namespace pltrader
