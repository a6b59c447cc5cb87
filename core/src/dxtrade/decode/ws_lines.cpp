#include "dxtrade/decode/ws_lines.h"

#include <utility>

#include "debug_switch.h"
#include "stderr_line.h"
#include "utf8.h"

namespace pltrader {

WsLineSink WsLineSink::standard() { return WsLineSink(debug_enabled_ws(), nullptr); }

void WsLineSink::write(std::string line) const {
  if (!enabled_) return;
  // Raw frame text is quoted into some lines; keep every line valid UTF-8.
  if (!is_valid_utf8(line)) line = to_valid_utf8(line);
  if (collected_ != nullptr) {
    collected_->push_back(std::move(line));
  } else {
    write_stderr_line(line);
  }
}

}  // namespace pltrader
