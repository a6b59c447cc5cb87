#include "connection.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "debug_log.h"

namespace pltrader {

void connect_action(App& app) {
  if (app.broker || app.connecting) {
    app.status = "Already connected — press d to disconnect";
    return;
  }
  app.connecting = true;
  app.status = app.config.broker.broker_type == BrokerType::Ibkr ? "Connecting to IBKR…"
                                                                 : "Connecting to dxTrade…";
  auto [tx, rx] = make_channel<ConnectResult>();
  try {
    std::thread(connection_worker, std::move(tx), app.config, app.connect_function).detach();
  } catch (const std::system_error& e) {
    app.connecting = false;
    app.status = std::string("Connection failed: Failed to spawn connection thread: ") + e.what();
    return;
  }
  app.connect_rx = std::move(rx);
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the thread owns what it is given
void connection_worker(Sender<ConnectResult> sender, Config config, ConnectFunction connect) {
  std::optional<ConnectResult> result;
  try {
    result.emplace(connect(config));
  } catch (const std::exception& e) {
    result.emplace(CoreError::config(std::string("connect failed: ") + e.what()));
  }
  // A receiver gone (disconnect came first) drops the result unstarted.
  (void)sender.send(std::move(*result));
}

void teardown_connection(App& app) {
  write_debug_line("disconnecting");
  if (BrokerHandle broker = std::move(app.broker)) {
    app.broker.reset();
    broker->disconnect();
  }
  if (app.journal_tx) {
    std::optional<Sender<JournalMessage>> journal = std::move(app.journal_tx);
    app.journal_tx.reset();
    (void)journal->send(JournalMessage::Stop{});
  }
  app.update_rx.reset();
  app.connect_rx.reset();
  app.connecting = false;
  app.broker_name.clear();
  app.state = initial_state();
  app.orders.clear();
  app.switching_to.reset();
  app.positions_table = {};
  app.orders_table = {};
  app.order_form = OrderEntryForm{};
  app.active_symbol.reset();
  app.popup = Popup::None;
  app.stream_end_reported = false;
  app.status = "Disconnected";
}

}  // namespace pltrader
