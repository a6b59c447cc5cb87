#include "strict_json.h"

#include <string>
#include <vector>

namespace pltrader {
namespace {

// Builds the value tree like nlohmann's own DOM parser, checking each key as it is inserted.
class NoDuplicatesBuilder {
 public:
  explicit NoDuplicatesBuilder(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
  // The lexer clears its token buffer before each token, so the text may be moved out.
  bool string(Json::string_t& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }

  bool start_object(std::size_t) {
    Json* created = put_container(Json::value_t::object);
    stack_.push_back(created);
    return true;
  }
  bool key(Json::string_t& key) {
    auto& object = stack_.back()->get_ref<Json::object_t&>();
    // try_emplace leaves `key` untouched when it is already there.
    auto [it, inserted] = object.try_emplace(std::move(key), nullptr);
    if (!inserted) {
      error_ = "duplicate field `" + key + "`";
      return false;
    }
    pending_member_ = &it->second;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Json* created = put_container(Json::value_t::array);
    stack_.push_back(created);
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // Places a value where the parser stands: the root, the member after a key, or an array end.
  Json* place(Json&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      auto& array = top->get_ref<Json::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    *pending_member_ = std::move(value);
    return pending_member_;
  }
  bool put(Json&& value) {
    place(std::move(value));
    return true;
  }
  Json* put_container(Json::value_t kind) { return place(Json(kind)); }

  Json& root_;
  std::vector<Json*> stack_;
  Json* pending_member_ = nullptr;
  std::string error_;
};

}  // namespace

Result<Json> parse_json_no_duplicates(std::string_view text) {
  Json root;
  NoDuplicatesBuilder builder(root);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& ex) {
    return CoreError::json(ex.what());
  }
  if (!ok) {
    return CoreError::json(builder.error().empty() ? "invalid JSON" : builder.error());
  }
  return root;
}

}  // namespace pltrader
