// The stream connection (first read, windows, tracking ids) and the reader thread.

#include <gtest/gtest.h>

#include "dxtrade/stream.h"
#include "dxtrade_test_support.h"

namespace pltrader {
namespace {

using namespace dxtest;

// Checks the mapping these tests expect. An https base becomes wss and an http base becomes ws,
// and "/client/connector" plus the fixed query goes after any base path. stream_host keeps an
// explicit port but drops the path, even when the base has no scheme.
TEST(DxTradeStreamAddress, SchemesHostsAndPaths) {
  // Every expected address must end with exactly this query, so a change to any parameter the
  // builder writes has to be mirrored here.
  const std::string query =
      "?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
      "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
      "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
      "&sessionState=dx-new&guest-mode=false";
  EXPECT_EQ(stream_address("https://dx.example.com"),
            "wss://dx.example.com/client/connector" + query);
  EXPECT_EQ(stream_address("http://127.0.0.1:8080/dx"),
            "ws://127.0.0.1:8080/dx/client/connector" + query);
  EXPECT_EQ(stream_host("https://dx.example.com:8443/web/trade"), "dx.example.com:8443");
  EXPECT_EQ(stream_host("dx.example.com/x"), "dx.example.com");

  LineLog log;
  // build_stream_request is expected to split the base into a TLS flag, host, port and target.
  // With port 8443 given, target.host leaves the port out while the Host header keeps it.
  Result<WsOpenRequest> request =
      build_stream_request("https://dx.example.com:8443/web", "SID=abc", fast_options(log));
  ASSERT_TRUE(request.ok());
  EXPECT_TRUE(request->target.tls);
  EXPECT_EQ(request->target.host, "dx.example.com");
  EXPECT_EQ(request->target.port, "8443");
  EXPECT_EQ(request->target.target, "/web/client/connector" + query);
  // Header order is part of the check: index 0 must be Host and index 2 Origin. Inserting a header
  // ahead of them breaks these expectations.
  EXPECT_EQ(request->headers.at(0),
            (std::pair<std::string, std::string>{"Host", "dx.example.com:8443"}));
  // Origin keeps the scheme and the port but not the "/web" path.
  EXPECT_EQ(request->headers.at(2),
            (std::pair<std::string, std::string>{"Origin", "https://dx.example.com:8443"}));
  // With an http scheme and no port, the port is expected to default to "80". An empty cookie
  // still builds a request.
  Result<WsOpenRequest> plain = build_stream_request("http://h", "", fast_options(log));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->target.port, "80");
}

// Each case must fail: an unsupported scheme, a port above 65535, a cookie containing CR LF, and
// the bare "nohost".
TEST(DxTradeStreamAddress, RequestsThatCannotBeBuilt) {
  LineLog log;
  for (const auto& [base, cookie] :
       std::vector<std::pair<std::string, std::string>>{{"ftp://h", ""},
                                                        {"http://h:99999", ""},
                                                        {"http://h", "SID=a\r\nX: 1"},
                                                        {"nohost", ""}}) {
    // The loop runs all four cases in one test, so the trace tags any failure with the base being
    // tried.
    SCOPED_TRACE(base);
    Result<WsOpenRequest> request = build_stream_request(base, cookie, fast_options(log));
    ASSERT_FALSE(request.ok());
    // Only the first 45 characters are compared, which is exactly the fixed prefix. The detail
    // after it may differ per case.
    EXPECT_EQ(request.error().text().substr(0, 45),
              "WebSocket error: Failed to build WS request: ");
  }
}

// Script order is tracking id, accounts, a second tracking id, positions, then a 4 s pause and a
// late positions frame. The test expects frames within the settle window after the accounts to be
// merged into the snapshot. A tracking id seen there must not replace the one already held, and
// anything later must stay on the socket for the reader thread.
TEST(DxTradeStream, SettleWindowKeepsLaterFramesForTheReader) {
  FakeDxTradeServer server;
  server.script_stream(
      {FakeStreamStep::send(tracking_frame()), FakeStreamStep::send(accounts_frame("A1")),
       FakeStreamStep::send(tracking_frame(kTrackingId2)),  // settle: ignored
       FakeStreamStep::send(positions_frame("A1", "AAPL", 10)), FakeStreamStep::pause(4s),
       FakeStreamStep::send(positions_frame("A1", "LATE", 1))});
  LineLog log;
  // Margins of seconds on both sides of the window's end: the frames right after the accounts
  // are read in it, the late one seconds after it.
  DxTradeOptions options = fast_options(log);
  // With a 1000 ms window, the frames sent right after the accounts land well inside it. The late
  // frame, 4 s on, lands well after it, so timing jitter cannot flip the outcome.
  options.timings.settle_window = 1000ms;
  Result<StreamConnection> stream = connect_stream(server.base_url(), "SID=abc", options);
  ASSERT_TRUE(stream.ok()) << stream.error().text();
  EXPECT_EQ(stream->tracking_id, kTrackingId);
  EXPECT_EQ(stream->snapshot.status, "Connected");
  ASSERT_TRUE(stream->snapshot.current_account.has_value());
  EXPECT_EQ(stream->snapshot.current_account->id, "A1");
  // accounts_frame("A1") is expected to yield two accounts, with A1 chosen as the current one.
  EXPECT_EQ(stream->snapshot.accounts.size(), 2u);
  ASSERT_EQ(stream->snapshot.positions.size(), 1u);
  EXPECT_EQ(stream->snapshot.positions[0].symbol, "AAPL");

  // The late frame reaches the reader thread instead.
  Result<StreamStarted> started =
      dxtrade_start_stream(std::move(stream->socket), fast_options(log).timings);
  ASSERT_TRUE(started.ok());
  // The thread is detached because the reader runs until the socket ends. The loop skips every
  // update but Positions, and its 30 s cap makes a missing frame fail instead of hang.
  started->thread.detach();
  bool saw_late = false;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!saw_late && std::chrono::steady_clock::now() < deadline) {
    TryRecv<StateUpdate> got = started->updates.recv_for(100ms);
    if (got.status != RecvStatus::Item) continue;
    if (auto* p = std::get_if<update::Positions>(&*got.item)) {
      ASSERT_EQ(p->positions.size(), 1u);
      EXPECT_EQ(p->positions[0].symbol, "LATE");
      EXPECT_EQ(p->account_id, "A1");
      saw_late = true;
    }
  }
  EXPECT_TRUE(saw_late);
}

