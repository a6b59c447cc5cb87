/*
 * Checks milliseconds_from_env against a table. Only an unsigned run of digits from 1 to
 * 86,400,000 (one day) yields a value. Unset, empty, zero, too large, signed, space-led or decimal
 * text all yield none.
 */
#include "env_milliseconds.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

namespace pltrader {
namespace {

constexpr const char* kName = "PLTRADER_TEST_ENV_MILLISECONDS";

TEST(MillisecondsFromEnv, OnlyDigitsWithinOneMillisecondToADay) {
  const struct {
    const char* text;  // nullptr: unset
    std::optional<long long> expected;
  } cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"2000", 2000},
      {"1", 1},
      {"86400000", 86'400'000},
      {"0", std::nullopt},
      {"86400001", std::nullopt},
      {"123456789", std::nullopt},
      {"12a", std::nullopt},
      {"-5", std::nullopt},
      {" 5", std::nullopt},
      {"5.0", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.text == nullptr) {
      unsetenv(kName);
    } else {
      setenv(kName, c.text, 1);
    }
    const auto got = milliseconds_from_env(kName);
    // ASSERT ends the loop on a presence mismatch, so the dereference of expected below only runs
    // when both sides hold a value.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << (c.text ? c.text : "(unset)");
    if (got) {
      EXPECT_EQ(got->count(), *c.expected) << c.text;
    }
  }
  // Leaves the variable unset for later tests in this process.
  unsetenv(kName);
}

}  // namespace
}  // namespace pltrader
