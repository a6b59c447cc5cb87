#include "run_loop.h"

#include <climits>
#include <utility>

#include "connection.h"
#include "debug_log.h"
#include "key_handler.h"
#include "orders_map.h"
#include "realized_pnl.h"
#include "screen.h"
#include "selection.h"
#include "stderr_line.h"
#include "switch_account.h"
#include "ui/held_stderr.h"

namespace pltrader {

namespace {

void take_connection(App& app, Connected connected) {
  app.broker_name = connected.broker ? connected.broker->name() : std::string();
  app.state = std::move(connected.state);
  app.switching_to.reset();
  BrokerHandle held = std::move(connected.broker);
  Result<StreamStarted> started = connected.start_stream();
  if (!started.ok()) {
    app.status = "Stream failed: " + started.error().text();
    write_debug_line("stream failed: " + started.error().text());
  } else {
    app.broker = std::move(held);
    app.update_rx = std::move(started->updates);
    if (started->thread.joinable()) started->thread.detach();
    app.stream_end_reported = false;
    app.status = "Connected to " + app.broker_name;
    write_debug_line("connected to " + app.broker_name);
  }
  app.connecting = false;
  app.connect_rx.reset();

  Result<OrderLogger> journal = app.journal_starter();
  if (!journal.ok()) {
    write_debug_line("order logger failed: " + journal.error().detail());
    report_journal_line("[journal] " + journal.error().detail());
  } else {
    stop_journal(app);  // the older logger ends once it has written what it was sent
    app.journal_tx = std::move(journal->tx);
    app.journal_progress = std::move(journal->progress);
  }
  // After a stream failure `held` still owns the broker; it goes here without disconnect().
}

}  // namespace

bool take_connect_result(App& app) {
  if (!app.connect_rx) return false;
  TryRecv<ConnectResult> got = app.connect_rx->try_recv();
  switch (got.status) {
    case RecvStatus::Empty: return false;
    case RecvStatus::Closed:
      app.status = "Connection thread died";
      app.connecting = false;
      app.connect_rx.reset();
      return true;
    case RecvStatus::Item: break;
  }
  ConnectResult result = std::move(*got.item);
  if (!result.ok()) {
    app.status = "Connection failed: " + result.error().text();
    app.connecting = false;
    app.connect_rx.reset();
    write_debug_line("connection failed: " + result.error().text());
    return true;
  }
  take_connection(app, std::move(result.value()));
  return true;
}

bool drain_state_updates(App& app) {
  if (!app.update_rx) return false;
  std::vector<StateUpdate> waiting;
  bool closed = false;
  for (;;) {
    TryRecv<StateUpdate> got = app.update_rx->try_recv();
    if (got.status == RecvStatus::Item) {
      waiting.push_back(std::move(*got.item));
      continue;
    }
    closed = got.status == RecvStatus::Closed;
    break;
  }
  for (StateUpdate& update : waiting) {
    if (app.journal_tx) {
      if (const auto* orders = std::get_if<update::Orders>(&update)) {
        log_orders(*app.journal_tx, orders->account_id, orders->orders);
      }
    }
    apply_state_update(app.state, std::move(update));
  }
  // The stream's threads are gone: say so once rather than show frozen figures as live.
  if (closed && app.broker && !app.stream_end_reported) {
    app.status = kStreamEndedStatus;
    app.stream_end_reported = true;
    return true;
  }
  return !waiting.empty();
}

void clamp_selections(App& app) {
  auto clamp = [](TableSelection& table, size_t count) {
    if (!table.selected || *table.selected < count) return;
    if (count == 0) {
      table = {};
    } else {
      table.selected = count - 1;
    }
  };
  clamp(app.positions_table, app.state.positions.size());
  clamp(app.orders_table, app.orders.size());
  const size_t accounts = app.state.accounts.size();
  if (accounts > 0 && app.account_selection > accounts - 1) app.account_selection = accounts - 1;
}

void follow_active_symbol(App& app, const std::vector<const Order*>& rows) {
  const std::string* candidate = nullptr;
  if (app.focus == Focus::Orders) {
    if (app.orders_table.selected && *app.orders_table.selected < rows.size()) {
      const Order* order = rows[*app.orders_table.selected];
      if (order->instrument) candidate = &*order->instrument;
    }
  } else if (app.positions_table.selected &&
             *app.positions_table.selected < app.state.positions.size()) {
    const Position& position = app.state.positions[*app.positions_table.selected];
    if (position.symbol) candidate = &*position.symbol;
  }
  if (candidate == nullptr || (app.active_symbol && *app.active_symbol == *candidate)) return;
  std::string symbol = *candidate;
  write_debug_line("active symbol → " + symbol);
  if (app.broker) (void)app.broker->subscribe_symbols({symbol});
  app.active_symbol = std::move(symbol);
}

const std::vector<const Order*>& prepare_turn(App& app) {
  App::TurnCache& cache = app.turn_cache;
  const bool connect_news = take_connect_result(app);
  const bool update_news = drain_state_updates(app);
  cache.news = connect_news || update_news;

  if (follow_current_account(app)) cache.news = true;

  // A switch's wait given up in a quiet turn still changes the screen.
  if (settle_account_switch(app)) cache.news = true;
  // Merging the same list into an unchanged map changes nothing: skip it while neither moved.
  // Until a switch's account is current the state may still hold the old account's orders.
  const bool switching = account_switch_pending(app);
  const bool map_as_left = cache.valid && cache.orders_size == app.orders.size() &&
                           cache.orders_generation == app.orders_generation;
  const bool same_input =
      map_as_left && (switching || cache.state_orders_version == app.state.orders_version);
  if (!same_input) {
    // Someone else changed the map (a clear, a refresh's merge): the hints and rows may point
    // at entries that are gone.
    if (!map_as_left) cache.merge_hints.clear();
    MergeOutcome merged;
    if (!switching) {
      merged = merge_orders_outcome(app.orders, app.state.orders, &cache.merge_hints);
      if (merged.changed) ++app.orders_generation;
    }
    // Orders replaced in place with their time keys kept leave the map's nodes and so the
    // rows as they were; the rows point at the new content already.
    if (!map_as_left ||
        (merged.reordered && !reorder_moved_rows(cache.rows, std::move(merged.moved)))) {
      cache.rows = sorted_row_refs(app.orders);
    }
    if (!map_as_left || merged.many_touched) {
      cache.pnl = realized_pnl_of_rows(cache.rows);
    } else if (merged.changed) {
      update_realized_pnl_of_rows(cache.pnl, cache.rows, merged.touched_instruments);
    }
    cache.valid = true;
    cache.state_orders_version =
        switching ? std::nullopt : std::optional<uint64_t>(app.state.orders_version);
    cache.orders_size = app.orders.size();
    cache.orders_generation = app.orders_generation;
  }
  follow_selected_items(app, cache.rows);
  clamp_selections(app);
  note_selected_items(app, cache.rows);
  follow_active_symbol(app, cache.rows);
  return cache.rows;
}

bool dispatch_key(App& app, const ui::KeyEvent& key) {
  if (is_quit_chord(key)) return true;
  switch (app.popup) {
    case Popup::None: return handle_key(app, key);
    case Popup::OrderEntry: order_entry_key(app, key); return false;
    case Popup::SwitchAccount: switch_account_key(app, key); return false;
    case Popup::Configuration: config_key(app, key); return false;
  }
  return false;
}

namespace {

// The end of a quit, and of a terminal that went away: the connection torn down, the screen
// restored, then what the journal could not write (held until the screen is restored, like
// every other line).
void end_session(App& app, ui::Terminal& terminal) {
  teardown_connection(app);
  terminal.restore();
  for (const std::string& line : unwritten_journal_lines(app)) write_stderr_line(line);
}

}  // namespace

std::optional<ui::TerminalError> run_app(App& app) {
  // Declared first so it is released last: the held diagnostics follow the restored screen.
  ui::HeldStderr held_stderr;
  ui::Terminal::Opened opened = ui::Terminal::open();
  if (!opened.terminal) {
    return opened.error ? *opened.error : ui::TerminalError{"cannot set up the terminal"};
  }
  std::unique_ptr<ui::Terminal> terminal = std::move(opened.terminal);
  const int wait_ms =
      app.refresh_ms > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(app.refresh_ms);
  // The screen is a function of the App and the terminal's size, which change only with news
  // from the other threads or an event: a quiet turn would draw the same frame again.
  bool draw_due = true;
  // A teardown that has to wait for the journal draws its status first.
  app.draw_now = [&app, &terminal] {
    ui::Buffer& frame = terminal->begin_frame();
    draw_ui(app, app.turn_cache.rows, app.turn_cache.pnl, frame);
    (void)terminal->end_frame();
  };
  struct DrawNowReset {
    App& app;
    ~DrawNowReset() { app.draw_now = nullptr; }
  } draw_now_reset{app};
  for (;;) {
    const std::vector<const Order*>& rows = prepare_turn(app);
    if (draw_due || app.turn_cache.news) {
      ui::Buffer& frame = terminal->begin_frame();
      draw_ui(app, rows, app.turn_cache.pnl, frame);
      if (auto error = terminal->end_frame()) {
        terminal->restore();
        return error;
      }
      draw_due = false;
    }
    std::optional<ui::Event> event = terminal->poll_event(wait_ms);
    if (!event) {
      if (terminal->input_failure()) {
        // Nobody is left to press q: end as a quit would, then report the failure.
        end_session(app, *terminal);
        return terminal->input_failure();
      }
      continue;
    }
    draw_due = true;
    if (event->kind != ui::Event::Kind::Key) continue;
    if (dispatch_key(app, event->key)) {
      end_session(app, *terminal);
      return std::nullopt;
    }
  }
}

}  // namespace pltrader
