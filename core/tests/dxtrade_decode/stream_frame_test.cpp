/*
 * Checks handle_stream_frame, which splits a frame at '|' into parts. Digits-only parts are
 * skipped as length prefixes, and a 36-character id part becomes the tracking id. Every other part
 * is parsed as an envelope, either an object with type, accountId and body or an array [type,
 * account, body]. Where a '|' fell inside a JSON string, the pieces are rejoined. Each table row
 * is decoded twice, once with lines collected and once silent, and both runs must give the same
 * messages. Other tests use bytes_visited to show the rejoin scan stays linear, and check the
 * 128-level nesting limit in parse_ws_envelope.
 */
#include "dxtrade/decode/stream_frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "decode_test_support.h"
#include "dxtrade/decode/ws_envelope.h"

namespace pltrader {
namespace {

using testing_support::summaries;

// Has the 36-character shape that the frame decoder takes as a tracking id, in lower case.
const std::string kId = "0b5c3a1e-9f7d-4c2b-8e6a-1d2f3a4b5c6d";  // 36 characters
// The upper-case form is also accepted as a tracking id, as the digits row shows.
const std::string kIdUpper = "0B5C3A1E-9F7D-4C2B-8E6A-1D2F3A4B5C6D";

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// messages holds the summary strings of the decoded messages in frame order. tracking_id is
// nullopt when the frame has none.
struct FrameCase {
  std::string name;
  std::string frame;
  std::optional<std::string> tracking_id;
  std::vector<std::string> messages;
  std::vector<std::string> lines;
};

// The "Got message" line shows accountId as JSON: "A1" in quotes, 12345 bare, null when absent. A
// duplicate type or body fails the envelope, while a duplicate key inside the body keeps the last
// value. The array form takes one to three elements; [] and four elements are logged as non-JSON.
std::vector<FrameCase> frame_cases() {
  // "x" plus 250 é is 251 code points, logged as its count and then cut to 200: x and 199 é.
  const std::string long_e = repeat("é", 250);
  // The raw text is cut to 300 code points: the 20-character prefix plus 280 日. The parser's
  // column 1221 counts bytes: 20 + 400 × 3 = 1220, one past the end. Its "last read" text is not
  // cut.
  const std::string split_json = std::string(R"({"type":"X","body":")") + repeat("日", 400);
  // A piece that opens a string and does not parse is joined with the pieces after it, the '|'
  // restored, until the result parses. If it never does, each piece fails on its own. In the
  // unmendable row, "abc" fails, 27 is skipped as a prefix and ACCOUNT_SWITCHED still decodes. A
  // backslash before the bar makes the joined text an invalid escape, so no join is made. The byte
  // \xff is logged as the replacement character EF BF BD. The too-deep row's raw text is 22 + 200
  // + 78 = 300 code points.
  return {
      {"framing_and_one_letter",
       "47|" + kId + "|0|X|",
       kId,
       {},
       {"[ws] Non-JSON frame part (1 chars): X"}},
      {"length_prefix_and_envelope",
       R"(27|{"type":"ORDERS","body":[]})",
       std::nullopt,
       {"Orders account= n=0"},
       {"[ws] Got message type=ORDERS accountId=null", "[ws] ORDERS raw body: []"}},
      {"two_envelopes_in_frame_order",
       R"(40|{"type":"ACCOUNT_SWITCHED","body":{"accountId":"A1"}}|41|{"type":"SUMMARY","accountId":12345,"body":[]})",
       std::nullopt,
       {"AccountSwitched A1", "Summary n=0"},
       {"[ws] Got message type=ACCOUNT_SWITCHED accountId=null", "[ws] ACCOUNT_SWITCHED to A1",
        "[ws] Got message type=SUMMARY accountId=12345"}},
      {"bar_inside_a_string_is_mended",
       R"(99|{"type":"ORDERS","accountId":"A1","body":[{"orderId":"1","clientOrderId":"a|b"}]})",
       std::nullopt,
       {"Orders account=A1 n=1 1/a|b"},
       {R"([ws] Got message type=ORDERS accountId="A1")",
        R"([ws] ORDERS raw body: [{"clientOrderId":"a|b","orderId":"1"}])"}},
      {"bar_pieces_that_look_like_framing_stay_in_the_string",
       R"({"type":"INSTRUMENTS","body":[{"description":"x||12|)" + kId +
           R"(|y"}]}|{"type":"QUOTE","body":[]})",
       std::nullopt,
       {"Instruments n=1 x||12|" + kId + "|y", "Quote n=0"},
       {"[ws] Got message type=INSTRUMENTS accountId=null",
        "[ws] Got message type=QUOTE accountId=null"}},
      {"unmendable_pieces_fail_one_by_one",
       R"({"type":"X","body":"abc|27|{"type":"ACCOUNT_SWITCHED","body":{"accountId":"A3"}})",
       std::nullopt,
       {"AccountSwitched A3"},
       {R"([ws] Failed to parse envelope: parse error at line 1, column 24: syntax error while parsing value - invalid string: missing closing quote; last read: '"abc' | raw: {"type":"X","body":"abc)",
        "[ws] Got message type=ACCOUNT_SWITCHED accountId=null", "[ws] ACCOUNT_SWITCHED to A3"}},
      {"digits_only_36_is_a_length_prefix", repeat("1", 36) + "|" + kIdUpper, kIdUpper, {}, {}},
      {"second_tracking_id_is_json_and_dropped",
       kId + "|" + kIdUpper,
       kId,
       {},
       {"[ws] Non-JSON frame part (36 chars): " + kIdUpper}},
      {"envelope_without_type",
       R"({"accountId":"A1","body":[]})",
       std::nullopt,
       {},
       {R"([ws] Failed to parse envelope: missing field `type` | raw: {"accountId":"A1","body":[]})"}},
      {"envelope_without_account_and_body",
       R"({"type":"NEWS"})",
       std::nullopt,
       {"Unknown NEWS null"},
       {"[ws] Got message type=NEWS accountId=null"}},
      {"white_space_alone_is_non_json",
       "7|   ",
       std::nullopt,
       {},
       {"[ws] Non-JSON frame part (3 chars):    "}},
      {"white_space_around_the_document",
       " \t{\"type\":\"NEWS\",\"body\":1}\r\n",
       std::nullopt,
       {"Unknown NEWS 1"},
       {"[ws] Got message type=NEWS accountId=null"}},
      {"text_after_the_document_fails",
       R"({"type":"NEWS"} x)",
       std::nullopt,
       {},
       {R"([ws] Failed to parse envelope: parse error at line 1, column 17: syntax error while parsing value - invalid literal; last read: '"NEWS"} x'; expected end of input | raw: {"type":"NEWS"} x)"}},
      {"repeated_type_fails",
       R"({"type":"ORDERS","body":[],"type":"QUOTE"})",
       std::nullopt,
       {},
       {R"([ws] Failed to parse envelope: duplicate field `type` | raw: {"type":"ORDERS","body":[],"type":"QUOTE"})"}},
      {"repeated_body_fails",
       R"({"type":"ORDERS","body":[],"body":[]})",
       std::nullopt,
       {},
       {R"([ws] Failed to parse envelope: duplicate field `body` | raw: {"type":"ORDERS","body":[],"body":[]})"}},
      {"repeated_key_inside_the_body_keeps_the_last",
       R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"A1","accountId":"A2"}})",
       std::nullopt,
       {"AccountSwitched A2"},
       {"[ws] Got message type=ACCOUNT_SWITCHED accountId=null", "[ws] ACCOUNT_SWITCHED to A2"}},
      {"type_not_text_fails",
       R"({"type":5})",
       std::nullopt,
       {},
       {R"([ws] Failed to parse envelope: invalid type: integer `5`, expected a string | raw: {"type":5})"}},
      {"array_form",
       R"(["ACCOUNT_SWITCHED","A7",{"accountId":"A9"}])",
       std::nullopt,
       {"AccountSwitched A9"},
       {R"([ws] Got message type=ACCOUNT_SWITCHED accountId="A7")", "[ws] ACCOUNT_SWITCHED to A9"}},
      {"array_form_type_only",
       R"(["NEWS"])",
       std::nullopt,
       {"Unknown NEWS null"},
       {"[ws] Got message type=NEWS accountId=null"}},
      {"array_form_empty_is_dropped",
       "[]",
       std::nullopt,
       {},
       {"[ws] Non-JSON frame part (2 chars): []"}},
      {"array_form_too_long_is_dropped",
       R"(["NEWS",1,2,3])",
       std::nullopt,
       {},
       {R"([ws] Non-JSON frame part (14 chars): ["NEWS",1,2,3])"}},
      {"non_json_cut_to_200_code_points",
       "x" + long_e,
       std::nullopt,
       {},
       {"[ws] Non-JSON frame part (251 chars): x" + repeat("é", 199)}},
      {"failed_envelope_cut_to_300_code_points",
       split_json,
       std::nullopt,
       {},
       {"[ws] Failed to parse envelope: parse error at line 1, column 1221: syntax error while "
        "parsing value - invalid string: missing closing quote; last read: '\"" +
        repeat("日", 400) + "' | raw: " + std::string(R"({"type":"X","body":")") +
        repeat("日", 280)}},
      {"mended_envelope_with_white_space_after_it",
       "{\"type\":\"NEWS\",\"body\":\"a|b\"} \r\n|5|" + kId,
       kId,
       {"Unknown NEWS \"a|b\""},
       {"[ws] Got message type=NEWS accountId=null"}},
      {"split_piece_followed_by_other_text_fails_one_by_one",
       R"({"type":"NEWS","body":"a|b"} x|{"type":"NEWS"})",
       std::nullopt,
       {"Unknown NEWS null"},
       {R"([ws] Failed to parse envelope: parse error at line 1, column 25: syntax error while parsing value - invalid string: missing closing quote; last read: '"a' | raw: {"type":"NEWS","body":"a)",
        R"([ws] Non-JSON frame part (5 chars): b"} x)",
        "[ws] Got message type=NEWS accountId=null"}},
      {"split_envelope_with_a_repeated_type_fails_one_by_one",
       R"({"type":"A|B","type":"C"})",
       std::nullopt,
       {},
       {R"([ws] Failed to parse envelope: parse error at line 1, column 11: syntax error while parsing value - invalid string: missing closing quote; last read: '"A' | raw: {"type":"A)",
        R"([ws] Non-JSON frame part (14 chars): B","type":"C"})"}},
      {"invalid_utf8_in_a_line_is_replaced",
       "x\xff",
       std::nullopt,
       {},
       {"[ws] Non-JSON frame part (2 chars): x\xEF\xBF\xBD"}},
      {"array_form_split_at_a_bar_is_mended",
       R"(20|["NEWS",7,"a|b"]|3|["QUOTE",null,[]])",
       std::nullopt,
       {R"(Unknown NEWS "a|b")", "Quote n=0"},
       {"[ws] Got message type=NEWS accountId=7", "[ws] Got message type=QUOTE accountId=null"}},
      {"array_form_with_a_bar_in_its_account_and_body",
       R"(["ORDERS","A|1",[{"orderId":"x|y"}]])",
       std::nullopt,
       {"Orders account=A|1 n=1 x|y/-"},
       {R"([ws] Got message type=ORDERS accountId="A|1")",
        R"([ws] ORDERS raw body: [{"orderId":"x|y"}])"}},
      {"array_form_split_outside_a_string_fails_one_by_one",
       R"(["NEWS",|"a"])",
       std::nullopt,
       {},
       {R"([ws] Non-JSON frame part (8 chars): ["NEWS",)",
        R"([ws] Non-JSON frame part (4 chars): "a"])"}},
      {"white_space_before_a_split_envelope",
       " \n{\"type\":\"NEWS\",\"body\":\"a|b\"}",
       std::nullopt,
       {R"(Unknown NEWS "a|b")"},
       {"[ws] Got message type=NEWS accountId=null"}},
      {"bar_after_a_backslash_in_a_string_is_no_join",
       R"({"type":"NEWS","body":"a\|b"})",
       std::nullopt,
       {},
       {R"([ws] Failed to parse envelope: parse error at line 1, column 26: syntax error while parsing value - invalid string: forbidden character after backslash; last read: '"a\' | raw: {"type":"NEWS","body":"a\)",
        R"([ws] Non-JSON frame part (3 chars): b"})"}},
      {"envelope_nested_too_deep_is_dropped",
       std::string(R"({"type":"NEWS","body":)") + std::string(200, '[') + std::string(200, ']') +
           R"(}|{"type":"QUOTE","body":[]})",
       std::nullopt,
       {"Quote n=0"},
       {"[ws] Failed to parse envelope: recursion limit exceeded | raw: " +
            std::string(R"({"type":"NEWS","body":)") + std::string(200, '[') + std::string(78, ']'),
        "[ws] Got message type=QUOTE accountId=null"}},
      {"empty_frame", "", std::nullopt, {}, {}},
      {"only_separators", "|||", std::nullopt, {}, {}},
  };
}

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class FrameTable : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameTable, DecodesPartsInOrder) {
  const FrameCase& c = GetParam();
  std::vector<std::string> lines;
  // Decodes with collecting lines, then compares the summaries and the exact lines.
  StreamFrame frame = handle_stream_frame(c.frame, WsLineSink::collect(lines));
  EXPECT_EQ(frame.tracking_id, c.tracking_id);
  EXPECT_EQ(summaries(frame.messages), c.messages);
  EXPECT_EQ(lines, c.lines);

  // With the lines off the messages are the same and nothing is collected.
  StreamFrame quiet = handle_stream_frame(c.frame, WsLineSink::none());
  EXPECT_EQ(quiet.tracking_id, frame.tracking_id);
  // The messages themselves are compared here, not their summaries, so a difference in any field
  // shows.
  EXPECT_EQ(quiet.messages, frame.messages);
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameTable, ::testing::ValuesIn(frame_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

// The 120 prefix and the trailing 3| are skipped. The bar in "X|Y" is mended, so the two orders
// stay in one message.
TEST(StreamFrame, MendedEnvelopeIsTheWholeOrderList) {
  const std::string frame =
      R"(120|{"type":"ORDERS","accountId":"A1","body":[{"orderId":1,"instrument":"X|Y","quantity":-2},{"orderId":2}]}|3|)";
  StreamFrame out = handle_stream_frame(frame, WsLineSink::none());
  ASSERT_EQ(out.messages.size(), 1u);
  const auto* orders = std::get_if<StreamMessage::Orders>(&out.messages[0].kind);
  ASSERT_NE(orders, nullptr);
  ASSERT_EQ(orders->orders.size(), 2u);
  EXPECT_EQ(orders->orders[0].instrument, "X|Y");
  // The negative quantity -2 gives side SELL.
  EXPECT_EQ(orders->orders[0].side, "SELL");
  // The order has no account of its own and takes the envelope's accountId.
  EXPECT_EQ(orders->orders[0].account, "A1");
  // The numeric orderId 2 becomes the text "2".
  EXPECT_EQ(orders->orders[1].order_id, "2");
}

TEST(StreamFrame, ManyBarsInOneEnvelope) {
  std::string body = "[";
  for (int i = 0; i < 200; ++i) {
    if (i > 0) body += ",";
    // Each clientOrderId holds four bars around pieces shaped like a length prefix, a tracking id
    // and an empty part; all must stay inside the string.
    body += fmt::format(R"({{"orderId":"{}","clientOrderId":"ref|{}|{}||x"}})", i, i, kId);
  }
  body += "]";
  // The 9 prefix does not match the envelope's length, and the envelope still decodes.
  const std::string frame = "9|" + std::string(R"({"type":"ORDERS","body":)") + body + "}|" +
                            R"({"type":"QUOTE","body":[]})";
  StreamFrame out = handle_stream_frame(frame, WsLineSink::none());
  ASSERT_EQ(out.messages.size(), 2u);
  const auto& orders = std::get<StreamMessage::Orders>(out.messages[0].kind).orders;
  ASSERT_EQ(orders.size(), 200u);
  EXPECT_EQ(orders[199].client_order_id, "ref|199|" + kId + "||x");
  EXPECT_TRUE(std::holds_alternative<StreamMessage::Quote>(out.messages[1].kind));
  // Tracking-id pieces inside strings must not become the frame's tracking id.
  EXPECT_FALSE(out.tracking_id.has_value());
}

// Arrays and objects `depth` deep, alternating [ and {"k":, around a 1.
std::string nested(std::size_t depth) {
  std::string open;
  std::string close;
  for (std::size_t i = 0; i < depth; ++i) {
    open += i % 2 == 0 ? "[" : "{\"k\":";
    close += i % 2 == 0 ? "]" : "}";
  }
  // Closers are reversed to nest properly. For example, depth 2 gives [{"k":1}] and depth 3 gives
  // [{"k":[1]}].
  return open + "1" + std::string(close.rbegin(), close.rend());
}

const std::string kQuoteEnvelope = R"({"type":"QUOTE","body":[{"symbol":"AAPL","bid":1.5}]})";

// True for exactly one message that is a Quote with one quote. It shows the envelope after the bad
// pieces still decoded.
bool is_one_quote(const StreamFrame& frame) {
  return frame.messages.size() == 1 &&
         std::holds_alternative<StreamMessage::Quote>(frame.messages[0].kind) &&
         std::get<StreamMessage::Quote>(frame.messages[0].kind).quotes.size() == 1;
}

// Pieces that open a document and never close it cost one pass over the frame in all, and
// the envelope after them and the next frame decode.
TEST(StreamFrameRejoin, UnclosedPiecesAreScannedOnce) {
  const std::size_t kib = 1024;
  // Each piece opens an object, array or string that never closes and ends in a bar. Pieces are
  // repeated up to 4 MiB ahead of one valid envelope.
  const std::vector<std::pair<std::string, std::vector<std::size_t>>> cases = {
      {R"({"a":[|)", {64 * kib, 1024 * kib, 4096 * kib}},
      {R"({"a":"|)", {64 * kib, 1024 * kib}},
      {R"(["a",|)", {64 * kib, 1024 * kib}},
      {R"(["|)", {64 * kib, 1024 * kib}},
      {R"({"a":[}|)", {64 * kib, 1024 * kib}},  // fails before its end: parsed, not scanned
  };
  for (const auto& [piece, sizes] : cases) {
    for (const std::size_t size : sizes) {
      SCOPED_TRACE(piece + " " + std::to_string(size));
      std::string frame;
      frame.reserve(size + kQuoteEnvelope.size());
      while (frame.size() < size) frame += piece;
      frame += kQuoteEnvelope;
      const StreamFrame out = handle_stream_frame(frame, WsLineSink::none());
      // bytes_visited counts the bytes the parser and the rejoin scan touch. A bound of three
      // times the frame size rules out rescanning from each piece, which would grow with the
      // square of the frame.
      ASSERT_LE(out.bytes_visited, 3 * frame.size());
      ASSERT_TRUE(is_one_quote(out)) << summaries(out.messages).size();
      // A later frame passed in a fresh call must still decode as one quote.
      EXPECT_TRUE(is_one_quote(handle_stream_frame("53|" + kQuoteEnvelope, WsLineSink::none())));
    }
  }
}

// Frames of random JSON-ish pieces: whatever the frame holds, the parser and the scan together
// go through each byte a bounded number of times.
TEST(StreamFrameRejoin, WorkIsLinearForAnyFrame) {
  // Tokens that open and close strings, objects and arrays, escape characters and add bars, so the
  // rejoin meets every kind of partial document.
  const std::vector<std::string> tokens = {
      "{",   "[", "}", "]", "\"", "\\", "|", "a", ":", ",", " ", "{\"a\":\"", "\"type\":\"X\"",
      "\"}", "1"};
  // A fixed seed gives the same frames on every run, so a failing frame can be reproduced.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of this power-of-two generator repeat with short periods, so they are shifted
    // away.
    return seed >> 8;
  };
  for (int round = 0; round < 200; ++round) {
    std::string frame;
    // Frame lengths run from 200 to 20199 bytes.
    const std::size_t length = 200 + next() % 20000;
    while (frame.size() < length) frame += tokens[next() % tokens.size()];
    const StreamFrame out = handle_stream_frame(frame, WsLineSink::none());
    // The bound for random frames is five times the size, looser than the three times used for the
    // structured cases.
    ASSERT_LE(out.bytes_visited, 5 * frame.size()) << frame;
  }
}

TEST(StreamFrameRejoin, MendedEnvelopesAreCountedOnce) {
  std::string body = "[";
  for (int i = 0; i < 2000; ++i) {
    if (i > 0) body += ",";
    // 2000 orders with two bars each split the envelope into 4001 pieces. The mend must not
    // reparse the growing joined text at each bar.
    body += fmt::format(R"({{"orderId":"{}","clientOrderId":"a|b|c"}})", i);
  }
  const std::string frame = std::string(R"({"type":"ORDERS","body":)") + body + "]}";
  const StreamFrame out = handle_stream_frame(frame, WsLineSink::none());
  ASSERT_EQ(out.messages.size(), 1u);
  EXPECT_EQ(std::get<StreamMessage::Orders>(out.messages[0].kind).orders.size(), 2000u);
  EXPECT_LE(out.bytes_visited, 3 * frame.size());
}

TEST(WsEnvelopeDepth, NestingDeeperThan128IsRefused) {
  // The envelope object is one level, its body the rest.
  const std::vector<std::pair<std::size_t, bool>> cases = {
      {127, true}, {128, true}, {129, false}, {300'000, false}};
  for (const auto& [depth, accepted] : cases) {
    for (const bool array_form : {false, true}) {
      SCOPED_TRACE(std::to_string(depth) + (array_form ? " array" : " object"));
      const std::string text = array_form ? R"(["NEWS",null,)" + nested(depth - 1) + "]"
                                          : R"({"type":"NEWS","body":)" + nested(depth - 1) + "}";
      const EnvelopeParse parse = parse_ws_envelope(text);
      ASSERT_EQ(parse.envelope.ok(), accepted);
      // A depth refusal is final; it must not be reported as text that is only incomplete and
      // waiting for more pieces.
      EXPECT_FALSE(parse.needs_more_input);
      if (accepted) {
        EXPECT_EQ(parse.envelope->body, Json::parse(nested(depth - 1)));
      } else {
        EXPECT_EQ(parse.envelope.error().text(), "JSON error: recursion limit exceeded");
      }
    }
  }
}

// An ORDERS envelope of about 600 KB whose order holds a value 300,000 deep is dropped like any
// malformed envelope; the envelope after it in the same frame decodes.
TEST(WsEnvelopeDepth, DeepOrdersFrameIsDroppedWhole) {
  // 300,000 opening brackets and as many closing ones, about 600 KB.
  const std::string deep = std::string(300'000, '[') + std::string(300'000, ']');
  // The deep value sits in different members of the order. Each time the whole envelope is
  // dropped, not just that member.
  for (const std::string member : {"instruments", "orderId", "legs"}) {
    SCOPED_TRACE(member);
    const std::string envelope = R"({"type":"ORDERS","accountId":"A1","body":[{")" + member +
                                 R"(":)" + deep + R"(,"orderId":"1"}]})";
    const std::string frame = std::to_string(envelope.size()) + "|" + envelope + "|" +
                              std::to_string(kQuoteEnvelope.size()) + "|" + kQuoteEnvelope;
    std::vector<std::string> lines;
    const StreamFrame out = handle_stream_frame(frame, WsLineSink::collect(lines));
    EXPECT_TRUE(is_one_quote(out));
    ASSERT_FALSE(lines.empty());
    // 63 is the length of this prefix up to and including "raw: ".
    EXPECT_EQ(lines[0].substr(0, 63),
              "[ws] Failed to parse envelope: recursion limit exceeded | raw: ");
  }
  // A position's takeProfit, likewise.
  const std::string positions = R"({"type":"POSITIONS","accountId":"A1","body":[{"takeProfit":)" +
                                deep + "}]}|" + kQuoteEnvelope;
  EXPECT_TRUE(is_one_quote(handle_stream_frame(positions, WsLineSink::none())));
  // At the limit the order decodes, its instruments whole.
  const std::string at_limit =
      R"({"type":"ORDERS","body":[{"orderId":"1","instruments":)" + nested(125) + "}]}";
  const StreamFrame ok = handle_stream_frame(at_limit, WsLineSink::none());
  ASSERT_EQ(ok.messages.size(), 1u);
  const auto& orders = std::get<StreamMessage::Orders>(ok.messages[0].kind).orders;
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].instruments, Json::parse(nested(125)));
  const std::string beyond =
      R"({"type":"ORDERS","body":[{"orderId":"1","instruments":)" + nested(126) + "}]}";
  // nested(126) makes 129 levels, so the envelope is refused and no message results.
  EXPECT_TRUE(handle_stream_frame(beyond, WsLineSink::none()).messages.empty());
}

}  // namespace
}  // namespace pltrader
