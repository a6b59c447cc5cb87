/*
 * Reads an optional list of texts: null means absent, and a non-array value or any non-string
 * element fails with an error naming what was expected.
 */
#include "dxtrade/decode/wire_record.h"

namespace pltrader {

Result<std::optional<std::vector<std::string>>> read_text_list(const Json& value) {
  if (value.is_null()) return std::optional<std::vector<std::string>>();
  if (!value.is_array()) return invalid_type_error(value, "a sequence");
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const Json& element : value) {
    if (!element.is_string()) return invalid_type_error(element, "a string");
    texts.push_back(element.get_ref<const std::string&>());
  }
  return std::optional<std::vector<std::string>>(std::move(texts));
}

}  // namespace pltrader
