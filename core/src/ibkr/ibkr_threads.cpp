#include <fmt/format.h>

#include <map>
#include <thread>

#include "ibkr/ibkr_broker.h"

namespace pltrader {

namespace {

std::function<void(std::string_view)> logger(const IbkrBroker& broker) {
  return [&broker](std::string_view line) { broker.log(line); };
}

}  // namespace

// ---- order updates ----

void run_order_updates(tws::Subscription<tws::OrderEvent>& subscription, IbkrBroker& broker,
                       const UpdateSender& sender, const std::atomic<bool>& shutdown) {
  std::map<IbkrOrderKey, tws::OpenOrder> open_orders;
  std::map<IbkrOrderKey, tws::OrderStatus> statuses;
  const auto idle = broker.timings().order_idle;
  const auto& watch = broker.connection_watch();
  for (;;) {
    if (shutdown.load()) return;
    auto got = subscription.try_next();
    if (got.status != tws::NextStatus::Item) {
      // A closed connection sends nothing more; any other end leaves it to the flag or the
      // receiver.
      if (got.status == tws::NextStatus::Ended && watch && watch->closed()) return;
      std::this_thread::sleep_for(idle);
      continue;
    }
    std::optional<Order> order;
    if (auto* o = std::get_if<tws::OpenOrder>(&*got.item)) {
      const IbkrOrderKey key = order_key(o->order_id, o->perm_id);
      open_orders[key] = *o;
      auto st = statuses.find(key);
      order = map_ibkr_order(*o, st == statuses.end() ? nullptr : &st->second);
    } else if (auto* s = std::get_if<tws::OrderStatus>(&*got.item)) {
      const IbkrOrderKey key = order_key(s->order_id, s->perm_id);
      statuses[key] = *s;
      if (auto oo = open_orders.find(key); oo != open_orders.end()) {
        order = map_ibkr_order(oo->second, s);
      }
    }
    if (!order) continue;  // executions, commissions, notices
    // Labelled with the account current when it is sent, not the order's own account.
    auto make = [&](const std::string& current) -> std::optional<StateUpdate> {
      return update::Orders{current, {std::move(*order)}};
    };
    if (!broker.send_update(sender, make)) return;
  }
}

// The threads own what they are given.
// NOLINTBEGIN(performance-unnecessary-value-param)
void ibkr_order_stream_thread(tws::Subscription<tws::OrderEvent> subscription, IbkrHandle broker,
                              UpdateSender sender, std::shared_ptr<std::atomic<bool>> shutdown) {
  // NOLINTEND(performance-unnecessary-value-param)
  run_order_updates(subscription, *broker, sender, *shutdown);
  subscription.cancel();
  broker->log("[ibkr] order stream thread exited");
}

// ---- P&L ----

AccountMetrics pnl_metrics(const std::optional<AccountMetrics>& summary, const tws::Pnl& pnl) {
  AccountMetrics m;
  if (summary) {
    m.available_funds = summary->available_funds;
    m.equity = summary->equity;
    m.initial_margin = summary->initial_margin;
    m.maintenance_margin = summary->maintenance_margin;
    m.net_liquidation = summary->net_liquidation;
    m.cash_without_loan = summary->cash_without_loan;
    m.stock_buying_power = summary->stock_buying_power;
  }
  m.open_pl = pnl.unrealized_pnl;
  m.day_closed_pl = pnl.realized_pnl.value_or(0.0);
  m.day_net_pl = pnl.daily_pnl;
  return m;
}

// NOLINTBEGIN(performance-unnecessary-value-param)
void ibkr_pnl_stream_thread(UpdateSender sender, tws::Subscription<tws::PnlEvent> subscription,
                            std::string subscription_account, IbkrHandle broker) {
  // NOLINTEND(performance-unnecessary-value-param)
  const auto check = broker->timings().pnl_account_check;
  // A failed summary fetch keeps the figures of the last good one instead of blanking them.
  std::optional<AccountMetrics> last_summary;
  for (;;) {
    // Follow an account switch: the figures must be the current account's.
    if (std::string current = broker->current_account(); current != subscription_account) {
      auto client = broker->client();
      if (!client) break;
      subscription.cancel();
      auto fresh = (*client)->pnl(current, "");
      if (!fresh) {
        broker->log(fmt::format("[ibkr] failed to start P&L stream for {}: {}", current,
                                fresh.error().detail()));
        break;
      }
      subscription = std::move(fresh).value();
      subscription_account = std::move(current);
      last_summary.reset();
    }
    auto got = subscription.next_for(check);
    if (got.status == tws::NextStatus::Ended) break;
    if (got.status == tws::NextStatus::Empty) continue;
    auto* pnl = std::get_if<tws::Pnl>(&*got.item);
    if (!pnl) continue;  // a warning for the request
    // The client handle is held only for the fetch, so a disconnect can still close the client.
    std::optional<AccountMetrics> summary;
    {
      auto client = broker->client();
      if (!client) break;
      summary = fetch_account_metrics(**client, subscription_account,
                                      broker->timings().query_timeout, logger(*broker));
    }
    if (summary) last_summary = summary;
    auto make = [&](const std::string&) -> std::optional<StateUpdate> {
      return update::AccountMetrics{pnl_metrics(last_summary, *pnl), subscription_account};
    };
    if (!broker->send_update(sender, make)) break;
  }
  subscription.cancel();
  broker->log("[ibkr] P&L stream thread exited");
}

// ---- position polling ----

void ibkr_position_poll_thread(UpdateSender sender, IbkrSubscriptions subscriptions,
                               IbkrHandle broker, std::shared_ptr<std::atomic<bool>> shutdown) {
  try {
    std::thread(ibkr_order_stream_thread, std::move(subscriptions.orders), broker, sender, shutdown)
        .detach();
    std::thread(ibkr_pnl_stream_thread, sender, std::move(subscriptions.pnl),
                std::move(subscriptions.pnl_account), broker)
        .detach();
  } catch (const std::system_error& e) {
    broker->log(fmt::format("[ibkr] failed to start a stream thread: {}", e.what()));
    broker->log("[ibkr] position polling thread exited");
    return;
  }
  const IbkrTimings& t = broker->timings();
  const auto log = logger(*broker);
  const auto& watch = broker->connection_watch();
  // The wait between polls, woken by the connection's close.
  auto closed_within = [&](std::chrono::milliseconds step) {
    if (watch) return watch->wait_closed_for(step);
    std::this_thread::sleep_for(step);
    return false;
  };
  bool lost = false;
  for (;;) {
    bool stop = false;
    for (std::chrono::milliseconds waited{0}; waited < t.poll_interval;) {
      if (shutdown->load()) {
        stop = true;
        break;
      }
      const auto step = std::min(t.flag_check, t.poll_interval - waited);
      if (closed_within(step)) {
        lost = true;
        break;
      }
      waited += step;
    }
    if (stop || lost) break;
    std::string account;
    QueryFetch<Position> fetch;
    {
      // Held only for the fetch, so the client can close once disconnect emptied the slot.
      auto client = broker->client();
      if (!client) break;
      account = broker->current_account();
      fetch = fetch_positions_checked(**client, account, t.query_timeout, log);
    }
    if (fetch.error) {
      // A failed fetch says nothing about the positions: keep the table as it is.
      if (watch && watch->closed()) {
        lost = true;
        break;
      }
      if (!sender.receiver_alive()) break;
      continue;
    }
    // A list fetched for an account switched away from meanwhile is stale: skip it.
    auto make = [&](const std::string& current) -> std::optional<StateUpdate> {
      if (current != account) return std::nullopt;
      return update::Positions{account, std::move(fetch.items)};
    };
    if (!broker->send_update(sender, make)) break;
  }
  // After a disconnect the close is expected; otherwise it ends the stream and says why.
  if (lost && !shutdown->load()) {
    broker->log(fmt::format("[ibkr] TWS connection lost: {}", watch->reason()));
  }
  broker->log("[ibkr] position polling thread exited");
}

}  // namespace pltrader
