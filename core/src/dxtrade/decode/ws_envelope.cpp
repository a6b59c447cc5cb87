/*
 * Parses one stream envelope from text in two stages. EnvelopeBuilder, a SAX handler, builds the
 * JSON tree and rejects a repeated top-level `type`, `accountId` or `body` and nesting past
 * kMaxJsonDepth. envelope_from_tree then moves the three members out of the object or array form.
 * The builder keeps a stack of pointers to open containers, plus a pointer to the object member
 * the next value fills. parse_ws_envelope also reports whether the text stopped mid-document, so
 * the caller can decide whether joining pieces could help.
 */
#include "dxtrade/decode/ws_envelope.h"

#include <fmt/format.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "record_readers.h"
#include "strict_json.h"

namespace pltrader {
namespace {

constexpr std::string_view kEnvelopeName = "struct WsEnvelope";

// Builds the value tree like the library's own DOM parser, and additionally refuses a second
// `type`, `accountId` or `body` member of the top-level object and nesting beyond kMaxJsonDepth.
class EnvelopeBuilder {
 public:
  // The tree is built straight into `root`, which the builder only references, so it must outlive
  // the builder.
  explicit EnvelopeBuilder(Json& root) : root_(root) {}

  bool null() { return place(nullptr); }
  bool boolean(bool v) { return place(v); }
  bool number_integer(Json::number_integer_t v) { return place(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return place(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& /*text*/) { return place(v); }
  bool string(Json::string_t& v) { return place(std::move(v)); }
  bool binary(Json::binary_t& v) { return place(Json::binary(std::move(v))); }

  // open pushes the new container so later values land inside it; the end callbacks pop without
  // checks, as the parser calls them only to match an open.
  bool start_object(std::size_t /*len*/) { return open(Json::value_t::object); }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t /*len*/) { return open(Json::value_t::array); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  bool key(Json::string_t& name) {
    // A stack of size 1 means the key belongs to the outermost object; nested keys are never
    // watched, so {"body":{"a":1,"a":2}} passes with `a` equal to 2.
    if (stack_.size() == 1 && !note_top_level_key(name)) {
      error_ = fmt::format("duplicate field `{}`", name);
      return false;
    }
    auto& object = stack_.back()->get_ref<Json::object_t&>();
    auto [it, inserted] = object.try_emplace(std::move(name));
    // Resetting to null lets the value that follows overwrite the earlier one.
    if (!inserted) it->second = nullptr;  // a repeated key keeps its last value
    // The next value placed while this object is on top is written through element_.
    element_ = &it->second;
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& /*last_token*/, const Exception& ex) {
    error_position_ = position;
    std::string_view what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; keep its message.
    if (!what.empty() && what.front() == '[') {
      const auto close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    error_ = std::string(what);
    return false;
  }

  const std::string& error() const { return error_; }
  std::size_t error_position() const { return error_position_; }

 private:
  // Returns false when a watched member occurs the second time.
  bool note_top_level_key(std::string_view name) {
    // Bits 1, 2 and 4 give each watched key its own flag in seen_, so a second occurrence finds
    // its bit already set.
    unsigned bit = 0;
    if (name == "type") {
      bit = 1;
    } else if (name == "accountId") {
      bit = 2;
    } else if (name == "body") {
      bit = 4;
    } else {
      return true;
    }
    if ((seen_ & bit) != 0) return false;
    seen_ |= bit;
    return true;
  }

  bool open(Json::value_t kind) {
    // Depth counts open containers; once kMaxJsonDepth are open, the next array or object fails,
    // and returning false stops the parse with error_ set.
    if (stack_.size() >= kMaxJsonDepth) {
      error_ = std::string(kJsonDepthError);
      return false;
    }
    stack_.push_back(place_value(kind));
    return true;
  }

  template <class V>
  bool place(V&& v) {
    place_value(std::forward<V>(v));
    return true;
  }

  template <class V>
  Json* place_value(V&& v) {
    // An empty stack means a top-level value, which becomes root_ itself.
    if (stack_.empty()) {
      root_ = Json(std::forward<V>(v));
      return &root_;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      auto& array = top->get_ref<Json::array_t&>();
      array.emplace_back(std::forward<V>(v));
      return &array.back();
    }
    *element_ = Json(std::forward<V>(v));
    return element_;
  }

  Json& root_;
  std::vector<Json*> stack_;
  Json* element_ = nullptr;
  unsigned seen_ = 0;
  std::string error_;
  std::size_t error_position_ = 0;
};

CoreError invalid_length(std::size_t length) {
  return CoreError::json(
      fmt::format("invalid length {}, expected {} with 3 elements", length, kEnvelopeName));
}

// Members are moved out, since the tree is dropped once the envelope is built.
Result<WsEnvelope> envelope_from_tree(Json&& root) {
  WsEnvelope envelope;
  if (root.is_object()) {
    auto& object = root.get_ref<Json::object_t&>();
    auto type = object.find("type");
    // Only `type` is required; `accountId` and `body` stay null when absent.
    if (type == object.end()) return CoreError::json("missing field `type`");
    if (!type->second.is_string()) return invalid_type_error(type->second, "a string");
    envelope.type = std::move(type->second.get_ref<std::string&>());
    if (auto it = object.find("accountId"); it != object.end()) {
      envelope.account_id = std::move(it->second);
    }
    if (auto it = object.find("body"); it != object.end()) envelope.body = std::move(it->second);
    return envelope;
  }
  if (root.is_array()) {
    auto& array = root.get_ref<Json::array_t&>();
    // The array form holds 1 to 3 elements: ["QUOTE"] gives a type with null account and body,
    // while [] or four elements fail with the length error.
    if (array.empty() || array.size() > 3) return invalid_length(array.size());
    if (!array[0].is_string()) return invalid_type_error(array[0], "a string");
    envelope.type = std::move(array[0].get_ref<std::string&>());
    if (array.size() > 1) envelope.account_id = std::move(array[1]);
    if (array.size() > 2) envelope.body = std::move(array[2]);
    return envelope;
  }
  return invalid_type_error(root, kEnvelopeName);
}

}  // namespace

EnvelopeParse parse_ws_envelope(std::string_view text) {
  Json root;
  EnvelopeBuilder builder(root);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    // The library throws only on sizes beyond its limits; treat it as a failed parse.
    return {CoreError::json(e.what()), false};
  }
  // The builder's error text is returned as is, whether it came from the lexer, a duplicate key or
  // the depth limit.
  if (!parsed) {
    // The lexer counts the end of input as one more character read.
    const bool more = builder.error_position() > text.size();
    // An error found only when the input ran out sits one past the text's size, which marks the
    // document as unfinished rather than malformed.
    return {CoreError::json(builder.error()), more};
  }
  return {envelope_from_tree(std::move(root)), false};
}

}  // namespace pltrader
