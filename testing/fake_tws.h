#pragma once

// A fake TWS / IB Gateway for tests and local runs: listens on 127.0.0.1 (port 0 by default),
// answers the API handshake with a chosen server version, records every inbound message field
// by field, runs scripted handlers per incoming message id, pushes messages at any time and can
// close or reset the connection. Its message encoders are written apart from the client's
// decoders, from the wire layout at server version 176.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace pltrader {

namespace fake_tws {

using Fields = std::vector<std::string>;

// A frame: 4-byte big-endian length, then each field followed by NUL.
std::string frame(const Fields& fields);
// The big-endian length at `at`.
size_t read_be32(const std::string& bytes, size_t at);

struct Contract {
  int con_id = 0;
  std::string symbol;
  std::string sec_type = "STK";
  std::string last_trade_date;
  std::string strike = "0";
  std::string right;
  std::string multiplier;
  std::string exchange = "SMART";
  std::string primary_exchange = "NASDAQ";
  std::string currency = "USD";
  std::string local_symbol;
  std::string trading_class;
};

struct ComboLeg {
  int con_id = 0;
  int ratio = 1;
  std::string action = "BUY";
  std::string exchange = "SMART";
};

struct OpenOrder {
  int order_id = 0;
  Contract contract;
  std::string action = "BUY";
  std::string quantity = "100";
  std::string order_type = "LMT";
  std::string limit_price = "10.25";
  std::string aux_price = "0";
  std::string tif = "DAY";
  std::string account = "DU1234567";
  int client_id = 0;
  std::string perm_id = "0";
  std::string parent_id = "0";
  std::string status = "Submitted";
  // Real TWS writes "None" (plus the 8 delta-neutral fields) for ordinary orders.
  std::string delta_neutral_order_type = "None";
  std::vector<ComboLeg> combo_legs;
  std::vector<std::string> order_combo_leg_prices;
  std::string algo_strategy;
  std::vector<std::pair<std::string, std::string>> algo_params;
  std::string warning_text;
};

struct OrderStatus {
  int order_id = 0;
  std::string status = "Submitted";
  std::string filled = "0";
  std::string remaining = "100";
  std::string avg_fill_price = "0";
  std::string perm_id = "0";
  std::string last_fill_price = "0";
  int client_id = 0;
};

struct Position {
  std::string account = "DU1234567";
  Contract contract;
  std::string position = "100";
  std::string avg_cost = "0";
};

struct ContractDetails {
  int req_id = 0;
  Contract contract;
  std::string market_name = "NMS";
  std::string min_tick = "0.01";
  std::string long_name;
  std::string trading_hours;
  std::string liquid_hours;
  std::string time_zone_id = "US/Eastern";
};

struct ContractDescription {
  int con_id = 0;
  std::string symbol;
  std::string sec_type = "STK";
  std::string primary_exchange = "NASDAQ";
  std::string currency = "USD";
  std::vector<std::string> derivative_sec_types;
  std::string description;
  std::string issuer_id;
};

// Messages as the server writes them (server version 176 unless a version is given).
Fields server_version_reply(int version, const std::string& connection_time);
Fields next_valid_id(int order_id);
Fields managed_accounts(const std::string& accounts_csv);
Fields error(int id, int code, const std::string& message, const std::string& reject_json = "");
Fields open_order(const OpenOrder& o);
Fields order_status(const OrderStatus& s);
Fields open_order_end();
Fields exec_details(int req_id, int order_id, const Contract& c, const std::string& exec_id,
                    const std::string& side, const std::string& shares, const std::string& price,
                    const std::string& perm_id = "0", int client_id = 0);
Fields commission_report(const std::string& exec_id, const std::string& commission,
                         const std::string& realized_pnl);
Fields position(const Position& p);
Fields position_end();
Fields account_summary(int req_id, const std::string& account, const std::string& tag,
                       const std::string& value, const std::string& currency);
Fields account_summary_end(int req_id);
Fields symbol_samples(int req_id, const std::vector<ContractDescription>& list, int version = 176);
Fields contract_details(const ContractDetails& d);
Fields contract_details_end(int req_id);
// Unrealized from version 129, realized from 135.
Fields pnl(int req_id, const std::string& daily, const std::string& unrealized,
           const std::string& realized, int version = 176);

}  // namespace fake_tws

class FakeTws {
 public:
  using Fields = fake_tws::Fields;
  using Handler = std::function<void(FakeTws&, const Fields&)>;

  struct Options {
    uint16_t port = 0;
    int server_version = 176;
    std::string connection_time = "20250101 12:00:00 EST";
    // After START_API: managedAccounts and nextValidId, as TWS sends them.
    std::string accounts = "DU1234567";
    int next_valid_id = 1;
    bool send_start_messages = true;
  };

  FakeTws();
  explicit FakeTws(Options options);
  ~FakeTws();
  FakeTws(const FakeTws&) = delete;
  FakeTws& operator=(const FakeTws&) = delete;

  uint16_t port() const { return port_; }
  std::string address() const;  // "127.0.0.1:port"
  int server_version() const { return options_.server_version; }

  // Replaces the handler for an incoming message id (runs on the server thread).
  void on(int msg_id, Handler handler);
  // Runs when the client's API prefix has arrived; returning false sends no version reply.
  void on_handshake(std::function<bool(FakeTws&)> handler);

  void push(const Fields& fields);  // to the current connection, if any
  void push_raw(std::string_view bytes);
  void close_connection();  // orderly close (FIN)
  void reset_connection();  // abortive close (RST, SO_LINGER 0)

  std::string handshake() const;  // the raw prefix bytes the client sent
  std::vector<Fields> received() const;
  std::vector<Fields> received(int msg_id) const;
  // Waits until `count` messages with that id have arrived in total.
  bool wait_for(int msg_id, size_t count = 1,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
  // Waits until the current connection has ended (the client closed it).
  bool wait_disconnected(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
  size_t connections() const;

  // Handlers for a demo paper account "DU1234567" with two positions and one open order;
  // placed orders are acknowledged and cancels answered, as TWS does.
  void serve_demo();

 private:
  void serve();
  void handle_connection(int fd);
  bool send_to(int fd, const std::string& bytes);
  void add_demo_order(const fake_tws::OpenOrder& o);

  Options options_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<int, Handler> handlers_;
  std::function<bool(FakeTws&)> on_handshake_;
  std::string handshake_;
  std::vector<Fields> received_;
  int conn_fd_ = -1;
  bool connected_ = false;
  bool reset_requested_ = false;
  bool stopping_ = false;
  size_t connections_ = 0;
  std::mutex write_mutex_;

  std::vector<fake_tws::OpenOrder> demo_orders_;
};

}  // namespace pltrader
