#pragma once

#include <cstdint>

namespace pltrader::ui {

// A rectangle of terminal cells. All arithmetic saturates: nothing wraps below 0 or above 65535,
// so a too-small area gives empty rectangles, never huge ones.
struct Rect {
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;

  constexpr uint32_t area() const { return uint32_t{width} * height; }
  constexpr bool empty() const { return width == 0 || height == 0; }
  constexpr uint16_t left() const { return x; }
  constexpr uint16_t top() const { return y; }
  // One past the last column / row (saturating at 65535).
  uint16_t right() const;
  uint16_t bottom() const;
  bool contains(uint16_t px, uint16_t py) const;

  // Shrunk by `margin` on every side (`horizontal` left and right, `vertical` top and bottom);
  // an area too small for the margins becomes empty (width/height 0), not negative.
  Rect inner(uint16_t margin) const { return inner(margin, margin); }
  Rect inner(uint16_t horizontal, uint16_t vertical) const;
  // The common part; empty (0×0 at the later origin) when they do not overlap.
  Rect intersection(const Rect& other) const;
  // Moved into `area` and shrunk to fit it (like a popup kept on screen).
  Rect clamp(const Rect& area) const;
  // The row `offset` lines down (height 1), empty when outside.
  Rect row(uint16_t offset) const;

  constexpr bool operator==(const Rect&) const = default;
};

}  // namespace pltrader::ui
