#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace pltrader {

enum class BrokerType { DxTrade, Ibkr };

struct BrokerConfig {
  BrokerType broker_type = BrokerType::DxTrade;
  std::string base_url;
  std::optional<std::string> gateway_address;
  std::optional<int32_t> client_id;
  std::optional<std::string> username;  // read once for the migration; never written
  std::optional<std::string> password;  // read once for the migration; never written

  bool operator==(const BrokerConfig&) const = default;
};

struct AccountConfig {
  std::optional<std::string> id;
  bool allow_live = false;

  bool operator==(const AccountConfig&) const = default;
};

struct TuiConfig {
  uint64_t refresh_ms = 100;
  std::optional<std::string> debug_log;

  bool operator==(const TuiConfig&) const = default;
};

struct HotkeyBinding {
  std::string key;
  std::string action;
  std::optional<double> quantity;
  std::optional<double> price_offset;

  bool operator==(const HotkeyBinding&) const = default;
};

struct Config {
  BrokerConfig broker;
  AccountConfig account;
  TuiConfig tui;
  std::vector<HotkeyBinding> hotkeys;
  std::optional<std::string> theme;

  bool operator==(const Config&) const = default;
};

std::vector<HotkeyBinding> default_hotkeys();

// The default settings path: <application-data folder>/pltrader/config.toml, or
// "Cannot determine APPDATA directory".
Result<std::string> config_path();

// Parses a whole configuration text. The error's detail is the TOML reader's message.
Result<Config> parse_config(const std::string& text);

// Writes the whole file (never the login). An absent or empty path means config_path().
Status save_config(const Config& config, const std::optional<std::string>& path);

}  // namespace pltrader
