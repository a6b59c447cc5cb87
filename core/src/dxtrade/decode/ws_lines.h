#pragma once

#include <string>
#include <vector>

namespace pltrader {

// Where the "[ws]" diagnostic lines of the stream decoding go. Callers build a line only when
// `enabled()` is true, so decoding with debugging off spends nothing on them.
class WsLineSink {
 public:
  // Standard error while the "[ws]" debug switch is on; nothing otherwise.
  static WsLineSink standard();
  // Every line is appended to `lines` (used by tests and by callers that want the lines).
  static WsLineSink collect(std::vector<std::string>& lines) { return WsLineSink(true, &lines); }
  static WsLineSink none() { return WsLineSink(false, nullptr); }

  bool enabled() const { return enabled_; }
  // Writes one whole line (without its line end). Does nothing when disabled.
  void write(std::string line) const;

 private:
  WsLineSink(bool enabled, std::vector<std::string>* collected)
      : enabled_(enabled), collected_(collected) {}

  bool enabled_;
  std::vector<std::string>* collected_;
};

}  // namespace pltrader
