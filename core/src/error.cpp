/*
 * Builds CoreError's user-facing text. Most kinds put a fixed prefix before the held detail. The
 * live-account guard instead builds a sentence naming the account and its paperMoney flag, written
 * as Some(true), Some(false) or None.
 */
#include "error.h"

#include <fmt/format.h>

namespace pltrader {

std::string optional_bool_text(std::optional<bool> value) {
  if (!value) return "None";
  return *value ? "Some(true)" : "Some(false)";
}

std::string CoreError::text() const {
  switch (kind_) {
    case Kind::Config: return "config error: " + detail_;
    case Kind::Login: return "login failed: " + detail_;
    case Kind::Http: return "HTTP error: " + detail_;
    case Kind::WebSocket: return "WebSocket error: " + detail_;
    case Kind::Json: return "JSON error: " + detail_;
    case Kind::Io: return "IO error: " + detail_;
    case Kind::LiveAccountGuard:
      return fmt::format(
          "live account guard: account {} is not a paper account (paperMoney={}). Set allow_live = "
          "true to trade on live accounts.",
          detail_, optional_bool_text(paper_money_));
  }
  // Every enumerator returns above, so only a Kind value outside them reaches this line and gets
  // the bare detail.
  return detail_;
}

}  // namespace pltrader
