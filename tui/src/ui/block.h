#pragma once

#include "ui/buffer.h"
#include "ui/rect.h"
#include "ui/style.h"
#include "ui/text.h"

namespace pltrader::ui {

// A box: optional plain border "┌─┐│└┘" on all four sides and a title written on the top border
// right after the top-left corner (cut before the top-right corner).
//
//   Block block;
//   block.borders = true;
//   block.title = Line(" Positions (3) ");
//   block.border_style = Style::fg_only(Color::Cyan);
//   block.render(area, buf);
//   Rect inside = block.inner(area);     // one cell less on each side
struct Block {
  bool borders = false;
  Line title;          // drawn only when `borders` is set
  Style title_style;   // patched over the border style under the title's own styles
  Style border_style;  // patched over the border cells
  Style style;         // patched over the whole area first (e.g. a background)

  Rect inner(Rect area) const { return borders ? area.inner(1) : area; }
  void render(Rect area, Buffer& buf) const;
};

}  // namespace pltrader::ui
