/*
 * Handles key presses in the Configuration popup: typed characters edit the focused text field,
 * Space, Left and Right flip the broker and allow_live toggles, Tab and Shift+Tab move focus, and
 * Enter saves. save_config_form checks the chosen broker's required field, stores the login when
 * dxTrade is chosen, writes the form into App.config and then to the file; a failure is shown in
 * the form's status and the popup stays open.
 */
#include "config_popup.h"

#include <array>
#include <string>

#include <fmt/format.h>

#include "credentials.h"
#include "debug_log.h"
#include "form_text.h"
#include "key_handler.h"

namespace pltrader {

namespace {

using ui::KeyKind;

constexpr size_t kFieldCount = 9;
constexpr size_t kClientIdField = 5;

// Toggle fields 0 and 7 and any index past 8 give null, so typing and Backspace leave them alone.
std::string* text_field(ConfigForm& form, size_t index) {
  switch (index) {
    case 1: return &form.url;
    case 2: return &form.username;
    case 3: return &form.password;
    case 4: return &form.gateway;
    case 5: return &form.client_id;
    case 6: return &form.account;
    case 8: return &form.debug_log;
    default: return nullptr;
  }
}

bool is_toggle_field(size_t index) { return index == 0 || index == 7; }

bool shift_tab(const ui::KeyEvent& key) {
  return key.code.kind == KeyKind::BackTab ||
         (key.code.kind == KeyKind::Tab && ui::has(key.mods, ui::Modifiers::Shift));
}

void type_char(ConfigForm& form, char32_t c) {
  if (is_toggle_field(form.focus)) {
    // On a toggle field only Space acts, flipping it; every other character is dropped.
    if (c == U' ') toggle_config_field(form);
    return;
  }
  std::string* text = text_field(form, form.focus);
  if (text == nullptr) return;
  // Only ASCII digits go into the client id, so a "-" filled from a negative id can be removed
  // with Backspace but never typed.
  if (form.focus == kClientIdField && !(c >= U'0' && c <= U'9')) return;
  append_code_point(*text, c);
}

std::string trimmed(const std::string& text) { return std::string(trim_white_space(text)); }

}  // namespace

void toggle_config_field(ConfigForm& form) {
  if (form.focus == 0) {
    form.broker = form.broker == BrokerType::Ibkr ? BrokerType::DxTrade : BrokerType::Ibkr;
  } else if (form.focus == 7) {
    form.allow_live = !form.allow_live;
  }
}

size_t next_config_focus(const ConfigForm& form, bool backwards) {
  const bool ibkr = form.broker == BrokerType::Ibkr;
  // With dxTrade, Tab walks 0, 1, 2, 3, 6, 7, 8 and back to 0, and Shift+Tab the reverse; with
  // IBKR, forward from 0 goes to 4 and backward from 6 goes to 5, entering the IBKR fields
  // instead.
  static constexpr std::array<size_t, kFieldCount> kForward{1, 2, 3, 6, 5, 6, 7, 8, 0};
  static constexpr std::array<size_t, kFieldCount> kBackward{8, 0, 1, 2, 0, 4, 3, 6, 7};
  // A focus outside 0 to 8 is taken as field 0.
  const size_t from = form.focus < kFieldCount ? form.focus : 0;
  if (!backwards) return (from == 0 && ibkr) ? 4 : kForward[from];
  return (from == 6 && ibkr) ? 5 : kBackward[from];
}

void save_config_form(App& app) {
  ConfigForm& form = app.config_form;
  BrokerConfig& broker = app.config.broker;
  if (form.broker == BrokerType::Ibkr) {
    const std::string gateway = trimmed(form.gateway);
    if (gateway.empty()) {
      form.status = "Gateway address is required";
      return;
    }
    broker.broker_type = BrokerType::Ibkr;
    broker.gateway_address = gateway;
    broker.client_id = read_int32(trim_white_space(form.client_id));
    // The other broker's fields are emptied, so the saved settings hold only the chosen broker's
    // connection details.
    broker.base_url.clear();
  } else {
    const std::string url = trimmed(form.url);
    if (url.empty()) {
      form.status = "URL is required";
      return;
    }
    // The login is stored before anything changes, so a refused store leaves the settings
    // as they were.
    const Status stored = save_credentials(form.username, form.password);
    if (!stored.ok()) {
      form.status = fmt::format("Keyring error: {}", stored.error().text());
      return;
    }
    broker.broker_type = BrokerType::DxTrade;
    broker.base_url = url;
    broker.gateway_address.reset();
    broker.client_id.reset();
  }

  const std::string account = trimmed(form.account);
  app.config.account.id = account.empty() ? std::nullopt : std::optional<std::string>(account);
  app.config.account.allow_live = form.allow_live;
  const std::string debug_log = trimmed(form.debug_log);
  if (debug_log.empty()) {
    app.config.tui.debug_log.reset();
  } else {
    app.config.tui.debug_log = debug_log;
    // The new log is opened at once, before the file is written, so it is in use even when the
    // save then fails.
    open_debug_log(debug_log);
  }

  // Back to the file the settings came from (empty: the default path).
  const std::optional<std::string> path = app.config_file_path.empty()
                                              ? std::nullopt
                                              : std::optional<std::string>(app.config_file_path);
  const Status saved = save_config(app.config, path);
  if (!saved.ok()) {
    form.status = fmt::format("Save error: {}", saved.error().text());
    return;
  }
  app.popup = Popup::None;
  // A held broker keeps the settings it connected with; connect_action copies app.config only at
  // the next connect.
  app.status = app.broker ? "Config saved — reconnect to apply" : "Config saved";
}

void config_key(App& app, const ui::KeyEvent& key) {
  ConfigForm& form = app.config_form;
  switch (key.code.kind) {
    // Esc closes without saving, leaving app.config and the form as they are.
    case KeyKind::Esc: app.popup = Popup::None; break;
    case KeyKind::Enter: save_config_form(app); break;
    case KeyKind::Char: type_char(form, key.code.ch); break;
    case KeyKind::Backspace:
      if (std::string* text = text_field(form, form.focus)) pop_code_point(*text);
      break;
    case KeyKind::Left:
    case KeyKind::Right: toggle_config_field(form); break;
    case KeyKind::Tab:
    case KeyKind::BackTab:
      form.focus = next_config_focus(form, shift_tab(key));
      // A focus move clears the last error from the form's status line.
      form.status.clear();
      break;
    default: break;
  }
}

}  // namespace pltrader
