#pragma once

// Framing and field encoding of the TWS socket protocol (text form, server versions below 201).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace pltrader::tws {

using Fields = std::vector<std::string>;

// The client offers v100..176: every gate the connector relies on is at or below 176, from 177
// the order messages change and from 201 the server switches to protobuf framing.
inline constexpr int kMinClientVersion = 100;
inline constexpr int kMaxClientVersion = 176;

// Largest incoming frame accepted (the protocol's own MAX_MSG_LEN).
inline constexpr uint32_t kMaxFrameLength = 0xFFFFFF;

// Unset values as TWS writes them.
inline constexpr int32_t kUnsetInt = 2147483647;
inline constexpr int64_t kUnsetLong = 9223372036854775807LL;
inline constexpr std::string_view kUnsetDoubleText = "1.7976931348623157e+308";

// "API\0", a 4-byte big-endian length, then "v100..176" (no NUL, no frame of its own).
std::string handshake_prefix();

// A 4-byte big-endian length followed by each field and a NUL. Fields holding anything but
// printable ASCII (0x20..0x7E) are refused: a NUL would split the message on the wire.
Result<std::string> encode_frame(const Fields& fields);

// Splits a frame body on NUL, dropping the empty piece after the last NUL.
Fields split_fields(std::string_view body);

// Incremental frame splitter for the reading side: partial reads are buffered, one read can
// hold several frames or half of one.
class FrameBuffer {
 public:
  void append(std::string_view bytes) { buffer_.append(bytes); }
  // The next complete frame body; nullopt when more bytes are needed. An announced length above
  // kMaxFrameLength is an error (the connection must be dropped).
  Result<std::optional<std::string>> next();
  size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  size_t start_ = 0;
};

// Outgoing values.
std::string encode_int(int64_t value);
std::string encode_bool(bool value);
// Shortest text that reads back to the same double ("100", "10.25", "-5").
std::string encode_double(double value);
std::string encode_optional_double(std::optional<double> value);  // absent -> ""

// Incoming values. Empty fields are accepted wherever a number is expected. `ok` is false for
// text that is no number at all (the message is then undecodable).
template <typename T>
struct Parsed {
  bool ok = true;
  std::optional<T> value;
};
Parsed<int32_t> parse_int(std::string_view text);    // "" and 2147483647 -> absent
Parsed<int64_t> parse_long(std::string_view text);   // "" and 9223372036854775807 -> absent
Parsed<double> parse_double(std::string_view text);  // "" and 1.7976931348623157E308 -> absent
Parsed<bool> parse_bool(std::string_view text);      // "" -> false; any integer, non-zero = true

// From server version 153 error texts and long names arrive with non-ASCII characters written
// as \uXXXX; this turns them back into UTF-8 (other backslashes are kept).
std::string unescape_unicode(std::string_view text);

}  // namespace pltrader::tws
