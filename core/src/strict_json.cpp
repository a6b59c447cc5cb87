#include "strict_json.h"

#include <string>
#include <vector>

namespace pltrader {
namespace {

// Builds the value tree like nlohmann's own DOM parser, without recursion, refusing nesting
// beyond kMaxJsonDepth and noting each object's first repeated key.
class LimitedBuilder {
 public:
  LimitedBuilder(Json& root, std::unordered_map<const Json::object_t*, std::string>* repeated)
      : root_(root), repeated_(repeated) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
  // The lexer clears its token buffer before each token, so the text may be moved out.
  bool string(Json::string_t& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool key(Json::string_t& key) {
    auto& object = stack_.back()->get_ref<Json::object_t&>();
    // try_emplace leaves `key` untouched when it is already there.
    auto [it, inserted] = object.try_emplace(std::move(key), nullptr);
    if (!inserted) {
      // The last occurrence is kept. The objects of the value it replaces are freed, and their
      // addresses may come back for objects read later: what was noted of them goes too.
      if (repeated_ != nullptr) forget_objects_in(it->second);
      it->second = nullptr;
      if (repeated_ != nullptr) repeated_->try_emplace(&object, key);
    }
    pending_member_ = &it->second;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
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
  // Without recursion, as the value may nest kMaxJsonDepth deep.
  void forget_objects_in(const Json& value) {
    if (repeated_->empty() || !value.is_structured()) return;
    std::vector<const Json*> pending{&value};
    while (!pending.empty() && !repeated_->empty()) {
      const Json* v = pending.back();
      pending.pop_back();
      if (v->is_object()) repeated_->erase(&v->get_ref<const Json::object_t&>());
      for (const Json& child : *v) {
        if (child.is_structured()) pending.push_back(&child);
      }
    }
  }
  bool put(Json&& value) {
    place(std::move(value));
    return true;
  }
  bool open(Json::value_t kind) {
    if (stack_.size() >= kMaxJsonDepth) {
      error_ = std::string(kJsonDepthError);
      return false;
    }
    stack_.push_back(place(Json(kind)));
    return true;
  }

  Json& root_;
  std::unordered_map<const Json::object_t*, std::string>* repeated_;
  std::vector<Json*> stack_;
  Json* pending_member_ = nullptr;
  std::string error_;
};

Result<Json> parse_limited(std::string_view text,
                           std::unordered_map<const Json::object_t*, std::string>* repeated) {
  Json root;
  LimitedBuilder builder(root, repeated);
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

}  // namespace

Result<Json> parse_json(std::string_view text) { return parse_limited(text, nullptr); }

Result<JsonWithRepeats> parse_json_noting_repeats(std::string_view text) {
  JsonWithRepeats out;
  Result<Json> value = parse_limited(text, &out.repeated);
  if (!value) return value.take_error();
  out.value = std::move(*value);
  return out;
}

std::optional<std::string> JsonWithRepeats::repeated_key(const Json& object) const {
  if (!object.is_object() || repeated.empty()) return std::nullopt;
  const auto it = repeated.find(&object.get_ref<const Json::object_t&>());
  if (it == repeated.end()) return std::nullopt;
  return it->second;
}

Status JsonWithRepeats::refuse_repeats(const Json& object) const {
  if (std::optional<std::string> key = repeated_key(object)) {
    return CoreError::json("duplicate field `" + *key + "`");
  }
  return {};
}

}  // namespace pltrader
