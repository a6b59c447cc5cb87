#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "ibkr/tws/wire.h"

namespace pltrader::tws {
namespace {

using namespace std::string_literals;

// The version range "v100..176" is 9 characters long, which is where the length 9 comes from.
TEST(TwsWire, HandshakePrefixIsApiNulLengthAndVersionRange) {
  // "API\0", big-endian length 9, "v100..176" without a trailing NUL.
  EXPECT_EQ(handshake_prefix(), "API\0\x00\x00\x00\x09v100..176"s);
}

TEST(TwsWire, StartApiFrameMatchesCapture) {
  // Captured at 176: 00 00 00 08 37 31 00 32 00 37 00 00
  auto frame = encode_frame({"71", "2", "7", ""});
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(*frame,
            "\x00\x00\x00\x08"
            "71\0"
            "2\0"
            "7\0"
            "\0"s);
}

TEST(TwsWire, RefusesNonPrintableOutgoingText) {
  // The cases cover an embedded NUL, a C0 control, a tab, a UTF-8 encoded letter and DEL; the last
  // check shows space and ASCII punctuation pass. The field index in the error counts from 0, so
  // "field 2" is the third element.
  const std::vector<std::string> bad{"AB\0C"s, "AB\x01", "tab\there", "caf\xC3\xA9", "del\x7F"};
  for (const auto& text : bad) {
    auto frame = encode_frame({"81", "2000000000", text});
    ASSERT_FALSE(frame.ok()) << text;
    EXPECT_NE(frame.error().detail().find("field 2 contains a non-printable"), std::string::npos)
        << frame.error().detail();
  }
  EXPECT_TRUE(encode_frame({"81", "1", "BRK B ~!@#$%^&*()_+{}|:\"<>?"}).ok());
}

TEST(TwsWire, SplitsFieldsDroppingTheEmptyLastPiece) {
  // The terminating NUL of the last field leaves an empty piece after it that is dropped, whereas
  // the explicit empty field "\0" in the second case survives as a trailing "".
  EXPECT_EQ(split_fields("176\0"
                         "20250101 12:00:00 EST\0"s),
            (Fields{"176", "20250101 12:00:00 EST"}));
  EXPECT_EQ(split_fields("4\0"
                         "2\0"
                         "-1\0"
                         "2104\0"
                         "ok\0"
                         "\0"s),
            (Fields{"4", "2", "-1", "2104", "ok", ""}));
  EXPECT_EQ(split_fields(""), Fields{});
}

TEST(TwsWire, FrameBufferJoinsPartialReadsAndSplitsCoalescedOnes) {
  std::string a = *encode_frame({"9", "1", "42"});
  std::string b = *encode_frame({"15", "1", "DU1,DU2"});
  std::string stream = a + b;
  // Byte by byte: nothing until a frame is complete.
  FrameBuffer fb;
  std::vector<std::string> bodies;
  // Fed one byte at a time, next() must succeed with no body on every call until a frame's last
  // byte arrives, so exactly two bodies come out.
  for (char c : stream) {
    fb.append(std::string_view(&c, 1));
    auto got = fb.next();
    ASSERT_TRUE(got.ok());
    if (*got) bodies.push_back(**got);
  }
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(split_fields(bodies[0]), (Fields{"9", "1", "42"}));
  EXPECT_EQ(split_fields(bodies[1]), (Fields{"15", "1", "DU1,DU2"}));
  // Both frames and half of a third in one read.
  FrameBuffer whole;
  // The extra 5 bytes are a's 4-byte length prefix and one body byte; the frame is incomplete, so
  // they stay buffered and buffered() is 5.
  whole.append(stream + a.substr(0, 5));
  EXPECT_EQ(split_fields(**whole.next()), (Fields{"9", "1", "42"}));
  EXPECT_EQ(split_fields(**whole.next()), (Fields{"15", "1", "DU1,DU2"}));
  EXPECT_FALSE(whole.next()->has_value());
  EXPECT_EQ(whole.buffered(), 5u);
}

TEST(TwsWire, FrameBufferRefusesLengthsAbove16MiB) {
  FrameBuffer at_limit;
  // The prefix is big-endian: 0x00FFFFFF = 16777215 is accepted and only waits for more bytes,
  // while 0x01000000 = 16777216 is one over the limit and fails at once, before any body arrives.
  at_limit.append("\x00\xFF\xFF\xFF"s);
  auto ok = at_limit.next();
  ASSERT_TRUE(ok.ok());  // allowed, just incomplete
  EXPECT_FALSE(ok->has_value());
  FrameBuffer over;
  over.append("\x01\x00\x00\x00"s);
  auto bad = over.next();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().detail(),
            "incoming message of 16777216 bytes exceeds the 16 MiB limit of the protocol");
}

TEST(TwsWire, UnsetSentinelsDecodeAsAbsent) {
  struct Case {
    std::string text;
    bool ok;
    std::optional<double> value;
  };
  // Empty text and the maximum double, in either exponent spelling, parse as ok but absent; text
  // that is not a whole number, such as "abc" or the grouped "1,000", fails.
  const std::vector<Case> doubles{
      {"", true, std::nullopt},
      {"1.7976931348623157E308", true, std::nullopt},
      {"1.7976931348623157e+308", true, std::nullopt},
      {"0", true, 0.0},
      {"10.25", true, 10.25},
      {"-5", true, -5.0},
      {"1e3", true, 1000.0},
      {"abc", false, std::nullopt},
      {"1,000", false, std::nullopt},
  };
  for (const auto& c : doubles) {
    auto got = parse_double(c.text);
    EXPECT_EQ(got.ok, c.ok) << c.text;
    EXPECT_EQ(got.value, c.value) << c.text;
  }
  // The infinity spellings are not treated as sentinels and come back as plus or minus HUGE_VAL.
  EXPECT_EQ(parse_double("Infinity").value, HUGE_VAL);
  EXPECT_EQ(parse_double("-Infinity").value, -HUGE_VAL);

  // INT_MAX is the unset sentinel, so it is ok yet absent, while one more, 2147483648, overflows
  // int and fails; LLONG_MAX plays the same role for parse_long.
  EXPECT_EQ(parse_int("2147483647").value, std::nullopt);
  EXPECT_TRUE(parse_int("2147483647").ok);
  EXPECT_EQ(parse_int("").value, std::nullopt);
  EXPECT_EQ(parse_int("-1").value, -1);
  EXPECT_EQ(parse_int("2147483646").value, 2147483646);
  EXPECT_FALSE(parse_int("2147483648").ok);
  EXPECT_FALSE(parse_int("1.5").ok);
  EXPECT_EQ(parse_long("9223372036854775807").value, std::nullopt);
  EXPECT_EQ(parse_long("1234567890123").value, 1234567890123LL);
  // An empty boolean field reads as false; "0" and "1" are accepted and "yes" fails.
  EXPECT_EQ(parse_bool("").value, false);
  EXPECT_EQ(parse_bool("1").value, true);
  EXPECT_EQ(parse_bool("0").value, false);
  EXPECT_FALSE(parse_bool("yes").ok);
}

TEST(TwsWire, EncodesNumbersShortest) {
  EXPECT_EQ(encode_double(100.0), "100");
  EXPECT_EQ(encode_double(10.25), "10.25");
  EXPECT_EQ(encode_double(-5), "-5");
  EXPECT_EQ(encode_double(0.1), "0.1");
  // Small values switch to exponent form with a two-digit exponent, as "2.5e-07" shows.
  EXPECT_EQ(encode_double(2.5e-7), "2.5e-07");
  EXPECT_EQ(encode_optional_double(std::nullopt), "");
  EXPECT_EQ(encode_int(-1), "-1");
  EXPECT_EQ(encode_bool(true), "1");
}

TEST(TwsWire, UnescapesUnicodeEscapes) {
  EXPECT_EQ(unescape_unicode("Order rejected \\u2014 caf\\u00e9"), "Order rejected — café");
  EXPECT_EQ(unescape_unicode("\\ud83d\\ude00"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(unescape_unicode("C:\\path \\u12"), "C:\\path \\u12");  // not an escape: kept
  EXPECT_EQ(unescape_unicode("\\ud800x"), "\xEF\xBF\xBDx");         // lone surrogate
}

}  // namespace
}  // namespace pltrader::tws
