#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "ui/rect.h"

namespace pltrader::ui {

// One segment's size rule for `split`.
struct Constraint {
  enum class Kind : uint8_t { Length, Min, Percentage };
  Kind kind = Kind::Length;
  uint16_t value = 0;

  static constexpr Constraint length(uint16_t n) { return {Kind::Length, n}; }
  static constexpr Constraint min(uint16_t n) { return {Kind::Min, n}; }
  static constexpr Constraint percentage(uint16_t p) { return {Kind::Percentage, p}; }
  constexpr bool operator==(const Constraint&) const = default;
};

enum class Direction : uint8_t { Vertical, Horizontal };

// Splits `area` along `direction` into one segment per constraint, in order, with no gaps:
//  1. wanted size: Length(n) → n; Percentage(p) → floor(total × p / 100); Min(n) → n.
//  2. space left over (total − sum of wanted) goes to the Min segments (shared evenly, the
//     first ones getting the odd cells); with no Min segment it goes to the last segment.
//  3. too little space: the missing cells are taken first from Min segments (last one first),
//     then from Percentage segments, then from Length segments (last one first) — so fixed
//     lines survive longest and the segments still add up to exactly the total.
// `spacing` cells are kept free between neighbouring segments (taken off the total first).
//
//   auto rows = split(area, Direction::Vertical,
//                     {Constraint::length(1), Constraint::length(4), Constraint::min(6)});
std::vector<Rect> split(Rect area, Direction direction, std::span<const Constraint> constraints,
                        uint16_t spacing = 0);
inline std::vector<Rect> split(Rect area, Direction direction,
                               std::initializer_list<Constraint> constraints,
                               uint16_t spacing = 0) {
  return split(area, direction,
               std::span<const Constraint>(constraints.begin(), constraints.size()), spacing);
}
// The sizes alone (what `split` uses), for tests and for table columns.
std::vector<uint16_t> split_sizes(uint16_t total, std::span<const Constraint> constraints);

}  // namespace pltrader::ui
