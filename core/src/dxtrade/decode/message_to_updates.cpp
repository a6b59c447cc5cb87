/*
 * Turns one decoded stream message into reducer state updates by visiting its variant. Account,
 * order, position, instrument and short-locate kinds give exactly one update each. The price kinds
 * give one PriceUpdate per quote, and Unknown gives none but writes its line. The message is taken
 * by value, and every payload is moved out of it.
 */
#include "dxtrade/decode/message_to_updates.h"

#include <fmt/format.h>

#include <type_traits>
#include <utility>

#include "dxtrade/decode/decoders.h"
#include "utf8.h"

namespace pltrader {

std::vector<StateUpdate> quotes_to_updates(std::vector<Quote> quotes) {
  std::vector<StateUpdate> updates;
  updates.reserve(quotes.size());
  for (Quote& quote : quotes) updates.emplace_back(update::PriceUpdate{std::move(quote)});
  return updates;
}

std::vector<StateUpdate> message_to_updates(StreamMessage message, const WsLineSink& lines) {
  using M = StreamMessage;
  // Wraps a single update in a vector of one.
  auto one = [](auto&& update) {
    std::vector<StateUpdate> updates;
    updates.emplace_back(std::forward<decltype(update)>(update));
    return updates;
  };
  return std::visit(
      [&](auto&& m) -> std::vector<StateUpdate> {
        using K = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<K, M::Accounts>) {
          update::Accounts u;
          u.accounts.reserve(m.accounts.size());
          // Each account is converted with account_from_dxtrade. The current account is converted
          // separately, so it can be absent while the list is not.
          for (DxTradeAccount& a : m.accounts)
            u.accounts.push_back(account_from_dxtrade(std::move(a)));
          if (m.current) u.current = account_from_dxtrade(std::move(*m.current));
          return one(std::move(u));
        } else if constexpr (std::is_same_v<K, M::AccountSwitched>) {
          return one(update::AccountSwitched{std::move(m.account_id)});
        } else if constexpr (std::is_same_v<K, M::AccountMetrics>) {
          return one(update::AccountMetrics{std::move(m.metrics), std::move(m.account_id)});
        } else if constexpr (std::is_same_v<K, M::Orders>) {
          return one(update::Orders{std::move(m.account_id), std::move(m.orders)});
        } else if constexpr (std::is_same_v<K, M::Positions>) {
          return one(update::Positions{std::move(m.account_id), std::move(m.positions)});
        } else if constexpr (std::is_same_v<K, M::Instruments>) {
          return one(update::Instruments{std::move(m.instruments)});
        } else if constexpr (std::is_same_v<K, M::Quote> || std::is_same_v<K, M::Trade> ||
                             std::is_same_v<K, M::Summary>) {
          // Summary takes this path too, but its decoder builds it without quotes, so it yields
          // nothing.
          return quotes_to_updates(std::move(m.quotes));
        } else if constexpr (std::is_same_v<K, M::ShortLocateDestinations>) {
          return one(update::ShortLocateDestinations{std::move(m.destinations)});
        } else if constexpr (std::is_same_v<K, M::ShortLocateUpdate>) {
          return one(update::ShortLocateUpdate{std::move(m.request)});
        } else {
          // A new message kind fails to compile until it gets its own branch above.
          static_assert(std::is_same_v<K, M::Unknown>);
          if (lines.enabled()) {
            // The body is serialized only when the sink is enabled, and then cut to 200 code
            // points.
            const std::string body = compact_json(m.body);
            lines.write(fmt::format("[ws] Unhandled message type={} body={}", m.message_type,
                                    cut_code_points(body, 200)));
          }
          return {};
        }
      },
      std::move(message.kind));
}

}  // namespace pltrader
