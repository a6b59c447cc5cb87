#pragma once

#include "ui/buffer.h"
#include "ui/rect.h"

namespace pltrader::ui {

// Blanks every cell of `area` (space, default colours, no attributes), e.g. under a popup.
struct Clear {
  void render(Rect area, Buffer& buf) const;
};

}  // namespace pltrader::ui