// Before the accounts arrive, a newer tracking id replaces the earlier one, so the second one is
// kept.
TEST(DxTradeStream, TrackingIdReplacedInTheFirstWindow) {
  FakeDxTradeServer server;
  server.script_stream({FakeStreamStep::send(tracking_frame()),
                        FakeStreamStep::send(tracking_frame(kTrackingId2)),
                        FakeStreamStep::send(accounts_frame("A1"))});
  LineLog log;
  Result<StreamConnection> stream = connect_stream(server.base_url(), "", fast_options(log));
  ASSERT_TRUE(stream.ok());
  EXPECT_EQ(stream->tracking_id, kTrackingId2);
}

// No tracking id precedes the accounts, so the first one in the settle window is taken. The one
// after it does not replace it.
TEST(DxTradeStream, TrackingIdTakenInSettleWindowWhenNoneHeld) {
  FakeDxTradeServer server;
  server.script_stream({FakeStreamStep::send(accounts_frame("A1")),
                        FakeStreamStep::send(tracking_frame(kTrackingId2)),
                        FakeStreamStep::send(tracking_frame())});
  LineLog log;
  DxTradeOptions options = fast_options(log);
  options.timings.settle_window = 1000ms;  // the frames right after the accounts fall in it
  Result<StreamConnection> stream = connect_stream(server.base_url(), "", options);
  ASSERT_TRUE(stream.ok());
  EXPECT_EQ(stream->tracking_id, kTrackingId2);
}

// Without an accounts frame nothing ends the first read early. connect_stream is expected to read
// for the whole first_read_window and still return a snapshot of what came.
TEST(DxTradeStream, NoAccountsReadsTheWholeWindow) {
  FakeDxTradeServer server;
  server.script_stream({FakeStreamStep::send(tracking_frame()), FakeStreamStep::pause(250ms),
                        FakeStreamStep::send(positions_frame("", "AAPL", 1))});
  LineLog log;
  DxTradeOptions options = fast_options(log);
  options.timings.first_read_window = 2000ms;
  const auto started = std::chrono::steady_clock::now();
  Result<StreamConnection> stream = connect_stream(server.base_url(), "", options);
  ASSERT_TRUE(stream.ok());
  // This is only a lower bound: it proves the read did not stop at the positions frame 250 ms in.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2000ms);  // the whole window
  // Sent 250 ms in, well inside the 2 s window: read although no accounts came.
  EXPECT_EQ(stream->snapshot.positions.size(), 1u);
  EXPECT_FALSE(stream->snapshot.current_account.has_value());
}

