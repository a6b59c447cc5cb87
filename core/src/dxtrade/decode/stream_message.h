#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "account_state.h"
#include "dxtrade/decode/ws_envelope.h"
#include "dxtrade/decode/ws_lines.h"
#include "order.h"
#include "position.h"
#include "result.h"

namespace pltrader {

// One trading account as the dxTrade server reports it.
struct DxTradeAccount {
  Json id;  // required member; null is accepted
  std::optional<std::string> account_code;
  std::optional<bool> paper_money;
  std::optional<std::string> cash_type;
  std::optional<std::vector<std::string>> trade_asset_types;
  std::optional<std::string> currency;

  bool operator==(const DxTradeAccount&) const = default;
};

// One decoded stream message: twelve kinds, in this order. Owns its payload.
struct StreamMessage {
  struct Accounts {
    std::vector<DxTradeAccount> accounts;
    std::optional<DxTradeAccount> current;
    bool operator==(const Accounts&) const = default;
  };
  struct AccountSwitched {
    std::string account_id;
    bool operator==(const AccountSwitched&) const = default;
  };
  struct AccountMetrics {
    pltrader::AccountMetrics metrics;
    std::string account_id;
    bool operator==(const AccountMetrics&) const = default;
  };
  struct Orders {
    std::string account_id;
    std::vector<Order> orders;
    bool operator==(const Orders&) const = default;
  };
  struct Positions {
    std::string account_id;
    std::vector<Position> positions;
    bool operator==(const Positions&) const = default;
  };
  struct Instruments {
    std::vector<Instrument> instruments;
    bool operator==(const Instruments&) const = default;
  };
  struct Quote {
    std::vector<pltrader::Quote> quotes;
    bool operator==(const Quote&) const = default;
  };
  struct Trade {
    std::vector<pltrader::Quote> quotes;
    bool operator==(const Trade&) const = default;
  };
  struct Summary {
    std::vector<pltrader::Quote> quotes;  // always empty
    bool operator==(const Summary&) const = default;
  };
  struct ShortLocateDestinations {
    std::vector<std::string> destinations;
    bool operator==(const ShortLocateDestinations&) const = default;
  };
  struct ShortLocateUpdate {
    ShortLocateRequest request;
    bool operator==(const ShortLocateUpdate&) const = default;
  };
  // Any other type, and any body that failed to decode (type and body unchanged).
  struct Unknown {
    std::string message_type;
    Json body;
    bool operator==(const Unknown&) const = default;
  };

  using Kind =
      std::variant<Accounts, AccountSwitched, AccountMetrics, Orders, Positions, Instruments, Quote,
                   Trade, Summary, ShortLocateDestinations, ShortLocateUpdate, Unknown>;

  // Implicit from each kind by design; the constraint keeps it away from copies and moves.
  // NOLINTBEGIN(bugprone-forwarding-reference-overload)
  template <class K>
  requires(!std::is_same_v<std::decay_t<K>, StreamMessage> && std::is_constructible_v<Kind, K>)
      StreamMessage(K&& k)
      : kind(std::forward<K>(k)) {}
  // NOLINTEND(bugprone-forwarding-reference-overload)

  Kind kind;

  bool operator==(const StreamMessage&) const = default;
};

// One envelope to one message; never fails (a failure ends in Unknown). The "[ws]" lines of the
// decoders go to `lines`.
StreamMessage decode_stream_message(WsEnvelope envelope,
                                    const WsLineSink& lines = WsLineSink::standard());

// null gives the empty text, a JSON text itself, a number its JSON number text, true, false, an
// array or an object their compact JSON text.
std::string json_value_text(const Json& value);

// One account from an object or its array form (six values, `id` required).
Result<DxTradeAccount> read_dxtrade_account(const Json& value);
// null gives no account; anything else is read as an account.
Result<std::optional<DxTradeAccount>> read_optional_dxtrade_account(const Json& value);

Account account_from_dxtrade(DxTradeAccount account);

}  // namespace pltrader
