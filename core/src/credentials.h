#pragma once

#include <memory>
#include <string>
#include <utility>

#include "result.h"

namespace pltrader {

// One secret text per (service, user). Errors are the store's own words
// ("No matching entry found in secure storage", …) as CoreError::Config.
class CredentialStore {
public:
  virtual ~CredentialStore() = default;
  virtual Result<std::string> get_secret(const std::string& service, const std::string& user) = 0;
  virtual Status set_secret(const std::string& service, const std::string& user,
                            const std::string& secret) = 0;
};

// The platform store (libsecret on Linux, Credential Manager on Windows).
std::shared_ptr<CredentialStore> platform_credential_store();
#ifndef _WIN32
// The Secret Service store whose items carry `schema_name` (the platform store uses the program's
// own); tests give their own name so they never touch the program's entries.
std::shared_ptr<CredentialStore> libsecret_credential_store(std::string schema_name);
#endif
// For tests: a store kept in memory.
std::shared_ptr<CredentialStore> memory_credential_store();

// The store used by load_credentials/save_credentials (the platform store unless replaced).
std::shared_ptr<CredentialStore> credential_store();
void set_credential_store(std::shared_ptr<CredentialStore> store);

struct Credentials {
  std::string username;
  std::string password;
};

// "Failed to load username from keyring: {}" / "Failed to load password from keyring: {}".
Result<Credentials> load_credentials();
// "Failed to save username to keyring: {}" / "Failed to save password to keyring: {}".
Status save_credentials(const std::string& username, const std::string& password);

}  // namespace pltrader
