/*
 * Formats epoch milliseconds as a UTC timestamp to the whole second, dropping the milliseconds.
 * The value is split into floored days and a second of the day, and the days become a calendar
 * date through a 400-year-era conversion. Years 0 to 9999 print as four digits, and other years
 * get a sign.
 */
#include "epoch_time.h"

#include <fmt/format.h>

namespace pltrader {
namespace {

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (eras of 400 years, March-based years).
CivilDate civil_from_days(int64_t days) {
  const int64_t z = days + 719468;
  // Subtracting 146096 first makes the division round down for negative z, so each day falls in
  // the era that contains it.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<uint64_t>(z - era * 146097);                    // [0, 146096]
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const uint64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

constexpr int64_t kMinYear = -262143;
constexpr int64_t kMaxYear = 262142;

}  // namespace

std::string format_epoch_ms(int64_t ms) {
  const int64_t seconds = ms / 1000;  // truncates toward zero
  const int64_t remainder = ms - seconds * 1000;
  // A negative value with a part-second leaves a negative remainder and gives the empty text:
  // -1500 gives seconds -1 and remainder -500.
  if (remainder < 0) return "";
  int64_t days = seconds / 86400;
  int64_t second_of_day = seconds % 86400;
  // The % result keeps the sign of the dividend, so it is moved into 0..86399: seconds -1 becomes
  // day -1 at 86399, which is 1969-12-31T23:59:59Z.
  if (second_of_day < 0) {
    second_of_day += 86400;
    days -= 1;
  }
  const CivilDate date = civil_from_days(days);
  if (date.year < kMinYear || date.year > kMaxYear) return "";
  const auto hour = second_of_day / 3600;
  const auto minute = second_of_day / 60 % 60;
  const auto second = second_of_day % 60;
  if (date.year >= 0 && date.year <= 9999) {
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", date.year, date.month, date.day,
                       hour, minute, second);
  }
  // The "+05" width counts the sign, so the year always gets a sign and at least four digits, as
  // in +10000 or -0001.
  return fmt::format("{:+05}-{:02}-{:02}T{:02}:{:02}:{:02}Z", date.year, date.month, date.day, hour,
                     minute, second);
}

}  // namespace pltrader
