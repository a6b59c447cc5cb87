#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "order.h"
#include "record_readers.h"
#include "result.h"

namespace pltrader {

// The stream's own wire records (accounts, price items, short-locate bodies) are read like the
// shared records: an object by exact key with unknown keys skipped, or an array of the values in
// key-table order (trailing values may be missing, extra values fail). `keys` is the key table;
// `required` lists the indexes that must be present. `field(index, value)` reads one value
// (null included) and returns its error, if any.
template <class Field>
Status read_wire_record(const Json& value, std::string_view record_name,
                        std::initializer_list<std::string_view> keys,
                        std::initializer_list<std::size_t> required, Field&& field) {
  uint32_t seen = 0;
  if (value.is_object()) {
    for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
      std::size_t index = 0;
      for (std::string_view k : keys) {
        if (k == key) break;
        ++index;
      }
      if (index == keys.size()) continue;
      seen |= 1u << index;
      if (Status s = field(index, member); !s) return s;
    }
    for (std::size_t index : required) {
      if ((seen & (1u << index)) == 0) {
        return CoreError::json(fmt::format("missing field `{}`", *(keys.begin() + index)));
      }
    }
    return {};
  }
  if (value.is_array()) {
    const auto& array = value.get_ref<const Json::array_t&>();
    if (array.size() > keys.size()) {
      return CoreError::json(fmt::format("invalid length {}, expected {} with {} elements",
                                         array.size(), record_name, keys.size()));
    }
    for (std::size_t index : required) {
      if (index >= array.size()) {
        return CoreError::json(fmt::format("invalid length {}, expected {} with {} elements",
                                           array.size(), record_name, keys.size()));
      }
    }
    for (std::size_t index = 0; index < array.size(); ++index) {
      if (Status s = field(index, array[index]); !s) return s;
    }
    return {};
  }
  return invalid_type_error(value, record_name);
}

// Assigns a strict reader's result to `out`, or passes its error on.
template <class T>
Status assign(Result<std::optional<T>> read, std::optional<T>& out) {
  if (!read) return read.take_error();
  out = std::move(*read);
  return {};
}

// An optional list of texts: null gives absent; otherwise an array of JSON texts only.
Result<std::optional<std::vector<std::string>>> read_text_list(const Json& value);

// Every element of the JSON array `body` read by `item` (first failure fails the list).
template <class T, class Item>
Result<std::vector<T>> read_array_body(const Json& body, Item&& item) {
  if (!body.is_array()) return invalid_type_error(body, "a sequence");
  const auto& array = body.get_ref<const Json::array_t&>();
  std::vector<T> out;
  out.reserve(array.size());
  for (const Json& element : array) {
    Result<T> one = item(element);
    if (!one) return one.take_error();
    out.push_back(std::move(*one));
  }
  return out;
}

}  // namespace pltrader
