// The whole program in tmux: the Configuration popup switched to IBKR and saved to the file in
// use, then `c` against a closed loopback port, twice.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tmux_session.h"

namespace pltrader::e2e {
namespace {

const std::string kBinary = PLTRADER_TUI_BINARY;

// A loopback port that nothing listens on: bound to pick a free one, then closed.
uint16_t closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(ConfigPopupProgram, SaveIbkrSettingsThenConnectFailsAndConnectsAgain) {
  TempHome home;
  const fs::path config = home.path() / "settings.toml";
  const fs::path log = home.path() / "debug.log";
  {
    std::ofstream out(config);
    // A long key wait keeps each connect state on screen until the next turn.
    out << "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"https://demo.example\"\n\n"
           "[tui]\nrefresh_ms = 1500\n";
  }
  const uint16_t port = closed_loopback_port();
  ASSERT_NE(port, 0);
  const std::string gateway = "127.0.0.1:" + std::to_string(port);

  TmuxSession tmux(
      home, kBinary,
      "-c " + shell_quote(config.string()) + " --debug-log " + shell_quote(log.string()), 100, 30);
  ASSERT_TRUE(tmux.wait_for_text(" DISCONNECTED")) << tmux.capture();

  tmux.send_keys("Escape");
  ASSERT_TRUE(tmux.wait_for_text(" Configuration ")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for_text("  URL       https://demo.example")) << tmux.capture();
  tmux.send_keys("Space");
  ASSERT_TRUE(tmux.wait_for_text("  Client ID ")) << tmux.capture();
  EXPECT_EQ(tmux.capture().find("  URL  "), std::string::npos) << tmux.capture();
  // Tab from the broker goes to the gateway, then to the client id.
  tmux.send_keys("Tab");
  tmux.send_keys("-l " + shell_quote(gateway));
  ASSERT_TRUE(tmux.wait_for_text("  Gateway   " + gateway + "▌")) << tmux.capture();
  tmux.send_keys("Tab");
  tmux.send_keys("-l 0042");
  ASSERT_TRUE(tmux.wait_for_text("  Client ID 0042▌")) << tmux.capture();
  tmux.send_keys("Enter");
  ASSERT_TRUE(tmux.wait_for_text("Config saved")) << tmux.capture();
  EXPECT_EQ(tmux.capture().find(" Configuration "), std::string::npos) << tmux.capture();

  const std::string saved = read_file(config);
  EXPECT_NE(saved.find("broker_type = \"ibkr\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("gateway_address = \"" + gateway + "\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("client_id = 42\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("base_url = \"\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("refresh_ms = 1500"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("username"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("password"), std::string::npos) << saved;

  for (size_t attempt = 1; attempt <= 2; ++attempt) {
    tmux.send_keys("c");
    // capture-pane drops the badge's trailing space.
    ASSERT_TRUE(tmux.wait_for_text(" CONNECTING…")) << attempt << "\n" << tmux.capture();
    EXPECT_NE(tmux.capture().find("Connecting to IBKR…"), std::string::npos) << tmux.capture();
    ASSERT_TRUE(tmux.wait_for_text("Connection failed: ")) << attempt << "\n" << tmux.capture();
    ASSERT_TRUE(TmuxSession::wait_until([&] {
      return count(read_file(log), "connection failed: ") == attempt;
    })) << read_file(log);
    EXPECT_EQ(tmux.capture().find(" CONNECTING…"), std::string::npos) << tmux.capture();
  }
  EXPECT_NE(tmux.capture().find(" DISCONNECTED"), std::string::npos) << tmux.capture();

  tmux.send_keys("q");
  EXPECT_EQ(tmux.wait_for_exit(), 0);
}

}  // namespace
}  // namespace pltrader::e2e