// A close as the only step must still yield an ok connection with status "Connected", an empty
// tracking id and no accounts.
TEST(DxTradeStream, ServerClosingAtOnceStillConnects) {
  FakeDxTradeServer server;
  server.script_stream({FakeStreamStep::close()});
  LineLog log;
  Result<StreamConnection> stream = connect_stream(server.base_url(), "", fast_options(log));
  ASSERT_TRUE(stream.ok());
  EXPECT_EQ(stream->snapshot.status, "Connected");
  EXPECT_TRUE(stream->tracking_id.empty());
  EXPECT_TRUE(stream->snapshot.accounts.empty());
  // Its reader ends at its first read, closing the channel.
  Result<StreamStarted> started =
      dxtrade_start_stream(std::move(stream->socket), fast_options(log).timings);
  ASSERT_TRUE(started.ok());
  // The thread is joined rather than detached because the reader must end by itself. After the
  // join, the channel has to report Closed, not Empty.
  started->thread.join();
  EXPECT_EQ(started->updates.try_recv().status, RecvStatus::Closed);
}

TEST(DxTradeStream, UnreachableServerIsWebSocketError) {
  LineLog log;
  // Nothing is expected to listen on loopback port 1, so the connect fails and the error kind must
  // be WebSocket.
  Result<StreamConnection> stream = connect_stream("http://127.0.0.1:1", "", fast_options(log));
  ASSERT_FALSE(stream.ok());
  EXPECT_EQ(stream.error().kind(), CoreError::Kind::WebSocket);
}

// A connected stream handed to the reader thread.
struct Reader {
  FakeDxTradeServer server;
  LineLog log;
  // This holds the reader thread's updates once start has run. Resetting it drops the receiving
  // side.
  Receiver<StateUpdate> updates;

  // Connects with fast options and the given idle time-out, then hands the socket to the reader
  // thread and keeps its channel. The server script must be set first, because connect_stream
  // already reads the first frames. A failed ASSERT returns only from start, leaving updates
  // unset.
  void start(std::chrono::milliseconds idle_timeout = DxTradeTimings{}.stream_idle_timeout) {
    DxTradeOptions options = fast_options(log);
    options.timings.stream_idle_timeout = idle_timeout;
    Result<StreamConnection> stream = connect_stream(server.base_url(), "", options);
    ASSERT_TRUE(stream.ok());
    Result<StreamStarted> started =
        dxtrade_start_stream(std::move(stream->socket), options.timings);
    ASSERT_TRUE(started.ok());
    // The thread is detached; tests end it through the server or by dropping the receiver, never
    // by joining.
    started->thread.detach();
    updates = std::move(started->updates);
  }

  // The next update that is not a Tick; the deadline only bounds a hang.
  std::optional<StateUpdate> next_update() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      TryRecv<StateUpdate> got = updates.recv_for(100ms);
      // Returning at once on Closed lets a test that expects more updates fail fast instead of
      // waiting out the deadline.
      if (got.status == RecvStatus::Closed) return std::nullopt;
      if (got.status == RecvStatus::Item && !std::holds_alternative<update::Tick>(*got.item)) {
        return std::move(got.item);
      }
    }
    return std::nullopt;
  }
};

// One frame with a QUOTE envelope of two quotes and an ORDERS envelope must give three updates in
// envelope and array order. That means one PriceUpdate per quote, then Orders for the account
// named in the envelope.
TEST(DxTradeStreamReader, FrameWithTwoEnvelopesSendsUpdatesInOrder) {
  Reader r;
  r.server.script_stream({FakeStreamStep::send(accounts_frame("A1"))});
  r.start();
  const std::string quotes =
      R"([{"symbol":"AAPL","bid":1.0,"ask":2.0},{"symbol":"MSFT","bid":3.0,"ask":4.0}])";
  // The frame is pushed after start, so it goes through the reader thread, not the first read.
  r.server.push_text(
      0, frame({envelope("QUOTE", "null", quotes), envelope("ORDERS", "\"A1\"", "[]")}));
  std::optional<StateUpdate> first = r.next_update();
  std::optional<StateUpdate> second = r.next_update();
  std::optional<StateUpdate> third = r.next_update();
  ASSERT_TRUE(first && second && third);
  ASSERT_TRUE(std::holds_alternative<update::PriceUpdate>(*first));
  EXPECT_EQ(std::get<update::PriceUpdate>(*first).quote.symbol, "AAPL");
  ASSERT_TRUE(std::holds_alternative<update::PriceUpdate>(*second));
  EXPECT_EQ(std::get<update::PriceUpdate>(*second).quote.symbol, "MSFT");
  ASSERT_TRUE(std::holds_alternative<update::Orders>(*third));
  EXPECT_EQ(std::get<update::Orders>(*third).account_id, "A1");
}

