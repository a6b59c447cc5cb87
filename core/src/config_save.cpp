// Writing the settings file: our own emitter (fixed key order, floats always with a fraction) and a
// replace-by-rename write, so a failed or interrupted save never leaves a truncated file behind.
#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>

#include "config.h"
#include "utf8.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pltrader {
namespace {

struct SerializeFailure {
  std::string message;
};

// A TOML basic string.
std::string toml_string(std::string_view text) {
  if (!is_valid_utf8(text)) throw SerializeFailure{"string is not valid UTF-8"};
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(byte));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// A TOML float that reads back to the same value: shortest digits, always a fraction or exponent.
std::string toml_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string toml_unsigned(uint64_t value) {
  if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    throw SerializeFailure{fmt::format("integer {} is out of range for a TOML integer", value)};
  }
  return fmt::format("{}", value);
}

void line(std::string& out, std::string_view key, const std::string& value) {
  out += key;
  out += " = ";
  out += value;
  out += '\n';
}

std::string render(const Config& config) {
  std::string out;
  // Plain top-level values must come before the first table header.
  if (config.hotkeys.empty()) line(out, "hotkeys", "[]");
  if (config.theme) line(out, "theme", toml_string(*config.theme));
  if (!out.empty()) out += '\n';

  const BrokerConfig& b = config.broker;
  out += "[broker]\n";
  line(out, "broker_type", b.broker_type == BrokerType::Ibkr ? "\"ibkr\"" : "\"dxtrade\"");
  line(out, "base_url", toml_string(b.base_url));
  if (b.gateway_address) line(out, "gateway_address", toml_string(*b.gateway_address));
  if (b.client_id) line(out, "client_id", fmt::format("{}", *b.client_id));
  // The login never goes into the file: it lives in the credential store.

  out += "\n[account]\n";
  if (config.account.id) line(out, "id", toml_string(*config.account.id));
  line(out, "allow_live", config.account.allow_live ? "true" : "false");

  out += "\n[tui]\n";
  line(out, "refresh_ms", toml_unsigned(config.tui.refresh_ms));
  if (config.tui.debug_log) line(out, "debug_log", toml_string(*config.tui.debug_log));

  for (const HotkeyBinding& h : config.hotkeys) {
    out += "\n[[hotkeys]]\n";
    line(out, "key", toml_string(h.key));
    line(out, "action", toml_string(h.action));
    if (h.quantity) line(out, "quantity", toml_float(*h.quantity));
    if (h.price_offset) line(out, "price_offset", toml_float(*h.price_offset));
  }
  return out;
}

#ifdef _WIN32

std::wstring widen(const std::string& utf8) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  }
  return out;
}

std::string last_error_text() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}

// Writes `text` to a temporary file beside `target` and moves it over the target; an empty result
// means success, else the system's error text.
std::string replace_file(const std::filesystem::path& target, const std::string& text) {
  const std::filesystem::path temp = target.wstring() + L".tmp";
  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error_text();
  size_t done = 0;
  std::string error;
  while (done < text.size() && error.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 20));
    DWORD wrote = 0;
    if (!WriteFile(h, text.data() + done, chunk, &wrote, nullptr)) error = last_error_text();
    done += wrote;
  }
  if (error.empty() && !FlushFileBuffers(h)) error = last_error_text();
  if (!CloseHandle(h) && error.empty()) error = last_error_text();
  if (error.empty() && !MoveFileExW(temp.c_str(), target.c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = last_error_text();
  }
  if (!error.empty()) DeleteFileW(temp.c_str());
  return error;
}

#else

std::string errno_text(int error) { return std::generic_category().message(error); }

// Writes `text` to a temporary file in the target's folder, flushes it to disk and renames it over
// the target; an empty result means success, else the system's error text. On failure the
// temporary file is removed and the old target is untouched.
std::string replace_file(const std::filesystem::path& given, const std::string& text) {
  // Replace what a symbolic link points at, not the link itself.
  std::filesystem::path target = given;
  std::error_code ec;
  if (std::filesystem::is_symlink(given, ec)) {
    const auto resolved = std::filesystem::weakly_canonical(given, ec);
    if (!ec) target = resolved;
  }
  std::string pattern = target.string() + ".tmp.XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return errno_text(errno);
  const std::string temp = pattern;

  int error = 0;
  struct stat old_file {};
  // Keep the old file's permissions; a new file gets the usual ones.
  const mode_t mode = stat(target.c_str(), &old_file) == 0 ? (old_file.st_mode & 07777) : 0644;
  if (fchmod(fd, mode) != 0) error = errno;
  size_t done = 0;
  while (error == 0 && done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temp.c_str());
    return errno_text(error);
  }
  // Make the rename itself durable.
  const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return {};
}

#endif

// A path as UTF-8 text for messages.
std::string path_text(const std::filesystem::path& p) {
#ifdef _WIN32
  const auto u8 = p.u8string();
  return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
#else
  return p.string();
#endif
}

}  // namespace

Status save_config(const Config& config, const std::optional<std::string>& path) {
  std::string target;
  if (path && !path->empty()) {
    target = *path;
  } else {
    auto default_path = config_path();
    if (!default_path) return default_path.take_error();
    target = std::move(default_path.value());
  }
#ifdef _WIN32
  const std::filesystem::path file(widen(target));
#else
  const std::filesystem::path file(target);
#endif

  const std::filesystem::path folder = file.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      return CoreError::config(
          fmt::format("Failed to create config directory {}: {}", path_text(folder), ec.message()));
    }
  }

  std::string text;
  try {
    text = render(config);
  } catch (const SerializeFailure& e) {
    return CoreError::config(fmt::format("Failed to serialize config: {}", e.message));
  }

  const std::string error = replace_file(file, text);
  if (!error.empty())
    return CoreError::config(fmt::format("Failed to write {}: {}", target, error));
  return {};
}

}  // namespace pltrader
