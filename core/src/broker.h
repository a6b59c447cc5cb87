#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "account_state.h"
#include "channel.h"
#include "result.h"

namespace pltrader {

struct SymbolMatch {
  std::optional<std::string> id;
  std::optional<std::string> symbol;
  std::optional<std::string> description;
  std::optional<std::string> instrument_type;

  bool operator==(const SymbolMatch&) const = default;
};

// A broker connection; every operation runs synchronously on the main thread.
class Broker {
public:
  virtual ~Broker() = default;

  virtual Result<std::string> place_order(const std::string& symbol, const std::string& side,
                                          const std::string& order_type, double quantity,
                                          std::optional<double> limit_price,
                                          const std::string& time_in_force,
                                          const std::optional<std::string>& position_effect,
                                          const std::optional<std::string>& instrument_id) = 0;
  virtual Result<std::string> cancel_order(const std::string& account_id, const std::string& order_id) = 0;
  virtual Result<std::string> close_position(const std::string& position_code, const std::string& symbol) = 0;
  virtual Result<std::vector<SymbolMatch>> search_symbols(const std::string& pattern) = 0;
  virtual Result<Instrument> instrument_info(const std::string& symbol) = 0;
  virtual Status switch_account(const std::string& account_id) = 0;
  virtual Status subscribe_symbols(const std::vector<std::string>& symbols) = 0;
  virtual Result<std::vector<Position>> positions() = 0;
  virtual Result<std::vector<Order>> open_orders() = 0;
  virtual std::string name() const = 0;  // "ibkr" or "dxtrade"
  virtual Status request_order_history(int64_t from_ms, int64_t to_ms) = 0;
  virtual Status issue_short_locate(const std::string& symbol, int64_t quantity) = 0;
  virtual Status accept_short_locate(const std::string& locate_id) = 0;
  virtual Status decline_short_locate(const std::string& locate_id) = 0;
  virtual void disconnect() = 0;
};

using BrokerHandle = std::shared_ptr<Broker>;

// What a successful stream start hands back: the update channel's receiving end and the
// (never joined) background thread.
struct StreamStarted {
  Receiver<StateUpdate> updates;
  std::thread thread;
};

// One-shot: consumed by its single call, on the main thread, right after a connect.
// Move-only, so it can own what it starts (sockets, channel ends).
class StreamStarter {
public:
  StreamStarter() = default;
  template <typename F>
  explicit StreamStarter(F start) : impl_(std::make_unique<Model<F>>(std::move(start))) {}

  explicit operator bool() const { return impl_ != nullptr; }

  // Consumes the starter; calling an empty one is an error.
  Result<StreamStarted> operator()() {
    auto impl = std::move(impl_);
    if (!impl) return CoreError::config("stream already started");
    return impl->start();
  }

private:
  struct Concept {
    virtual ~Concept() = default;
    virtual Result<StreamStarted> start() = 0;
  };
  template <typename F>
  struct Model final : Concept {
    explicit Model(F f) : fn(std::move(f)) {}
    Result<StreamStarted> start() override { return fn(); }
    F fn;
  };
  std::unique_ptr<Concept> impl_;
};

struct Connected {
  AccountState state;
  BrokerHandle broker;
  StreamStarter start_stream;
};

using ConnectResult = Result<Connected>;

}  // namespace pltrader
