#include "dxtrade/decode/stream_frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "decode_test_support.h"

namespace pltrader {
namespace {

using testing_support::summaries;

const std::string kId = "0b5c3a1e-9f7d-4c2b-8e6a-1d2f3a4b5c6d";  // 36 characters
const std::string kIdUpper = "0B5C3A1E-9F7D-4C2B-8E6A-1D2F3A4B5C6D";

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

struct FrameCase {
  std::string name;
  std::string frame;
  std::optional<std::string> tracking_id;
  std::vector<std::string> messages;
  std::vector<std::string> lines;
};

std::vector<FrameCase> frame_cases() {
  const std::string long_e = repeat("é", 250);
  const std::string split_json = std::string(R"({"type":"X","body":")") + repeat("日", 400);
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
      {"empty_frame", "", std::nullopt, {}, {}},
      {"only_separators", "|||", std::nullopt, {}, {}},
  };
}

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class FrameTable : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameTable, DecodesPartsInOrder) {
  const FrameCase& c = GetParam();
  std::vector<std::string> lines;
  StreamFrame frame = handle_stream_frame(c.frame, WsLineSink::collect(lines));
  EXPECT_EQ(frame.tracking_id, c.tracking_id);
  EXPECT_EQ(summaries(frame.messages), c.messages);
  EXPECT_EQ(lines, c.lines);

  // With the lines off the messages are the same and nothing is collected.
  StreamFrame quiet = handle_stream_frame(c.frame, WsLineSink::none());
  EXPECT_EQ(quiet.tracking_id, frame.tracking_id);
  EXPECT_EQ(quiet.messages, frame.messages);
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameTable, ::testing::ValuesIn(frame_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(StreamFrame, MendedEnvelopeIsTheWholeOrderList) {
  const std::string frame =
      R"(120|{"type":"ORDERS","accountId":"A1","body":[{"orderId":1,"instrument":"X|Y","quantity":-2},{"orderId":2}]}|3|)";
  StreamFrame out = handle_stream_frame(frame, WsLineSink::none());
  ASSERT_EQ(out.messages.size(), 1u);
  const auto* orders = std::get_if<StreamMessage::Orders>(&out.messages[0].kind);
  ASSERT_NE(orders, nullptr);
  ASSERT_EQ(orders->orders.size(), 2u);
  EXPECT_EQ(orders->orders[0].instrument, "X|Y");
  EXPECT_EQ(orders->orders[0].side, "SELL");
  EXPECT_EQ(orders->orders[0].account, "A1");
  EXPECT_EQ(orders->orders[1].order_id, "2");
}

TEST(StreamFrame, ManyBarsInOneEnvelope) {
  std::string body = "[";
  for (int i = 0; i < 200; ++i) {
    if (i > 0) body += ",";
    body += fmt::format(R"({{"orderId":"{}","clientOrderId":"ref|{}|{}||x"}})", i, i, kId);
  }
  body += "]";
  const std::string frame = "9|" + std::string(R"({"type":"ORDERS","body":)") + body + "}|" +
                            R"({"type":"QUOTE","body":[]})";
  StreamFrame out = handle_stream_frame(frame, WsLineSink::none());
  ASSERT_EQ(out.messages.size(), 2u);
  const auto& orders = std::get<StreamMessage::Orders>(out.messages[0].kind).orders;
  ASSERT_EQ(orders.size(), 200u);
  EXPECT_EQ(orders[199].client_order_id, "ref|199|" + kId + "||x");
  EXPECT_TRUE(std::holds_alternative<StreamMessage::Quote>(out.messages[1].kind));
  EXPECT_FALSE(out.tracking_id.has_value());
}

}  // namespace
}  // namespace pltrader
