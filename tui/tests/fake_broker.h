/*
 * Stands in for a Broker in front-end tests. Each override appends a one-line text of the call to
 * calls, and some also keep their arguments as values in placed, subscriptions or
 * history_requests, so a test can check both the order of calls and their exact values. Most
 * answers are a copy of a public scripted field that a test sets before the call, and the same
 * answer comes back on every call until that field is changed. search_symbols, instrument_info and
 * the three short-locate calls have no scripted field and return an empty value or a default
 * Status.
 */
#pragma once

// A Broker for front-end tests: records every call with its arguments, in order, and answers
// each operation with a scripted result (success by default).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "broker.h"

namespace pltrader::testing_support {

// One place_order call with all eight arguments. The defaulted == lets a test compare whole
// vectors of sent orders, including the position effect and instrument id that the calls text
// leaves out.
struct PlacedOrder {
  std::string symbol;
  std::string side;
  std::string order_type;
  double quantity = 0;
  std::optional<double> limit_price;
  std::string time_in_force;
  std::optional<std::string> position_effect;
  std::optional<std::string> instrument_id;

  bool operator==(const PlacedOrder&) const = default;
};

class FakeBroker : public Broker {
 public:
  // Returned as is by name(); a test may assign another value.
  std::string broker_name = "dxtrade";

  // Every call as one line: "place_order AAPL BUY LIMIT 1 10.5 DAY", "cancel_order A1 C1",
  // "close_position P1 AAPL", "switch_account A2", "subscribe_symbols AAPL", "positions",
  // "open_orders", "request_order_history 1000 2000", "disconnect", …
  std::vector<std::string> calls;
  // The same calls with their arguments as values.
  std::vector<PlacedOrder> placed;
  // One entry per subscribe_symbols call, each the symbol list exactly as passed.
  std::vector<std::vector<std::string>> subscriptions;
  // One (from_ms, to_ms) pair per request_order_history call.
  std::vector<std::pair<int64_t, int64_t>> history_requests;

  // Scripted answers.
  Result<std::string> place_result = std::string("ok");
  // Setting one of these to a CoreError makes the matching call fail with it; the string is what
  // the call returns on success.
  Result<std::string> cancel_result = std::string("cancelled");
  Result<std::string> close_result = std::string("closed");
  // A test assigns an error to one of these to make switch_account, subscribe_symbols or
  // request_order_history fail.
  Status switch_result;
  Status subscribe_result;
  // Empty lists by default, so positions() and open_orders() report nothing until a test fills
  // them.
  Result<std::vector<Position>> positions_result = std::vector<Position>{};
  Result<std::vector<Order>> open_orders_result = std::vector<Order>{};
  Status history_result;

  Result<std::string> place_order(const std::string& symbol, const std::string& side,
                                  const std::string& order_type, double quantity,
                                  std::optional<double> limit_price,
                                  const std::string& time_in_force,
                                  const std::optional<std::string>& position_effect,
                                  const std::optional<std::string>& instrument_id) override {
    // fmt prints a double in its shortest form, so quantity 1.0 shows as 1 and 10.5 as 10.5; an
    // absent limit price prints as -. Position effect and instrument id are not in this line.
    calls.push_back(fmt::format("place_order {} {} {} {} {} {}", symbol, side, order_type, quantity,
                                limit_price ? fmt::format("{}", *limit_price) : "-",
                                time_in_force));
    placed.push_back({symbol, side, order_type, quantity, limit_price, time_in_force,
                      position_effect, instrument_id});
    return place_result;
  }
  Result<std::string> cancel_order(const std::string& account_id,
                                   const std::string& order_id) override {
    calls.push_back(fmt::format("cancel_order {} {}", account_id, order_id));
    return cancel_result;
  }
  // An empty code still leaves both spaces, giving "close_position  AAPL".
  Result<std::string> close_position(const std::string& code, const std::string& symbol) override {
    calls.push_back(fmt::format("close_position {} {}", code, symbol));
    return close_result;
  }
  // No scripted field, so this is always an empty match list.
  Result<std::vector<SymbolMatch>> search_symbols(const std::string& pattern) override {
    calls.push_back("search_symbols " + pattern);
    return std::vector<SymbolMatch>{};
  }
  Result<Instrument> instrument_info(const std::string& symbol) override {
    calls.push_back("instrument_info " + symbol);
    return Instrument{};
  }
  Status switch_account(const std::string& id) override {
    calls.push_back("switch_account " + id);
    return switch_result;
  }
  Status subscribe_symbols(const std::vector<std::string>& symbols) override {
    std::string line = "subscribe_symbols";
    // Each symbol adds a space and its name; an empty list leaves just the word.
    for (const auto& s : symbols) line += " " + s;
    calls.push_back(line);
    subscriptions.push_back(symbols);
    return subscribe_result;
  }
  Result<std::vector<Position>> positions() override {
    calls.push_back("positions");
    return positions_result;
  }
  Result<std::vector<Order>> open_orders() override {
    calls.push_back("open_orders");
    return open_orders_result;
  }
  std::string name() const override { return broker_name; }
  Status request_order_history(int64_t from_ms, int64_t to_ms) override {
    calls.push_back(fmt::format("request_order_history {} {}", from_ms, to_ms));
    history_requests.emplace_back(from_ms, to_ms);
    return history_result;
  }
  // The short-locate calls are only recorded and always return a default Status.
  Status issue_short_locate(const std::string& symbol, int64_t quantity) override {
    calls.push_back(fmt::format("issue_short_locate {} {}", symbol, quantity));
    return {};
  }
  Status accept_short_locate(const std::string& id) override {
    calls.push_back("accept_short_locate " + id);
    return {};
  }
  Status decline_short_locate(const std::string& id) override {
    calls.push_back("decline_short_locate " + id);
    return {};
  }
  // Only recorded; nothing else changes.
  void disconnect() override { calls.push_back("disconnect"); }
};

}  // namespace pltrader::testing_support
