// Stream decoding throughput: whole frames to state updates, against a bare JSON parse of the
// same envelopes. Frames are a realistic mix: order and position snapshots with hundreds of
// items, quote batches and account figures.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "dxtrade/decode/message_to_updates.h"
#include "dxtrade/decode/stream_frame.h"

namespace {

using pltrader::Json;

std::string orders_envelope(int count) {
  std::string body = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) body += ',';
    body += fmt::format(
        R"({{"account":"ACC-1001","orderId":{},"orderCode":"OC{}","version":{},"clientOrderId":"c-{}-7f3a","actionCode":"NEW","legCount":1,"type":"LIMIT","status":"{}","finalStatus":false,"side":"{}","legs":[{{"instrument":"SYM{}","positionEffect":"OPENING","price":{}.25,"legRatio":1,"quantity":{},"filledQuantity":0,"remainingQuantity":{},"averagePrice":0}}],"orderChainId":{},"quantity":{},"limitPrice":{}.25,"filledQuantity":0,"remainingQuantity":{},"timeInForce":"GTC","instruments":{{"SYM{}":{{"id":{},"precision":2}}}},"createdTime":17000000{:05},"modifiedTime":17000001{:05}}})",
        100000 + i, i, i % 5, i, i % 3 == 0 ? "WORKING" : "FILLED", i % 2 == 0 ? "BUY" : "SELL",
        i % 40, 10 + i % 90, 100 + i, 100 + i, 200000 + i, 100 + i, 10 + i % 90, 100 + i, i % 40,
        5000 + i % 40, i, i);
  }
  body += "]";
  return R"({"type":"ORDERS","accountId":"ACC-1001","body":)" + body + "}";
}

std::string positions_envelope(int count) {
  std::string body = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) body += ',';
    body += fmt::format(
        R"({{"uid":"pos-{}-a1b2","accountId":"ACC-1001","positionKey":{{"instrumentId":{},"positionCode":"PC{}"}},"quantity":{},"cost":{}.5,"costBasis":{}.5,"openCost":{}.75,"marginRate":0.25,"time":17000000{:05},"modifiedTime":17000002{:05},"userLogin":"trader1","takeProfit":null,"stopLoss":{{"price":{}.1}},"symbol":"SYM{}"}})",
        i, 5000 + i, i, i % 7 == 0 ? -(i + 1) : i + 1, 1000 + i, 1000 + i, 1000 + i, i, i,
        10 + i % 90, i);
  }
  body += "]";
  return R"({"type":"POSITIONS","accountId":"ACC-1001","body":)" + body + "}";
}

std::string quotes_envelope(int count) {
  std::string body = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) body += ',';
    body += fmt::format(
        R"({{"symbol":"SYM{}","bid":{}.{:02},"ask":{}.{:02},"markPrice":{}.{:02},"date":17000003{:05},"extra":"x"}})",
        i, 10 + i % 90, i % 100, 10 + i % 90, (i + 3) % 100, 10 + i % 90, (i + 1) % 100, i);
  }
  body += "]";
  return R"({"type":"QUOTE","body":)" + body + "}";
}

std::string metrics_envelope() {
  return R"({"type":"ACCOUNT_METRICS","accountId":"ACC-1001","body":{"allMetrics":{"availableFunds":125000.5,"openPl":-321.25,"equity":250000.75,"initialMargin":5000,"maintenanceMargin":4000,"netLiquidation":250100,"cashWithoutLoan":100000,"stockBuyingPower":500000,"settledFunds":90000,"dayClosedPl":12.5,"dayNetPl":-308.75,"dayOpenPl":-321.25}}})";
}

struct Mix {
  std::vector<std::string> envelopes;  // the JSON texts alone
  std::vector<std::string> frames;     // as the stream sends them: length prefix, "|", envelope
  size_t envelope_bytes = 0;
};

const Mix& mix() {
  static const Mix m = [] {
    Mix out;
    out.envelopes = {orders_envelope(300), positions_envelope(200), quotes_envelope(500),
                     metrics_envelope(), quotes_envelope(50)};
    for (const std::string& e : out.envelopes) {
      out.frames.push_back(std::to_string(e.size()) + "|" + e);
      out.envelope_bytes += e.size();
    }
    return out;
  }();
  return m;
}

// Frame text to state updates, as the stream reader does with debugging off.
// True when every frame gives one message of a known kind (a failed body would be Unknown and
// make the figures meaningless).
bool mix_decodes(const Mix& m) {
  for (const std::string& frame : m.frames) {
    auto decoded = pltrader::handle_stream_frame(frame, pltrader::WsLineSink::none());
    if (decoded.messages.size() != 1) return false;
    if (std::holds_alternative<pltrader::StreamMessage::Unknown>(decoded.messages[0].kind)) {
      return false;
    }
  }
  return true;
}

void BM_WholeDecode(benchmark::State& state) {
  const Mix& m = mix();
  if (!mix_decodes(m)) {
    state.SkipWithError("a frame of the mix does not decode");
    return;
  }
  size_t updates = 0;
  for (auto _ : state) {
    for (const std::string& frame : m.frames) {
      pltrader::StreamFrame decoded =
          pltrader::handle_stream_frame(frame, pltrader::WsLineSink::none());
      for (pltrader::StreamMessage& message : decoded.messages) {
        auto u = pltrader::message_to_updates(std::move(message), pltrader::WsLineSink::none());
        updates += u.size();
        benchmark::DoNotOptimize(u);
      }
    }
  }
  benchmark::DoNotOptimize(updates);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(m.envelope_bytes));
}
BENCHMARK(BM_WholeDecode);

// The library's own parse of the same envelopes into a value tree, and nothing else.
void BM_BareJsonParse(benchmark::State& state) {
  const Mix& m = mix();
  for (auto _ : state) {
    for (const std::string& envelope : m.envelopes) {
      Json value = Json::parse(envelope);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(m.envelope_bytes));
}
BENCHMARK(BM_BareJsonParse);

// A hostile frame: 4 MiB of pieces that each open a document and never close it, then one
// envelope. The re-join must stay one pass over the frame. Pieces of the last kind end like a
// document and are parsed one by one.
void BM_UnclosedPiecesFrame(benchmark::State& state) {
  const std::string pieces[] = {R"({"a":[|)", R"({"a":"|)", R"({"a":[}|)"};
  const std::string& piece = pieces[state.range(0)];
  const std::string envelope = R"({"type":"QUOTE","body":[{"symbol":"AAPL","bid":1.5}]})";
  std::string frame;
  while (frame.size() < 4u * 1024u * 1024u) frame += piece;
  frame += envelope;
  for (auto _ : state) {
    pltrader::StreamFrame decoded =
        pltrader::handle_stream_frame(frame, pltrader::WsLineSink::none());
    if (decoded.messages.size() != 1) {
      state.SkipWithError("the envelope after the pieces was lost");
      return;
    }
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_UnclosedPiecesFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
