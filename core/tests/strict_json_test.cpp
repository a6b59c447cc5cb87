#include "strict_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pltrader {
namespace {

TEST(ParseJsonNoDuplicates, SameTreeAsThePlainReader) {
  const std::vector<std::string> texts = {
      R"({"b": 1, "a": [true, false, null, -5, 18446744073709551615, 2.5, "x\u00e9\n"],
          "c": {"d": {}, "e": []}})",
      "[]",
      "[[], [{}], {\"a\": [1, {\"a\": 2}]}]",
      "\"text\"",
      "  42  ",
      "-9223372036854775808",
      R"([{"a": 1}, {"a": 2}])",  // the same key in different objects is fine
  };
  for (const auto& text : texts) {
    auto got = parse_json_no_duplicates(text);
    ASSERT_TRUE(got.ok()) << text << ": " << got.error().text();
    EXPECT_EQ(*got, Json::parse(text)) << text;
  }
  // Integer kinds are kept as the plain reader keeps them.
  auto numbers = parse_json_no_duplicates("[18446744073709551615, -1, 1.0]");
  ASSERT_TRUE(numbers.ok());
  EXPECT_TRUE((*numbers)[0].is_number_unsigned());
  EXPECT_TRUE((*numbers)[1].is_number_integer());
  EXPECT_TRUE((*numbers)[2].is_number_float());
}

TEST(ParseJsonNoDuplicates, RepeatedKeysFail) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"symbol": "A", "symbol": "B"})", "duplicate field `symbol`"},
      {R"({"a": {"x": 1, "y": 2, "x": 3}})", "duplicate field `x`"},
      {R"([1, {"k": null, "k": null}])", "duplicate field `k`"},
      {R"({"a": 1, "b": {"a": 1}, "a": 2})", "duplicate field `a`"},
  };
  for (const auto& [text, message] : cases) {
    auto got = parse_json_no_duplicates(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().kind(), CoreError::Kind::Json);
    EXPECT_EQ(got.error().text(), "JSON error: " + message);
  }
}

TEST(ParseJsonNoDuplicates, SyntaxErrorsAndTrailingText) {
  for (const std::string text :
       {"", "{", R"({"a": 1} x)", "[1, 2]]", "{\"a\" 1}", "nul", "\"\xff\"", "[1,]"}) {
    auto got = parse_json_no_duplicates(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().kind(), CoreError::Kind::Json);
    EXPECT_NE(got.error().text().find("parse error"), std::string::npos) << got.error().text();
  }
}

TEST(ParseJsonNoDuplicates, NumberOverflowIsAnError) {
  auto got = parse_json_no_duplicates("[1e400]");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), CoreError::Kind::Json);
  EXPECT_NE(got.error().text().find("number overflow"), std::string::npos) << got.error().text();
}

}  // namespace
}  // namespace pltrader
