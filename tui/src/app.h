#pragma once

// The application record: all front-end state, owned by the run loop and touched only on the
// main thread. Key handlers are functions of (App&, key); drawing reads a const App&.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "account_state.h"
#include "broker.h"
#include "channel.h"
#include "config.h"
#include "journal/order_journal.h"
#include "order.h"
#include "result.h"
#include "ui/table.h"

namespace pltrader {

enum class Focus { Positions, Orders };
enum class Popup { None, OrderEntry, SwitchAccount, Configuration };

// Selection state of one table: the selected row (none = no selection) and the scroll offset,
// which the drawing keeps so that the selected row stays in view, and the key of the item on
// the selected row (selection.h), so the selection stays on that item when the rows move.
// Reset with `= {}`.
struct TableSelection : ui::TableState {
  std::optional<std::string> item_key;
  // The row the item was on when its key was noted: a selection set elsewhere since is taken
  // as it is.
  size_t item_row = 0;

  bool operator==(const TableSelection&) const = default;
};

enum class OrderSide { Buy, Sell };
enum class OrderKind { Limit, Market };
enum class OrderTif { Day, Gtc };

// "BUY"/"SELL", "LIMIT"/"MARKET", "DAY"/"GTC": the texts sent to the broker.
const char* order_side_text(OrderSide side);
const char* order_kind_text(OrderKind kind);
const char* order_tif_text(OrderTif tif);

// The Order Entry form. Field indexes (focus): 0 symbol, 1 quantity, 2 price, 3 side,
// 4 order type, 5 time in force.
struct OrderEntryForm {
  std::string symbol;    // lower-case a–z are stored upper-cased
  std::string quantity;  // digits and "."
  std::string price;     // digits and "."
  OrderSide side = OrderSide::Buy;
  OrderKind order_type = OrderKind::Limit;
  OrderTif time_in_force = OrderTif::Day;
  std::string status;  // the popup's own status line
  size_t focus = 0;
  // The user typed into `price` (a digit, a point or Backspace there): the prefill no longer
  // replaces it when the symbol or the side changes.
  bool price_typed = false;

  bool operator==(const OrderEntryForm&) const = default;
};

// The Configuration form. Field indexes (focus): 0 broker, 1 url, 2 username, 3 password,
// 4 gateway, 5 client_id, 6 account, 7 allow_live, 8 debug_log.
struct ConfigForm {
  BrokerType broker = BrokerType::DxTrade;
  std::string url;
  std::string username;
  std::string password;
  std::string gateway;
  std::string client_id;  // decimal digits (a leading "-" when filled from a negative id)
  std::string account;    // empty = none
  bool allow_live = false;
  std::string debug_log;  // empty = off
  std::string status;     // the popup's own status line
  size_t focus = 0;

  bool operator==(const ConfigForm&) const = default;
};

// Fills the form from the configuration and the stored login (empty login when the store
// cannot give both).
ConfigForm build_config_form(const Config& config);

// The orders table's content: order_chain_id (else order_id) → latest version seen.
using OrderMap = std::unordered_map<std::string, Order>;

// Runs a broker's connect on the connection thread; by default the connector chosen by
// broker_type (connectors_default.cpp).
using ConnectFunction = std::function<ConnectResult(const Config&)>;
ConnectResult default_connect(const Config& config);

// Starts an order-logger thread and gives it; by default at journal_path(), its lines reported
// with report_journal_line.
using JournalStarter = std::function<Result<OrderLogger>()>;
Result<OrderLogger> default_journal_starter();
// A "[journal] …" line: to standard error (held while the screen is shown) and the debug log.
void report_journal_line(const std::string& line);

using Clock = std::function<std::chrono::system_clock::time_point()>;
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

struct App {
  TableSelection positions_table;
  TableSelection orders_table;
  AccountState state = initial_state();
  std::optional<Receiver<StateUpdate>> update_rx;
  std::optional<Receiver<ConnectResult>> connect_rx;
  std::optional<Sender<JournalMessage>> journal_tx;
  Config config;
  std::string broker_name;
  OrderEntryForm order_form;
  std::string status;
  ConfigForm config_form;
  std::optional<std::string> active_symbol;
  OrderMap orders;
  uint64_t refresh_ms = 100;
  BrokerHandle broker;  // null = absent
  size_t account_selection = 0;
  bool connecting = false;
  Focus focus = Focus::Positions;
  Popup popup = Popup::None;

  // The account a successful switch went to, until the state's current account is that one:
  // meanwhile the orders map stays empty, so the old account's orders never come back into it.
  std::optional<std::string> switching_to;
  // When that switch was made (by `steady_now`, so that a step of the wall clock neither ends
  // the wait early nor stretches it), and how long the wait lasts before it is given up as not
  // confirmed.
  std::chrono::steady_clock::time_point switch_made;
  uint64_t switch_confirm_ms = 10000;
  // The state's current account when the orders map was last kept in step with it: once the
  // state shows another, the map holds another account's orders and is emptied.
  std::optional<std::string> orders_account;

  // The file the configuration was loaded from (the -c path, else the default path), as the
  // bytes of the path; saves go back to it. Empty: save_config's default path.
  std::string config_file_path;

  // Bumped by merge_orders whenever it changes the orders map. Change `orders` only through
  // merge_orders or clear(): the run loop's cached row order relies on it.
  uint64_t orders_generation = 0;

  // What the last turn derived from the orders, reused while nothing it depends on changed:
  // the merge is skipped while the state's order list and the map are as they were (and while
  // an account switch waits for its account), the rows are put in order again only after
  // orders were added or moved in time, and the realized P&L is worked out again only after
  // the map changed.
  struct TurnCache {
    bool valid = false;
    std::optional<uint64_t> state_orders_version;  // none: not merged (yet)
    size_t orders_size = 0;
    uint64_t orders_generation = 0;
    std::vector<OrderMap::value_type*> merge_hints;  // MergeHints of the last merge
    std::vector<const Order*> rows;                  // sorted_row_refs(orders)
    std::unordered_map<const Order*, double> pnl;    // realized_pnl_of_rows(rows)
    // The last turn took a connect result or state updates: the screen may have changed.
    bool news = false;
  };
  TurnCache turn_cache;

  // What the logger behind `journal_tx` still has to write (absent for a test's channel).
  std::shared_ptr<JournalProgress> journal_progress;
  // Loggers sent Stop that may still be writing; a teardown waits for them.
  std::vector<OrderLogger> journal_ending;
  // Bound of that wait.
  uint64_t journal_wait_ms = 5000;
  // Set by the run loop while it owns the screen: draws the App now, before a blocking wait.
  std::function<void()> draw_now;

  // Set once the current stream's update channel closed while the broker was held (and
  // "Stream ended — press d to disconnect" was shown); cleared by the next stream or teardown.
  bool stream_end_reported = false;

  // Seams for tests; the defaults are the real ones.
  ConnectFunction connect_function = default_connect;
  JournalStarter journal_starter = default_journal_starter;
  Clock now = [] { return std::chrono::system_clock::now(); };
  SteadyClock steady_now = [] { return std::chrono::steady_clock::now(); };
};

inline constexpr const char* kStreamEndedStatus = "Stream ended — press d to disconnect";

// The broker is held but its stream is gone: quotes, positions and figures are frozen.
inline bool stream_ended(const App& app) { return app.broker && app.stream_end_reported; }

// The App that start-up builds: initial state, the configuration moved in, refresh_ms from
// tui.refresh_ms, the form filled, no channels and no broker.
App make_app(Config config, ConfigForm config_form, std::string config_file_path);

}  // namespace pltrader
