/*
 * Keeps one AccountState up to date from a stream of StateUpdate values, each kind handled by its
 * own apply overload that std::visit picks in apply_logged. The two public entry points differ
 * only in where the "[state]" lines go: to stderr under the debug switch, or into a caller's
 * vector whatever the switch says. Orders and positions that arrive while no account is current
 * are parked per account id. The next Accounts update adopts those for the new current account and
 * discards every other buffer. Each replacement of the order list goes through set_orders, so
 * orders_version changes with it.
 */
#include "account_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <type_traits>

#include "debug_switch.h"
#include "record_readers.h"
#include "stderr_line.h"

namespace pltrader {

// Maps each enumerator to its own name. A value outside the enumerators falls through the switch
// and is reported as "Pending".
const char* short_locate_status_name(ShortLocateStatus status) {
  switch (status) {
    case ShortLocateStatus::Pending: return "Pending";
    case ShortLocateStatus::Quoted: return "Quoted";
    case ShortLocateStatus::Accepted: return "Accepted";
    case ShortLocateStatus::Declined: return "Declined";
    case ShortLocateStatus::Expired: return "Expired";
    case ShortLocateStatus::Failed: return "Failed";
  }
  return "Pending";
}

AccountState initial_state() { return AccountState{}; }

// Gives a copy of the current account's id, or nullopt when no account is current.
std::optional<std::string> current_account_id(const AccountState& state) {
  if (!state.current_account) return std::nullopt;
  return state.current_account->id;
}

// An empty id counts as a match, and so does any id while no account is current. Updates sent
// without an account, or before one is chosen, are therefore applied as current.
bool account_matches(const AccountState& state, const std::string& account_id) {
  return account_id.empty() || !state.current_account || account_id == state.current_account->id;
}

namespace {

// Where the "[state]" lines go. Callers test enabled() before building a line, so a reducer
// running with the switch off never formats text.
class StateLog {
 public:
  // Enabled follows the debug switch, and lines are written to stderr.
  static StateLog to_stderr() { return StateLog(nullptr, debug_enabled_state()); }
  // Always enabled. The vector is not owned and must outlive the log, which lives only for one
  // apply_logged call.
  static StateLog into(std::vector<std::string>& lines) { return StateLog(&lines, true); }

  bool enabled() const { return enabled_; }
  void line(std::string text) const {
    if (collected_ != nullptr) {
      collected_->push_back(std::move(text));
    } else {
      write_stderr_line(text);
    }
  }

 private:
  StateLog(std::vector<std::string>* collected, bool enabled)
      : collected_(collected), enabled_(enabled) {}
  std::vector<std::string>* collected_;
  bool enabled_;
};

// Renders the texts as a bracketed list of quoted items separated by ", ". An empty vector gives
// "[]".
std::string debug_text_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.append(", ");
    append_debug_quoted(out, texts[i]);
  }
  out.push_back(']');
  return out;
}

// An absent map gives "None", otherwise "Some({k: v, ...})". The pairs come in the unordered_map's
// iteration order, which is unspecified.
std::string debug_text_map(const std::optional<std::unordered_map<std::string, std::string>>& map) {
  if (!map) return "None";
  std::string out = "Some({";
  bool first = true;
  for (const auto& [key, value] : *map) {
    if (!first) out.append(", ");
    first = false;
    append_debug_quoted(out, key);
    out.append(": ");
    append_debug_quoted(out, value);
  }
  out.append("})");
  return out;
}

const char* bool_text(bool value) { return value ? "true" : "false"; }

// Connectors build their snapshots on other threads, so the sequence is shared and atomic.
std::atomic<uint64_t> g_orders_versions{0};

