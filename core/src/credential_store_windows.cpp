// The Windows Credential Manager: one generic credential per entry, target "{user}.{service}".
#ifdef _WIN32

#include <wincred.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fmt/format.h>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "credentials.h"

namespace pltrader {
namespace {

// Empty input returns early because the size query cannot report a length of zero. A failed
// conversion (n <= 0) also yields an empty string.
std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  }
  return out;
}

// Strict: an unpaired surrogate gives nothing.
std::optional<std::string> narrow(const wchar_t* wide, size_t length) {
  if (length == 0) return std::string();
  // The first call only measures the UTF-8 length; the second fills a buffer of exactly that size.
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, static_cast<int>(length),
                                    nullptr, 0, nullptr, nullptr);
  // WC_ERR_INVALID_CHARS makes bad input fail here, which the caller maps to "Data is not UTF-8
  // encoded".
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, static_cast<int>(length), out.data(), n,
                      nullptr, nullptr);
  return out;
}

CoreError platform_error(DWORD code) {
  const std::string message = std::system_category().message(static_cast<int>(code));
  // Only a missing logon session counts as unreachable storage. Every other code is a storage
  // failure, using the same two wordings as the libsecret store.
  if (code == ERROR_NO_SUCH_LOGON_SESSION) {
    return CoreError::config(fmt::format("Couldn't access platform secure storage: {}", message));
  }
  return CoreError::config(fmt::format("Platform secure storage failure: {}", message));
}

class WindowsCredentialStore final : public CredentialStore {
 public:
  Result<std::string> get_secret(const std::string& service, const std::string& user) override {
    // For example, user "password" and service "pltrader" give the target "password.pltrader".
    const std::wstring target = widen(user + "." + service);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      const DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) {
        return CoreError::config("No matching entry found in secure storage");
      }
      return platform_error(code);
    }
    // The secret is kept as UTF-16, as other Credential Manager clients expect.
    std::optional<std::string> secret;
    const DWORD size = credential->CredentialBlobSize;
    // An odd byte count cannot be UTF-16, so secret stays empty and the "not UTF-8" error is
    // returned.
    if (size % 2 == 0) {
      std::wstring wide(size / 2, L'\0');
      // Copying into a wstring gives correctly aligned wchar_t data. The size check avoids
      // touching a null blob when the entry is empty.
      if (size > 0) std::memcpy(wide.data(), credential->CredentialBlob, size);
      secret = narrow(wide.data(), wide.size());
    }
    // Wiped before CredFree so the secret's bytes do not linger in freed memory.
    SecureZeroMemory(credential->CredentialBlob, size);
    CredFree(credential);
    if (!secret) return CoreError::config("Data is not UTF-8 encoded");
    return std::move(*secret);
  }

  Status set_secret(const std::string& service, const std::string& user,
                    const std::string& secret) override {
    std::wstring target = widen(user + "." + service);
    std::wstring user_name = widen(user);
    std::wstring blob = widen(secret);
    // The byte count, not the character count, is checked: a three-unit secret gives 6 bytes.
    const size_t blob_bytes = blob.size() * sizeof(wchar_t);
    if (blob_bytes > CRED_MAX_CREDENTIAL_BLOB_SIZE) {
      return CoreError::config(
          fmt::format("Attribute 'password' is longer than platform limit of {} chars",
                      CRED_MAX_CREDENTIAL_BLOB_SIZE));
    }
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user_name.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob_bytes);
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    // Enterprise persistence keeps the credential across logon sessions.
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    // Writing the same target replaces the entry.
    const BOOL written = CredWriteW(&credential, 0);
    // Last error is read immediately, before any other call can overwrite it.
    const DWORD code = written ? 0 : GetLastError();
    SecureZeroMemory(blob.data(), blob_bytes);
    if (!written) return platform_error(code);
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialStore> platform_credential_store() {
  return std::make_shared<WindowsCredentialStore>();
}

}  // namespace pltrader

#endif  // _WIN32