// Nothing is sent after the accounts, so each idle read time-out is expected to yield a Tick and
// nothing else. Three of them show it repeats.
TEST(DxTradeStreamReader, SilenceSendsTicks) {
  Reader r;
  r.server.script_stream({FakeStreamStep::send(accounts_frame("A1"))});
  r.start();
  int ticks = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (ticks < 3 && std::chrono::steady_clock::now() < deadline) {
    TryRecv<StateUpdate> got = r.updates.recv_for(200ms);
    if (got.status == RecvStatus::Item) {
      ASSERT_TRUE(std::holds_alternative<update::Tick>(*got.item));
      ++ticks;
    }
  }
  EXPECT_EQ(ticks, 3);
}

// A server that hangs (reads nothing, so no pong) ends the stream once the idle time-out passed
// without a byte from it: the channel closes.
TEST(DxTradeStreamReader, HungServerEndsTheStreamAfterTheIdleTimeOut) {
  Reader r;
  // The deaf step comes first, yet the accounts frame is still sent, so connect_stream succeeds
  // against a server that then reads nothing.
  r.server.script_stream({FakeStreamStep::deaf(), FakeStreamStep::send(accounts_frame("A1"))});
  const auto idle = 1000ms;
  const auto started = std::chrono::steady_clock::now();
  r.start(idle);
  int ticks = 0;
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() - started < 30s) {
    TryRecv<StateUpdate> got = r.updates.recv_for(100ms);
    if (got.status == RecvStatus::Item) {
      ASSERT_TRUE(std::holds_alternative<update::Tick>(*got.item));
      ++ticks;
    }
    closed = got.status == RecvStatus::Closed;
  }
  ASSERT_TRUE(closed);
  // Measured from before the connect, so it bounds the whole path, not just the reader.
  EXPECT_GE(std::chrono::steady_clock::now() - started, idle);  // never before it
  EXPECT_GT(ticks, 0);  // the read time-outs still sent their Ticks meanwhile
  // Zero pings received confirms the server never read anything, so the stream ended by idle
  // time-out alone.
  EXPECT_EQ(r.server.pings_received(0), 0u);
}

// A server that is silent but answers the pings keeps the stream over several idle windows.
TEST(DxTradeStreamReader, SilentServerThatAnswersPingsKeepsTheStream) {
  Reader r;
  r.server.script_stream({FakeStreamStep::send(accounts_frame("A1"))});
  r.start(2000ms);  // a ping after each second without a byte
  // Six pings at about one per second span several 2 s idle windows. The stream survives only if
  // each answered pong counts as traffic from the server.
  ASSERT_TRUE(r.server.wait_pings(0, 6, 30s));
  // Drains everything queued until Empty. Each item must be a Tick, and the channel must never be
  // Closed.
  for (;;) {
    TryRecv<StateUpdate> got = r.updates.try_recv();
    ASSERT_NE(got.status, RecvStatus::Closed);
    if (got.status == RecvStatus::Empty) break;
    EXPECT_TRUE(std::holds_alternative<update::Tick>(*got.item));
  }
  EXPECT_FALSE(r.server.stream_ended(0));
}

TEST(DxTradeStreamReader, ServerCloseEndsTheThreadAfterItsAnswer) {
  Reader r;
  r.server.script_stream({FakeStreamStep::send(accounts_frame("A1"))});
  r.start();
  // The close is pushed after the reader started. The reader is expected to answer with its own
  // close frame, then close the channel.
  r.server.push(0, {FakeStreamStep::close()});
  EXPECT_TRUE(r.server.wait_stream_ended(0, 30s));
  EXPECT_TRUE(r.server.stream_closed_by_client(0));  // our close was answered
  bool closed = false;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    closed = r.updates.recv_for(100ms).status == RecvStatus::Closed;
  }
  EXPECT_TRUE(closed);
}

TEST(DxTradeStreamReader, DroppedReceiverEndsTheThreadWithACloseFrame) {
  Reader r;
  r.server.script_stream({FakeStreamStep::send(accounts_frame("A1"))});
  r.start();
  // Dropping the only receiver makes the reader's next send fail, after which it must close the
  // socket itself.
  r.updates.reset();
  // The next Tick fails to send; the thread then sends its close frame.
  EXPECT_TRUE(r.server.wait_stream_ended(0, 30s));
  EXPECT_TRUE(r.server.stream_closed_by_client(0));
}

