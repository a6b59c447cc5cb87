// The whole program in tmux against the fake TWS: connect, the account snapshot on screen, an
// Order Entry LIMIT order on the wire, cancelling it with `x`, and quitting; a TWS that goes
// away while connected.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "fake_tws.h"
#include "tmux_session.h"

namespace pltrader::e2e {
namespace {

const std::string kBinary = PLTRADER_TUI_BINARY;

// The first data row of the orders table, or an empty text.
std::string first_order_row(const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(" Orders (") == std::string::npos) continue;
    for (size_t j = i + 1; j < lines.size(); ++j) {
      if (lines[j].find("Side") != std::string::npos &&
          lines[j].find("Status") != std::string::npos) {
        return j + 1 < lines.size() ? lines[j + 1] : std::string();
      }
    }
  }
  return {};
}

TEST(IbkrProgram, ConnectShowsTheAccountThenPlacesAndCancelsALimitOrder) {
  FakeTws tws;
  tws.serve_demo();
  TempHome home;
  const fs::path config = home.path() / "settings.toml";
  {
    std::ofstream out(config);
    out << "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"\"\ngateway_address = \""
        << tws.address() << "\"\n\n[tui]\nrefresh_ms = 100\n";
  }
  // The "[ibkr]" lines go to standard error; kept off the screen so the capture stays readable.
  const fs::path err = home.path() / "stderr.txt";
  TmuxSession tmux(home, kBinary,
                   "-c " + shell_quote(config.string()) + " 2>" + shell_quote(err.string()), 140,
                   36);
  ASSERT_TRUE(tmux.wait_for_text(" DISCONNECTED")) << tmux.capture();

  tmux.send_keys("c");
  ASSERT_TRUE(tmux.wait_for_text("Connected to ibkr")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for_text(" CONNECTED")) << tmux.capture();
  const std::string screen = tmux.capture();
  EXPECT_NE(screen.find("DU1234567  PAPER"), std::string::npos) << screen;
  EXPECT_NE(screen.find("100000.00"), std::string::npos) << screen;  // equity
  EXPECT_NE(screen.find("200000.00"), std::string::npos) << screen;  // buying power
  EXPECT_NE(screen.find(" Positions (2)"), std::string::npos) << screen;
  EXPECT_NE(screen.find("AAPL"), std::string::npos) << screen;
  EXPECT_NE(screen.find("MSFT"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" Orders (1)"), std::string::npos) << screen;

  tmux.send_keys("b");
  ASSERT_TRUE(tmux.wait_for_text(" Order Entry ")) << tmux.capture();
  if (tmux.capture().find("type a symbol") == std::string::npos) {
    // A symbol came from the selection: back to the symbol field and clear it.
    tmux.send_keys("BTab");
    for (int i = 0; i < 12; ++i) tmux.send_keys("BSpace");
  }
  ASSERT_TRUE(tmux.wait_for_text("type a symbol")) << tmux.capture();
  tmux.send_keys("-l msft");
  tmux.send_keys("Tab");
  tmux.send_keys("-l 5");
  tmux.send_keys("Tab");
  tmux.send_keys("-l 12.5");
  tmux.send_keys("Enter");
  ASSERT_TRUE(tmux.wait_for_text("Sent: Order ")) << tmux.capture();
  ASSERT_TRUE(tws.wait_for(3));
  const auto placed = tws.received(3).back();
  ASSERT_GE(placed.size(), 24u);
  const std::string& order_id = placed[1];  // `placed` is a local copy: stays put
  EXPECT_NE(tmux.capture().find("Sent: Order " + order_id + " submitted"), std::string::npos)
      << tmux.capture();
  EXPECT_EQ(placed[3], "MSFT");
  EXPECT_EQ(placed[4], "STK");
  EXPECT_EQ(placed[9], "SMART");
  EXPECT_EQ(placed[11], "USD");
  EXPECT_EQ(placed[16], "BUY");
  EXPECT_EQ(placed[17], "5");
  EXPECT_EQ(placed[18], "LMT");
  EXPECT_EQ(placed[19], "12.5");
  EXPECT_EQ(placed[21], "DAY");
  EXPECT_EQ(placed[23], "DU1234567");

  tmux.send_keys("Escape");
  ASSERT_TRUE(tmux.wait_for_text(" Orders (2)")) << tmux.capture();
  tmux.send_keys("Tab");  // focus on the orders table; its first row is selected
  ASSERT_TRUE(tmux.wait_for_text(" Orders (2) — Tab:switch")) << tmux.capture();
  if (first_order_row(tmux.lines()).find("MSFT") == std::string::npos) tmux.send_keys("j");
  tmux.send_keys("x");
  ASSERT_TRUE(tmux.wait_for_text("Cancelling " + order_id)) << tmux.capture();
  ASSERT_TRUE(tws.wait_for(4));
  EXPECT_EQ(tws.received(4).back().at(2), order_id);
  ASSERT_TRUE(tmux.wait_for_text("CANCELLED")) << tmux.capture();

  tmux.send_keys("q");
  EXPECT_EQ(tmux.wait_for_exit(), 0);
  const std::string lines = read_file(err);
  EXPECT_NE(lines.find("[ibkr] connecting to " + tws.address() + " with client_id=2001\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("[ibkr] connected successfully (server_version=176)\n"), std::string::npos)
      << lines;
}

// A settings file for a program that connects to `tws`.
fs::path write_config(const TempHome& home, const FakeTws& tws) {
  fs::path config = home.path() / "settings.toml";
  std::ofstream out(config);
  out << "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"\"\ngateway_address = \"" << tws.address()
      << "\"\n\n[tui]\nrefresh_ms = 100\n";
  return config;
}

TEST(IbkrProgram, TwsGoneEndsTheStreamAndKeepsThePositions) {
  auto tws = std::make_unique<FakeTws>();
  tws->serve_demo();
  TempHome home;
  const fs::path config = write_config(home, *tws);
  const fs::path err = home.path() / "stderr.txt";
  TmuxSession tmux(home, kBinary,
                   "-c " + shell_quote(config.string()) + " 2>" + shell_quote(err.string()), 140,
                   36);
  ASSERT_TRUE(tmux.wait_for_text(" DISCONNECTED")) << tmux.capture();
  tmux.send_keys("c");
  ASSERT_TRUE(tmux.wait_for_text(" CONNECTED")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for_text(" Positions (2)")) << tmux.capture();

  // TWS goes away: its end of the socket closes, as when the process is killed.
  tws->close_connection();
  ASSERT_TRUE(tws->wait_disconnected());
  tws.reset();
  std::string lost_positions;
  const bool ended = TmuxSession::wait_until([&] {
    const std::string screen = tmux.capture();
    if (screen.find(" Positions (2)") == std::string::npos) lost_positions = screen;
    return screen.find(" STREAM ENDED") != std::string::npos;
  });
  ASSERT_TRUE(ended) << tmux.capture();
  EXPECT_EQ(lost_positions, "") << "the positions changed before the stream ended";
  EXPECT_EQ(tmux.capture().find(" CONNECTED"), std::string::npos) << tmux.capture();

  // A refresh cannot reach TWS: it says so and keeps the table.
  tmux.send_keys("r");
  ASSERT_TRUE(
      tmux.wait_for_text("Refresh error: config error: not connected to TWS: connection "
                         "closed by peer (failed to fill whole buffer)"))
      << tmux.capture();
  EXPECT_NE(tmux.capture().find(" Positions (2)"), std::string::npos) << tmux.capture();

  tmux.send_keys("d");
  ASSERT_TRUE(tmux.wait_for_text("Disconnected")) << tmux.capture();
  tmux.send_keys("q");
  EXPECT_EQ(tmux.wait_for_exit(), 0);
  const std::string lines = read_file(err);
  for (const char* line :
       {"[ibkr] TWS connection lost: connection closed by peer (failed to fill whole buffer)\n",
        "[ibkr] position polling thread exited\n", "[ibkr] order stream thread exited\n",
        "[ibkr] P&L stream thread exited\n"}) {
    EXPECT_NE(lines.find(line), std::string::npos) << line << lines;
  }
}

}  // namespace
}  // namespace pltrader::e2e
