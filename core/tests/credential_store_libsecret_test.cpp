// The Secret Service backend against a real service: scripts/test runs every test inside a private
// D-Bus session with an unlocked gnome-keyring and a throwaway HOME. Each test uses a schema name
// of its own, so parallel runs never see each other's items, and removes its items at the end.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "credentials.h"

// The process environment, declared here for POSIX. The unreachable-bus test copies it for the
// child process.
extern char** environ;

namespace pltrader {
namespace {

class LibsecretStoreTest : public ::testing::Test {
 protected:
  // Skips the test when no session bus is available. The pid in the schema name also keeps two
  // runs of the same test apart.
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_SKIP() << "no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS unset); scripts/test runs "
                      "this against a private gnome-keyring";
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    schema_name_ = fmt::format("org.pltrader.Test.{}.{}", info->name(), getpid());
    // schema_ holds a pointer into schema_name_, so that string must not change while the fixture
    // lives.
    schema_.name = schema_name_.c_str();
    schema_.flags = SECRET_SCHEMA_NONE;
    // Items are told apart by the service and username string attributes. The zeroed entries after
    // these two end the attribute list.
    schema_.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    store_ = libsecret_credential_store(schema_name_);
    // Makes this store the process-wide one that load_credentials and save_credentials use.
    set_credential_store(store_);
  }

  void TearDown() override {
    // The global store is reset first. When SetUp skipped, store_ is null and there is nothing to
    // clean up.
    set_credential_store(nullptr);
    if (!store_) return;
    GError* error = nullptr;
    // Matching only on the service attribute clears every item of this test's schema, both the
    // username and the password entries.
    secret_password_clear_sync(&schema_, nullptr, &error, "service", "pltrader", nullptr);
    if (error != nullptr) {
      ADD_FAILURE() << "clean-up failed: " << error->message;
      g_error_free(error);
    }
  }

  // Items of this test's schema for one user.
  size_t item_count(const char* user) {
    // SECRET_SEARCH_ALL counts every matching item, not just the first. The returned list holds
    // references that g_list_free_full releases. On error the function records a failure and
    // returns 0.
    GError* error = nullptr;
    GList* items = secret_password_search_sync(&schema_, SECRET_SEARCH_ALL, nullptr, &error,
                                               "service", "pltrader", "username", user, nullptr);
    if (error != nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return 0;
    }
    const size_t n = g_list_length(items);
    g_list_free_full(items, g_object_unref);
    return n;
  }

  std::string schema_name_;
  // Zero-initialised so that the unused attribute slots end the list.
  SecretSchema schema_{};
  std::shared_ptr<CredentialStore> store_;
};

// Before any save, loading fails on the username. Later saves must replace rather than add,
// keeping exactly one item per entry. Spaces and non-ASCII text are kept, and an empty login is
// stored and loaded as empty rather than missing.
TEST_F(LibsecretStoreTest, StoresReplacesAndLoadsTheLogin) {
  const auto nothing = load_credentials();
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error().detail(),
            "Failed to load username from keyring: No matching entry found in secure storage");

  ASSERT_TRUE(save_credentials("bob", "first").ok());
  auto loaded = load_credentials();
  ASSERT_TRUE(loaded.ok()) << loaded.error().detail();
  EXPECT_EQ(loaded->username, "bob");
  EXPECT_EQ(loaded->password, "first");

  const auto second = save_credentials(" alice ", "zweites ✓ pässwort ");
  ASSERT_TRUE(second.ok()) << second.error().detail();
  loaded = load_credentials();
  ASSERT_TRUE(loaded.ok()) << loaded.error().detail();
  EXPECT_EQ(loaded->username, " alice ");
  EXPECT_EQ(loaded->password, "zweites ✓ pässwort ");
  EXPECT_EQ(item_count("username"), 1u);
  EXPECT_EQ(item_count("password"), 1u);

  ASSERT_TRUE(save_credentials("", "").ok());
  loaded = load_credentials();
  ASSERT_TRUE(loaded.ok()) << loaded.error().detail();
  EXPECT_EQ(loaded->username, "");
  EXPECT_EQ(loaded->password, "");
}

