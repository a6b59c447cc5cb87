#include "strict_json.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pltrader {
namespace {

// `depth` arrays and objects inside each other around a 1, alternating [ and {"k":.
std::string nested(std::size_t depth) {
  std::string open;
  std::string close;
  open.reserve(depth * 5);
  close.reserve(depth);
  for (std::size_t i = 0; i < depth; ++i) {
    open += i % 2 == 0 ? "[" : "{\"k\":";
    close += i % 2 == 0 ? "]" : "}";
  }
  return open + "1" + std::string(close.rbegin(), close.rend());
}

TEST(ParseJson, SameTreeAsThePlainReader) {
  const std::vector<std::string> texts = {
      R"({"b": 1, "a": [true, false, null, -5, 18446744073709551615, 2.5, "x\u00e9\n"],
          "c": {"d": {}, "e": []}})",
      "[]",
      "[[], [{}], {\"a\": [1, {\"a\": 2}]}]",
      "\"text\"",
      "  42  ",
      "-9223372036854775808",
      R"([{"a": 1}, {"a": 2}])",
      R"({"a": 1, "b": {"a": 1}, "a": 2})",  // a repeated key keeps its last value
  };
  for (const auto& text : texts) {
    auto got = parse_json(text);
    ASSERT_TRUE(got.ok()) << text << ": " << got.error().text();
    EXPECT_EQ(*got, Json::parse(text)) << text;
    auto noted = parse_json_noting_repeats(text);
    ASSERT_TRUE(noted.ok()) << text;
    EXPECT_EQ(noted->value, *got) << text;
  }
  // Integer kinds are kept as the plain reader keeps them.
  auto numbers = parse_json("[18446744073709551615, -1, 1.0]");
  ASSERT_TRUE(numbers.ok());
  EXPECT_TRUE((*numbers)[0].is_number_unsigned());
  EXPECT_TRUE((*numbers)[1].is_number_integer());
  EXPECT_TRUE((*numbers)[2].is_number_float());
}

TEST(ParseJson, RepeatedKeysAreNotedPerObject) {
  const auto got = parse_json_noting_repeats(
      R"({"a": {"x": 1, "y": 2, "x": 3, "y": 4}, "b": [{"k": null, "k": 5}], "c": {"x": 1},
          "d": 1, "d": 2})");
  ASSERT_TRUE(got.ok()) << got.error().text();
  const Json& v = got->value;
  EXPECT_EQ(got->repeated_key(v), "d");
  EXPECT_EQ(got->repeated_key(v["a"]), "x");  // the first key repeated in that object
  EXPECT_EQ(got->repeated_key(v["b"][0]), "k");
  EXPECT_EQ(got->repeated_key(v["c"]), std::nullopt);
  EXPECT_EQ(got->repeated_key(v["b"]), std::nullopt);  // not an object
  EXPECT_EQ(v["a"]["x"], 3);
  EXPECT_EQ(v["b"][0]["k"], 5);
  const Status refused = got->refuse_repeats(v["a"]);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "JSON error: duplicate field `x`");
  EXPECT_TRUE(got->refuse_repeats(v["c"]).ok());
  const Json elsewhere = Json::parse(R"({"x": 1})");
  EXPECT_EQ(got->repeated_key(elsewhere), std::nullopt);
}

// Every object of `value`, by its JSON pointer.
void objects_of(const Json& value, const std::string& pointer,
                std::map<std::string, const Json*>& out) {
  if (value.is_object()) out.emplace(pointer, &value);
  if (value.is_object()) {
    for (const auto& [key, child] : value.items()) {
      std::string child_pointer = pointer;
      child_pointer += '/';
      child_pointer += key;
      objects_of(child, child_pointer, out);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      objects_of(value[i], pointer + "/" + std::to_string(i), out);
    }
  }
}

