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
// which the drawing keeps so that the selected row stays in view. Reset with `= {}`.
using TableSelection = ui::TableState;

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

// Starts an order-logger thread and gives its sending end; by default at journal_path().
using JournalStarter = std::function<Result<Sender<JournalMessage>>()>;
Result<Sender<JournalMessage>> default_journal_starter();

using Clock = std::function<std::chrono::system_clock::time_point()>;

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

  // The file the configuration was loaded from (the -c path, else the default path), as the
  // bytes of the path; saves go back to it. Empty: save_config's default path.
  std::string config_file_path;

  // Bumped by merge_orders whenever it changes the orders map. Change `orders` only through
  // merge_orders or clear(): the run loop's cached row order relies on it.
  uint64_t orders_generation = 0;

  // What the last turn derived from the orders, reused while nothing it depends on changed:
  // the merge is skipped while the state's order list and the map are as they were, the rows
  // are put in order again only after orders were added or moved in time, and the realized
  // P&L is worked out again only after the map changed.
  struct TurnCache {
    bool valid = false;
    const Order* state_orders_data = nullptr;
    size_t state_orders_size = 0;
    size_t orders_size = 0;
    uint64_t orders_generation = 0;
    std::vector<OrderMap::value_type*> merge_hints;  // MergeHints of the last merge
    std::vector<const Order*> rows;                  // sorted_row_refs(orders)
    std::unordered_map<const Order*, double> pnl;    // realized_pnl_of_rows(rows)
    // The last turn took a connect result or state updates: the screen may have changed.
    bool news = false;
  };
  TurnCache turn_cache;

  // Set once "Stream ended — press d to disconnect" has been shown for the current stream.
  bool stream_end_reported = false;

  // Seams for tests; the defaults are the real ones.
  ConnectFunction connect_function = default_connect;
  JournalStarter journal_starter = default_journal_starter;
  Clock now = [] { return std::chrono::system_clock::now(); };
};

// The App that start-up builds: initial state, the configuration moved in, refresh_ms from
// tui.refresh_ms, the form filled, no channels and no broker.
App make_app(Config config, ConfigForm config_form, std::string config_file_path);

}  // namespace pltrader
