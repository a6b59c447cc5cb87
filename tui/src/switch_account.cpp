/*
 * Runs the account-switch popup and the wait that follows a switch request. open_switch_account
 * puts the selection on the current account and opens the popup. switch_account_key moves the
 * selection with wraparound, and Enter calls switch_to_selected. That asks the broker to switch,
 * empties the orders map, records the target in switching_to and the time in switch_made, and
 * requests order history. settle_account_switch and account_switch_pending then watch the state
 * until its current account matches, the stream ends or switch_confirm_ms passes.
 * follow_current_account empties the map whenever the state's account differs from orders_account.
 */
#include "switch_account.h"

#include <chrono>
#include <string_view>

#include <fmt/format.h>

#include "debug_log.h"
#include "key_handler.h"
#include "orders_map.h"

namespace pltrader {

namespace {

// Head and tail of the give-up status; follow_current_account matches both to recognize that
// message and replace it.
constexpr std::string_view kNotConfirmedHead = "Account switch to ";
constexpr std::string_view kNotConfirmedTail = " not confirmed — press r";

void switch_to_selected(App& app) {
  const std::vector<Account>& accounts = app.state.accounts;
  if (!app.broker || app.account_selection >= accounts.size()) return;
  const Account account = accounts[app.account_selection];
  // Without allow_live, an account whose paper_money does not compare equal to true is refused
  // before the broker is asked, and the popup stays open.
  if (!app.config.account.allow_live && account.paper_money != true) {
    app.status =
        fmt::format("Blocked: {} is a live account (enable allow_live to trade live)", account.id);
    return;
  }
  const Status switched = app.broker->switch_account(account.id);
  if (switched.ok()) {
    // Emptied at once so nothing of the old account stays while switching_to keeps merging off.
    app.orders.clear();
    app.switching_to = account.id;
    app.switch_made = app.steady_now();
    app.status = fmt::format("Switching to {}", account.id);
    // A failed history request is only logged; the switch itself stands.
    const auto [from, to] = order_history_window(app);
    const Status history = app.broker->request_order_history(from, to);
    if (!history.ok()) {
      write_debug_line(
          fmt::format("request_order_history after switch failed: {}", history.error().text()));
    }
  } else {
    app.status = fmt::format("Switch error: {}", switched.error().text());
  }
  app.popup = Popup::None;
}

}  // namespace

void open_switch_account(App& app) {
  if (!app.broker) {
    app.status = "Not connected";
    return;
  }
  if (app.state.accounts.empty()) {
    app.status = "No accounts available";
    return;
  }
  // Without a current account the earlier selection is kept, and switch_to_selected checks it
  // against the list size. A current account missing from the list selects the first row.
  if (app.state.current_account) {
    app.account_selection = 0;
    for (size_t i = 0; i < app.state.accounts.size(); ++i) {
      if (app.state.accounts[i].id == app.state.current_account->id) {
        app.account_selection = i;
        break;
      }
    }
  }
  app.popup = Popup::SwitchAccount;
}

bool settle_account_switch(App& app) {
  if (!app.switching_to) return false;
  if (app.state.current_account && app.state.current_account->id == *app.switching_to) {
    app.switching_to.reset();
    return false;
  }
  // Example: with switch_confirm_ms 5000, exactly 5000 ms after switch_made counts as timed out.
  const bool timed_out =
      app.steady_now() - app.switch_made >= std::chrono::milliseconds(app.switch_confirm_ms);
  if (!timed_out && !stream_ended(app)) return false;
  app.status = fmt::format("{}{}{}", kNotConfirmedHead, *app.switching_to, kNotConfirmedTail);
  app.switching_to.reset();
  return true;
}

bool follow_current_account(App& app) {
  // Compared in place: this runs every turn, and the account rarely changes.
  const std::optional<Account>& account = app.state.current_account;
  // Unchanged when both hold the same id or both are empty; an account appearing or vanishing
  // counts as a change.
  if (account ? app.orders_account == account->id : !app.orders_account) return false;
  std::optional<std::string> current = current_account_id(app.state);
  // The state emptied its lists for the new account; what the map kept is the old one's.
  app.orders.clear();
  const std::string_view status = app.status;
  // Only the exact give-up message is rewritten; any other status, such as "Switching to …",
  // stays.
  if (current && status.starts_with(kNotConfirmedHead) && status.ends_with(kNotConfirmedTail)) {
    app.status = fmt::format("Switched to {}", *current);
  }
  app.orders_account = std::move(current);
  return true;
}

bool account_switch_pending(App& app) {
  settle_account_switch(app);
  return app.switching_to.has_value();
}

void switch_account_key(App& app, const ui::KeyEvent& key) {
  const size_t n = app.state.accounts.size();
  if (key.code.kind == ui::KeyKind::Esc || key.code.is_char(U'q')) {
    app.popup = Popup::None;
  } else if (key.code.kind == ui::KeyKind::Up || key.code.is_char(U'k')) {
    // Up from row 0 wraps to the last row: with n = 3, 0 becomes 3 - 1 = 2.
    if (n > 0) app.account_selection = (app.account_selection == 0 ? n : app.account_selection) - 1;
  } else if (key.code.kind == ui::KeyKind::Down || key.code.is_char(U'j')) {
    // Down wraps too: with n = 3, row 2 becomes 0.
    if (n > 0) app.account_selection = (app.account_selection + 1) % n;
  } else if (key.code.kind == ui::KeyKind::Enter) {
    switch_to_selected(app);
  }
}

}  // namespace pltrader
