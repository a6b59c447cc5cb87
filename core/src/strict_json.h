#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "order.h"
#include "result.h"

namespace pltrader {

// The deepest nesting of arrays and objects read from outside input. Deeper text is refused
// while it is parsed, before its tree exists: copying, writing and freeing a value tree recurse.
inline constexpr std::size_t kMaxJsonDepth = 128;
inline constexpr std::string_view kJsonDepthError = "recursion limit exceeded";

// Parses one JSON text like nlohmann::json::parse (a repeated key keeps its last value, trailing
// text is an error) but refuses nesting deeper than kMaxJsonDepth. Errors are CoreError::json
// with the reader's message.
Result<Json> parse_json(std::string_view text);

// A parsed value and, for each object of it in which a key occurs more than once, the first
// repeated key. The value keeps the last occurrence, as parse_json does.
struct JsonWithRepeats {
  Json value;
  std::unordered_map<const Json::object_t*, std::string> repeated;

  // The first repeated key of `object` (an object of `value`), if it has one.
  std::optional<std::string> repeated_key(const Json& object) const;
  // A Json error ("duplicate field `key`") when `object` repeats a key.
  Status refuse_repeats(const Json& object) const;
};

// parse_json, noting repeated keys so that readers can refuse them where a record is read.
Result<JsonWithRepeats> parse_json_noting_repeats(std::string_view text);

}  // namespace pltrader
