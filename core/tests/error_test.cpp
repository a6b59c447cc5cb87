/*
 * Tests CoreError and Result. Each CoreError factory fixes a kind and a text() made of a kind
 * prefix followed by the given detail. The live-account guard instead builds its sentence from the
 * account id and an optional paper flag, which optional_bool_text renders. Result holds either a
 * value or a CoreError, and Status is its value-less form.
 */
#include "error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "result.h"

namespace pltrader {
namespace {

TEST(CoreError, Texts) {
  const std::vector<std::pair<CoreError, std::string>> cases = {
      {CoreError::config("Invalid order ID: x"), "config error: Invalid order ID: x"},
      {CoreError::config(""), "config error: "},
      {CoreError::login("bad password {}"), "login failed: bad password {}"},
      {CoreError::http("HTTP 500 from https://x/api: boom"),
       "HTTP error: HTTP 500 from https://x/api: boom"},
      {CoreError::websocket("closed"), "WebSocket error: closed"},
      {CoreError::json("invalid type: null, expected struct Order"),
       "JSON error: invalid type: null, expected struct Order"},
      {CoreError::io("No such file or directory (os error 2)"),
       "IO error: No such file or directory (os error 2)"},
      {CoreError::live_account_guard("U1234567", false),
       "live account guard: account U1234567 is not a paper account (paperMoney=Some(false)). "
       "Set allow_live = true to trade on live accounts."},
      {CoreError::live_account_guard("U1234567", true),
       "live account guard: account U1234567 is not a paper account (paperMoney=Some(true)). "
       "Set allow_live = true to trade on live accounts."},
      {CoreError::live_account_guard("unknown", std::nullopt),
       "live account guard: account unknown is not a paper account (paperMoney=None). "
       "Set allow_live = true to trade on live accounts."},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

TEST(CoreError, KindsAndHeldValues) {
  EXPECT_EQ(CoreError::config("a").kind(), CoreError::Kind::Config);
  EXPECT_EQ(CoreError::login("a").kind(), CoreError::Kind::Login);
  EXPECT_EQ(CoreError::http("a").kind(), CoreError::Kind::Http);
  EXPECT_EQ(CoreError::websocket("a").kind(), CoreError::Kind::WebSocket);
  EXPECT_EQ(CoreError::json("a").kind(), CoreError::Kind::Json);
  EXPECT_EQ(CoreError::io("a").kind(), CoreError::Kind::Io);
  const CoreError guard = CoreError::live_account_guard("D1", false);
  EXPECT_EQ(guard.kind(), CoreError::Kind::LiveAccountGuard);
  // For the guard, detail() holds the account id, not the whole sentence.
  EXPECT_EQ(guard.detail(), "D1");
  EXPECT_EQ(guard.paper_money(), false);
  EXPECT_NE(CoreError::config("a"), CoreError::login("a"));
  EXPECT_EQ(optional_bool_text(std::nullopt), "None");
  EXPECT_EQ(optional_bool_text(true), "Some(true)");
  EXPECT_EQ(optional_bool_text(false), "Some(false)");
}

TEST(Result, HoldsValueOrError) {
  Result<std::string> ok = std::string("v");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "v");
  EXPECT_EQ(ok->size(), 1u);
  Result<std::string> bad = CoreError::http("x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "HTTP error: x");
  // take_error moves the error out; afterwards only the taken error's kind is checked, not bad
  // itself.
  CoreError taken = bad.take_error();
  EXPECT_EQ(taken.kind(), CoreError::Kind::Http);

  // A default-constructed Status means success, and a Status built from an error converts to
  // false.
  Status done;
  EXPECT_TRUE(done.ok());
  Status failed = CoreError::io("disk");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "IO error: disk");
}

}  // namespace
}  // namespace pltrader
