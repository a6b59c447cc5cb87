/*
 * Checks load_credentials and save_credentials against a ScriptedStore set as the process-wide
 * store. ScriptedStore wraps an in-memory store, logs each call as "get service/user" or "set
 * service/user", and fails every call for one chosen user. The logs show that both operations
 * handle the username entry before the password entry and stop at the first failure. Errors name
 * the entry and carry the store's text. A failed password save leaves the username written by the
 * first step in place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "credentials.h"

namespace pltrader {
namespace {

// Wraps a memory store, records every call and fails the calls for one user.
class ScriptedStore final : public CredentialStore {
 public:
  // Empty by default, which matches neither "username" nor "password", so no call fails until a
  // test sets it.
  std::string failing_user;
  std::vector<std::string> calls;
  // Replaceable, so a test can start each case from a fresh in-memory store.
  std::shared_ptr<CredentialStore> inner = memory_credential_store();

  Result<std::string> get_secret(const std::string& service, const std::string& user) override {
    // The call is recorded before the failure check, so failed calls also show up in calls.
    calls.push_back("get " + service + "/" + user);
    if (user == failing_user) return CoreError::config("Platform secure storage failure: boom");
    return inner->get_secret(service, user);
  }
  Status set_secret(const std::string& service, const std::string& user,
                    const std::string& secret) override {
    calls.push_back("set " + service + "/" + user);
    if (user == failing_user) return CoreError::config("Platform secure storage failure: boom");
    return inner->set_secret(service, user, secret);
  }
};

class CredentialsTest : public ::testing::Test {
 protected:
  // The fixture's store is installed for each test and removed afterwards.
  void SetUp() override { set_credential_store(store_); }
  void TearDown() override { set_credential_store(nullptr); }
  std::shared_ptr<ScriptedStore> store_ = std::make_shared<ScriptedStore>();
};

// The call log holds a single get, which proves the password is never read once the username is
// missing. text() adds the kind's "config error: " prefix to detail().
TEST_F(CredentialsTest, NothingStoredFailsOnTheUsernameWithoutReadingThePassword) {
  const auto loaded = load_credentials();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().kind(), CoreError::Kind::Config);
  EXPECT_EQ(loaded.error().text(),
            "config error: Failed to load username from keyring: No matching entry found in "
            "secure storage");
  EXPECT_EQ(store_->calls, std::vector<std::string>{"get pltrader/username"});
}

TEST_F(CredentialsTest, AUsernameWithoutAPasswordFailsOnThePassword) {
  ASSERT_TRUE(store_->inner->set_secret("pltrader", "username", "bob").ok());
  const auto loaded = load_credentials();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().detail(),
            "Failed to load password from keyring: No matching entry found in secure storage");
}

// Values are stored exactly as given, with spaces and quotes kept. A second save replaces both
// entries, and the call log shows the fixed username-then-password order.
TEST_F(CredentialsTest, SavesBothEntriesAsGivenAndASecondSaveReplacesThem) {
  ASSERT_TRUE(save_credentials(" bob ", "p ä\"ss ").ok());
  EXPECT_EQ(*store_->inner->get_secret("pltrader", "username"), " bob ");
  EXPECT_EQ(*store_->inner->get_secret("pltrader", "password"), "p ä\"ss ");
  ASSERT_TRUE(save_credentials("", "").ok());
  const auto loaded = load_credentials();
  ASSERT_TRUE(loaded.ok()) << loaded.error().detail();
  EXPECT_EQ(loaded->username, "");
  EXPECT_EQ(loaded->password, "");
  EXPECT_EQ(store_->calls,
            (std::vector<std::string>{"set pltrader/username", "set pltrader/password",
                                      "set pltrader/username", "set pltrader/password",
                                      "get pltrader/username", "get pltrader/password"}));
}

TEST_F(CredentialsTest, StoreFailuresNameTheEntry) {
  struct Case {
    std::string failing_user;
    std::string load_text;
    std::string save_text;
  };
  const std::vector<Case> cases = {
      {"username", "Failed to load username from keyring: Platform secure storage failure: boom",
       "Failed to save username to keyring: Platform secure storage failure: boom"},
      {"password", "Failed to load password from keyring: Platform secure storage failure: boom",
       "Failed to save password to keyring: Platform secure storage failure: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing_user);
    // Each case starts from the same old values, so the later password case is not affected by the
    // earlier username case.
    store_->inner = memory_credential_store();
    ASSERT_TRUE(store_->inner->set_secret("pltrader", "username", "old-user").ok());
    ASSERT_TRUE(store_->inner->set_secret("pltrader", "password", "old-pass").ok());
    store_->failing_user = c.failing_user;
    const auto loaded = load_credentials();
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().kind(), CoreError::Kind::Config);
    EXPECT_EQ(loaded.error().detail(), c.load_text);
    const auto saved = save_credentials("new-user", "new-pass");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().kind(), CoreError::Kind::Config);
    EXPECT_EQ(saved.error().detail(), c.save_text);
  }
  // A failed password save keeps the login name stored by the first step.
  EXPECT_EQ(*store_->inner->get_secret("pltrader", "username"), "new-user");
  EXPECT_EQ(*store_->inner->get_secret("pltrader", "password"), "old-pass");
}

// Secrets are keyed by the service and user pair. Setting the same pair again replaces the value,
// and other services keep their own values.
TEST(MemoryCredentialStore, KeepsOneSecretPerServiceAndUser) {
  const auto store = memory_credential_store();
  ASSERT_TRUE(store->set_secret("pltrader", "username", "a").ok());
  ASSERT_TRUE(store->set_secret("other", "username", "b").ok());
  ASSERT_TRUE(store->set_secret("pltrader", "username", "c").ok());
  EXPECT_EQ(*store->get_secret("pltrader", "username"), "c");
  EXPECT_EQ(*store->get_secret("other", "username"), "b");
  const auto missing = store->get_secret("pltrader", "password");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().detail(), "No matching entry found in secure storage");
}

}  // namespace
}  // namespace pltrader
