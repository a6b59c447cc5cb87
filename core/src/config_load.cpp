// Reading the settings file. toml++ does the TOML syntax; the decoding into the records is ours, so
// that every failure carries the exact message users and tests rely on.
#include <toml++/toml.h>

#include <fmt/format.h>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "config.h"
#include "utf8.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace pltrader {
namespace {

// Thrown inside this file only; parse_config turns it into the returned error.
struct DecodeFailure {
  // This is the complete text that parse_config returns as the error detail.
  std::string message;
};

// Unwinds the whole decode. parse_config catches it, so no partly decoded Config is returned.
[[noreturn]] void fail(std::string message) { throw DecodeFailure{std::move(message)}; }

// A text as a quoted literal with the usual escapes, as found-value descriptions show it.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// fmt's "{}" gives the shortest text that reads back to the same double, and that text drops the
// point for whole values. So 3.0 prints as "3" and becomes "3.0". Texts such as "1e+20", "nan" and
// "inf" already contain one of the tested characters and are kept as they are.
std::string float_literal(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// What was found, for "invalid type" and "invalid value" messages.
std::string found_text(const toml::node& node) {
  // An integer 5 gives "integer `5`", and any array gives "sequence", whatever it holds.
  switch (node.type()) {
    case toml::node_type::string: return "string " + debug_quoted(node.as_string()->get());
    case toml::node_type::integer: return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point:
      return fmt::format("floating point `{}`", float_literal(node.as_floating_point()->get()));
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", node.as_boolean()->get() ? "true" : "false");
    case toml::node_type::array: return "sequence";
    case toml::node_type::table: return "map";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return "datetime";
    case toml::node_type::none: break;
  }
  // Only node_type::none gets here.
  return "unit value";
}

// The TOML type of a value, for "expected table, found {}".
std::string toml_type_name(const toml::node& node) {
  // Unlike found_text, this separates inline tables from header tables and names arrays "array".
  switch (node.type()) {
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::array: return "array";
    case toml::node_type::table: return node.as_table()->is_inline() ? "inline table" : "table";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return "datetime";
    case toml::node_type::none: break;
  }
  return "none";
}

// Always throws. A string "yes" where a boolean is expected gives "invalid type: string \"yes\",
// expected a boolean".
[[noreturn]] void invalid_type(const toml::node& node, std::string_view expected) {
  fail(fmt::format("invalid type: {}, expected {}", found_text(node), expected));
}

std::string read_string(const toml::node& node) {
  if (const auto* s = node.as_string()) return s->get();
  invalid_type(node, "a string");
}

bool read_bool(const toml::node& node) {
  if (const auto* b = node.as_boolean()) return b->get();
  invalid_type(node, "a boolean");
}

// A negative integer has the right type but is out of range, so it gets "invalid value" rather
// than "invalid type". For example, -1 gives "invalid value: integer `-1`, expected u64".
uint64_t read_u64(const toml::node& node) {
  const auto* i = node.as_integer();
  if (i == nullptr) invalid_type(node, "u64");
  if (i->get() < 0) fail(fmt::format("invalid value: {}, expected u64", found_text(node)));
  return static_cast<uint64_t>(i->get());
}

// Any integer outside the int32 range, such as 3000000000, is rejected with "invalid value".
int32_t read_i32(const toml::node& node) {
  const auto* i = node.as_integer();
  if (i == nullptr) invalid_type(node, "i32");
  const int64_t v = i->get();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    fail(fmt::format("invalid value: {}, expected i32", found_text(node)));
  }
  return static_cast<int32_t>(v);
}

// Integers are accepted and converted, so quantity = 2 reads as 2.0. Integers beyond 2^53 can lose
// precision in the conversion.
double read_f64(const toml::node& node) {
  if (const auto* f = node.as_floating_point()) return f->get();
  if (const auto* i = node.as_integer()) return static_cast<double>(i->get());
  invalid_type(node, "f64");
}

// Names are matched exactly, so "IBKR" is reported as an unknown variant.
BrokerType broker_type_named(std::string_view name) {
  if (name == "dxtrade") return BrokerType::DxTrade;
  if (name == "ibkr") return BrokerType::Ibkr;
  fail(fmt::format("unknown variant `{}`, expected `dxtrade` or `ibkr`", name));
}

// A string, or a table whose one key names the kind and holds an empty table.
BrokerType read_broker_type(const toml::node& node) {
  // Accepts broker_type = "ibkr", broker_type = { ibkr = {} }, or a [broker.broker_type.ibkr]
  // header with no keys under it. Anything else under the one key gets a message naming what was
  // found.
  if (const auto* s = node.as_string()) return broker_type_named(s->get());
  const auto* table = node.as_table();
  if (table == nullptr) fail("wanted string or table");
  if (table->empty()) fail("wanted exactly 1 element, found 0 elements");
  if (table->size() > 1) fail("wanted exactly 1 element, more than 1 element");
  // The iterator owns the proxy pair that its dereference refers to, so it must stay alive.
  const auto first = table->begin();
  const auto& [key, value] = *first;
  const BrokerType type = broker_type_named(key.str());
  if (const auto* inner = value.as_table()) {
    if (!inner->empty()) fail("expected empty table");
    return type;
  }
  // An array that is empty or holds values gets the general message below. Only [[...]] headers
  // lead to "expected empty array".
  if (const auto* array = value.as_array()) {
    // [[…]] headers make an array of non-inline tables; anything else is a plain array value.
    const bool array_of_tables =
        !array->empty() && std::all_of(array->begin(), array->end(), [](const toml::node& element) {
          const auto* t = element.as_table();
          return t && !t->is_inline();
        });
    if (array_of_tables) fail("expected empty array");
  }
  // Reached for an array that is not made of header tables, and for any other value that is not a
  // table.
  fail(fmt::format("expected table, found {}", toml_type_name(value)));
}

// A record member: the key it answers to, whether its absence is an error, and a callback that
// decodes the node into a record captured by reference.
struct Field {
  std::string_view name;
  bool required;
  std::function<void(const toml::node&)> read;
};

struct Entry {
  std::string_view name;
  const toml::node* value;
  // The key's line and column, which std::tuple compares line first.
  std::tuple<uint32_t, uint32_t> position;
};

// The entries of a table in the order they appear in the file (toml++ keeps them sorted by key),
// so that the first failure reported is the first one in the text.
std::vector<Entry> in_file_order(const toml::table& t) {
  std::vector<Entry> entries;
  for (const auto& [key, value] : t) {
    const auto& begin = key.source().begin;
    // The name is a view into the table's own key, so it stays valid only while the table lives.
    entries.push_back({key.str(), &value, {begin.line, begin.column}});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.position < b.position; });
  return entries;
}

