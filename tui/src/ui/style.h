#pragma once

#include <cstdint>
#include <optional>

namespace pltrader::ui {

// The terminal's sixteen named colours; Reset is the terminal's own default colour.
// Gray is the normal white (ANSI 7), DarkGray the bright black (8), White the bright white (15).
enum class Color : uint8_t {
  Reset,
  Black,
  Red,
  Green,
  Yellow,
  Blue,
  Magenta,
  Cyan,
  Gray,
  DarkGray,
  LightRed,
  LightGreen,
  LightYellow,
  LightBlue,
  LightMagenta,
  LightCyan,
  White,
};
inline constexpr int kColorCount = 17;

// Text attributes, a bit set.
enum class Modifier : uint16_t {
  None = 0,
  Bold = 1 << 0,
  Dim = 1 << 1,
  Italic = 1 << 2,
  Underlined = 1 << 3,
  SlowBlink = 1 << 4,
  Reversed = 1 << 5,
  Hidden = 1 << 6,
  CrossedOut = 1 << 7,
};
constexpr Modifier operator|(Modifier a, Modifier b) {
  return static_cast<Modifier>(static_cast<uint16_t>(a) | static_cast<uint16_t>(b));
}
constexpr Modifier operator&(Modifier a, Modifier b) {
  return static_cast<Modifier>(static_cast<uint16_t>(a) & static_cast<uint16_t>(b));
}
constexpr Modifier operator~(Modifier a) {
  return static_cast<Modifier>(static_cast<uint16_t>(~static_cast<uint16_t>(a)));
}
constexpr bool has(Modifier set, Modifier flag) { return (set & flag) == flag; }

// A style PATCH: it sets only what it names. Applying it to a cell changes the foreground only
// when `fg` is present, the background only when `bg` is present, adds `add_modifier` and then
// removes `sub_modifier`. A default Style changes nothing.
//
//   Style{}.with_fg(Color::Black).with_bg(Color::Cyan).bold()   // "Black on Cyan, bold"
//   Style::fg_only(Color::Gray)                                 // "Gray"
struct Style {
  std::optional<Color> fg;
  std::optional<Color> bg;
  Modifier add_modifier = Modifier::None;
  Modifier sub_modifier = Modifier::None;

  static constexpr Style fg_only(Color c) {
    Style s;
    s.fg = c;
    return s;
  }
  constexpr Style with_fg(Color c) const {
    Style s = *this;
    s.fg = c;
    return s;
  }
  constexpr Style with_bg(Color c) const {
    Style s = *this;
    s.bg = c;
    return s;
  }
  constexpr Style add(Modifier m) const {
    Style s = *this;
    s.add_modifier = s.add_modifier | m;
    s.sub_modifier = s.sub_modifier & ~m;
    return s;
  }
  constexpr Style remove(Modifier m) const {
    Style s = *this;
    s.sub_modifier = s.sub_modifier | m;
    s.add_modifier = s.add_modifier & ~m;
    return s;
  }
  constexpr Style bold() const { return add(Modifier::Bold); }

  // `other` laid over this one: what `other` names wins, the rest stays.
  constexpr Style patch(const Style& other) const {
    Style s = *this;
    if (other.fg) s.fg = other.fg;
    if (other.bg) s.bg = other.bg;
    s.add_modifier = (s.add_modifier & ~other.sub_modifier) | other.add_modifier;
    s.sub_modifier = (s.sub_modifier & ~other.add_modifier) | other.sub_modifier;
    return s;
  }

  constexpr bool operator==(const Style&) const = default;
};

}  // namespace pltrader::ui
