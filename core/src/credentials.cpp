// The login's two entries in the credential store, and the store selection.
#include "credentials.h"

#include <fmt/format.h>
#include <map>
#include <mutex>

namespace pltrader {
namespace {

// Service for both login entries. The entries are told apart by the user names "username" and
// "password".
constexpr const char* kService = "pltrader";

// Keyed by the (service, user) pair, and guarded by its own mutex because one instance may be
// shared across threads through credential_store.
class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::string> get_secret(const std::string& service, const std::string& user) override {
    std::lock_guard lock(mutex_);
    const auto it = secrets_.find({service, user});
    if (it == secrets_.end()) return CoreError::config("No matching entry found in secure storage");
    return it->second;
  }

  Status set_secret(const std::string& service, const std::string& user,
                    const std::string& secret) override {
    std::lock_guard lock(mutex_);
    // operator[] inserts a new entry or overwrites an existing one, matching the replace-on-write
    // behaviour of the platform stores.
    secrets_[{service, user}] = secret;
    return {};
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> secrets_;
};

// Function-local statics are built on first use, so they exist before any caller reaches them,
// whatever the static initialization order.
std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<CredentialStore>& store_slot() {
  static std::shared_ptr<CredentialStore> slot;
  return slot;
}

}  // namespace

std::shared_ptr<CredentialStore> memory_credential_store() {
  return std::make_shared<MemoryCredentialStore>();
}

// Lazily creates the platform store on first use and reuses it afterwards. If
// set_credential_store(nullptr) is called, the next call creates a fresh platform store.
std::shared_ptr<CredentialStore> credential_store() {
  std::lock_guard lock(store_mutex());
  auto& slot = store_slot();
  if (!slot) slot = platform_credential_store();
  return slot;
}

void set_credential_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(store_mutex());
  store_slot() = std::move(store);
}

Result<Credentials> load_credentials() {
  // Holding its own shared_ptr keeps the store alive even if set_credential_store replaces the
  // slot during this call.
  const auto store = credential_store();
  auto username = store->get_secret(kService, "username");
  if (!username) {
    return CoreError::config(
        fmt::format("Failed to load username from keyring: {}", username.error().detail()));
  }
  auto password = store->get_secret(kService, "password");
  if (!password) {
    return CoreError::config(
        fmt::format("Failed to load password from keyring: {}", password.error().detail()));
  }
  return Credentials{std::move(username.value()), std::move(password.value())};
}

Status save_credentials(const std::string& username, const std::string& password) {
  const auto store = credential_store();
  // The username is written first. If the password write then fails, the new username stays
  // stored.
  if (auto saved = store->set_secret(kService, "username", username); !saved) {
    return CoreError::config(
        fmt::format("Failed to save username to keyring: {}", saved.error().detail()));
  }
  if (auto saved = store->set_secret(kService, "password", password); !saved) {
    return CoreError::config(
        fmt::format("Failed to save password to keyring: {}", saved.error().detail()));
  }
  return {};
}

}  // namespace pltrader
