// The connection lifecycle: `c` starts a connect on a thread of its own, `d` and quit tear the
// connection down in a fixed order, and a result whose receiver is gone is dropped unstarted.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "connection.h"
#include "key_handler.h"
#include "key_test_support.h"
#include "run_loop.h"
#include "test_orders.h"

namespace pltrader {
namespace {

using testing_support::DebugLogCapture;
using testing_support::FakeBroker;
using testing_support::make_order;
using testing_support::make_position;
using testing_support::press;

// Upper bound on every wait, so that a broken run fails instead of hanging; passing runs never
// wait this long.
constexpr auto kPatience = std::chrono::seconds(20);

// Signals once when destroyed: tells the test that a Connected value was released.
struct ReleaseSignal {
  Sender<int> tx;
  // The send is the test's only evidence that the last shared_ptr to this object, and so the value
  // holding it, was destroyed.
  ~ReleaseSignal() { (void)tx.send(1); }
};

// What a scripted connect hands back, and what it saw.
struct ScriptedConnect {
  // Kept behind a shared_ptr so the copy running on the connect thread and the test see the same
  // counters.
  struct Shared {
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::vector<Config> configs;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();

  // Each call waits for one item on `gate` (when given) and then runs `make`; the returned
  // function holds copies of both.
  std::function<ConnectResult(const Config&)> function(
      const std::function<ConnectResult()>& make,
      const std::shared_ptr<Receiver<int>>& gate = nullptr) {
    auto s = shared;
    return [s, make, gate](const Config& config) -> ConnectResult {
      // Counted and recorded before waiting on the gate, so a call shows up even while it is held.
      ++s->calls;
      {
        std::lock_guard lock(s->mutex);
        s->configs.push_back(config);
      }
      // Blocks the connect thread until the test sends one item, so the test can act while the
      // connect is still running.
      if (gate) (void)gate->recv();
      return make();
    };
  }
};

// Turns of the run loop's first step until the connect is taken (bounded; never a timing
// assertion).
void wait_for_result(App& app) {
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  // Polls take_connect_result about once a millisecond until connecting clears or kPatience runs
  // out; only completion is asserted.
  while (app.connecting && std::chrono::steady_clock::now() < give_up) {
    take_connect_result(app);
    if (app.connecting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(app.connecting) << "the connect never finished";
}

Connected connected_value(std::shared_ptr<FakeBroker> broker, const std::shared_ptr<bool>& started,
                          std::shared_ptr<ReleaseSignal> released = nullptr) {
  Connected c;
  c.state = initial_state();
  c.state.positions = {make_position("AAPL", 3)};
  c.broker = std::move(broker);
  // Sets *started when run, so tests can check that a dropped result was never started. The lambda
  // also holds `released`, so destroying the starter destroys the ReleaseSignal.
  c.start_stream =
      StreamStarter([started, released = std::move(released)]() -> Result<StreamStarted> {
        *started = true;
        auto [tx, rx] = make_channel<StateUpdate>();
        (void)tx;
        return StreamStarted{std::move(rx), std::thread()};
      });
  return c;
}

TEST(ConnectionTest, ConnectStartsAThreadOnACopyOfTheSettings) {
  // Same flow for both broker types; only the status text differs.
  for (BrokerType type : {BrokerType::DxTrade, BrokerType::Ibkr}) {
    App app;
    app.config.broker.broker_type = type;
    app.config.broker.base_url = "https://before.example";
    ScriptedConnect script;
    auto [gate_tx, gate_rx] = make_channel<int>();
    auto gate = std::make_shared<Receiver<int>>(std::move(gate_rx));
    app.connect_function = script.function(
        [] { return ConnectResult(CoreError::config("IBKR connector not built")); }, gate);
    handle_key(app, press(U'c'));
    EXPECT_EQ(app.status,
              type == BrokerType::Ibkr ? "Connecting to IBKR…" : "Connecting to dxTrade…");
    EXPECT_TRUE(app.connecting);
    EXPECT_TRUE(app.connect_rx.has_value());
    // Edits after the key press do not reach the running connect.
    app.config.broker.base_url = "https://after.example";
    ASSERT_TRUE(gate_tx.send(1));
    wait_for_result(app);
    EXPECT_EQ(app.status, "Connection failed: config error: IBKR connector not built");
    EXPECT_FALSE(app.connect_rx.has_value());
    ASSERT_EQ(script.shared->configs.size(), 1u);
    EXPECT_EQ(script.shared->configs[0].broker.base_url, "https://before.example");
    EXPECT_EQ(script.shared->configs[0].broker.broker_type, type);
  }
}

TEST(ConnectionTest, ConnectIsRefusedWhileConnectingOrConnected) {
  App app;
  ScriptedConnect script;
  auto [gate_tx, gate_rx] = make_channel<int>();
  auto gate = std::make_shared<Receiver<int>>(std::move(gate_rx));
  app.connect_function = script.function([] { return ConnectResult(CoreError::io("x")); }, gate);
  handle_key(app, press(U'c'));
  // Alt+c is refused with the same message as c while the first connect is pending, and it makes
  // no second call.
  handle_key(app, press(U'c', ui::Modifiers::Alt));
  EXPECT_EQ(app.status, "Already connected — press d to disconnect");
  EXPECT_TRUE(app.connecting);
  ASSERT_TRUE(gate_tx.send(1));
  wait_for_result(app);
  EXPECT_EQ(script.shared->calls.load(), 1);

  // An App with a broker set counts as connected even though connecting is false.
  App connected;
  connected.broker = std::make_shared<FakeBroker>();
  connected.connect_function = script.function([] { return ConnectResult(CoreError::io("x")); });
  handle_key(connected, press(U'c'));
  EXPECT_EQ(connected.status, "Already connected — press d to disconnect");
  EXPECT_FALSE(connected.connecting);
  EXPECT_FALSE(connected.connect_rx.has_value());
  // Still 1, because the refused press never reached the connect function.
  EXPECT_EQ(script.shared->calls.load(), 1);
}

TEST(ConnectionTest, AFailedConnectAllowsConnectingAgain) {
  App app;
  ScriptedConnect script;
  app.connect_function =
      script.function([] { return ConnectResult(CoreError::io("Connection refused")); });
  // Each failure clears connecting, so the next c starts a fresh call.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    handle_key(app, press(U'c'));
    EXPECT_EQ(app.status, "Connecting to dxTrade…");
    wait_for_result(app);
    EXPECT_EQ(app.status, "Connection failed: IO error: Connection refused");
    EXPECT_EQ(script.shared->calls.load(), attempt);
  }
}

TEST(ConnectionTest, ASuccessfulConnectThenDisconnectStopsTheJournalOnce) {
  App app;
  auto broker = std::make_shared<FakeBroker>();
  auto started = std::make_shared<bool>(false);
  auto [journal_tx, journal_rx] = make_channel<JournalMessage>();
  // Hands its one sender over, so the journal closes once the App lets go of it.
  auto held = std::make_shared<std::optional<Sender<JournalMessage>>>(std::move(journal_tx));
  // Moves the one sender out on the first call, so the App's OrderLogger holds the only sender and
  // dropping it closes journal_rx.
  app.journal_starter = [held]() -> Result<OrderLogger> {
    Sender<JournalMessage> tx = std::move(**held);
    held->reset();
    return OrderLogger(std::move(tx));
  };
  ScriptedConnect script;
  app.connect_function = script.function(
      [broker, started] { return ConnectResult(connected_value(broker, started)); });
  handle_key(app, press(U'c'));
  wait_for_result(app);
  EXPECT_EQ(app.status, "Connected to dxtrade");
  EXPECT_TRUE(*started);
  EXPECT_EQ(app.broker, broker);
  EXPECT_EQ(app.state.positions.size(), 1u);

  // While connected, c is refused.
  handle_key(app, press(U'c'));
  EXPECT_EQ(app.status, "Already connected — press d to disconnect");

  // Teardown calls disconnect once and sends Stop on the journal.
  handle_key(app, press(U'd'));
  EXPECT_EQ(app.status, "Disconnected");
  EXPECT_EQ(broker->calls, std::vector<std::string>{"disconnect"});
  TryRecv<JournalMessage> stop = journal_rx.try_recv();
  ASSERT_EQ(stop.status, RecvStatus::Item);
  EXPECT_TRUE(std::holds_alternative<JournalMessage::Stop>(stop.item->value));
  // The only sender went with the teardown.
  EXPECT_EQ(journal_rx.try_recv().status, RecvStatus::Closed);

  // With nothing connected, d only reports that fact; the broker sees no second disconnect.
  handle_key(app, press(U'd'));
  EXPECT_EQ(app.status, "Not connected");
  EXPECT_EQ(broker->calls, std::vector<std::string>{"disconnect"});
}

TEST(ConnectionTest, DisconnectDuringAConnectDropsItsResultUnstarted) {
  App app;
  auto first_broker = std::make_shared<FakeBroker>();
  // Keeps the first broker alive so its calls can be checked after the worker drops the result.
  const std::shared_ptr<FakeBroker> observer = first_broker;
  auto started = std::make_shared<bool>(false);
  auto [released_tx, released_rx] = make_channel<int>();
  auto released = std::make_shared<ReleaseSignal>();
  released->tx = std::move(released_tx);
  auto [gate_tx, gate_rx] = make_channel<int>();
  auto gate = std::make_shared<Receiver<int>>(std::move(gate_rx));

  ScriptedConnect first;
  app.connect_function = first.function(
      [first_broker, started, released]() mutable {
        // The lambda's own ReleaseSignal reference is dropped right after building the value, so
        // the result holds the last one.
        ConnectResult result = connected_value(std::move(first_broker), started, released);
        released.reset();
        return result;
      },
      gate);
  // The test gives up its own references; from here the lambda, and then the result, are what keep
  // the ReleaseSignal alive.
  first_broker.reset();
  released.reset();
  handle_key(app, press(U'c'));
  // d while the connect is blocked drops the receiver; the worker thread keeps running.
  handle_key(app, press(U'd'));
  EXPECT_EQ(app.status, "Disconnected");
  EXPECT_FALSE(app.connecting);
  EXPECT_FALSE(app.connect_rx.has_value());

  ScriptedConnect second;
  app.connect_function =
      second.function([] { return ConnectResult(CoreError::login("Invalid credentials")); });
  // A new connect starts while the first thread is still blocked on its gate.
  handle_key(app, press(U'c'));
  EXPECT_EQ(app.status, "Connecting to dxTrade…");

  // Now the first connect finishes; its receiver is gone, so its value is released as it is.
  ASSERT_TRUE(gate_tx.send(1));
  // This arrives only when the dropped Connected value is destroyed.
  ASSERT_EQ(released_rx.recv_for(kPatience).status, RecvStatus::Item);
  EXPECT_FALSE(*started);
  EXPECT_TRUE(observer->calls.empty());  // no disconnect either

  // The App reports the second connect's failure; the first result never reached it.
  wait_for_result(app);
  EXPECT_EQ(app.status, "Connection failed: login failed: Invalid credentials");
  EXPECT_EQ(app.broker, nullptr);
}

TEST(ConnectionTest, WorkerReleasesAConnectedValueWhoseReceiverIsGone) {
  auto broker = std::make_shared<FakeBroker>();
  auto started = std::make_shared<bool>(false);
  auto [tx, rx] = make_channel<ConnectResult>();
  // The receiving end is gone before the worker runs, so its send has nowhere to go.
  rx.reset();
  Config config;
  config.broker.base_url = "https://x.example";
  std::string seen;
  connection_worker(std::move(tx), config, [&](const Config& c) -> ConnectResult {
    seen = c.broker.base_url;
    return connected_value(broker, started);
  });
  EXPECT_EQ(seen, "https://x.example");
  EXPECT_FALSE(*started);
  EXPECT_TRUE(broker->calls.empty());
  // A use_count of 1 shows that neither the worker nor the dropped value kept a copy of the
  // broker.
  EXPECT_EQ(broker.use_count(), 1);
}

TEST(ConnectionTest, WorkerSendsExactlyOneResult) {
  auto [tx, rx] = make_channel<ConnectResult>();
  connection_worker(std::move(tx), Config{},
                    [](const Config&) -> ConnectResult { return CoreError::http("HTTP 502"); });
  TryRecv<ConnectResult> got = rx.try_recv();
  ASSERT_EQ(got.status, RecvStatus::Item);
  EXPECT_EQ(got.item->error().text(), "HTTP error: HTTP 502");
  // Closed after one item shows that the worker sent once and released its sender.
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Closed);
}

// A broker whose disconnect looks at the App and the channels at that moment.
class ObservingBroker : public FakeBroker {
 public:
  std::function<void()> on_disconnect;
  void disconnect() override {
    FakeBroker::disconnect();
    if (on_disconnect) on_disconnect();
  }
};

TEST(ConnectionTest, TeardownOrderAndWhatItResets) {
  DebugLogCapture log;
  App app;
  auto broker = std::make_shared<ObservingBroker>();
  // Expires only if teardown released every remaining reference.
  std::weak_ptr<ObservingBroker> weak = broker;
  // Named ends rather than structured bindings: the observer lambda below captures them.
  auto journal = make_channel<JournalMessage>();
  auto updates = make_channel<StateUpdate>();
  auto connects = make_channel<ConnectResult>();
  Receiver<JournalMessage>& journal_rx = journal.second;
  const Sender<StateUpdate>& update_tx = updates.first;
  const Sender<ConnectResult>& connect_tx = connects.first;
  app.broker = broker;
  app.journal_tx = std::move(journal.first);
  app.update_rx = std::move(updates.second);
  app.connect_rx = std::move(connects.second);
  app.connecting = true;
  app.broker_name = "dxtrade";
  app.state.positions = {make_position("AAPL", 1)};
  app.state.status = "Connected";
  app.orders["C1"] = make_order("C1", "O1");
  app.positions_table.selected = 0;
  app.positions_table.offset = 3;
  app.orders_table.selected = 0;
  app.order_form.symbol = "AAPL";
  app.order_form.side = OrderSide::Sell;
  app.order_form.status = "Sent: ok";
  app.order_form.focus = 2;
  app.active_symbol = "AAPL";
  app.popup = Popup::SwitchAccount;
  app.account_selection = 2;
  app.focus = Focus::Orders;
  app.refresh_ms = 40;
  app.config.broker.base_url = "https://kept.example";
  app.config_form.url = "https://form.example";

  std::vector<std::string> seen;
  // Records, at the moment of disconnect, what the log shows, whether the App has already dropped
  // the broker, whether Stop was already sent, and whether the update receiver is still alive.
  broker->on_disconnect = [&] {
    seen.push_back(log.text());
    seen.push_back(app.broker == nullptr ? "broker taken out" : "broker still in App");
    seen.push_back(journal_rx.try_recv().status == RecvStatus::Empty ? "journal not stopped yet"
                                                                     : "journal touched");
    seen.push_back(update_tx.receiver_alive() ? "updates open" : "updates closed");
  };
  // The App now holds the only reference to the broker.
  broker.reset();
  teardown_connection(app);

  // The order this proves: log, take the broker out of the App, disconnect, and only then stop the
  // journal and drop the update receiver.
  EXPECT_EQ(seen, (std::vector<std::string>{"disconnecting\n", "broker taken out",
                                            "journal not stopped yet", "updates open"}));
  EXPECT_TRUE(weak.expired());
  TryRecv<JournalMessage> stop = journal_rx.try_recv();
  ASSERT_EQ(stop.status, RecvStatus::Item);
  EXPECT_TRUE(std::holds_alternative<JournalMessage::Stop>(stop.item->value));
  EXPECT_EQ(journal_rx.try_recv().status, RecvStatus::Closed);
  // After teardown, the App holds neither the update receiver nor the connect receiver.
  EXPECT_FALSE(update_tx.receiver_alive());
  EXPECT_FALSE(connect_tx.receiver_alive());

  EXPECT_FALSE(app.journal_tx.has_value());
  EXPECT_FALSE(app.update_rx.has_value());
  EXPECT_FALSE(app.connect_rx.has_value());
  EXPECT_FALSE(app.connecting);
  EXPECT_EQ(app.broker_name, "");
  EXPECT_TRUE(app.state.positions.empty());
  EXPECT_EQ(app.state.status, initial_state().status);
  EXPECT_TRUE(app.orders.empty());
  EXPECT_EQ(app.positions_table.selected, std::nullopt);
  EXPECT_EQ(app.positions_table.offset, 0u);
  EXPECT_EQ(app.orders_table.selected, std::nullopt);
  EXPECT_EQ(app.order_form, OrderEntryForm{});
  EXPECT_EQ(app.active_symbol, std::nullopt);
  EXPECT_EQ(app.popup, Popup::None);
  EXPECT_EQ(app.status, "Disconnected");
  // Not touched.
  EXPECT_EQ(app.account_selection, 2u);
  EXPECT_EQ(app.focus, Focus::Orders);
  EXPECT_EQ(app.refresh_ms, 40u);
  EXPECT_EQ(app.config.broker.base_url, "https://kept.example");
  EXPECT_EQ(app.config_form.url, "https://form.example");

  // A second teardown sends no second Stop and calls nothing.
  teardown_connection(app);
  EXPECT_EQ(journal_rx.try_recv().status, RecvStatus::Closed);
  // The log line is written on every teardown, even one with nothing left to tear down.
  EXPECT_EQ(log.text(), "disconnecting\ndisconnecting\n");
}

}  // namespace
}  // namespace pltrader
