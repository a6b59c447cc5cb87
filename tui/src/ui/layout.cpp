/*
 * Turns size rules into segment sizes and then into rectangles along one axis. `split` takes the
 * spacing gaps off the extent, asks `split_sizes` for the sizes, then lays the segments out from
 * the area's origin, each clipped to the area's end. `split_sizes` first computes every segment's
 * wanted size, then either hands out the spare cells or takes away the missing ones.
 */
#include "ui/layout.h"

#include <algorithm>
#include <cstddef>

namespace pltrader::ui {

std::vector<uint16_t> split_sizes(uint16_t total, std::span<const Constraint> constraints) {
  using Kind = Constraint::Kind;
  std::vector<uint16_t> sizes(constraints.size(), 0);
  uint32_t wanted = 0;
  uint32_t min_count = 0;
  for (size_t i = 0; i < constraints.size(); ++i) {
    const auto& c = constraints[i];
    uint32_t s = c.value;
    // Percentages are taken of `total` with `p` capped at 100; total 80 at 28 % gives 80 × 28 /
    // 100 = 22.
    if (c.kind == Kind::Percentage) s = uint32_t{total} * std::min<uint32_t>(c.value, 100) / 100;
    if (c.kind == Kind::Min) ++min_count;
    // Capping at 65535 keeps the cast to uint16_t exact.
    s = std::min<uint32_t>(s, UINT16_MAX);
    sizes[i] = static_cast<uint16_t>(s);
    wanted += s;
  }
  // An empty list returns here, before `sizes.back()` could be reached.
  if (sizes.empty()) return sizes;

  if (wanted <= total) {
    uint32_t spare = total - wanted;
    if (min_count == 0) {
      // With no Min segment, the last segment takes all the spare, whatever its kind: total 10
      // with Length(3), Length(4) gives 3 and 7.
      sizes.back() = static_cast<uint16_t>(sizes.back() + spare);
      return sizes;
    }
    // Spare 7 over 3 Min segments gives a share of 2 and one odd cell, so the first Min gets 3 and
    // the others 2.
    const uint32_t share = spare / min_count;
    uint32_t odd = spare % min_count;
    for (size_t i = 0; i < constraints.size(); ++i) {
      if (constraints[i].kind != Kind::Min) continue;
      uint32_t extra = share + (odd > 0 ? 1 : 0);
      if (odd > 0) --odd;
      sizes[i] = static_cast<uint16_t>(sizes[i] + extra);
    }
    return sizes;
  }

  // Too little room: take the missing cells away in a fixed order of kinds, last segment first.
  uint32_t missing = wanted - total;
  // `missing` never exceeds the sum of the sizes, so these passes always bring it to 0 and the
  // sizes then add up to `total`.
  for (Kind kind : {Kind::Min, Kind::Percentage, Kind::Length}) {
    for (size_t i = constraints.size(); i-- > 0 && missing > 0;) {
      if (constraints[i].kind != kind) continue;
      // Taking at most what the segment holds stops it at 0 instead of wrapping.
      const uint32_t take = std::min<uint32_t>(missing, sizes[i]);
      sizes[i] = static_cast<uint16_t>(sizes[i] - take);
      missing -= take;
    }
  }
  return sizes;
}

std::vector<Rect> split(Rect area, Direction direction, std::span<const Constraint> constraints,
                        uint16_t spacing) {
  std::vector<Rect> out;
  out.reserve(constraints.size());
  const bool vertical = direction == Direction::Vertical;
  const uint16_t extent = vertical ? area.height : area.width;
  const uint32_t gaps =
      constraints.empty() ? 0 : uint32_t{spacing} * static_cast<uint32_t>(constraints.size() - 1);
  // Spacing that fills the whole extent leaves 0 cells for the segments.
  const uint16_t usable = extent > gaps ? static_cast<uint16_t>(extent - gaps) : 0;
  const auto sizes = split_sizes(usable, constraints);
  uint32_t pos = vertical ? area.y : area.x;
  const uint32_t end =
      std::min<uint32_t>(uint32_t{vertical ? area.y : area.x} + extent, UINT16_MAX);
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Clamping to `end` turns segments past the area into zero-length ones at its edge.
    const uint32_t start = std::min(pos, end);
    const uint16_t len = static_cast<uint16_t>(std::min<uint32_t>(sizes[i], end - start));
    if (vertical) {
      out.push_back({area.x, static_cast<uint16_t>(start), area.width, len});
    } else {
      out.push_back({static_cast<uint16_t>(start), area.y, len, area.height});
    }
    // Spacing is added even after an empty segment; `pos` is 32-bit, so it cannot wrap.
    pos = start + len + spacing;
  }
  return out;
}

}  // namespace pltrader::ui
