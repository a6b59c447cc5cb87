#pragma once

#include <optional>
#include <string>

namespace pltrader {

// The one error of the trading core and the connectors; shown to the user only by its text.
class CoreError {
public:
  // `Json` here would otherwise warn as shadowing pltrader::Json when order.h comes first.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
  enum class Kind { Config, Login, Http, WebSocket, Json, Io, LiveAccountGuard };
#pragma GCC diagnostic pop

  static CoreError config(std::string text) { return {Kind::Config, std::move(text)}; }
  static CoreError login(std::string text) { return {Kind::Login, std::move(text)}; }
  static CoreError http(std::string text) { return {Kind::Http, std::move(text)}; }
  static CoreError websocket(std::string text) { return {Kind::WebSocket, std::move(text)}; }
  // `message` is the JSON reader's own error message.
  static CoreError json(std::string message) { return {Kind::Json, std::move(message)}; }
  // `message` is the operating system's error message.
  static CoreError io(std::string message) { return {Kind::Io, std::move(message)}; }
  static CoreError live_account_guard(std::string account, std::optional<bool> paper_money) {
    CoreError e{Kind::LiveAccountGuard, std::move(account)};
    e.paper_money_ = paper_money;
    return e;
  }

  Kind kind() const { return kind_; }
  // The held text: the message for the first six kinds, the account id for the guard.
  const std::string& detail() const { return detail_; }
  std::optional<bool> paper_money() const { return paper_money_; }

  // The request went out whole but no reply came: the server may have acted on it.
  bool request_sent() const { return request_sent_; }
  void set_request_sent(bool sent) { request_sent_ = sent; }

  // The user-facing text, e.g. "config error: Invalid order ID: x".
  std::string text() const;

  bool operator==(const CoreError&) const = default;

private:
  CoreError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  std::optional<bool> paper_money_;
  bool request_sent_ = false;
};

// "Some(true)", "Some(false)" or "None".
std::string optional_bool_text(std::optional<bool> value);

}  // namespace pltrader
