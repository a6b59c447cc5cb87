/*
 * Runs the connection lifecycle: connect_action starts connection_worker on a detached thread and
 * keeps the receiving end of its one-result channel in connect_rx, and teardown_connection
 * disconnects the broker, stops the order journal, waits a bounded time for stopping loggers and
 * resets the connection's part of the App. Loggers still unfinished after that wait stay in
 * journal_ending, where unwritten_journal_lines counts their rows left.
 */
#include "connection.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "debug_log.h"

namespace pltrader {

void connect_action(App& app) {
  // A pending connect also refuses, so a second thread is not started over the first.
  if (app.broker || app.connecting) {
    app.status = "Already connected — press d to disconnect";
    return;
  }
  app.connecting = true;
  app.status = app.config.broker.broker_type == BrokerType::Ibkr ? "Connecting to IBKR…"
                                                                 : "Connecting to dxTrade…";
  auto [tx, rx] = make_channel<ConnectResult>();
  try {
    // The thread gets its own copies of the configuration and connect function, so edits to
    // app.config made while it runs do not reach it.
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
    // An exception still yields a result, as a config error, so the receiver hears back rather
    // than waiting on nothing.
    result.emplace(CoreError::config(std::string("connect failed: ") + e.what()));
  }
  // A receiver gone (disconnect came first) drops the result unstarted.
  (void)sender.send(std::move(*result));
}

void stop_journal(App& app) {
  if (!app.journal_tx) return;
  Sender<JournalMessage> journal = std::move(*app.journal_tx);
  app.journal_tx.reset();
  (void)journal.send(JournalMessage::Stop{});
  // Without progress, as with a test's channel, there is nothing to wait on, so the sender is
  // dropped here.
  if (std::shared_ptr<JournalProgress> progress = std::move(app.journal_progress)) {
    app.journal_ending.emplace_back(std::move(journal), std::move(progress));
  }
}

void wait_for_journals(App& app) {
  auto& ending = app.journal_ending;
  const auto finished = [](const OrderLogger& logger) { return logger.progress->finished(); };
  // Finished loggers are let go first, so nothing is shown or drawn when none is still writing.
  ending.erase(std::remove_if(ending.begin(), ending.end(), finished), ending.end());
  if (ending.empty()) return;
  app.status = "Writing order journal…";
  if (app.draw_now) app.draw_now();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(app.journal_wait_ms);
  // One deadline shared by all loggers bounds the whole wait to journal_wait_ms rather than each
  // logger's.
  for (const OrderLogger& logger : ending) (void)logger.progress->wait_finished_until(deadline);
  ending.erase(std::remove_if(ending.begin(), ending.end(), finished), ending.end());
}

std::vector<std::string> unwritten_journal_lines(const App& app) {
  std::vector<std::string> lines;
  for (const OrderLogger& logger : app.journal_ending) {
    const uint64_t rows = unwritten_rows(logger);
    if (rows == 0) continue;
    lines.push_back(fmt::format("[journal] {} order versions not written to {}", rows,
                                logger.progress->path().string()));
  }
  return lines;
}

void teardown_connection(App& app) {
  write_debug_line("disconnecting");
  if (BrokerHandle broker = std::move(app.broker)) {
    // The reset leaves app.broker null whatever the move left in it, before disconnect runs.
    app.broker.reset();
    broker->disconnect();
  }
  stop_journal(app);
  wait_for_journals(app);
  // Dropping connect_rx makes a connection thread that is still running discard its result when it
  // sends.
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
