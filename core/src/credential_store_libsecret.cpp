// The Secret Service (GNOME Keyring, KWallet, KeePassXC …) through libsecret.
#ifndef _WIN32

#include <libsecret/secret.h>

#include <fmt/format.h>
#include <memory>
#include <string>

#include "credentials.h"
#include "utf8.h"

namespace pltrader {
namespace {

// Used as the schema name of the platform store, so its lookups only match items stored under this
// name and never those of a store made with another name.
constexpr const char* kProgramSchema = "org.pltrader.Credential";

// Failures that mean the service could not be reached at all, as opposed to a failing service.
bool is_unreachable(const GError* error) {
  // Socket and daemon-launch failures count as unreachable. Within SECRET_ERROR only a locked
  // collection does, so every other Secret Service error is reported as a storage failure.
  if (error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR) return true;
  if (error->domain == SECRET_ERROR) return error->code == SECRET_ERROR_IS_LOCKED;
  if (error->domain != G_DBUS_ERROR) return false;
  // Only the transport, address, timeout and spawn codes below mean the bus or service was never
  // reached. Any other DBus code falls to the default and returns false.
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_IO_ERROR:
    case G_DBUS_ERROR_BAD_ADDRESS:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_NO_NETWORK:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND: return true;
    default: return false;
  }
}

// Takes ownership of `error`.
CoreError store_error(GError* error) {
  // Copy the message and classify the error before g_error_free, since both read the GError that
  // is freed next.
  const std::string message = error->message != nullptr ? error->message : "";
  const bool unreachable = is_unreachable(error);
  g_error_free(error);
  // Both outcomes are CoreError::config, so callers tell them apart only by the message prefix,
  // which matches the Windows store's wording.
  return CoreError::config(unreachable
                               ? fmt::format("Couldn't access platform secure storage: {}", message)
                               : fmt::format("Platform secure storage failure: {}", message));
}

// Lets SecretValuePtr release the value on every return path, including the early error returns in
// get_secret and set_secret.
struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Entries are items of the default collection with the attributes service and username.
class LibsecretCredentialStore final : public CredentialStore {
 public:
  // schema_.name borrows schema_name_'s buffer, which lives exactly as long as this object.
  explicit LibsecretCredentialStore(std::string schema_name)
      : schema_name_(std::move(schema_name)) {
    schema_.name = schema_name_.c_str();
    schema_.flags = SECRET_SCHEMA_NONE;
    schema_.attributes[0].name = "service";
    schema_.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    schema_.attributes[1].name = "username";
    schema_.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    // The attribute list ends at the first null name, so only service and username are declared.
    schema_.attributes[2].name = nullptr;
  }

  Result<std::string> get_secret(const std::string& service, const std::string& user) override {
    GError* error = nullptr;
    // The trailing arguments are name/value pairs ended by nullptr. The names must match the
    // schema's attributes for the lookup to match.
    SecretValuePtr value(secret_password_lookup_binary_sync(
        &schema_, nullptr, &error, "service", service.c_str(), "username", user.c_str(), nullptr));
    if (error != nullptr) return store_error(error);
    // No item (or one in a locked collection) is a NULL value without an error.
    if (!value) return CoreError::config("No matching entry found in secure storage");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Built from pointer plus length, so embedded NUL bytes are kept. A null pointer gives an
    // empty string.
    std::string secret(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
    // The item is stored as binary, so text written by another client may not be UTF-8. Such data
    // is rejected rather than returned.
    if (!is_valid_utf8(secret)) return CoreError::config("Data is not UTF-8 encoded");
    return secret;
  }

  Status set_secret(const std::string& service, const std::string& user,
                    const std::string& secret) override {
    const std::string label = fmt::format("Password for '{}' on '{}'", user, service);
    // The size is passed explicitly, so the secret is stored in full even if it holds NUL bytes.
    SecretValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* error = nullptr;
    // Storing with the same attributes replaces the existing item.
    const gboolean stored = secret_password_store_binary_sync(
        &schema_, SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &error, "service",
        service.c_str(), "username", user.c_str(), nullptr);
    if (error != nullptr) return store_error(error);
    // A false result with no GError is still treated as a failure instead of success.
    if (!stored) return CoreError::config("Platform secure storage failure: item not stored");
    return {};
  }

 private:
  std::string schema_name_;
  // Value-initialized so the unused attribute slots and reserved fields are all zero.
  SecretSchema schema_{};
};

}  // namespace

// Each call makes a new store; any caching of the shared store is done by credential_store.
std::shared_ptr<CredentialStore> libsecret_credential_store(std::string schema_name) {
  return std::make_shared<LibsecretCredentialStore>(std::move(schema_name));
}

std::shared_ptr<CredentialStore> platform_credential_store() {
  return libsecret_credential_store(kProgramSchema);
}

}  // namespace pltrader

#endif  // _WIN32