// A repeated key whose earlier value held objects frees them, and objects read after it may be
// given their addresses: only objects of the final value may stay noted.
TEST(ParseJson, ObjectsFreedByARepeatedKeyLeaveNoNoteBehind) {
  struct Case {
    std::string text;
    std::map<std::string, std::string> repeats;  // JSON pointer → first repeated key
  };
  const std::vector<Case> cases = {
      {R"({"o": {"k": 1, "k": 2}, "o": null, "p": {"x": 1}, "q": [{}, {}, {}, {"k": 3}]})",
       {{"", "o"}}},
      {R"({"o": {"k": {"m": 1, "m": 2}, "k": 2}, "o": {"k": 3}, "p": [{"n": 1, "n": 2}, {}]})",
       {{"", "o"}, {"/p/0", "n"}}},
      {R"([{"a": [{"k": 1, "k": 2}, {"j": {"i": 1, "i": 2}}], "a": 1}, {}, {"b": {}},
          {"c": 1, "c": 2}])",
       {{"/0", "a"}, {"/3", "c"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_json_noting_repeats(c.text);
    ASSERT_TRUE(got.ok()) << got.error().text();
    std::map<std::string, const Json*> objects;
    objects_of(got->value, "", objects);
    std::set<const Json::object_t*> expected_noted;
    for (const auto& [pointer, object] : objects) {
      const auto it = c.repeats.find(pointer);
      const std::optional<std::string> expected =
          it == c.repeats.end() ? std::nullopt : std::optional<std::string>(it->second);
      EXPECT_EQ(got->repeated_key(*object), expected) << pointer;
      if (expected) expected_noted.insert(&object->get_ref<const Json::object_t&>());
    }
    // What is noted names live objects only, whether or not the allocator gave a freed
    // object's address to a later one.
    std::set<const Json::object_t*> noted;
    for (const auto& [object, key] : got->repeated) noted.insert(object);
    EXPECT_EQ(noted, expected_noted);
  }
}

TEST(ParseJson, NestingDeeperThan128IsRefused) {
  const std::vector<std::pair<std::size_t, bool>> cases = {
      {1, true}, {127, true}, {128, true}, {129, false}, {300'000, false}};
  for (const auto& [depth, accepted] : cases) {
    SCOPED_TRACE(depth);
    const std::string text = nested(depth);
    auto plain = parse_json(text);
    auto noted = parse_json_noting_repeats(text);
    ASSERT_EQ(plain.ok(), accepted);
    ASSERT_EQ(noted.ok(), accepted);
    if (accepted) {
      EXPECT_EQ(*plain, Json::parse(text));
      EXPECT_EQ(noted->value, *plain);
    } else {
      EXPECT_EQ(plain.error().kind(), CoreError::Kind::Json);
      EXPECT_EQ(plain.error().text(), "JSON error: recursion limit exceeded");
      EXPECT_EQ(noted.error().text(), "JSON error: recursion limit exceeded");
    }
  }
  // Only open brackets, no end: refused at the limit, not read to the end of the text.
  auto open_only = parse_json(std::string(300'000, '['));
  ASSERT_FALSE(open_only.ok());
  EXPECT_EQ(open_only.error().detail(), "recursion limit exceeded");
}

TEST(ParseJson, SyntaxErrorsAndTrailingText) {
  for (const std::string text :
       {"", "{", R"({"a": 1} x)", "[1, 2]]", "{\"a\" 1}", "nul", "\"\xff\"", "[1,]"}) {
    auto got = parse_json(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().kind(), CoreError::Kind::Json);
    EXPECT_NE(got.error().text().find("parse error"), std::string::npos) << got.error().text();
    EXPECT_EQ(parse_json_noting_repeats(text).error().text(), got.error().text());
    // The same text as the library's own exception.
    try {
      const Json parsed = Json::parse(text);
      ADD_FAILURE() << parsed.dump();
    } catch (const std::exception& e) {
      EXPECT_EQ(got.error().detail(), e.what());
    }
  }
}

TEST(ParseJson, NumberOverflowIsAnError) {
  auto got = parse_json("[1e400]");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), CoreError::Kind::Json);
  EXPECT_NE(got.error().text().find("number overflow"), std::string::npos) << got.error().text();
}

}  // namespace
}  // namespace pltrader
