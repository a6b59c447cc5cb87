/*
 * Checks format_epoch_ms against a table of millisecond timestamps and their UTC texts, given to
 * the second with a trailing Z.
 */
#include "epoch_time.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace pltrader {
namespace {

TEST(FormatEpochMs, Table) {
  constexpr int64_t kDay = 86'400'000;
  // Positive fractions of a second are dropped, so 999 gives the epoch, but negative values that
  // are not whole seconds, such as -1 or -1500, give an empty string. Years have four digits, with
  // year 0 before 0001, a '-' below it and a '+' above 9999. Anything outside years -262143 to
  // +262142, including both int64 limits, gives an empty string.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "1970-01-01T00:00:00Z"},
      {-1000, "1969-12-31T23:59:59Z"},
      {-1, ""},
      {-1500, ""},
      {-999, ""},
      {-2000, "1969-12-31T23:59:58Z"},
      {999, "1970-01-01T00:00:00Z"},
      {1700000000999, "2023-11-14T22:13:20Z"},
      {1700000000000, "2023-11-14T22:13:20Z"},
      {951782400000, "2000-02-29T00:00:00Z"},
      {951868799000, "2000-02-29T23:59:59Z"},
      {-86400000, "1969-12-31T00:00:00Z"},
      {-62135596800000, "0001-01-01T00:00:00Z"},
      {-62167219200000, "0000-01-01T00:00:00Z"},
      {-62162121600000, "0000-02-29T00:00:00Z"},
      {-62167219201000, "-0001-12-31T23:59:59Z"},
      {-62198755200000, "-0001-01-01T00:00:00Z"},
      {253402214400000 + kDay - 1000, "9999-12-31T23:59:59Z"},
      {253402300800000, "+10000-01-01T00:00:00Z"},
      // Year limits of the representable range.
      {-8334601228800000, "-262143-01-01T00:00:00Z"},
      {-8334601228800000 - 1000, ""},
      {8210266790400000 + kDay - 1000, "+262142-12-31T23:59:59Z"},
      {8210266876800000, ""},
      {std::numeric_limits<int64_t>::max(), ""},
      {std::numeric_limits<int64_t>::min(), ""},
      {std::numeric_limits<int64_t>::min() + 808, ""},
  };
  for (const auto& [ms, text] : cases) {
    EXPECT_EQ(format_epoch_ms(ms), text) << ms;
  }
}

}  // namespace
}  // namespace pltrader
