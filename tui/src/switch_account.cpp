#include "switch_account.h"

#include <chrono>

#include <fmt/format.h>

#include "debug_log.h"
#include "key_handler.h"
#include "orders_map.h"

namespace pltrader {

namespace {

void switch_to_selected(App& app) {
  const std::vector<Account>& accounts = app.state.accounts;
  if (!app.broker || app.account_selection >= accounts.size()) return;
  const Account account = accounts[app.account_selection];
  if (!app.config.account.allow_live && account.paper_money != true) {
    app.status =
        fmt::format("Blocked: {} is a live account (enable allow_live to trade live)", account.id);
    return;
  }
  const Status switched = app.broker->switch_account(account.id);
  if (switched.ok()) {
    app.orders.clear();
    app.switching_to = account.id;
    app.switch_made = app.now();
    app.status = fmt::format("Switching to {}", account.id);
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
  const auto waited = app.now() - app.switch_made;
  // A clock set back counts as the wait being over rather than holding the table longer.
  const bool timed_out = waited < decltype(waited)::zero() ||
                         waited >= std::chrono::milliseconds(app.switch_confirm_ms);
  if (!timed_out && !stream_ended(app)) return false;
  app.status = fmt::format("Account switch to {} not confirmed — press r", *app.switching_to);
  app.switching_to.reset();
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
    if (n > 0) app.account_selection = (app.account_selection == 0 ? n : app.account_selection) - 1;
  } else if (key.code.kind == ui::KeyKind::Down || key.code.is_char(U'j')) {
    if (n > 0) app.account_selection = (app.account_selection + 1) % n;
  } else if (key.code.kind == ui::KeyKind::Enter) {
    switch_to_selected(app);
  }
}

}  // namespace pltrader
