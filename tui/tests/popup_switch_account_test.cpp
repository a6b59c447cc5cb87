// The Switch Account popup: selection with wrap-around, the live-account guard and the switch.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "key_handler.h"
#include "key_test_support.h"
#include "switch_account.h"
#include "test_orders.h"

namespace pltrader {
namespace {

using testing_support::ConnectedApp;
using testing_support::DebugLogCapture;
using testing_support::make_order;
using testing_support::press;
using ui::KeyKind;

// Sets only the id and the paper flag. std::nullopt leaves the flag absent, which Enter refuses
// just as it refuses false.
Account account(std::string id, std::optional<bool> paper) {
  Account a;
  a.id = std::move(id);
  a.paper_money = paper;
  return a;
}

// Rows 0, 1 and 2 are paper, flag false and flag absent. The popup starts open, and one order lets
// each test see whether a switch emptied app.orders.
struct SwitchFixture : ::testing::Test {
  ConnectedApp t;
  App& app = t.app;
  void SetUp() override {
    app.state.accounts = {account("PAPER1", true), account("LIVE1", false),
                          account("UNKNOWN1", std::nullopt)};
    app.popup = Popup::SwitchAccount;
    app.orders["C1"] = make_order("C1", "O1");
  }
};

// Up on row 0 wraps to 2 and Down on 2 wraps to 0. k and j move like Up and Down, while x and Tab
// leave the row alone. No key here closes the popup.
TEST_F(SwitchFixture, SelectionWrapsBothWays) {
  struct Case {
    size_t from;
    ui::KeyEvent key;
    size_t to;
  };
  const std::vector<Case> cases = {
      {0, press(KeyKind::Up), 2}, {2, press(KeyKind::Down), 0}, {1, press(U'k'), 0},
      {1, press(U'j'), 2},        {0, press(U'x'), 0},          {1, press(KeyKind::Tab), 1},
  };
  for (const Case& c : cases) {
    app.account_selection = c.from;
    switch_account_key(app, c.key);
    EXPECT_EQ(app.account_selection, c.to) << ui::describe(c.key);
    EXPECT_EQ(app.popup, Popup::SwitchAccount);
  }
  EXPECT_TRUE(t.broker->calls.empty());
}

TEST_F(SwitchFixture, EscAndQClose) {
  switch_account_key(app, press(KeyKind::Esc));
  EXPECT_EQ(app.popup, Popup::None);
  app.popup = Popup::SwitchAccount;
  switch_account_key(app, press(U'q'));
  EXPECT_EQ(app.popup, Popup::None);
  EXPECT_TRUE(t.broker->calls.empty());
}

// A non-paper row gets a Blocked status and keeps the popup open, with no broker call, so the
// order stays.
TEST_F(SwitchFixture, LiveAccountsAreRefusedBeforeAnyRequest) {
  for (size_t row : {1u, 2u}) {  // paper flag false, and absent
    app.account_selection = row;
    switch_account_key(app, press(KeyKind::Enter));
    EXPECT_EQ(app.status, "Blocked: " + app.state.accounts[row].id +
                              " is a live account (enable allow_live to trade live)");
    EXPECT_EQ(app.popup, Popup::SwitchAccount);
  }
  EXPECT_TRUE(t.broker->calls.empty());
  EXPECT_EQ(app.orders.size(), 1u);

  // The loop left the selection on row 2, so this Enter switches to UNKNOWN1.
  app.config.account.allow_live = true;
  switch_account_key(app, press(KeyKind::Enter));
  EXPECT_EQ(app.status, "Switching to UNKNOWN1");
  EXPECT_EQ(t.broker->calls.front(), "switch_account UNKNOWN1");
}

// A switch closes the popup and empties app.orders, then requests history after switch_account.
TEST_F(SwitchFixture, APaperAccountSwitchesEmptiesOrdersAndAsksForHistory) {
  app.account_selection = 0;
  switch_account_key(app, press(KeyKind::Enter));
  EXPECT_EQ(app.status, "Switching to PAPER1");
  EXPECT_EQ(app.popup, Popup::None);
  EXPECT_TRUE(app.orders.empty());
  EXPECT_EQ(t.broker->calls,
            (std::vector<std::string>{"switch_account PAPER1",
                                      "request_order_history 1773115200000 1773154800000"}));
}

// A failing history request keeps the Switching status and only logs.
TEST_F(SwitchFixture, AFailedHistoryRequestIsOnlyLogged) {
  DebugLogCapture log;
  t.broker->history_result = CoreError::http("HTTP 500: down");
  switch_account_key(app, press(KeyKind::Enter));
  EXPECT_EQ(app.status, "Switching to PAPER1");
  EXPECT_EQ(log.text(), "request_order_history after switch failed: HTTP error: HTTP 500: down\n");
}

// A failed switch closes the popup, keeps the orders and requests no history.
TEST_F(SwitchFixture, AFailedSwitchClosesThePopupAndKeepsTheOrders) {
  t.broker->switch_result = CoreError::config("Unknown account");
  switch_account_key(app, press(KeyKind::Enter));
  EXPECT_EQ(app.status, "Switch error: config error: Unknown account");
  EXPECT_EQ(app.popup, Popup::None);
  EXPECT_EQ(app.orders.size(), 1u);
  EXPECT_EQ(t.broker->calls, std::vector<std::string>{"switch_account PAPER1"});
}

// With no accounts, Up keeps the selection at 0 instead of wrapping.
TEST_F(SwitchFixture, EnterDoesNothingWithoutBrokerOrAccounts) {
  app.broker.reset();
  switch_account_key(app, press(KeyKind::Enter));
  EXPECT_EQ(app.popup, Popup::SwitchAccount);
  app.broker = t.broker;
  app.state.accounts.clear();
  switch_account_key(app, press(KeyKind::Enter));
  switch_account_key(app, press(KeyKind::Up));
  EXPECT_EQ(app.account_selection, 0u);
  EXPECT_EQ(app.popup, Popup::SwitchAccount);
  EXPECT_EQ(app.status, "");
  EXPECT_TRUE(t.broker->calls.empty());
  switch_account_key(app, press(KeyKind::Esc));
  EXPECT_EQ(app.popup, Popup::None);
}

// Enter leaves current_account at LIVE1.
TEST_F(SwitchFixture, TheSwitchChangesNeitherStateNorCurrentAccount) {
  app.state.current_account = app.state.accounts[1];
  switch_account_key(app, press(KeyKind::Enter));
  ASSERT_TRUE(app.state.current_account.has_value());
  EXPECT_EQ(app.state.current_account->id, "LIVE1");
}

}  // namespace
}  // namespace pltrader
