/*
 * Connects the Interactive Brokers connector and implements its record's shared state. Connecting
 * picks a client id, opens the TWS client, chooses an account among the managed ones, refuses a
 * live account unless allowed, and fills the initial state from positions, open orders and account
 * metrics. It then opens the order and P&L subscriptions and returns the record with a starter
 * that later spawns the polling thread. The record guards the client slot and the current account
 * with separate mutexes, and send_update uses a generation counter to put the account announcement
 * ahead of each update.
 */
#include <fmt/format.h>

#include <thread>
#include <utility>

#include "connectors.h"
#include "ibkr/ibkr_broker.h"
#include "stderr_line.h"

namespace pltrader {

namespace {

// Used when the configuration gives no gateway address or client id.
constexpr const char* kDefaultGateway = "127.0.0.1:4002";
constexpr int32_t kDefaultClientId = 2001;

// Counts connect attempts in this process. Every attempt, successful or not, takes the next
// offset.
std::atomic<uint64_t> g_connect_count{0};

void write_log(const IbkrOptions& options, std::string_view line) {
  if (options.log) {
    options.log(line);
  } else {
    write_stderr_line(line);
  }
}

}  // namespace

// ---- the connector record ----

IbkrBroker::IbkrBroker(TwsClient client, std::string account, IbkrOptions options)
    : shutdown_(std::make_shared<std::atomic<bool>>(false)),
      client_(std::move(client)),
      connection_watch_(client_ ? client_->connection_watch() : nullptr),
      current_account_(std::move(account)),
      options_(std::move(options)) {}

Result<TwsClient> IbkrBroker::client() {
  std::lock_guard lock(client_mutex_);
  if (!client_) return CoreError::config("IBKR client disconnected");
  // The caller gets its own shared reference, so the client stays alive during its use even after
  // disconnect empties the slot.
  return client_;
}

std::string IbkrBroker::current_account() const {
  std::shared_lock lock(account_mutex_);
  return current_account_;
}

bool IbkrBroker::send_update(const UpdateSender& sender, const UpdateMaker& make) {
  // The lock is held across reading the account, announcing it and sending. Updates from different
  // threads therefore go out one at a time, each after the announcement for its account.
  std::lock_guard announce(announce_mutex_);
  std::string account;
  uint64_t generation = 0;
  {
    std::shared_lock lock(account_mutex_);
    account = current_account_;
    generation = account_generation_;
  }
  // After two switches the generation is 2 and the announced one is 0. A single AccountSwitched
  // goes out, for the latest account only.
  if (generation != announced_generation_) {
    // If the send fails, announced_generation_ is left unchanged.
    if (!sender.send(update::AccountSwitched{account})) return false;
    announced_generation_ = generation;
  }
  auto update = make(account);
  // A maker that builds nothing counts as success.
  return !update || sender.send(std::move(*update));
}

void IbkrBroker::log(std::string_view line) const { write_log(options_, line); }

Status IbkrBroker::switch_account(const std::string& account_id) {
  std::unique_lock lock(account_mutex_);
  current_account_ = account_id;
  // Nothing is sent here; the next send_update announces the switch.
  ++account_generation_;
  return {};
}

// ---- connect ----

uint64_t ibkr_connect_attempts() { return g_connect_count.load(); }

Account account_from_ibkr_id(const std::string& id) {
  Account a;
  a.id = id;
  a.account_code = id;
  a.currency = "USD";
  // rfind at position 0 is a prefix test. "DU123" counts as paper and "U123" does not.
  a.paper_money = id.rfind("DU", 0) == 0;
  return a;
}

std::string connect_failure_hint(const std::string& e) {
  auto has = [&](const char* part) { return e.find(part) != std::string::npos; };
  // These are substring tests on the client's error text, and the first match picks the hint.
  if (has("fill whole buffer") || has("connection reset")) {
    return " — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
           "failed). Check that TWS is running and API connections are enabled.";
  }
  if (has("Connection refused") || has("No connection")) {
    return " — is TWS/Gateway running and accepting API connections?";
  }
  return "";
}

ConnectResult ibkr_connect_with(const Config& config, const IbkrOptions& options) {
  const std::string address = config.broker.gateway_address.value_or(kDefaultGateway);
  const int64_t base = config.broker.client_id.value_or(kDefaultClientId);
  // fetch_add returns the earlier count, so the first attempt uses offset 0.
  const uint64_t earlier = g_connect_count.fetch_add(1);
  // Wraps like the 32-bit id TWS expects rather than overflowing.
  const auto client_id =
      static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(earlier));
  write_log(options, fmt::format("[ibkr] connecting to {} with client_id={}", address, client_id));

