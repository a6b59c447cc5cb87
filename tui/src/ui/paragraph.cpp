/*
 * Draws a paragraph's lines, one per row from the top, clipped to the buffer.
 */
#include "ui/paragraph.h"

namespace pltrader::ui {

void Paragraph::render(Rect area, Buffer& buf) const {
  area = area.intersection(buf.area());
  if (area.empty()) return;
  buf.set_style(area, style);
  for (size_t i = 0; i < lines.size() && i < area.height; ++i) {
    const Line& line = lines[i];
    const size_t width = line.width();
    uint16_t offset = 0;
    // Only a line narrower than the area is shifted; centring a 3-cell line in 10 cells gives
    // offset 7 / 2 = 3.
    if (width < area.width) {
      const auto spare = static_cast<uint16_t>(area.width - width);
      if (line.alignment == Alignment::Right) offset = spare;
      if (line.alignment == Alignment::Center) offset = static_cast<uint16_t>(spare / 2);
    }
    // The limit of width minus offset cuts the line at the area's right edge.
    buf.set_line(static_cast<uint16_t>(area.x + offset), static_cast<uint16_t>(area.y + i), line,
                 static_cast<uint16_t>(area.width - offset));
  }
}

}  // namespace pltrader::ui
