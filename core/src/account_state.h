#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "debug_text.h"
#include "order.h"
#include "position.h"

namespace pltrader {

struct Account {
  std::string id;
  std::optional<std::string> account_code;
  std::optional<std::string> cash_type;
  std::optional<std::vector<std::string>> trade_asset_types;
  std::optional<std::string> currency;
  std::optional<bool> paper_money;

  bool operator==(const Account&) const = default;
};

struct Quote {
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> last;
  std::optional<int64_t> time;
  std::string symbol;

  bool operator==(const Quote&) const = default;
};

enum class ShortLocateStatus { Pending, Quoted, Accepted, Declined, Expired, Failed };
const char* short_locate_status_name(ShortLocateStatus status);

struct ShortLocateQuote {
  std::string expires;
  int64_t available_quantity = 0;
  double rate_per_share = 0;
  double total_cost = 0;

  bool operator==(const ShortLocateQuote&) const = default;
};

struct ShortLocateRequest {
  std::string id;
  std::string symbol;
  std::string destination;
  std::string created_time;
  std::optional<ShortLocateQuote> quote;
  int64_t requested_quantity = 0;
  ShortLocateStatus status = ShortLocateStatus::Pending;

  bool operator==(const ShortLocateRequest&) const = default;
};

struct AccountState {
  std::optional<Account> current_account;
  std::vector<Account> accounts;
  std::optional<AccountMetrics> metrics;
  std::vector<Position> positions;
  std::vector<Order> orders;
  std::vector<Instrument> instruments;
  std::string status = "Disconnected";
  std::vector<std::string> short_locate_destinations;
  std::vector<ShortLocateRequest> short_locates;
  std::unordered_map<std::string, Quote> quotes;
  std::unordered_map<std::string, AccountMetrics> metrics_cache;
  std::unordered_map<std::string, std::vector<Position>> buffered_positions;
  std::unordered_map<std::string, std::vector<Order>> buffered_orders;
  // Set anew whenever `orders` is replaced or emptied, to a value that no order list of any
  // state had before (one process-wide sequence; 0 only before the first change), so a reader
  // tells a new list from the one it saw last without comparing them. A buffer address cannot:
  // a new list of the same length can land where a freed one was.
  uint64_t orders_version = 0;
};

// The ten kinds of state update, in order.
namespace update {
struct Accounts {
  std::vector<Account> accounts;
  std::optional<Account> current;
};
struct AccountSwitched {
  std::string account_id;
};
struct AccountMetrics {
  pltrader::AccountMetrics metrics;
  std::string account_id;  // empty when the sender has none
};
struct Orders {
  std::string account_id;
  std::vector<Order> orders;
};
struct Positions {
  std::string account_id;
  std::vector<Position> positions;
};
struct Instruments {
  std::vector<Instrument> instruments;
};
struct PriceUpdate {
  Quote quote;
};
struct ShortLocateDestinations {
  std::vector<std::string> destinations;
};
struct ShortLocateUpdate {
  ShortLocateRequest request;
};
struct Tick {};
}  // namespace update

using StateUpdate =
    std::variant<update::Accounts, update::AccountSwitched, update::AccountMetrics, update::Orders,
                 update::Positions, update::Instruments, update::PriceUpdate,
                 update::ShortLocateDestinations, update::ShortLocateUpdate, update::Tick>;

AccountState initial_state();
std::optional<std::string> current_account_id(const AccountState& state);
bool account_matches(const AccountState& state, const std::string& account_id);

// Applies `update` in place; never fails. Writes "[state]" lines while the debug switch is on.
void apply_state_update(AccountState& state, StateUpdate update);
// The same, but the "[state]" lines are appended to `lines` (whatever the debug switch says)
// instead of being written.
void apply_state_update_with_lines(AccountState& state, StateUpdate update,
                                   std::vector<std::string>& lines);

}  // namespace pltrader
