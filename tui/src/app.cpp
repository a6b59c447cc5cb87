/*
 * Gives the order enums their broker texts and builds the App's start-up pieces: the Configuration
 * form from the loaded configuration and the stored login, the default journal starter whose lines
 * go to both standard error and the debug log, and the App itself with the configuration moved in.
 */
#include "app.h"

#include <utility>

#include "credentials.h"
#include "debug_log.h"
#include "stderr_line.h"

namespace pltrader {

const char* order_side_text(OrderSide side) { return side == OrderSide::Buy ? "BUY" : "SELL"; }
const char* order_kind_text(OrderKind kind) {
  return kind == OrderKind::Limit ? "LIMIT" : "MARKET";
}
const char* order_tif_text(OrderTif tif) { return tif == OrderTif::Day ? "DAY" : "GTC"; }

ConfigForm build_config_form(const Config& config) {
  ConfigForm form;
  // A failed load leaves both login fields empty.
  if (auto login = load_credentials(); login.ok()) {
    form.username = login->username;
    form.password = login->password;
  }
  form.url = config.broker.base_url;
  form.gateway = config.broker.gateway_address.value_or("");
  form.client_id =
      config.broker.client_id ? std::to_string(*config.broker.client_id) : std::string();
  form.account = config.account.id.value_or("");
  form.debug_log = config.tui.debug_log.value_or("");
  // Any broker type other than Ibkr is shown as dxTrade, the form's only other choice.
  form.broker =
      config.broker.broker_type == BrokerType::Ibkr ? BrokerType::Ibkr : BrokerType::DxTrade;
  form.allow_live = config.account.allow_live;
  return form;
}

void report_journal_line(const std::string& line) {
  write_stderr_line(line);
  write_debug_line(line);
}

Result<OrderLogger> default_journal_starter() {
  return start_order_logger(journal_path(), report_journal_line);
}

App make_app(Config config, ConfigForm config_form, std::string config_file_path) {
  App app;
  // Read before `config` is moved out, so the value comes from the caller's configuration.
  app.refresh_ms = config.tui.refresh_ms;
  app.config = std::move(config);
  app.config_form = std::move(config_form);
  app.config_file_path = std::move(config_file_path);
  return app;
}

}  // namespace pltrader
