#pragma once

#include <vector>

#include "ui/buffer.h"
#include "ui/rect.h"
#include "ui/style.h"
#include "ui/text.h"

namespace pltrader::ui {

// Lines of styled spans, one line per row from the top of the area, never wrapped: what does
// not fit is cut at the right edge; lines beyond the area's height are not drawn. A line is
// placed by its own `alignment` (Left, Center: remainder halved down, Right); a line wider
// than the area starts at the left edge whatever its alignment. Only the cells a span covers are
// written (plus `style`, patched over the whole area), so a right-aligned paragraph can be drawn
// over a row that already holds text.
//
//   Paragraph footer{{Line("v0.5.43 (6dfad086) ", Style::fg_only(Color::DarkGray))
//                         .aligned(Alignment::Right)}};
//   footer.render(row, buf);
struct Paragraph {
  std::vector<Line> lines;
  Style style;

  Paragraph() = default;
  Paragraph(std::vector<Line> l) : lines(std::move(l)) {}  // NOLINT
  Paragraph(Line l) { lines.push_back(std::move(l)); }     // NOLINT

  void render(Rect area, Buffer& buf) const;
};

}  // namespace pltrader::ui