TEST_F(LibsecretStoreTest, AUsernameWithoutAPasswordFailsOnThePassword) {
  // Only the username entry is written, straight through the store.
  ASSERT_TRUE(store_->set_secret("pltrader", "username", "bob").ok());
  const auto loaded = load_credentials();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().kind(), CoreError::Kind::Config);
  EXPECT_EQ(loaded.error().detail(),
            "Failed to load password from keyring: No matching entry found in secure storage");
}

// Entries are keyed by service and user, so another service finds nothing.
TEST_F(LibsecretStoreTest, EntriesAreKeptPerServiceAndUser) {
  ASSERT_TRUE(store_->set_secret("pltrader", "username", "one").ok());
  ASSERT_TRUE(store_->set_secret("pltrader", "password", "two").ok());
  EXPECT_EQ(*store_->get_secret("pltrader", "username"), "one");
  EXPECT_EQ(*store_->get_secret("pltrader", "password"), "two");
  const auto other = store_->get_secret("pltrader-other", "username");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().detail(), "No matching entry found in secure storage");
  // The program's own schema does not see this test's items.
  const auto program =
      libsecret_credential_store(schema_name_ + ".elsewhere")->get_secret("pltrader", "username");
  ASSERT_FALSE(program.ok());
  EXPECT_EQ(program.error().detail(), "No matching entry found in secure storage");
}

TEST_F(LibsecretStoreTest, ASecretThatIsNotUtf8IsReported) {
  // Bytes that are not valid UTF-8 can be stored, but reading them back is rejected with a Config
  // error.
  ASSERT_TRUE(store_->set_secret("pltrader", "password", std::string("pw\xff\xfe", 4)).ok());
  const auto read = store_->get_secret("pltrader", "password");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind(), CoreError::Kind::Config);
  EXPECT_EQ(read.error().detail(), "Data is not UTF-8 encoded");
}

// A bus that cannot be reached. libsecret keeps one connection per process, so this runs the
// lookup in a fresh copy of the test program whose session-bus address leads nowhere.
TEST(LibsecretStoreUnreachable, ReportsThatTheStoreCannotBeReached) {
  // Only the child started below has this variable set. It writes its result text to the named
  // file and returns, so the parent decides pass or fail.
  if (const char* out = std::getenv("PLTRADER_LIBSECRET_CHILD_OUT")) {
    const auto read = libsecret_credential_store("org.pltrader.Test.Unreachable")
                          ->get_secret("pltrader", "username");
    std::ofstream(out) << (read.ok() ? std::string("unexpected success") : read.error().detail());
    return;
  }
  // The folder holds the child's result file and a socket path that never exists.
  std::string dir_pattern =
      (std::filesystem::temp_directory_path() / "pltrader-bus-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir_pattern.data()), nullptr);
  const std::filesystem::path dir = dir_pattern;
  const std::string out_path = (dir / "result.txt").string();

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // 25 is the length of "DBUS_SESSION_BUS_ADDRESS=", so every copy of the bus address is dropped
    // before the unreachable one is added.
    if (std::strncmp(*e, "DBUS_SESSION_BUS_ADDRESS=", 25) != 0) env.emplace_back(*e);
  }
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string());
  env.push_back("PLTRADER_LIBSECRET_CHILD_OUT=" + out_path);
  // The pointers refer to the strings in env, so env must outlive the spawn call. The null entry
  // ends the list.
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child reruns this same binary, with the filter limiting it to this one test.
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter =
      "--gtest_filter=LibsecretStoreUnreachable.ReportsThatTheStoreCannotBeReached";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Checks that the child exited normally rather than being ended by a signal.
  EXPECT_TRUE(WIFEXITED(status));

  std::ifstream in(out_path);
  std::stringstream text;
  text << in.rdbuf();
  // The folder is removed before the assertions, so a failure does not leave it behind.
  std::filesystem::remove_all(dir);
  // Only the prefix is fixed. The rest is the reason reported by the bus library, which must
  // merely be non-empty.
  const std::string prefix = "Couldn't access platform secure storage: ";
  ASSERT_EQ(text.str().substr(0, prefix.size()), prefix) << text.str();
  EXPECT_GT(text.str().size(), prefix.size());
}

}  // namespace
}  // namespace pltrader
