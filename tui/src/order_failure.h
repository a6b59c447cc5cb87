#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace pltrader {

// The status of a failed order: `prefix` and the error's text, plus a warning when the request
// went out whole and only its reply is missing, so the order may stand all the same.
inline std::string order_failure_text(std::string_view prefix, const CoreError& error) {
  std::string text(prefix);
  text += error.text();
  if (error.request_sent()) {
    text += " — the order may have reached the server; check the orders table before sending again";
  }
  return text;
}

}  // namespace pltrader
