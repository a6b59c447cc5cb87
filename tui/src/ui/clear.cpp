#include "ui/clear.h"

namespace pltrader::ui {

void Clear::render(Rect area, Buffer& buf) const {
  const Rect r = area.intersection(buf.area());
  for (uint16_t y = r.y; y < r.bottom(); ++y) {
    for (uint16_t x = r.x; x < r.right(); ++x) buf.cell(x, y).reset();
  }
  // A wide character cut in half by the edge loses its other half too.
  if (r.empty()) return;
  for (uint16_t y = r.y; y < r.bottom(); ++y) {
    if (r.x > 0) {
      Cell& before = buf.cell(static_cast<uint16_t>(r.x - 1), y);
      if (before.len > 0 && char_width(decode_utf8(before.text()).first) == 2) before.reset();
    }
    if (Cell* after = buf.get(r.right(), y); after && after->skip) after->reset();
  }
}

}  // namespace pltrader::ui