// ORDERS of `count` working orders "<prefix>1" … "<prefix><count>": about 150 bytes each.
std::string orders_frame(std::string_view account, std::string_view prefix, int count) {
  std::string body = "[";
  for (int i = 1; i <= count; ++i) {
    const std::string id = std::string(prefix) + std::to_string(i);
    if (i > 1) body += ",";
    body += R"({"orderId":")";
    body += id;
    body += R"(","orderChainId":")";
    body += id;
    body += R"(","instrument":"AAPL","status":"WORKING","side":"BUY","type":"LIMIT",)";
    body += R"("quantity":1,"limitPrice":10.5})";
  }
  body += "]";
  return frame({envelope("ORDERS", "\"" + std::string(account) + "\"", body)});
}

// Frames of megabytes (after which the read buffer is let go and the heap trimmed) arrive whole,
// and so do the small frames after them, in the first read and in the reader thread. No window
// runs while the big frame is decoded: it comes before the accounts, and the frame after it
// brings the accounts and the positions together, so the settle window has nothing to wait for.
TEST(DxTradeStreamReader, LargeFramesAndTheFramesAfterThemArriveWhole) {
  Reader r;
  // 9000 orders at about 150 bytes each come to roughly 1.35 MB, which the assert confirms is
  // above 1 MiB. The live frame carries 10000.
  const std::string snapshot_orders = orders_frame("A1", "S-", 9000);
  const std::string live_orders = orders_frame("A1", "L-", 10000);
  ASSERT_GT(snapshot_orders.size(), 1024u * 1024u);
  r.server.script_stream(
      {FakeStreamStep::send(snapshot_orders),
       FakeStreamStep::send(accounts_frame("A1") + "|" + positions_frame("A1", "AAPL", 10))});
  DxTradeOptions options = fast_options(r.log);
  options.timings.first_read_window = 60s;  // only bounds a hang
  Result<StreamConnection> stream = connect_stream(r.server.base_url(), "", options);
  ASSERT_TRUE(stream.ok()) << stream.error().text();
  ASSERT_TRUE(stream->snapshot.current_account.has_value());
  ASSERT_EQ(stream->snapshot.orders.size(), 9000u);
  EXPECT_EQ(stream->snapshot.orders.front().order_id, "S-1");
  EXPECT_EQ(stream->snapshot.orders.back().order_id, "S-9000");
  ASSERT_EQ(stream->snapshot.positions.size(), 1u);
  EXPECT_EQ(stream->snapshot.positions[0].symbol, "AAPL");

  Result<StreamStarted> started =
      dxtrade_start_stream(std::move(stream->socket), fast_options(r.log).timings);
  ASSERT_TRUE(started.ok());
  started->thread.detach();
  r.updates = std::move(started->updates);
  r.server.push_text(0, live_orders);
  // The small positions frame follows the big live one. It checks that the reader still reads
  // frames whole after letting its large buffer go.
  r.server.push_text(0, positions_frame("A1", "MSFT", 5));
  std::optional<StateUpdate> orders = r.next_update();
  std::optional<StateUpdate> positions = r.next_update();
  ASSERT_TRUE(orders && positions);
  ASSERT_TRUE(std::holds_alternative<update::Orders>(*orders));
  const std::vector<Order>& got = std::get<update::Orders>(*orders).orders;
  ASSERT_EQ(got.size(), 10000u);
  EXPECT_EQ(got.front().order_id, "L-1");
  EXPECT_EQ(got.back().order_id, "L-10000");
  // The last order's limit price shows the big frame was decoded right to its end.
  EXPECT_EQ(got.back().limit_price, 10.5);
  ASSERT_TRUE(std::holds_alternative<update::Positions>(*positions));
  ASSERT_EQ(std::get<update::Positions>(*positions).positions.size(), 1u);
  EXPECT_EQ(std::get<update::Positions>(*positions).positions[0].symbol, "MSFT");
}

// A starter destroyed without being called must still close its socket, which the server then sees
// as the stream ending.
TEST(DxTradeStreamStarter, DroppedUncalledClosesTheSocket) {
  FakeDxTradeServer server;
  server.script_stream({});
  LineLog log;
  DxTradeOptions options = fast_options(log);
  options.timings.first_read_window = 600ms;  // nothing comes: the window runs out
  Result<StreamConnection> stream = connect_stream(server.base_url(), "", options);
  ASSERT_TRUE(stream.ok());
  {
    // Built with default timings; the block ends the starter's life right after its bool check.
    StreamStarter starter = dxtrade_stream_starter(std::move(stream->socket), {});
    EXPECT_TRUE(static_cast<bool>(starter));
  }
  EXPECT_TRUE(server.wait_stream_ended(0, 30s));
}

}  // namespace
}  // namespace pltrader
