/*
 * Implements the rectangle operations with saturating helpers: `sat_add` stops at 65535 and
 * `sat_sub` at 0. `right` and `bottom` are built on `sat_add`, and the other operations use those
 * edges, so no result wraps around.
 */
#include "ui/rect.h"

#include <algorithm>

namespace pltrader::ui {

namespace {
uint16_t sat_add(uint16_t a, uint16_t b) {
  const uint32_t s = uint32_t{a} + b;
  return s > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(s);
}
uint16_t sat_sub(uint16_t a, uint16_t b) { return a > b ? static_cast<uint16_t>(a - b) : 0; }
}  // namespace

uint16_t Rect::right() const { return sat_add(x, width); }
uint16_t Rect::bottom() const { return sat_add(y, height); }

bool Rect::contains(uint16_t px, uint16_t py) const {
  return px >= x && px < right() && py >= y && py < bottom();
}

Rect Rect::inner(uint16_t horizontal, uint16_t vertical) const {
  const uint32_t dh = uint32_t{horizontal} * 2;
  const uint32_t dv = uint32_t{vertical} * 2;
  // Margins bigger than the size give an empty rectangle at the shifted origin; margins exactly
  // equal to the size reach the second return and also give 0.
  if (width < dh || height < dv) return {sat_add(x, horizontal), sat_add(y, vertical), 0, 0};
  return {sat_add(x, horizontal), sat_add(y, vertical), static_cast<uint16_t>(width - dh),
          static_cast<uint16_t>(height - dv)};
}

Rect Rect::intersection(const Rect& other) const {
  const uint16_t x1 = std::max(x, other.x);
  const uint16_t y1 = std::max(y, other.y);
  const uint16_t x2 = std::min(right(), other.right());
  const uint16_t y2 = std::min(bottom(), other.bottom());
  // Rectangles that do not overlap have x2 below x1 or y2 below y1, which `sat_sub` turns into a
  // width or height of 0.
  return {x1, y1, sat_sub(x2, x1), sat_sub(y2, y1)};
}

Rect Rect::clamp(const Rect& area) const {
  const uint16_t w = std::min(width, area.width);
  const uint16_t h = std::min(height, area.height);
  // The upper bound is raised to at least `area.x` so it never falls below the lower one, as
  // `std::clamp` requires; a 20-wide rect at x 70 in an 80-wide area at x 0 moves to 60.
  const uint16_t cx = std::clamp(x, area.x, std::max(area.x, sat_sub(area.right(), w)));
  const uint16_t cy = std::clamp(y, area.y, std::max(area.y, sat_sub(area.bottom(), h)));
  return {cx, cy, w, h};
}

Rect Rect::row(uint16_t offset) const {
  // An offset past the last row gives a zero-height row at the bottom edge.
  if (offset >= height) return {x, bottom(), width, 0};
  return {x, static_cast<uint16_t>(y + offset), width, 1};
}

}  // namespace pltrader::ui