  tws::ClientOptions client_options = options.client;
  // The client inherits the connector's log unless its own options already set one.
  if (!client_options.log) client_options.log = options.log;
  auto connected = tws::Client::connect(address, client_id, client_options);
  if (!connected) {
    const std::string e = connected.error().detail();
    return CoreError::config(
        fmt::format("Failed to connect to TWS/Gateway at {} (client_id={}): {}{}", address,
                    client_id, e, connect_failure_hint(e)));
  }
  TwsClient client = std::move(connected).value();
  write_log(options, fmt::format("[ibkr] connected successfully (server_version={})",
                                 client->server_version()));

  auto managed = client->managed_accounts();
  if (!managed) {
    return CoreError::config(
        fmt::format("Failed to get managed accounts: {}", managed.error().detail()));
  }
  const std::vector<std::string>& ids = *managed;
  if (ids.empty()) return CoreError::config("No managed accounts returned by TWS");

  // The configured id is used only when TWS lists it. Otherwise the first managed account is
  // chosen without notice.
  std::string chosen = ids.front();
  if (config.account.id) {
    for (const auto& id : ids) {
      if (id == *config.account.id) chosen = id;
    }
  }

  AccountState state = initial_state();
  {
    update::Accounts accounts;
    for (const auto& id : ids) accounts.accounts.push_back(account_from_ibkr_id(id));
    accounts.current = account_from_ibkr_id(chosen);
    apply_state_update(state, std::move(accounts));
  }
  // The guard runs before any query. A chosen id without the "DU" prefix is not paper and is
  // refused unless allow_live is set.
  if (!config.account.allow_live && !account_from_ibkr_id(chosen).paper_money.value_or(false)) {
    return CoreError::live_account_guard(chosen, false);
  }

  auto log = [&options](std::string_view line) { write_log(options, line); };
  const auto bound = options.timings.query_timeout;
  // Each query waits up to query_timeout. A failure is logged and leaves the state as it is, so
  // connecting goes on with whatever came.
  if (auto positions = fetch_positions(*client, chosen, bound, log); !positions.empty()) {
    apply_state_update(state, update::Positions{chosen, std::move(positions)});
  }
  if (auto orders = fetch_open_orders(*client, bound, log); !orders.empty()) {
    apply_state_update(state, update::Orders{chosen, std::move(orders)});
  }
  if (auto metrics = fetch_account_metrics(*client, chosen, bound, log)) {
    apply_state_update(state, update::AccountMetrics{*metrics, chosen});
  }

  auto order_updates = client->order_updates();
  if (!order_updates) {
    return CoreError::config(
        fmt::format("Failed to start order update stream: {}", order_updates.error().detail()));
  }
  auto pnl = client->pnl(chosen, "");
  if (!pnl) {
    return CoreError::config(fmt::format("Failed to start P&L stream: {}", pnl.error().detail()));
  }

  auto broker = std::make_shared<IbkrBroker>(std::move(client), chosen, options);
  IbkrSubscriptions subscriptions{std::move(order_updates).value(), std::move(pnl).value(), chosen};
  // The starter captures the record and its own shutdown flag. No thread is spawned until the
  // starter is called.
  StreamStarter starter([broker, subs = std::move(subscriptions),
                         flag = broker->shutdown_flag()]() mutable -> Result<StreamStarted> {
    return ibkr_start_stream(std::move(broker), std::move(subs), std::move(flag));
  });
  return Connected{std::move(state), broker, std::move(starter)};
}

ConnectResult ibkr_connect(const Config& config) { return ibkr_connect_with(config, {}); }

Result<StreamStarted> ibkr_start_stream(IbkrHandle broker, IbkrSubscriptions subscriptions,
                                        std::shared_ptr<std::atomic<bool>> shutdown) {
  // The channel is made first. If spawning fails, both of its ends are dropped with this call.
  auto [sender, receiver] = make_channel<StateUpdate>();
  try {
    // std::thread throws std::system_error when the thread cannot be started.
    std::thread poller(ibkr_position_poll_thread, std::move(sender), std::move(subscriptions),
                       std::move(broker), std::move(shutdown));
    return StreamStarted{std::move(receiver), std::move(poller)};
  } catch (const std::system_error& e) {
    return CoreError::config(fmt::format("Failed to spawn position polling thread: {}", e.what()));
  }
}

}  // namespace pltrader