// A record given as a table (keys matched exactly, unknown keys skipped) or as an array of its
// values in declaration order (values missing at the end keep their defaults).
void read_record(const toml::node& node, std::string_view struct_name,
                 const std::vector<Field>& fields) {
  // Each key is given to the first field with that exact name. Keys that no field names are
  // ignored.
  if (const auto* table = node.as_table()) {
    std::vector<bool> seen(fields.size(), false);
    for (const Entry& entry : in_file_order(*table)) {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name == entry.name) {
          fields[i].read(*entry.value);
          seen[i] = true;
          break;
        }
      }
    }
    // Required fields are checked only after every present key has been read. A wrong type in a
    // present field is therefore reported ahead of a missing field.
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) fail(fmt::format("missing field `{}`", fields[i].name));
    }
    return;
  }
  // For HotkeyBinding, ["Shift+A", "limit_buy"] sets key and action and leaves both numbers empty.
  // ["Shift+A"] fails with "invalid length 1, expected struct HotkeyBinding with 4 elements".
  // Elements past the last field are ignored.
  if (const auto* array = node.as_array()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i >= array->size()) {
        for (size_t j = i; j < fields.size(); ++j) {
          if (fields[j].required) {
            fail(fmt::format("invalid length {}, expected struct {} with {} elements",
                             array->size(), struct_name, fields.size()));
          }
        }
        return;
      }
      fields[i].read(*array->get(i));
    }
    return;
  }
  // Any node that is neither a table nor an array gets "expected struct <name>".
  invalid_type(node, fmt::format("struct {}", struct_name));
}

// Only base_url is required. Each lambda writes into b, which is returned once read_record
// finishes.
BrokerConfig read_broker(const toml::node& node) {
  BrokerConfig b;
  read_record(
      node, "BrokerConfig",
      {
          {"broker_type", false, [&](const toml::node& n) { b.broker_type = read_broker_type(n); }},
          {"base_url", true, [&](const toml::node& n) { b.base_url = read_string(n); }},
          {"gateway_address", false,
           [&](const toml::node& n) { b.gateway_address = read_string(n); }},
          {"client_id", false, [&](const toml::node& n) { b.client_id = read_i32(n); }},
          {"username", false, [&](const toml::node& n) { b.username = read_string(n); }},
          {"password", false, [&](const toml::node& n) { b.password = read_string(n); }},
      });
  return b;
}

AccountConfig read_account(const toml::node& node) {
  AccountConfig a;
  read_record(node, "AccountConfig",
              {
                  {"id", false, [&](const toml::node& n) { a.id = read_string(n); }},
                  {"allow_live", false, [&](const toml::node& n) { a.allow_live = read_bool(n); }},
              });
  return a;
}

TuiConfig read_tui(const toml::node& node) {
  TuiConfig t;
  read_record(node, "TuiConfig",
              {
                  {"refresh_ms", false, [&](const toml::node& n) { t.refresh_ms = read_u64(n); }},
                  {"debug_log", false, [&](const toml::node& n) { t.debug_log = read_string(n); }},
              });
  return t;
}

HotkeyBinding read_hotkey(const toml::node& node) {
  HotkeyBinding h;
  read_record(
      node, "HotkeyBinding",
      {
          {"key", true, [&](const toml::node& n) { h.key = read_string(n); }},
          {"action", true, [&](const toml::node& n) { h.action = read_string(n); }},
          {"quantity", false, [&](const toml::node& n) { h.quantity = read_f64(n); }},
          {"price_offset", false, [&](const toml::node& n) { h.price_offset = read_f64(n); }},
      });
  return h;
}

