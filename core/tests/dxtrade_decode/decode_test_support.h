/*
 * Helpers for the decoder table tests. summary turns any StreamMessage into one line naming its
 * alternative and the fields that tell rows apart, and summaries does the same for a list. decode
 * wraps one type, body text and account id in a WsEnvelope, runs decode_stream_message, and
 * gathers its log lines into the caller's vector.
 */
#pragma once

#include <fmt/format.h>

#include <string>
#include <type_traits>
#include <vector>

#include "dxtrade/decode/stream_message.h"

namespace pltrader::testing_support {

// A short text of a message for the frame table: its kind and the payload parts that tell
// messages apart.
inline std::string summary(const StreamMessage& message) {
  // The if-constexpr chain picks a branch by the exact alternative type. The final branch reads
  // message_type and body, so a new alternative without its own branch compiles only if it has
  // those members.
  return std::visit(
      [](const auto& m) -> std::string {
        using K = std::decay_t<decltype(m)>;
        using M = StreamMessage;
        if constexpr (std::is_same_v<K, M::Accounts>) {
          // The current id is dumped as JSON, so text ids show in quotes and numbers show bare;
          // the text is "none" when there is no current account.
          return fmt::format("Accounts n={} current={}", m.accounts.size(),
                             m.current ? m.current->id.dump() : "none");
        } else if constexpr (std::is_same_v<K, M::AccountSwitched>) {
          return fmt::format("AccountSwitched {}", m.account_id);
        } else if constexpr (std::is_same_v<K, M::AccountMetrics>) {
          return fmt::format("AccountMetrics {}", m.account_id);
        } else if constexpr (std::is_same_v<K, M::Orders>) {
          std::string ids;
          // A missing order id shows as "?" and a missing client order id as "-".
          for (const Order& o : m.orders)
            ids += " " + o.order_id.value_or("?") + "/" + o.client_order_id.value_or("-");
          return fmt::format("Orders account={} n={}{}", m.account_id, m.orders.size(), ids);
        } else if constexpr (std::is_same_v<K, M::Positions>) {
          return fmt::format("Positions account={} n={}", m.account_id, m.positions.size());
        } else if constexpr (std::is_same_v<K, M::Instruments>) {
          std::string descriptions;
          for (const Instrument& i : m.instruments)
            descriptions += " " + i.description.value_or("-");
          return fmt::format("Instruments n={}{}", m.instruments.size(), descriptions);
        } else if constexpr (std::is_same_v<K, M::Quote>) {
          return fmt::format("Quote n={}", m.quotes.size());
        } else if constexpr (std::is_same_v<K, M::Trade>) {
          // Trade and Summary also carry their items in quotes, so n counts those items.
          return fmt::format("Trade n={}", m.quotes.size());
        } else if constexpr (std::is_same_v<K, M::Summary>) {
          return fmt::format("Summary n={}", m.quotes.size());
        } else if constexpr (std::is_same_v<K, M::ShortLocateDestinations>) {
          return fmt::format("ShortLocateDestinations n={}", m.destinations.size());
        } else if constexpr (std::is_same_v<K, M::ShortLocateUpdate>) {
          return fmt::format("ShortLocateUpdate {}", m.request.id);
        } else {
          return fmt::format("Unknown {} {}", m.message_type, m.body.dump());
        }
      },
      message.kind);
}

inline std::vector<std::string> summaries(const std::vector<StreamMessage>& messages) {
  std::vector<std::string> out;
  out.reserve(messages.size());
  for (const auto& m : messages) out.push_back(summary(m));
  return out;
}

// Decodes one envelope of `type` whose body is the JSON text `body` ("" for no body member).
inline StreamMessage decode(const std::string& type, const std::string& body,
                            std::vector<std::string>& lines, Json account_id = nullptr) {
  // An empty body text becomes a null Json and is never passed to Json::parse; any other text must
  // parse as JSON.
  WsEnvelope envelope{type, std::move(account_id), body.empty() ? Json() : Json::parse(body)};
  return decode_stream_message(std::move(envelope), WsLineSink::collect(lines));
}

}  // namespace pltrader::testing_support
