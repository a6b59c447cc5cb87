#include "ibkr/tws/wire.h"

#include <cfloat>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace pltrader::tws {

namespace {

// Big-endian, most significant byte first: a length of 300 goes out as 00 00 01 2C.
void put_length(std::string& out, uint32_t n) {
  out.push_back(static_cast<char>((n >> 24) & 0xFF));
  out.push_back(static_cast<char>((n >> 16) & 0xFF));
  out.push_back(static_cast<char>((n >> 8) & 0xFF));
  out.push_back(static_cast<char>(n & 0xFF));
}

// The caller must supply at least four bytes. Each byte is cast through unsigned char so that
// bytes of 0x80 and above are not sign-extended into the high bits.
uint32_t get_length(std::string_view bytes) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// Shortest UTF-8 form for the code point, one to four bytes. For example, U+00E9 takes the
// two-byte branch: 0xC0|3 gives C3 and 0x80|0x29 gives A9.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Needs exactly four hex digits at the given position. The ptr check rejects a run that stops
// early, such as "12G4".
std::optional<uint32_t> hex4(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data() + at, text.data() + at + 4, v, 16);
  if (ec != std::errc() || ptr != text.data() + at + 4) return std::nullopt;
  return v;
}

}  // namespace

// The literal "API\0" must be built with an explicit length of 4, or the NUL would end the string.
std::string handshake_prefix() {
  std::string version = fmt::format("v{}..{}", kMinClientVersion, kMaxClientVersion);
  std::string out = std::string("API\0", 4);
  put_length(out, static_cast<uint32_t>(version.size()));
  out += version;
  return out;
}

Result<std::string> encode_frame(const Fields& fields) {
  std::string body;
  for (size_t i = 0; i < fields.size(); ++i) {
    for (char c : fields[i]) {
      auto u = static_cast<unsigned char>(c);
      // Control bytes, including NUL (which would split the field), and any non-ASCII byte fail
      // the whole message, so nothing partial is returned.
      if (u < 0x20 || u > 0x7E) {
        return CoreError::io(fmt::format(
            "refusing to send message {}: field {} contains a non-printable or non-ASCII "
            "character (0x{:02X})",
            fields.empty() ? std::string() : fields[0], i, u));
      }
    }
    body += fields[i];
    body.push_back('\0');
  }
  // The limit applies to the body only; the 4-byte prefix is not counted.
  if (body.size() > kMaxFrameLength) {
    return CoreError::io(fmt::format("refusing to send a message of {} bytes", body.size()));
  }
  std::string out;
  out.reserve(body.size() + 4);
  put_length(out, static_cast<uint32_t>(body.size()));
  out += body;
  return out;
}

Fields split_fields(std::string_view body) {
  Fields fields;
  size_t start = 0;
  while (start < body.size()) {
    size_t nul = body.find('\0', start);
    if (nul == std::string_view::npos) {
      // A body ending in NUL adds no trailing empty field. "a\0b\0" gives {"a","b"}, while "a\0\0"
      // gives {"a",""}.
      fields.emplace_back(body.substr(start));  // a last field without its NUL
      break;
    }
    fields.emplace_back(body.substr(start, nul - start));
    start = nul + 1;
  }
  return fields;
}

Result<std::optional<std::string>> FrameBuffer::next() {
  // An empty optional means more bytes are needed; it is not an error.
  if (buffered() < 4) return std::optional<std::string>();
  std::string_view rest(buffer_.data() + start_, buffer_.size() - start_);
  uint32_t length = get_length(rest);
  // The length is checked before waiting for the body, so a bogus huge length fails at once
  // instead of being buffered.
  if (length > kMaxFrameLength) {
    return CoreError::io(fmt::format(
        "incoming message of {} bytes exceeds the 16 MiB limit of the protocol", length));
  }
  if (rest.size() < 4 + static_cast<size_t>(length)) return std::optional<std::string>();
  std::string body(rest.substr(4, length));
  start_ += 4 + length;
  // Compact once the consumed part dominates, so a long session does not grow the buffer.
  if (start_ > 65536 && start_ * 2 > buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return std::optional<std::string>(std::move(body));
}

std::string encode_int(int64_t value) { return fmt::format("{}", value); }

std::string encode_bool(bool value) { return value ? "1" : "0"; }

std::string encode_double(double value) {
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return "0";
  return std::string(buf, ptr);
}

std::string encode_optional_double(std::optional<double> value) {
  return value ? encode_double(*value) : std::string();
}

// Empty text and kUnsetInt both return the default Parsed. Text that is not wholly an integer, or
// that overflows int32, returns ok false.
Parsed<int32_t> parse_int(std::string_view text) {
  if (text.empty()) return {};
  int32_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return {false, std::nullopt};
  if (v == kUnsetInt) return {};
  return {true, v};
}

Parsed<int64_t> parse_long(std::string_view text) {
  if (text.empty()) return {};
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return {false, std::nullopt};
  if (v == kUnsetLong) return {};
  return {true, v};
}

Parsed<double> parse_double(std::string_view text) {
  if (text.empty()) return {};
  // These accept the exact strings encode_double writes for infinities.
  if (text == "Infinity") return {true, HUGE_VAL};
  if (text == "-Infinity") return {true, -HUGE_VAL};
  double v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return {false, std::nullopt};
  // The exact match on DBL_MAX is the unset double and decodes as absent.
  if (v == DBL_MAX) return {};
  return {true, v};
}

Parsed<bool> parse_bool(std::string_view text) {
  if (text.empty()) return {true, false};
  if (text == "true") return {true, true};
  if (text == "false") return {true, false};
  auto n = parse_long(text);
  if (!n.ok) return {false, std::nullopt};
  // A number equal to the unset long comes back without a value and so counts as true. Otherwise
  // any nonzero number is true.
  return {true, n.value.value_or(1) != 0};
}

std::string unescape_unicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'u') {
      if (auto hi = hex4(text, i + 2)) {
        uint32_t cp = *hi;
        size_t used = 6;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 12 <= text.size() && text[i + 6] == '\\' &&
            text[i + 7] == 'u') {
          if (auto lo = hex4(text, i + 8); lo && *lo >= 0xDC00 && *lo <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
            used = 12;
          }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate
        append_utf8(out, cp);
        i += used;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

}  // namespace pltrader::tws
