// The Configuration popup: field editing, the Tab cycles of each broker kind, and the save path
// (login stored first, settings changed in place, the file written, the exact failure texts).

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config_popup.h"
#include "credentials.h"
#include "key_handler.h"
#include "key_test_support.h"

namespace pltrader {
namespace {

using testing_support::ConnectedApp;
using testing_support::DebugLogCapture;
using testing_support::press;
using testing_support::read_file;
using testing_support::TempDir;
using ui::KeyKind;
using ui::Modifiers;

// A credential store that records each write, notes whether the settings file existed at that
// moment, and can be told to refuse.
class RecordingStore : public CredentialStore {
 public:
  // Checked on every write so tests can see whether the settings file already existed when the
  // login was stored.
  std::filesystem::path watched_file;
  std::vector<std::string> writes;  // "user=secret"
  std::vector<bool> file_existed;
  // When set, set_secret still records the attempt, then returns a config error with this text
  // instead of storing.
  std::optional<std::string> refuse;
  // Holds what was actually stored, so reads return every write that was not refused.
  std::shared_ptr<CredentialStore> inner = memory_credential_store();

  // Reads are not recorded; they go straight to the inner store.
  Result<std::string> get_secret(const std::string& service, const std::string& user) override {
    return inner->get_secret(service, user);
  }
  // The write is recorded before the refusal check, so even a refused attempt shows up in writes.
  Status set_secret(const std::string& service, const std::string& user,
                    const std::string& secret) override {
    writes.push_back(user + "=" + secret);
    file_existed.push_back(std::filesystem::exists(watched_file));
    if (refuse) return CoreError::config(*refuse);
    return inner->set_secret(service, user, secret);
  }
};

// Installs the recording store as the global credential store and points the settings path at a
// file in a fresh temporary folder that does not exist yet. It then opens the popup.
struct ConfigFixture : ::testing::Test {
  TempDir dir;
  std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
  App app;
  std::filesystem::path file;

  void SetUp() override {
    set_credential_store(store);
    file = dir.path() / "config.toml";
    store->watched_file = file;
    app.config_file_path = file.string();
    // A non-default refresh rate and the default hotkeys let tests confirm that a save carries
    // over settings the form does not edit.
    app.config.hotkeys = default_hotkeys();
    app.config.tui.refresh_ms = 250;
    app.popup = Popup::Configuration;
  }
  // Puts a fresh memory store back so later tests do not read this fixture's store.
  void TearDown() override { set_credential_store(memory_credential_store()); }