std::vector<HotkeyBinding> read_hotkeys(const toml::node& node) {
  const auto* array = node.as_array();
  if (array == nullptr) invalid_type(node, "a sequence");
  std::vector<HotkeyBinding> out;
  for (const auto& element : *array) out.push_back(read_hotkey(element));
  return out;
}

// The root is a table, so read_record always takes its table branch here, and a missing broker
// table gives "missing field `broker`".
Config read_config(const toml::table& root) {
  Config c;
  bool hotkeys_given = false;
  read_record(root, "Config",
              {
                  {"broker", true, [&](const toml::node& n) { c.broker = read_broker(n); }},
                  {"account", false, [&](const toml::node& n) { c.account = read_account(n); }},
                  {"tui", false, [&](const toml::node& n) { c.tui = read_tui(n); }},
                  {"hotkeys", false,
                   [&](const toml::node& n) {
                     c.hotkeys = read_hotkeys(n);
                     hotkeys_given = true;
                   }},
                  {"theme", false, [&](const toml::node& n) { c.theme = read_string(n); }},
              });
  // An absent hotkeys key gives the default bindings, while hotkeys = [] keeps an empty list.
  if (!hotkeys_given) c.hotkeys = default_hotkeys();
  return c;
}

#ifdef _WIN32
// The variable as UTF-8, or nothing when it is unset or not valid Unicode.
std::optional<std::string> environment_utf8(const wchar_t* name) {
  // Clearing the error first lets a zero size be told apart: a not-found error means the variable
  // is unset, and anything else means it is set but empty.
  SetLastError(ERROR_SUCCESS);
  // With no buffer, the call returns the size needed, including the terminating null.
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();  // set to the empty text
  }
  std::wstring wide(size, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, wide.data(), size);
  // The second call returns the length without the null. A result of size or more means the value
  // grew between the two calls, and it is then treated as unreadable.
  if (got == 0 || got >= size) return std::nullopt;
  wide.resize(got);
  // WC_ERR_INVALID_CHARS makes the conversion fail on invalid UTF-16, such as a lone surrogate,
  // which yields nullopt.
  const int bytes =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                          nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::nullopt;
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                      out.data(), bytes, nullptr, nullptr);
  return out;
}
#endif

}  // namespace

// These bindings are used only when the file has no hotkeys key. Each entry gives key, action,
// quantity and price offset in that order.
std::vector<HotkeyBinding> default_hotkeys() {
  return {
      {"Shift+!", "limit_buy", 1.0, std::nullopt},
      {"Shift+@", "limit_buy", 2.0, std::nullopt},
      {"Alt+1", "limit_sell", 1.0, 0.05},
      {"Alt+2", "limit_sell", 2.0, 0.05},
      {"Shift+C", "close_half", std::nullopt, std::nullopt},
      {"Shift+X", "close_position", std::nullopt, std::nullopt},
  };
}

Result<std::string> config_path() {
  const CoreError undetermined = CoreError::config("Cannot determine APPDATA directory");
#ifdef _WIN32
  // An unset or unconvertible APPDATA is an error. An empty one gives a path relative to the
  // working directory.
  const auto appdata = environment_utf8(L"APPDATA");
  if (!appdata) return undetermined;
  if (appdata->empty()) return std::string("pltrader\\config.toml");
  std::string dir = *appdata;
  // A separator is added only when missing, so "D:\Data" and "D:\Data\" both give
  // "D:\Data\pltrader\config.toml".
  if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
  return dir + "pltrader\\config.toml";
#else
  // The application-data folder: APPDATA when set (as on Windows), else the XDG config folder.
  std::filesystem::path base;
  const char* appdata = std::getenv("APPDATA");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // A set APPDATA is used even when empty, and one that is_valid_utf8 rejects is an error with no
  // fallback. XDG_CONFIG_HOME and HOME are skipped when empty or rejected: with only HOME=/h set,
  // the path is /h/.config/pltrader/config.toml.
  if (appdata != nullptr) {
    if (!is_valid_utf8(appdata)) return undetermined;
    base = appdata;
  } else if (xdg != nullptr && *xdg != '\0' && is_valid_utf8(xdg)) {
    base = xdg;
  } else if (home != nullptr && *home != '\0' && is_valid_utf8(home)) {
    base = std::filesystem::path(home) / ".config";
  } else {
    return undetermined;
  }
  return (base / "pltrader" / "config.toml").string();
#endif
}

Result<Config> parse_config(const std::string& text) {
  try {
    // toml::parse throws toml::parse_error on bad syntax, and read_config throws DecodeFailure on
    // bad content.
    const toml::table root = toml::parse(std::string_view(text));
    return read_config(root);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return CoreError::config(
        fmt::format("{} at line {}, column {}", e.description(), at.line, at.column));
  } catch (const DecodeFailure& e) {
    // Decode messages are passed on unchanged, with no position added.
    return CoreError::config(e.message);
  }
}

}  // namespace pltrader
