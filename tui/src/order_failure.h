#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "error.h"

namespace pltrader {

// The status of a failed order, e.g. "Buy error: {text}". When the request went out whole and
// no reply came, the order may stand all the same: the warning comes first, so that the status
// row's width never cuts it off, and the error's text follows.
inline std::string order_failure_text(std::string_view label, const CoreError& error) {
  if (error.request_sent()) {
    return fmt::format("{}: no reply, the order may stand — check Orders before resending ({})",
                       label, error.text());
  }
  return fmt::format("{}: {}", label, error.text());
}

// The same for a failed close of a position.
inline std::string close_failure_text(const CoreError& error) {
  if (error.request_sent()) {
    return fmt::format(
        "Close error: no reply, the close may stand — check Positions before resending ({})",
        error.text());
  }
  return fmt::format("Close error: {}", error.text());
}

}  // namespace pltrader