  // Each ASCII byte is sent as one character key press.
  void type(const std::string& ascii) {
    for (char c : ascii) config_key(app, press(static_cast<char32_t>(c)));
  }
  void key(KeyKind kind, Modifiers mods = Modifiers::None) { config_key(app, press(kind, mods)); }
  // Parses the written file. On a parse failure it prints the file text and returns a default
  // Config.
  Config saved() const {
    Result<Config> parsed = parse_config(read_file(file));
    EXPECT_TRUE(parsed.ok()) << read_file(file);
    return parsed.ok() ? parsed.value() : Config{};
  }
};

// By the table, DxTrade cycles 0→1→2→3→6→7→8→0 and Ibkr cycles 0→4→5→6→7→8→0, with Shift+Tab
// walking backward.
TEST_F(ConfigFixture, TabCyclesFollowTheBrokerKind) {
  struct Case {
    BrokerType broker;
    size_t from;
    bool back;
    size_t to;
  };
  const BrokerType dx = BrokerType::DxTrade, ib = BrokerType::Ibkr;
  const std::vector<Case> cases = {
      {dx, 0, false, 1},
      {ib, 0, false, 4},
      {dx, 1, false, 2},
      {dx, 2, false, 3},
      {dx, 3, false, 6},
      {ib, 4, false, 5},
      {ib, 5, false, 6},
      {dx, 6, false, 7},
      {ib, 7, false, 8},
      {dx, 8, false, 0},
      {dx, 0, true, 8},
      {dx, 1, true, 0},
      {dx, 2, true, 1},
      {dx, 3, true, 2},
      {ib, 4, true, 0},
      {ib, 5, true, 4},
      {dx, 6, true, 3},
      {ib, 6, true, 5},
      {ib, 7, true, 6},
      {ib, 8, true, 7},
      // A focus left on a field of the other kind goes on by the table.
      {ib, 2, false, 3},
      {dx, 5, true, 4},
      {dx, 4, false, 5},
  };
  for (const Case& c : cases) {
    app.config_form.broker = c.broker;
    app.config_form.focus = c.from;
    // A stale error is planted before each key to show that any Tab clears the status.
    app.config_form.status = "URL is required";
    if (c.back) {
      key(KeyKind::BackTab, Modifiers::Shift);
    } else {
      key(KeyKind::Tab);
    }
    EXPECT_EQ(app.config_form.focus, c.to) << c.from << (c.back ? " back" : " forward");
    EXPECT_EQ(app.config_form.status, "");
  }
  app.config_form.broker = BrokerType::Ibkr;
  app.config_form.focus = 6;
  // On Ibkr, 6 goes back to 5.
  key(KeyKind::Tab, Modifiers::Shift);  // Shift on a plain Tab counts as well
  EXPECT_EQ(app.config_form.focus, 5u);
}

// Field 0 is a choice that flips on space or Left, while letters and Backspace leave it alone.
// Text fields accept spaces and non-ASCII characters, and Backspace removes a whole character, as
// the € shows.
TEST_F(ConfigFixture, FieldEditingRules) {
  ConfigForm& form = app.config_form;
  form.focus = 0;
  type("x");  // ignored on a choice
  EXPECT_EQ(form.broker, BrokerType::DxTrade);
  type(" ");
  EXPECT_EQ(form.broker, BrokerType::Ibkr);
  key(KeyKind::Left);
  EXPECT_EQ(form.broker, BrokerType::DxTrade);
  key(KeyKind::Backspace);
  EXPECT_EQ(form.broker, BrokerType::DxTrade);

  form.focus = 1;
  type("https://a b");
  config_key(app, press(U'€'));
  EXPECT_EQ(form.url, "https://a b€");
  key(KeyKind::Backspace);
  EXPECT_EQ(form.url, "https://a b");
  key(KeyKind::Right);  // nothing on a text field
  EXPECT_EQ(form.broker, BrokerType::DxTrade);

  // Only digits are kept: "0a7 -9" becomes "079".
  form.focus = 5;
  type("0a7 -9");
  EXPECT_EQ(form.client_id, "079");
  key(KeyKind::Backspace);
  EXPECT_EQ(form.client_id, "07");

  form.focus = 3;
  type("p q");
  EXPECT_EQ(form.password, "p q");

  // The live flag toggles on space or Right but ignores letters.
  form.focus = 7;
  type("y");
  EXPECT_FALSE(form.allow_live);
  type(" ");
  EXPECT_TRUE(form.allow_live);
  key(KeyKind::Right);
  EXPECT_FALSE(form.allow_live);

  form.focus = 8;
  type("q");  // a letter, not the close key
  EXPECT_EQ(form.debug_log, "q");
  EXPECT_EQ(app.popup, Popup::Configuration);
  key(KeyKind::Up);  // other keys: nothing
  EXPECT_EQ(form.focus, 8u);

  // Esc closes the popup without saving: the form is unchanged, no file is written and nothing
  // reaches the store.
  const ConfigForm before = form;
  key(KeyKind::Esc);
  EXPECT_EQ(app.popup, Popup::None);
  EXPECT_EQ(form, before);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(store->writes.empty());
}

// The gateway and account are trimmed, "007" parses to 7, and base_url is cleared. No login goes
// to the store or the file, while refresh_ms and hotkeys survive.
TEST_F(ConfigFixture, IbkrSaveWritesGatewayAndClientIdAndLeavesTheStoreAlone) {
  app.config.broker.base_url = "https://old.example";
  ConfigForm& form = app.config_form;
  form.broker = BrokerType::Ibkr;
  form.gateway = "  127.0.0.1:4002 ";
  form.client_id = "007";
  form.username = "u";
  form.password = "p";
  form.account = " DU123 ";
  key(KeyKind::Enter);
  EXPECT_EQ(form.status, "");
  EXPECT_EQ(app.popup, Popup::None);
  EXPECT_EQ(app.status, "Config saved");
  EXPECT_TRUE(store->writes.empty());

  const Config on_disk = saved();
  EXPECT_EQ(on_disk.broker.broker_type, BrokerType::Ibkr);
  EXPECT_EQ(on_disk.broker.gateway_address, "127.0.0.1:4002");
  EXPECT_EQ(on_disk.broker.client_id, 7);
  EXPECT_EQ(on_disk.broker.base_url, "");
  EXPECT_EQ(on_disk.account.id, "DU123");
  EXPECT_EQ(on_disk.tui.refresh_ms, 250u);
  EXPECT_EQ(on_disk.hotkeys, default_hotkeys());
  EXPECT_EQ(on_disk, app.config);
  const std::string text = read_file(file);
  EXPECT_EQ(text.find("username"), std::string::npos);
  EXPECT_EQ(text.find("password"), std::string::npos);
}

// Values outside the 32-bit signed range, and the empty string, are saved as no client id,
// replacing the earlier 5. "2147483648" is one past INT32_MAX. INT32_MIN is still accepted when
// set directly on the form, which bypasses the typing filter.
TEST_F(ConfigFixture, IbkrClientIdBeyondThirtyTwoBitsIsLeftOut) {
  app.config.broker.client_id = 5;
  app.config_form.broker = BrokerType::Ibkr;
  app.config_form.gateway = "gw:1";
  for (const char* id : {"12345678901", "2147483648", ""}) {
    app.config_form.client_id = id;
    key(KeyKind::Enter);
    EXPECT_EQ(app.config.broker.client_id, std::nullopt) << id;
    EXPECT_EQ(saved().broker.client_id, std::nullopt) << id;
  }
  app.config_form.client_id = "-2147483648";
  key(KeyKind::Enter);
  EXPECT_EQ(saved().broker.client_id, INT32_MIN);
}

// A gateway of only spaces counts as missing. The save stops with the popup open, the config
// unchanged and no file written.
TEST_F(ConfigFixture, IbkrWithoutGateway) {
  app.config_form.broker = BrokerType::Ibkr;
  app.config_form.gateway = "   ";
  const Config before = app.config;
  key(KeyKind::Enter);
  EXPECT_EQ(app.config_form.status, "Gateway address is required");
  EXPECT_EQ(app.popup, Popup::Configuration);
  EXPECT_EQ(app.config, before);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// A whitespace-only URL stops the save before any store write, even though a username was given.
TEST_F(ConfigFixture, DxTradeWithoutUrlTouchesNothing) {
  app.config_form.url = " \t";
  app.config_form.username = "u";
  const Config before = app.config;
  key(KeyKind::Enter);
  EXPECT_EQ(app.config_form.status, "URL is required");
  EXPECT_EQ(app.config, before);
  EXPECT_TRUE(store->writes.empty());
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The login is stored exactly as typed while the other fields are trimmed. Switching from Ibkr
// drops the gateway and client id, and a blank account saves as none.
TEST_F(ConfigFixture, DxTradeStoresTheLoginFirstAsTypedThenWritesTheFile) {
  app.config.broker.broker_type = BrokerType::Ibkr;
  app.config.broker.gateway_address = "gw:1";
  app.config.broker.client_id = 9;
  ConfigForm& form = app.config_form;
  form.broker = BrokerType::DxTrade;
  form.url = " https://demo.example ";
  form.username = " trader ";
  form.password = "s3cret ";
  form.account = "   ";
  form.allow_live = true;
  key(KeyKind::Enter);
  EXPECT_EQ(app.status, "Config saved");
  EXPECT_EQ(store->writes, (std::vector<std::string>{"username= trader ", "password=s3cret "}));
  // Both writes happen while the settings file does not yet exist, so the login is stored before
  // the file is written.
  EXPECT_EQ(store->file_existed, (std::vector<bool>{false, false}));

  const Config on_disk = saved();
  EXPECT_EQ(on_disk.broker.broker_type, BrokerType::DxTrade);
  EXPECT_EQ(on_disk.broker.base_url, "https://demo.example");
  EXPECT_EQ(on_disk.broker.gateway_address, std::nullopt);
  EXPECT_EQ(on_disk.broker.client_id, std::nullopt);
  EXPECT_EQ(on_disk.account.id, std::nullopt);
  EXPECT_TRUE(on_disk.account.allow_live);
  const std::string text = read_file(file);
  EXPECT_EQ(text.find("trader"), std::string::npos);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);

  // The credentials are read back through the recording store's inner store.
  Result<Credentials> stored = load_credentials();
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->username, " trader ");
  EXPECT_EQ(stored->password, "s3cret ");
}

// Empty login fields are still written, as empty values.
TEST_F(ConfigFixture, DxTradeEmptyLoginIsStoredEmpty) {
  app.config_form.url = "https://demo.example";
  key(KeyKind::Enter);
  EXPECT_EQ(store->writes, (std::vector<std::string>{"username=", "password="}));
  EXPECT_EQ(app.popup, Popup::None);
}

// The refusal on the first write, the username, aborts the whole save. Error prefixes are chained
// onto the store's text, the config stays unchanged and no file appears.
TEST_F(ConfigFixture, DxTradeRefusedByTheStoreChangesNothing) {
  store->refuse = "Cannot autolaunch D-Bus without X11 $DISPLAY";
  app.config_form.url = "https://demo.example";
  const Config before = app.config;
  key(KeyKind::Enter);
  EXPECT_EQ(app.config_form.status,
            "Keyring error: config error: Failed to save username to keyring: Cannot autolaunch "
            "D-Bus without X11 $DISPLAY");
  EXPECT_EQ(app.popup, Popup::Configuration);
  EXPECT_EQ(app.config, before);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// While connected, saving neither calls the broker nor replaces it; only the status asks for a
// reconnect.
TEST_F(ConfigFixture, SavingWhileConnectedSaysReconnect) {
  ConnectedApp t;
  t.app.config_file_path = file.string();
  t.app.popup = Popup::Configuration;
  t.app.config_form.url = "https://demo.example";
  config_key(t.app, press(KeyKind::Enter));
  EXPECT_EQ(t.app.status, "Config saved — reconnect to apply");
  EXPECT_TRUE(t.broker->calls.empty());
  EXPECT_EQ(t.app.broker, t.broker);
}

// The settings file's parent path is a regular file, so the write fails. The popup stays open with
// a "Save error: " reason and app.status is not set, yet app.config already holds the new gateway.
TEST_F(ConfigFixture, AFailedWriteKeepsThePopupButTheEditsApply) {
  std::filesystem::create_directories(dir.path() / "blocker");
  const std::filesystem::path blocker = dir.path() / "blocker" / "file";
  { std::ofstream(blocker) << "x"; }
  app.config_file_path = (blocker / "config.toml").string();  // a folder that is a file
  app.config_form.broker = BrokerType::Ibkr;
  app.config_form.gateway = "gw:2";
  key(KeyKind::Enter);
  EXPECT_EQ(app.config_form.status.rfind("Save error: ", 0), 0u) << app.config_form.status;
  EXPECT_GT(app.config_form.status.size(), std::string("Save error: ").size());
  EXPECT_EQ(app.popup, Popup::Configuration);
  EXPECT_EQ(app.config.broker.gateway_address, "gw:2");
  EXPECT_EQ(app.status, "");
}

// The trimmed path is applied on save: the "logs" folder is created and later debug lines go to
// the new file rather than the captured old log.
TEST_F(ConfigFixture, ANewDebugLogPathTakesEffectAtOnce) {
  DebugLogCapture old_log;
  const std::filesystem::path log_file = dir.path() / "logs" / "new.log";
  app.config_form.url = "https://demo.example";
  app.config_form.debug_log = " " + log_file.string() + " ";
  key(KeyKind::Enter);
  EXPECT_EQ(app.config.tui.debug_log, log_file.string());
  write_debug_line("after save");
  EXPECT_EQ(read_file(log_file), "after save\n");
  EXPECT_EQ(old_log.text(), "");

  // Emptying it takes the setting out; the open file stays open.
  app.popup = Popup::Configuration;
  // Clearing the path removes the setting, but writes keep going to the file already opened.
  app.config_form.debug_log.clear();
  key(KeyKind::Enter);
  EXPECT_EQ(app.config.tui.debug_log, std::nullopt);
  write_debug_line("still here");
  EXPECT_EQ(read_file(log_file), "after save\nstill here\n");
}

// The form is filled from the config plus the stored login. Ibkr-only fields stay empty here and
// focus starts at 0.
TEST_F(ConfigFixture, BuildConfigFormReadsTheStoredLoginAsAWhole) {
  Config config;
  config.broker.base_url = "https://x.example";
  config.account.allow_live = true;
  config.tui.debug_log = "~/d.log";
  // A login name without a password: the load fails as a whole, both fields empty.
  ASSERT_TRUE(store->inner->set_secret("pltrader", "username", "only-user").ok());
  ConfigForm form = build_config_form(config);
  EXPECT_EQ(form.username, "");
  EXPECT_EQ(form.password, "");

  ASSERT_TRUE(save_credentials("trader", "pw").ok());
  form = build_config_form(config);
  EXPECT_EQ(form.username, "trader");
  EXPECT_EQ(form.password, "pw");
  EXPECT_EQ(form.url, "https://x.example");
  EXPECT_EQ(form.broker, BrokerType::DxTrade);
  EXPECT_TRUE(form.allow_live);
  EXPECT_EQ(form.debug_log, "~/d.log");
  EXPECT_EQ(form.gateway, "");
  EXPECT_EQ(form.client_id, "");
  EXPECT_EQ(form.focus, 0u);
}

}  // namespace
}  // namespace pltrader