// fetch_add returns the value before the increment, so adding 1 makes the first version 1 and
// keeps 0 for a state whose orders were never set. Relaxed ordering is enough because only the
// uniqueness of each value matters, and the atomic increment guarantees it.
void set_orders(AccountState& state, std::vector<Order>&& orders) {
  state.orders = std::move(orders);
  state.orders_version = g_orders_versions.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Positions that already carry a symbol, or have no instrument id, are skipped. Each other
// position copies the symbol of the first instrument with the same id. If there is no such
// instrument, or it has no symbol itself, the position's symbol stays empty.
void fill_in_symbols(const std::vector<Instrument>& instruments, std::vector<Position>& positions) {
  for (Position& position : positions) {
    if (position.symbol || !position.position_key || !position.position_key->instrument_id) {
      continue;
    }
    const std::string& wanted = *position.position_key->instrument_id;
    for (const Instrument& instrument : instruments) {
      if (instrument.id && *instrument.id == wanted) {
        position.symbol = instrument.symbol;
        break;
      }
    }
  }
}

// Returns a copy of the cached metrics for id, or nullopt when none were cached.
std::optional<AccountMetrics> cached_metrics(const AccountState& state, const std::string& id) {
  const auto it = state.metrics_cache.find(id);
  if (it == state.metrics_cache.end()) return std::nullopt;
  return it->second;
}

// Replaces the account list and the current account. When the current id changes, metrics are
// taken from the cache, and positions and orders are emptied because they belonged to the previous
// account.
void apply(AccountState& state, update::Accounts&& u, const StateLog& log) {
  std::optional<std::string> old_id = current_account_id(state);
  std::optional<std::string> new_id;
  if (u.current) new_id = u.current->id;
  if (log.enabled()) {
    log.line(fmt::format("[state] ACCOUNTS: old_current={} new_current={} available={}",
                         debug_optional_text(old_id), debug_optional_text(new_id),
                         u.accounts.size()));
  }
  // Two absent ids compare equal, so repeating "no current account" clears nothing.
  if (old_id != new_id) {
    state.metrics = new_id ? cached_metrics(state, *new_id) : std::nullopt;
    state.positions.clear();
    set_orders(state, {});
    if (log.enabled()) {
      log.line(fmt::format("[state] Account changed — metrics_cached={}",
                           bool_text(state.metrics.has_value())));
    }
  }
  state.current_account = std::move(u.current);
  state.accounts = std::move(u.accounts);
  // Only buffers for the new current account are adopted. Symbols are filled in from the
  // instruments known at this moment.
  if (state.current_account) {
    const std::string& id = state.current_account->id;
    if (auto it = state.buffered_positions.find(id); it != state.buffered_positions.end()) {
      state.positions = std::move(it->second);
      state.buffered_positions.erase(it);
      fill_in_symbols(state.instruments, state.positions);
      if (log.enabled()) {
        log.line(fmt::format("[state] Applying {} buffered positions for account {}",
                             state.positions.size(), id));
      }
    }
    if (auto it = state.buffered_orders.find(id); it != state.buffered_orders.end()) {
      set_orders(state, std::move(it->second));
      state.buffered_orders.erase(it);
      if (log.enabled()) {
        log.line(fmt::format("[state] Applying {} buffered orders for account {}",
                             state.orders.size(), id));
      }
    }
  }
  // Buffers for every other account are dropped here, and all of them go when no account is
  // current. Parked data therefore survives only until the next Accounts update.
  state.buffered_positions.clear();
  state.buffered_orders.clear();
}

// Switches only to an account already in the accounts list. An unknown id leaves the state
// untouched, apart from the log line.
void apply(AccountState& state, update::AccountSwitched&& u, const StateLog& log) {
  if (log.enabled()) {
    log.line(fmt::format("[state] ACCOUNT_SWITCHED: old={} new={}",
                         debug_optional_text(current_account_id(state)), u.account_id));
  }
  const auto found = std::find_if(state.accounts.begin(), state.accounts.end(),
                                  [&](const Account& a) { return a.id == u.account_id; });
  if (found == state.accounts.end()) {
    if (log.enabled()) {
      log.line(fmt::format("[state] ACCOUNT_SWITCHED: account {} not found in accounts list",
                           u.account_id));
    }
    return;
  }
  const bool same = state.current_account && state.current_account->id == u.account_id;
  state.current_account = *found;
  // This runs even when the account is unchanged, so metrics always follow the cache and become
  // empty when nothing is cached for this id.
  state.metrics = cached_metrics(state, u.account_id);
  // Positions and orders are kept only when the switch is to the account that is already current.
  if (!same) {
    state.positions.clear();
    set_orders(state, {});
  }
  if (log.enabled()) {
    log.line(fmt::format("[state] Switched to account {}, same={}, metrics_cached={}", u.account_id,
                         bool_text(same), bool_text(state.metrics.has_value())));
  }
}

void apply(AccountState& state, update::AccountMetrics&& u, const StateLog& log) {
  const bool matches = account_matches(state, u.account_id);
  if (log.enabled()) {
    log.line(fmt::format("[state] ACCOUNT_METRICS accountId={} current={} matches={}",
                         debug_quoted(u.account_id), debug_optional_text(current_account_id(state)),
                         bool_text(matches)));
  }
  // Metrics are cached for any named account, current or not, so a later switch finds them. An
  // empty id is never cached, but since it matches everything it still becomes the current
  // metrics.
  if (!u.account_id.empty()) state.metrics_cache.insert_or_assign(u.account_id, u.metrics);
  if (matches) {
    if (log.enabled()) {
      log.line(fmt::format("[state] Metrics values: equity={} bp={} openPl={} dayRpl={}",
                           debug_optional_number(u.metrics.equity),
                           debug_optional_number(u.metrics.stock_buying_power),
                           debug_optional_number(u.metrics.open_pl),
                           debug_optional_number(u.metrics.day_closed_pl)));
    }
    state.metrics = u.metrics;
  }
}

// With no current account, a named list is parked under its id and replaces any list parked
// earlier for that id. An unnamed list, or one for the current account, is applied at once. A list
// for any other account is dropped.
void apply(AccountState& state, update::Orders&& u, const StateLog&) {
  if (!state.current_account && !u.account_id.empty()) {
    state.buffered_orders.insert_or_assign(std::move(u.account_id), std::move(u.orders));
  } else if (account_matches(state, u.account_id)) {
    set_orders(state, std::move(u.orders));
  }
}

// Same routing as for orders. A parked list gets its symbols only when an Accounts update adopts
// it.
void apply(AccountState& state, update::Positions&& u, const StateLog&) {
  if (!state.current_account && !u.account_id.empty()) {
    state.buffered_positions.insert_or_assign(std::move(u.account_id), std::move(u.positions));
  } else if (account_matches(state, u.account_id)) {
    // Symbols are filled in before the move, from the instruments the state knows now.
    fill_in_symbols(state.instruments, u.positions);
    state.positions = std::move(u.positions);
  }
}

// An incoming instrument replaces the first known one with an equal symbol, and is appended
// otherwise. Two absent symbols count as equal. Within one update, a later instrument overrides an
// earlier one with the same symbol.
void apply(AccountState& state, update::Instruments&& u, const StateLog& log) {
  for (Instrument& instrument : u.instruments) {
    if (log.enabled()) {
      log.line(fmt::format("[state] INSTRUMENT sym={} additionalFields={}",
                           debug_optional_text(instrument.symbol),
                           debug_text_map(instrument.additional_fields)));
    }
    const auto known =
        std::find_if(state.instruments.begin(), state.instruments.end(),
                     [&](const Instrument& i) { return i.symbol == instrument.symbol; });
    if (known != state.instruments.end()) {
      *known = std::move(instrument);
    } else {
      state.instruments.push_back(std::move(instrument));
    }
  }
}

// Merges a quote field by field into the entry for its symbol, creating an empty entry the first
// time the symbol is seen. An absent field keeps its old value: with bid 10 and ask 11 stored, an
// update holding only ask 12 leaves bid 10 and ask 12.
void apply(AccountState& state, update::PriceUpdate&& u, const StateLog& log) {
  const Quote& quote = u.quote;
  if (log.enabled()) {
    log.line(fmt::format("[state] PRICE_UPDATE symbol={} bid={} ask={} last={}", quote.symbol,
                         debug_optional_number(quote.bid), debug_optional_number(quote.ask),
                         debug_optional_number(quote.last)));
  }
  auto it = state.quotes.find(quote.symbol);
  if (it == state.quotes.end()) {
    Quote fresh;
    fresh.symbol = quote.symbol;
    it = state.quotes.emplace(quote.symbol, std::move(fresh)).first;
  }
  Quote& entry = it->second;
  if (quote.bid) entry.bid = quote.bid;
  if (quote.ask) entry.ask = quote.ask;
  if (quote.last) entry.last = quote.last;
  if (quote.time) entry.time = quote.time;
}

void apply(AccountState& state, update::ShortLocateDestinations&& u, const StateLog& log) {
  if (log.enabled()) {
    log.line(fmt::format("[state] SHORT_LOCATE_DESTINATIONS: {}", debug_text_list(u.destinations)));
  }
  // The whole list is replaced, not merged.
  state.short_locate_destinations = std::move(u.destinations);
}

// Upserts by request id. An existing request keeps its place in the list, and a new one is
// appended.
void apply(AccountState& state, update::ShortLocateUpdate&& u, const StateLog& log) {
  if (log.enabled()) {
    log.line(fmt::format("[state] SHORT_LOCATE_UPDATE: id={} symbol={} status={}", u.request.id,
                         u.request.symbol, short_locate_status_name(u.request.status)));
  }
  const auto known =
      std::find_if(state.short_locates.begin(), state.short_locates.end(),
                   [&](const ShortLocateRequest& r) { return r.id == u.request.id; });
  if (known != state.short_locates.end()) {
    *known = std::move(u.request);
  } else {
    state.short_locates.push_back(std::move(u.request));
  }
}

// A Tick changes no state.
void apply(AccountState&, update::Tick&&, const StateLog&) {}

// std::visit calls the overload for the alternative the variant holds, moving that alternative in.
void apply_logged(AccountState& state, StateUpdate&& update, const StateLog& log) {
  std::visit([&](auto&& u) { apply(state, std::forward<decltype(u)>(u), log); }, std::move(update));
}

}  // namespace

void apply_state_update(AccountState& state, StateUpdate update) {
  apply_logged(state, std::move(update), StateLog::to_stderr());
}

void apply_state_update_with_lines(AccountState& state, StateUpdate update,
                                   std::vector<std::string>& lines) {
  apply_logged(state, std::move(update), StateLog::into(lines));
}

}  // namespace pltrader
