/*
 * Tests configuration loading. parse_config turns TOML text into a Config, or a CoreError of kind
 * Config carrying an exact message. default_hotkeys gives the built-in bindings, and config_path
 * picks the file location from environment variables. The good cases show that each section may be
 * written as a table, an inline table or a positional array; the bad cases pin the wording of each
 * message and which error wins. Table-driven loops wrap each case in SCOPED_TRACE so a failure
 * names its input. ConfigPathTest saves the variables it changes and restores them afterwards so
 * cases do not leak into other tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "config.h"

namespace pltrader {
namespace {

// This is the Config a file holding only the required broker base_url should produce. Good cases
// start from it and change only the fields their input sets.
Config minimal_config() {
  Config c;
  c.broker.base_url = "https://demo.example";
  c.hotkeys = default_hotkeys();
  return c;
}

TEST(DefaultHotkeys, AreTheSixBuiltInBindingsInOrder) {
  // Vector equality compares element by element, so the bindings must also come in this order.
  const std::vector<HotkeyBinding> expected = {
      {"Shift+!", "limit_buy", 1.0, std::nullopt},
      {"Shift+@", "limit_buy", 2.0, std::nullopt},
      {"Alt+1", "limit_sell", 1.0, 0.05},
      {"Alt+2", "limit_sell", 2.0, 0.05},
      {"Shift+C", "close_half", std::nullopt, std::nullopt},
      {"Shift+X", "close_position", std::nullopt, std::nullopt},
  };
  EXPECT_EQ(default_hotkeys(), expected);
}

TEST(ParseConfig, MinimalFileTakesEveryDefault) {
  const auto parsed = parse_config("[broker]\nbase_url = \"https://demo.example\"\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error().detail();
  const Config& c = *parsed;
  EXPECT_EQ(c.broker.broker_type, BrokerType::DxTrade);
  EXPECT_EQ(c.broker.base_url, "https://demo.example");
  // Optional fields stay unset, refresh_ms defaults to 100, and a file with no hotkeys key gets
  // the built-in bindings.
  EXPECT_FALSE(c.broker.gateway_address);
  EXPECT_FALSE(c.broker.client_id);
  EXPECT_FALSE(c.broker.username);
  EXPECT_FALSE(c.broker.password);
  EXPECT_FALSE(c.account.id);
  EXPECT_FALSE(c.account.allow_live);
  EXPECT_EQ(c.tui.refresh_ms, 100u);
  EXPECT_FALSE(c.tui.debug_log);
  EXPECT_EQ(c.hotkeys, default_hotkeys());
  EXPECT_FALSE(c.theme);
}

struct GoodCase {
  const char* name;
  std::string toml;
  Config expected;
};

std::vector<GoodCase> good_cases() {
  std::vector<GoodCase> cases;
  const std::string url = "base_url = \"https://demo.example\"\n";
  {
    Config c;
    // The positional order is kind, base_url, gateway address, client_id, username, password.
    // client_id is the smallest i32, showing the lower bound is accepted, and an empty base_url
    // still counts as present.
    c.broker = {BrokerType::Ibkr, "", "10.0.0.5:4001", -2147483648, "bob", "s3cret"};
    c.account = {"ACC-1", true};
    // refresh_ms of 0 is accepted.
    c.tui = {0, "/tmp/pl.log"};
    c.hotkeys = {{"F1", "limit_buy", 3.0, -0.25},
                 {"Alt+9", "close_half", std::nullopt, std::nullopt}};
    c.theme = "dark";
    cases.push_back({"every key", R"(theme = "dark"
[broker]
broker_type = "ibkr"
base_url = ""
gateway_address = "10.0.0.5:4001"
client_id = -2147483648
username = "bob"
password = "s3cret"
[account]
id = "ACC-1"
allow_live = true
[tui]
refresh_ms = 0
debug_log = "/tmp/pl.log"
[[hotkeys]]
key = "F1"
action = "limit_buy"
quantity = 3
price_offset = -0.25
[[hotkeys]]
key = "Alt+9"
action = "close_half"
)",
                     c});
  }
  {
    Config c = minimal_config();
    c.hotkeys.clear();
    // An explicit empty hotkeys array gives no bindings, unlike a missing key, which gives the six
    // defaults.
    cases.push_back({"empty hotkeys stay empty", "hotkeys = []\n[broker]\n" + url, c});
  }
  {
    Config c = minimal_config();
    c.broker.broker_type = BrokerType::Ibkr;
    // The kind may be a table whose single key names the variant and whose value is an empty
    // table. Both the inline and the header form must equal the plain string form.
    cases.push_back(
        {"kind as inline table", "[broker]\n" + url + "broker_type = { ibkr = {} }\n", c});
    cases.push_back(
        {"kind as standard table", "[broker]\n" + url + "[broker.broker_type.ibkr]\n", c});
  }
  {
    Config c = minimal_config();
    cases.push_back({"dxtrade by name", "[broker]\n" + url + "broker_type = \"dxtrade\"\n", c});
    cases.push_back(
        {"dxtrade as inline table", "[broker]\n" + url + "broker_type = { dxtrade = {} }\n", c});
    // substr drops url's trailing newline so the key fits inside the inline braces.
    cases.push_back(
        {"broker as inline table", "broker = { " + url.substr(0, url.size() - 1) + " }\n", c});
    // Unknown keys are skipped at every level. Base_URL differs from base_url only in case and is
    // ignored even though its value has the wrong type.
    cases.push_back({"unknown keys anywhere are skipped",
                     "colour = [1, 2]\n[broker]\n" + url +
                         "extra = { a = 1 }\nBase_URL = 5\n[account]\nnick = \"x\"\n[other]\nx = "
                         "1979-05-27\n[[hotkeys_old]]\nkey = 1\n",
                     c});
    // An empty array for account or tui yields that section's defaults. broker cannot be written
    // this way, since base_url is required (see the bad cases).
    cases.push_back(
        {"empty sequences keep the defaults", "account = []\ntui = []\n[broker]\n" + url, c});
  }
  {
    Config c = minimal_config();
    // Array elements map to fields in order, and trailing optional fields may be left off. Here 4
    // of the 6 broker elements leave username and password unset.
    c.broker = {BrokerType::Ibkr, "u", "gw:1", 7, std::nullopt, std::nullopt};
    c.account = {"A2", true};
    c.tui = {250, "dbg.log"};
    cases.push_back(
        {"sequence forms of the sections",
         "broker = [\"ibkr\", \"u\", \"gw:1\", 7]\naccount = [\"A2\", true]\ntui = [250, "
         "\"dbg.log\"]\n",
         c});
  }
  {
    Config c = minimal_config();
    c.broker.broker_type = BrokerType::Ibkr;
    // The first element of the broker array may itself use the table form of the kind.
    cases.push_back({"sequence form with a table kind",
                     "broker = [{ ibkr = {} }, \"https://demo.example\"]\n", c});
  }
  {
    Config c = minimal_config();
    // An integer quantity of 2 and an integer price offset of 1 are read as 2.0 and 1.0. A
    // two-element binding array is accepted, while a one-element one is rejected.
    c.hotkeys = {{"a", "limit_buy", 2.0, std::nullopt},
                 {"b", "limit_sell", 2.0, 1.0},
                 {"c", "close_position", std::nullopt, std::nullopt}};
    cases.push_back({"quantity as integer or float, bindings as inline tables and sequences",
                     "hotkeys = [{ key = \"a\", action = \"limit_buy\", quantity = 2 }, [\"b\", "
                     "\"limit_sell\", 2.0, 1], [\"c\", \"close_position\"]]\n[broker]\n" +
                         url,
                     c});
  }
  return cases;
}

TEST(ParseConfig, ReadsEveryAcceptedForm) {
  for (const GoodCase& c : good_cases()) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_config(c.toml);
    ASSERT_TRUE(parsed.ok()) << parsed.error().detail();
    EXPECT_EQ(*parsed, c.expected);
  }
}

struct BadCase {
  std::string toml;
  std::string message;
};

TEST(ParseConfig, FailsWithTheExactMessage) {
  // b is the smallest valid broker section, and most cases append one bad key to it. Top-level
  // keys are placed before b, because keys written after a table header belong to that table.
  const std::string b = "[broker]\nbase_url = \"u\"\n";
  // Variant names are matched case-sensitively. A kind table must have exactly one key, whose
  // value is an empty table; the message names the type found instead. client_id values one past
  // either i32 bound are rejected, as are a negative refresh_ms and any float, even 2.0. A broker
  // array shorter than its required fields reports "with 6 elements" even though 4 elements parse.
  // In the last case the bad kind is reported ahead of the missing base_url.
  const std::vector<BadCase> cases = {
      {"", "missing field `broker`"},
      {"[account]\nallow_live = true\n", "missing field `broker`"},
      {"[broker]\nbroker_type = \"ibkr\"\n", "missing field `base_url`"},
      {b + "broker_type = \"IBKR\"\n", "unknown variant `IBKR`, expected `dxtrade` or `ibkr`"},
      {b + "broker_type = \"\"\n", "unknown variant ``, expected `dxtrade` or `ibkr`"},
      {b + "broker_type = { IBKR = {} }\n", "unknown variant `IBKR`, expected `dxtrade` or `ibkr`"},
      {b + "broker_type = {}\n", "wanted exactly 1 element, found 0 elements"},
      {b + "[broker.broker_type]\n", "wanted exactly 1 element, found 0 elements"},
      {b + "broker_type = { ibkr = {}, dxtrade = {} }\n",
       "wanted exactly 1 element, more than 1 element"},
      {b + "broker_type = 1\n", "wanted string or table"},
      {b + "broker_type = true\n", "wanted string or table"},
      {b + "broker_type = [\"ibkr\"]\n", "wanted string or table"},
      {b + "broker_type = { ibkr = { a = 1 } }\n", "expected empty table"},
      {b + "[broker.broker_type.ibkr]\na = 1\n", "expected empty table"},
      {b + "[[broker.broker_type.ibkr]]\na = 1\n", "expected empty array"},
      {b + "broker_type = { ibkr = [] }\n", "expected table, found array"},
      {b + "broker_type = { ibkr = [{ a = 1 }] }\n", "expected table, found array"},
      {b + "broker_type = { ibkr = 1 }\n", "expected table, found integer"},
      {b + "broker_type = { ibkr = \"x\" }\n", "expected table, found string"},
      {b + "broker_type = { ibkr = 1.5 }\n", "expected table, found float"},
      {b + "broker_type = { ibkr = false }\n", "expected table, found boolean"},
      {"broker = \"https://x\"\n",
       "invalid type: string \"https://x\", expected struct BrokerConfig"},
      {"broker = 3\n", "invalid type: integer `3`, expected struct BrokerConfig"},
      {"broker = []\n", "invalid length 0, expected struct BrokerConfig with 6 elements"},
      {"broker = [\"ibkr\"]\n", "invalid length 1, expected struct BrokerConfig with 6 elements"},
      {"broker = [\"IBKR\"]\n", "unknown variant `IBKR`, expected `dxtrade` or `ibkr`"},
            {"account = 5\n" + b, "invalid type: integer `5`, expected struct AccountConfig"},
      {"tui = true\n" + b, "invalid type: boolean `true`, expected struct TuiConfig"},
      {"tui = 2.5\n" + b, "invalid type: floating point `2.5`, expected struct TuiConfig"},
      {"hotkeys = { key = \"a\" }\n" + b, "invalid type: map, expected a sequence"},
      {"hotkeys = \"a\"\n" + b, "invalid type: string \"a\", expected a sequence"},
      {"hotkeys = [\"a\"]\n" + b, "invalid type: string \"a\", expected struct HotkeyBinding"},
      {"hotkeys = [[]]\n" + b, "invalid length 0, expected struct HotkeyBinding with 4 elements"},
      {"hotkeys = [[\"Alt+1\"]]\n" + b,
       "invalid length 1, expected struct HotkeyBinding with 4 elements"},
      {b + "[[hotkeys]]\nkey = \"a\"\n", "missing field `action`"},
      {b + "[[hotkeys]]\naction = \"a\"\n", "missing field `key`"},
      {b + "[[hotkeys]]\nkey = \"a\"\naction = \"limit_buy\"\nquantity = \"1\"\n",
       "invalid type: string \"1\", expected f64"},
      {b + "[[hotkeys]]\nkey = 1\naction = \"limit_buy\"\n",
       "invalid type: integer `1`, expected a string"},
      {"[broker]\nbase_url = 5\n", "invalid type: integer `5`, expected a string"},
      {b + "gateway_address = [\"h\"]\n", "invalid type: sequence, expected a string"},
      {b + "client_id = \"7\"\n", "invalid type: string \"7\", expected i32"},
      {b + "client_id = 2147483648\n", "invalid value: integer `2147483648`, expected i32"},
      {b + "client_id = -2147483649\n", "invalid value: integer `-2147483649`, expected i32"},
      {b + "[account]\nallow_live = \"yes\"\n", "invalid type: string \"yes\", expected a boolean"},
      {b + "[account]\nid = 12\n", "invalid type: integer `12`, expected a string"},
      {b + "[tui]\nrefresh_ms = -1\n", "invalid value: integer `-1`, expected u64"},
      {b + "[tui]\nrefresh_ms = 1.5\n", "invalid type: floating point `1.5`, expected u64"},
      {b + "[tui]\nrefresh_ms = 2.0\n", "invalid type: floating point `2.0`, expected u64"},
      {b + "[tui]\nrefresh_ms = 1979-05-27\n", "invalid type: datetime, expected u64"},
      {b + "[tui]\ndebug_log = false\n", "invalid type: boolean `false`, expected a string"},
      {"theme = 1\n" + b, "invalid type: integer `1`, expected a string"},
      {"theme = \"a\\\"b\"\nbroker = 1\n",
       "invalid type: integer `1`, expected struct BrokerConfig"},
      {"broker = \"a\\\"b\\\\c\"\n",
       "invalid type: string \"a\\\"b\\\\c\", expected struct BrokerConfig"},
      // The first failure in the file is the one reported, whatever the key order.
      {"[broker]\nclient_id = \"x\"\nbase_url = 5\n", "invalid type: string \"x\", expected i32"},
      {"[broker]\nbroker_type = 1\n", "wanted string or table"},
  };
  // Each input must fail with kind Config and exactly this detail text, so rewording any message
  // breaks the matching case.
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.toml);
    const auto parsed = parse_config(c.toml);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().kind(), CoreError::Kind::Config);
    EXPECT_EQ(parsed.error().detail(), c.message);
  }
}

TEST(ParseConfig, SyntaxErrorsCarryTheReadersMessageAndPosition) {
  // The four inputs are an unclosed table header, a key with no value, a duplicated key, and a
  // string holding a byte the reader rejects.
  const std::vector<std::string> texts = {"[broker\nbase_url = \"u\"\n", "[broker]\nbase_url = \n",
                                          "[broker]\nbase_url = \"u\"\nbase_url = \"v\"\n",
                                          "[broker]\nbase_url = \"\xff\"\n"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto parsed = parse_config(text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().kind(), CoreError::Kind::Config);
    EXPECT_NE(parsed.error().detail().find(" at line "), std::string::npos)
        << parsed.error().detail();
    // The position must follow some text, not open the message, so the reader's own message comes
    // first.
    EXPECT_GT(parsed.error().detail().find(" at line "), 0u);
  }
}

// Sets and restores the three variables config_path reads.
class ConfigPathTest : public ::testing::Test {
 protected:
  // Recording nullopt for a variable that was unset lets TearDown unset it again instead of
  // leaving an empty value behind.
  void SetUp() override {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  void TearDown() override {
    // saved_ is indexed in kNames order, which SetUp followed when filling it.
    for (size_t i = 0; i < std::size(kNames); ++i) set(kNames[i], saved_[i]);
  }
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // The order here fixes the order of saved_.
  static constexpr const char* kNames[] = {"APPDATA", "XDG_CONFIG_HOME", "HOME"};
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(ConfigPathTest, FollowsAppdataThenXdgThenHome) {
  struct Case {
    std::optional<std::string> appdata, xdg, home;
    std::optional<std::string> path;  // absent: "Cannot determine APPDATA directory"
  };
  // A non-empty APPDATA wins, and its trailing slash is not doubled. An empty APPDATA gives a
  // relative path instead of falling through to XDG, and an APPDATA holding a rejected byte gives
  // the error even though XDG and HOME are set. An empty XDG_CONFIG_HOME falls through to
  // HOME/.config, and an empty or unset HOME gives the error.
  const std::vector<Case> cases = {
      {"/data/roaming", "/xdg", "/home/u", "/data/roaming/pltrader/config.toml"},
      {"/data/roaming/", std::nullopt, std::nullopt, "/data/roaming/pltrader/config.toml"},
      {"", "/xdg", "/home/u", "pltrader/config.toml"},
      {"/d/\xff", "/xdg", "/home/u", std::nullopt},
      {std::nullopt, "/xdg", "/home/u", "/xdg/pltrader/config.toml"},
      {std::nullopt, "", "/home/u", "/home/u/.config/pltrader/config.toml"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.config/pltrader/config.toml"},
      {std::nullopt, std::nullopt, "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  // Every case sets or unsets all three variables, so no value carries over from the previous
  // case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appdata.value_or("<unset>") + " | " + c.xdg.value_or("<unset>") + " | " +
                 c.home.value_or("<unset>"));
    set("APPDATA", c.appdata);
    set("XDG_CONFIG_HOME", c.xdg);
    set("HOME", c.home);
    const auto path = config_path();
    if (c.path) {
      ASSERT_TRUE(path.ok()) << path.error().detail();
      EXPECT_EQ(*path, *c.path);
    } else {
      ASSERT_FALSE(path.ok());
      EXPECT_EQ(path.error().kind(), CoreError::Kind::Config);
      // The message names APPDATA even when the lookup failed on HOME.
      EXPECT_EQ(path.error().detail(), "Cannot determine APPDATA directory");
    }
  }
}

}  // namespace
}  // namespace pltrader
