// Hotkeys: key-text parsing, matching "as reported or with Shift added", the prices of the limit
// actions, closing a position whole or by half, and the status texts.

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dxtrade/session.h"
#include "fake_dxtrade.h"
#include "form_text.h"
#include "hotkeys.h"
#include "key_handler.h"
#include "key_test_support.h"
#include "number_format.h"
#include "run_loop.h"
#include "test_orders.h"

namespace pltrader {
namespace {

using testing_support::ConnectedApp;
using testing_support::DebugLogCapture;
using testing_support::make_position;
using testing_support::PlacedOrder;
using testing_support::press;
using ui::KeyCode;
using ui::KeyKind;
using ui::Modifiers;

// One parse case; an empty expected value means the text must not parse to any key.
struct ParseCase {
  const char* text;
  std::optional<ParsedKey> expected;
};

// The cases show the grammar: modifiers are the exact words Ctrl, Alt and Shift joined by +, any
// other word before the last + is dropped, and the key is one character or one of the named keys
// Space, Enter, Esc, Tab, Backspace and the four arrows, spelled with exact case. A + as the key,
// an empty key, more than one character, "½" and unlisted names such as F5 give no key.
TEST(HotkeyParseTest, KeyTexts) {
  const Modifiers shift = Modifiers::Shift;
  const std::vector<ParseCase> cases = {
      {"Shift+!", ParsedKey{KeyCode::character(U'!'), shift}},
      {"Alt+1", ParsedKey{KeyCode::character(U'1'), Modifiers::Alt}},
      {"Ctrl+x", ParsedKey{KeyCode::character(U'x'), Modifiers::Ctrl}},
      {"Ctrl+Alt+Shift+C",
       ParsedKey{KeyCode::character(U'C'), Modifiers::Ctrl | Modifiers::Alt | shift}},
      {"1", ParsedKey{KeyCode::character(U'1'), Modifiers::None}},
      {"Space", ParsedKey{KeyCode::character(U' '), Modifiers::None}},
      {"Shift+Enter", ParsedKey{KeyCode::named(KeyKind::Enter), shift}},
      {"Esc", ParsedKey{KeyCode::named(KeyKind::Esc), Modifiers::None}},
      {"Tab", ParsedKey{KeyCode::named(KeyKind::Tab), Modifiers::None}},
      {"Backspace", ParsedKey{KeyCode::named(KeyKind::Backspace), Modifiers::None}},
      {"Alt+Up", ParsedKey{KeyCode::named(KeyKind::Up), Modifiers::Alt}},
      {"Down", ParsedKey{KeyCode::named(KeyKind::Down), Modifiers::None}},
      {"Left", ParsedKey{KeyCode::named(KeyKind::Left), Modifiers::None}},
      {"Right", ParsedKey{KeyCode::named(KeyKind::Right), Modifiers::None}},
      // Unknown modifier words are skipped, not errors.
      {"shift+!", ParsedKey{KeyCode::character(U'!'), Modifiers::None}},
      {"Control+a", ParsedKey{KeyCode::character(U'a'), Modifiers::None}},
      {"+a", ParsedKey{KeyCode::character(U'a'), Modifiers::None}},
      // Keys that never bind.
      {"+", std::nullopt},
      {"Shift++", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"", std::nullopt},
      {"F5", std::nullopt},
      {"PageUp", std::nullopt},
      {"up", std::nullopt},
      {"½", std::nullopt},
      {"Shift+½", std::nullopt},
      {"ab", std::nullopt},
  };
  // The streamed text names the failing case.
  for (const ParseCase& c : cases) {
    EXPECT_EQ(parse_key_text(c.text), c.expected) << c.text;
  }
}

// A binding text, a key press, and whether the parsed binding should fire on that press.
struct MatchCase {
  const char* binding;
  ui::KeyEvent press;
  bool matches;
};

// A press fires when its modifiers equal the binding's, or when adding Shift to them gives the
// binding's: "Shift+!" fires on a bare '!', but "1" does not fire on Shift+1 and "Alt+1" not on
// Alt+Shift+1. Any other extra modifier such as Super, Meta or Ctrl stops the match, and
// characters compare with case, so "C" misses 'c'.
TEST(HotkeyMatchTest, AsReportedOrWithShiftAdded) {
  const std::vector<MatchCase> cases = {
      {"Shift+!", press(U'!', Modifiers::Shift), true},
      {"Shift+!", press(U'!'), true},
      {"Shift+!", press(U'!', Modifiers::Alt), false},
      {"Shift+!", press(U'1', Modifiers::Shift), false},
      {"Alt+1", press(U'1', Modifiers::Alt), true},
      {"Alt+1", press(U'1', Modifiers::Alt | Modifiers::Shift), false},
      {"Alt+1", press(U'1'), false},
      {"1", press(U'1'), true},
      {"1", press(U'1', Modifiers::Shift), false},
      {"1", press(U'1', Modifiers::Ctrl), false},
      {"Shift+C", press(U'C', Modifiers::Shift), true},
      {"C", press(U'c'), false},
      {"Ctrl+Enter", press(KeyKind::Enter, Modifiers::Ctrl), true},
      {"Shift+Enter", press(KeyKind::Enter), true},
      {"Enter", press(KeyKind::Backspace), false},
      {"Shift+!", press(U'!', Modifiers::Super), false},
      {"Shift+!", press(U'!', Modifiers::Shift | Modifiers::Meta), false},
      {"Space", press(U' '), true},
  };
  for (const MatchCase& c : cases) {
    const std::optional<ParsedKey> parsed = parse_key_text(c.binding);
    // Every binding here must parse, or there would be nothing to match.
    ASSERT_TRUE(parsed.has_value()) << c.binding;
    EXPECT_EQ(hotkey_matches(*parsed, c.press), c.matches)
        << c.binding << " vs " << ui::describe(c.press);
  }
}

// An App with one AAPL quote and, by default, the built-in bindings.
struct HotkeyFixture : ::testing::Test {
  // t.broker is read for the orders placed, the calls made and the scripted results.
  ConnectedApp t;

  // Each test starts from the default bindings, AAPL active with bid 10.0, ask 10.5 and last
  // 10.25, and every order answered with "Order 7 submitted", the text the expected status lines
  // end with.
  void SetUp() override {
    t.app.config.hotkeys = default_hotkeys();
    t.app.active_symbol = "AAPL";
    quote("AAPL", 10.0, 10.5, 10.25);
    t.broker->place_result = std::string("Order 7 submitted");
  }
  void quote(const std::string& symbol, std::optional<double> bid, std::optional<double> ask,
             std::optional<double> last) {
    Quote q;
    q.symbol = symbol;
    q.bid = bid;
    q.ask = ask;
    q.last = last;
    // Replaces any earlier quote for the symbol, so a loop can reprice between presses.
    t.app.state.quotes[symbol] = q;
  }
  // Replaces all bindings, including the defaults set in SetUp.
  void bind(std::vector<HotkeyBinding> bindings) { t.app.config.hotkeys = std::move(bindings); }
};

// Quantity and offset stay empty unless given, which the tests use to check what an unset value
// means.
HotkeyBinding binding(std::string key, std::string action, std::optional<double> quantity = {},
                      std::optional<double> offset = {}) {
  return {std::move(key), std::move(action), quantity, offset};
}

// The order a priced hotkey is expected to send: LIMIT, DAY, and no position effect or instrument
// id.
PlacedOrder limit(std::string symbol, std::string side, double quantity, double price) {
  return {std::move(symbol), std::move(side), "LIMIT", quantity, price, "DAY",
          std::nullopt,      std::nullopt};
}

TEST_F(HotkeyFixture, TheBuiltInBuyFiresWithAndWithoutShift) {
  // The loop below relies on the first default binding being Shift+! for limit_buy.
  ASSERT_EQ(t.app.config.hotkeys[0].key, "Shift+!");
  ASSERT_EQ(t.app.config.hotkeys[0].action, "limit_buy");
  // Both the reported Shift+! and a bare '!' must place one buy for the active symbol.
  for (const ui::KeyEvent& key : {press(U'!', Modifiers::Shift), press(U'!')}) {
    // Cleared per key so each press is counted on its own.
    t.broker->placed.clear();
    handle_key(t.app, key);
    ASSERT_EQ(t.broker->placed.size(), 1u) << ui::describe(key);
    EXPECT_EQ(t.broker->placed[0].side, "BUY");
    EXPECT_EQ(t.broker->placed[0].symbol, "AAPL");
  }
}

TEST_F(HotkeyFixture, LimitBuyWithoutQuantitySendsOneAtTheAsk) {
  DebugLogCapture log;
  bind({binding("1", "limit_buy")});
  handle_key(t.app, press(U'1'));
  // A binding without a quantity sends 1, and a buy takes the ask, 10.5.
  EXPECT_EQ(t.broker->placed, std::vector<PlacedOrder>{limit("AAPL", "BUY", 1, 10.5)});
  // The status prints the price with two decimals and ends with the broker's reply; the debug log
  // line uses a plain x.
  EXPECT_EQ(t.app.status, "Buy AAPL ×1 @ 10.50 → Order 7 submitted");
  EXPECT_EQ(log.text(), "hotkey limit_buy AAPL x1 @ 10.50\n");
}

// A quote, a binding's action and offset, and the limit price expected from them.
struct PriceCase {
  const char* name;
  std::optional<double> bid, ask, last;
  const char* action;
  std::optional<double> offset;
  std::optional<double> price;  // none: no order, "No quote for AAPL — press r"
};

// A buy uses the ask and a sell the bid; when that side is missing the last is used, and the
// offset is then added: 10.0 + 0.05 = 10.05 for the buy, 9.98 + 0.05 = 10.03 for the sell on the
// bid, and 10.0 - 0.25 = 9.75. With neither the side nor a last price, nothing is sent.
TEST_F(HotkeyFixture, LimitPricesFromAskBidLastAndTheOffset) {
  const std::vector<PriceCase> cases = {
      {"buy at the ask", 9.98, 10.02, 10.0, "limit_buy", std::nullopt, 10.02},
      {"sell at the bid", 9.98, 10.02, 10.0, "limit_sell", std::nullopt, 9.98},
      {"buy falls back to last", 9.98, std::nullopt, 10.0, "limit_buy", 0.05, 10.05},
      {"sell offset added above the bid", 9.98, std::nullopt, 10.0, "limit_sell", 0.05, 10.03},
      {"sell falls back to last", std::nullopt, 10.02, 10.0, "limit_sell", -0.25, 9.75},
      {"no side and no last", std::nullopt, 10.02, std::nullopt, "limit_sell", 0.05, std::nullopt},
      {"empty quote", std::nullopt, std::nullopt, std::nullopt, "limit_buy", std::nullopt,
       std::nullopt},
  };
  for (const PriceCase& c : cases) {
    t.broker->placed.clear();
    t.app.status.clear();
    quote("AAPL", c.bid, c.ask, c.last);
    // A quantity of 3 is bound so the check below sees it passed through unchanged.
    bind({binding("Alt+1", c.action, 3.0, c.offset)});
    handle_key(t.app, press(U'1', Modifiers::Alt));
    if (!c.price) {
      EXPECT_TRUE(t.broker->placed.empty()) << c.name;
      EXPECT_EQ(t.app.status, "No quote for AAPL — press r") << c.name;
      continue;
    }
    ASSERT_EQ(t.broker->placed.size(), 1u) << c.name;
    EXPECT_NEAR(*t.broker->placed[0].limit_price, *c.price, 1e-9) << c.name;
    EXPECT_EQ(t.broker->placed[0].quantity, 3.0) << c.name;
    // quote_price with the same inputs must give the price that was sent; value_or(-1) makes an
    // absent result fail the comparison.
    EXPECT_EQ(
        quote_price(t.app, "AAPL", std::string(c.action) == "limit_buy", c.offset).value_or(-1),
        *t.broker->placed[0].limit_price)
        << c.name;
  }
}

// A side or last price that is not finite or not above 0 is absent: the pick goes on past it
// (side, then last, then none), and the offset is added only to a usable price.
TEST_F(HotkeyFixture, QuotePricePassesOverBrokenPrices) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::optional<double> bid, ask, last;
    bool buy;
    std::optional<double> offset;
    std::optional<double> price;  // none: no order, "No quote for AAPL — press r"
  };
  // Worked: with bid 0 and offset 0.05 the sell falls to the last, 10.25 + 0.05 = 10.30; when the
  // side and the last are both unusable, even a positive offset gives no price.
  const std::vector<Case> cases = {
      {"ask -0, sound last", 10.0, -0.0, 10.25, true, {}, 10.25},
      {"ask 0, sound last", 10.0, 0.0, 10.25, true, {}, 10.25},
      {"ask negative, sound last", 10.0, -1.5, 10.25, true, {}, 10.25},
      {"ask NaN, sound last", 10.0, nan, 10.25, true, {}, 10.25},
      {"ask inf, sound last", 10.0, inf, 10.25, true, {}, 10.25},
      {"ask -inf, sound last", 10.0, -inf, 10.25, true, {}, 10.25},
      {"bid -0, sound last", -0.0, 10.5, 10.25, false, {}, 10.25},
      {"bid 0, sound last, offset on the last", 0.0, 10.5, 10.25, false, 0.05, 10.30},
      {"bid NaN, sound last", nan, 10.5, 10.25, false, {}, 10.25},
      {"a sound bid wins over a broken last", 9.98, 10.5, nan, false, {}, 9.98},
      {"bid -0, ask 0, last 0: sell + 0.05", -0.0, 0.0, 0.0, false, 0.05, std::nullopt},
      {"bid -0, ask 0, last 0: buy + 0.05", -0.0, 0.0, 0.0, true, 0.05, std::nullopt},
      {"an offset over a zero bid, no last", 0.0, 10.5, std::nullopt, false, 0.05, std::nullopt},
      {"an offset over a zero ask, last -0", 10.0, 0.0, -0.0, true, 0.05, std::nullopt},
      {"no side, last 0", std::nullopt, std::nullopt, 0.0, true, {}, std::nullopt},
      {"no side, last negative", std::nullopt, std::nullopt, -2.0, false, 5.0, std::nullopt},
      {"no side, last NaN", std::nullopt, std::nullopt, nan, true, {}, std::nullopt},
      {"no side, last inf", std::nullopt, std::nullopt, inf, false, {}, std::nullopt},
      {"no side, last -inf", std::nullopt, std::nullopt, -inf, true, 20.0, std::nullopt},
  };
  for (const Case& c : cases) {
    t.broker->placed.clear();
    t.app.status.clear();
    quote("AAPL", c.bid, c.ask, c.last);
    // Computed before the press, from the same quote, so it can be compared with what the press
    // sends.
    const std::optional<double> price = quote_price(t.app, "AAPL", c.buy, c.offset);
    bind({binding("Alt+1", c.buy ? "limit_buy" : "limit_sell", {}, c.offset)});
    handle_key(t.app, press(U'1', Modifiers::Alt));
    if (!c.price) {
      EXPECT_EQ(price, std::nullopt) << c.name;
      EXPECT_TRUE(t.broker->placed.empty()) << c.name;
      EXPECT_EQ(t.app.status, "No quote for AAPL — press r") << c.name;
      continue;
    }
    // ADD_FAILURE and continue instead of ASSERT, so one bad case does not hide the rest.
    if (t.broker->placed.size() != 1u) {
      ADD_FAILURE() << c.name << ": " << t.broker->placed.size() << " orders, " << t.app.status;
      continue;
    }
    EXPECT_NEAR(t.broker->placed[0].limit_price.value_or(-1), *c.price, 1e-9) << c.name;
    EXPECT_EQ(price, t.broker->placed[0].limit_price) << c.name;
  }
}

// Quotes are looked up under the exact active symbol, so "aapl" does not find the AAPL quote, and
// nothing reaches the broker.
TEST_F(HotkeyFixture, NoQuoteUnderTheExactSymbol) {
  t.app.active_symbol = "aapl";
  bind({binding("1", "limit_sell")});
  handle_key(t.app, press(U'1'));
  EXPECT_EQ(t.app.status, "No quote for aapl — press r");
  EXPECT_TRUE(t.broker->calls.empty());
}

TEST_F(HotkeyFixture, StatusQuantityIsAWholeNumberAndDebugKeepsTheFraction) {
  struct Case {
    double quantity;
    const char* shown;
    const char* logged;
  };
  // The status truncates the quantity to a whole number, 2.5 to 2 and 0.5 to 0, while the debug
  // log keeps the exact value; the last case prints in full, with no exponent, in both.
  const std::vector<Case> cases = {
      {2.5, "2", "2.5"},
      {0.5, "0", "0.5"},
      {9007199254740992.0, "9007199254740992", "9007199254740992"},  // the largest sent
  };
  for (const Case& c : cases) {
    DebugLogCapture log;
    bind({binding("1", "limit_sell", c.quantity)});
    handle_key(t.app, press(U'1'));
    // A sell goes at the bid, shown as 10.00.
    EXPECT_EQ(t.app.status, fmt::format("Sell AAPL ×{} @ 10.00 → Order 7 submitted", c.shown));
    EXPECT_EQ(log.text(), fmt::format("hotkey limit_sell AAPL x{} @ 10.00\n", c.logged));
  }
}

// whole_number truncates toward zero, clamps values beyond int64_t to its limits, and maps NaN to
// 0.
TEST(WholeNumberTest, DropsTheFractionAndSaturates) {
  EXPECT_EQ(whole_number(2.5), 2);
  EXPECT_EQ(whole_number(-2.5), -2);
  EXPECT_EQ(whole_number(1e20), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(whole_number(-1e20), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(whole_number(std::numeric_limits<double>::quiet_NaN()), 0);
}

// Nothing is sent for a quantity or a price no order can carry. Sizes are checked before the
// quote, and a broken side with no last price or an offset below zero is no quote at all.
TEST_F(HotkeyFixture, InsaneQuantitiesAndPricesSendNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    const char* action;
    std::optional<double> quantity;
    std::optional<double> bid, ask;
    std::optional<double> offset;
    std::string status;  // empty: sent
  };
  // Quantities that are not finite, not above 0, or above the largest size sent are refused, with
  // the binding's key text in the status, and 1e30 prints as 1e+30. strtod overflows 1.8e308 to
  // infinity, which is no usable price. Worked offsets on a sell: 0.04 - 0.05 is below zero and
  // 0.05 - 0.05 is exactly zero, both refused, while 0.06 - 0.05 = 0.01 is sent.
  const std::vector<Case> cases = {
      {"nan", "limit_buy", nan, 10.0, 10.5, {}, "Invalid hotkey quantity nan for Alt+1"},
      {"inf", "limit_buy", inf, 10.0, 10.5, {}, "Invalid hotkey quantity inf for Alt+1"},
      {"-inf", "limit_sell", -inf, 10.0, 10.5, {}, "Invalid hotkey quantity -inf for Alt+1"},
      {"1e30", "limit_buy", 1e30, 10.0, 10.5, {}, "Invalid hotkey quantity 1e+30 for Alt+1"},
      {"just above the largest",
       "limit_buy",
       9007199254740994.0,
       10.0,
       10.5,
       {},
       "Invalid hotkey quantity 9007199254740994 for Alt+1"},
      {"0", "limit_sell", 0.0, 10.0, 10.5, {}, "Invalid hotkey quantity 0 for Alt+1"},
      {"-1", "limit_sell", -1.0, 10.0, 10.5, {}, "Invalid hotkey quantity -1 for Alt+1"},
      {"the quantity comes before the quote",
       "limit_buy",
       -1.0,
       {},
       {},
       {},
       "Invalid hotkey quantity -1 for Alt+1"},
      {"ask 1.8e308",
       "limit_buy",
       1.0,
       10.0,
       std::strtod("1.8e308", nullptr),
       {},
       "No quote for AAPL — press r"},
      {"ask not a number", "limit_buy", 1.0, 10.0, nan, {}, "No quote for AAPL — press r"},
      {"bid -0", "limit_sell", 1.0, -0.0, 10.5, {}, "No quote for AAPL — press r"},
      {"bid 0", "limit_sell", 1.0, 0.0, 10.5, {}, "No quote for AAPL — press r"},
      {"offset below zero", "limit_sell", 1.0, 0.04, 10.5, -0.05, "No quote for AAPL — press r"},
      {"offset to exactly zero", "limit_sell", 1.0, 0.05, 10.5, -0.05,
       "No quote for AAPL — press r"},
      {"a sane order still goes", "limit_sell", 1.0, 0.06, 10.5, -0.05, ""},
  };
  for (const Case& c : cases) {
    t.broker->placed.clear();
    t.app.status.clear();
    // No last price in any case, so a broken side has nothing to fall back on and shows as no
    // quote.
    quote("AAPL", c.bid, c.ask, std::nullopt);
    bind({binding("Alt+1", c.action, c.quantity, c.offset)});
    handle_key(t.app, press(U'1', Modifiers::Alt));
    if (c.status.empty()) {
      EXPECT_EQ(t.broker->placed.size(), 1u) << c.name;
      continue;
    }
    // A refused hotkey makes no broker call of any kind.
    EXPECT_TRUE(t.broker->calls.empty()) << c.name;
    EXPECT_TRUE(t.broker->placed.empty()) << c.name;
    EXPECT_EQ(t.app.status, c.status) << c.name;
  }
}

// A short position buys at the ask and a long one sells at the bid. When that side is infinite, -0
// or negative and there is no last price, nothing is sent; once last 10.25 is added, it becomes
// the price.
TEST_F(HotkeyFixture, CloseHalfOnABrokenQuoteSideUsesTheLastOrSendsNothing) {
  const double inf = std::numeric_limits<double>::infinity();
  bind({binding("2", "close_half")});
  struct Case {
    double position;
    std::optional<double> bid, ask;
  };
  for (const Case& c : {Case{-10.0, 10.0, inf}, Case{10.0, -0.0, 10.5}, Case{10.0, -3.0, 10.5}}) {
    t.broker->placed.clear();
    t.app.state.positions = {make_position("AAPL", c.position)};
    quote("AAPL", c.bid, c.ask, std::nullopt);
    handle_key(t.app, press(U'2'));
    EXPECT_TRUE(t.broker->placed.empty()) << c.position;
    EXPECT_EQ(t.app.status, "No quote for AAPL — press r") << c.position;

    quote("AAPL", c.bid, c.ask, 10.25);
    handle_key(t.app, press(U'2'));
    ASSERT_EQ(t.broker->placed.size(), 1u) << c.position;
    EXPECT_EQ(t.broker->placed[0].limit_price, 10.25) << c.position;
  }
}

// The status is the action's prefix, Buy or Sell, followed by the error's own text.
TEST_F(HotkeyFixture, BrokerFailuresShowTheActionPrefix) {
  t.broker->place_result = CoreError::config("Order rejected");
  bind({binding("1", "limit_buy"), binding("2", "limit_sell")});
  handle_key(t.app, press(U'1'));
  EXPECT_EQ(t.app.status, "Buy error: config error: Order rejected");
  handle_key(t.app, press(U'2'));
  EXPECT_EQ(t.app.status, "Sell error: config error: Order rejected");
}

// Bindings are tried in list order and only the first match fires.
TEST_F(HotkeyFixture, FirstBindingOfTheSameKeyWins) {
  bind({binding("1", "limit_sell"), binding("1", "limit_buy")});
  handle_key(t.app, press(U'1'));
  ASSERT_EQ(t.broker->placed.size(), 1u);
  EXPECT_EQ(t.broker->placed[0].side, "SELL");
}

// Of these presses only Ctrl+x reaches the broker, through its own command and not as a hotkey.
TEST_F(HotkeyFixture, BindingsThatNeverFire) {
  // "+" and "Shift++" do not parse; Ctrl+x is the close/cancel command; F5 does not parse.
  bind({binding("+", "limit_buy"), binding("Shift++", "limit_buy"), binding("Ctrl+x", "limit_buy"),
        binding("F5", "limit_buy"), binding("½", "limit_buy")});
  // A selected AAPL position gives the Ctrl+x command something to act on; the empty first field
  // in the expected call is that position's code.
  t.app.state.positions = {make_position("AAPL", 2.0)};
  t.app.positions_table.selected = 0;
  for (const ui::KeyEvent& key :
       {press(U'+'), press(U'+', Modifiers::Shift), press(U'x', Modifiers::Ctrl),
        ui::KeyEvent{KeyCode::f(5), Modifiers::None}, press(U'½')}) {
    handle_key(t.app, key);
  }
  EXPECT_TRUE(t.broker->placed.empty());
  // Ctrl+x acted as `x` on the positions table.
  EXPECT_EQ(t.broker->calls, std::vector<std::string>{"close_position  AAPL"});
}

// The press fires the hotkey and leaves the connecting flag false.
TEST_F(HotkeyFixture, UpperCaseLettersAreHotkeysNotCommands) {
  bind({binding("Shift+C", "limit_buy")});
  handle_key(t.app, press(U'C', Modifiers::Shift));
  EXPECT_EQ(t.broker->placed.size(), 1u);
  EXPECT_FALSE(t.app.connecting);
}

// With no broker a hotkey press changes nothing, not even the status, and this check comes before
// the missing active symbol.
TEST_F(HotkeyFixture, DisconnectedDoesNothingAtAll) {
  t.app.broker.reset();
  t.app.status = "before";
  t.app.active_symbol.reset();
  handle_key(t.app, press(U'!'));
  EXPECT_EQ(t.app.status, "before");
  EXPECT_TRUE(t.broker->calls.empty());
}

// Without an active symbol every bound key reports that first, even the one bound to the unknown
// action limit_Buy. Once a symbol is set, action names are matched with case, so limit_Buy is
// reported as unknown and nothing is sent.
TEST_F(HotkeyFixture, NoActiveSymbolComesBeforeTheAction) {
  bind({binding("1", "limit_Buy"), binding("2", "limit_buy")});
  t.app.active_symbol.reset();
  for (char32_t key : {U'1', U'2'}) {
    t.app.status.clear();
    handle_key(t.app, press(key));
    EXPECT_EQ(t.app.status, "No active symbol — navigate to a position or order first");
  }
  t.app.active_symbol = "AAPL";
  handle_key(t.app, press(U'1'));
  EXPECT_EQ(t.app.status, "Unknown hotkey action: limit_Buy");
  EXPECT_TRUE(t.broker->calls.empty());
}

// The close goes to the first listed position whose symbol is AAPL and carries that position's
// code, K1. A default Position whose key holds AAPL is skipped, so the last step, with only that
// one left, finds no open position.
TEST_F(HotkeyFixture, ClosePositionActsOnTheFirstPositionOfTheSymbol) {
  DebugLogCapture log;
  bind({binding("Shift+X", "close_position")});
  Position keyed;
  keyed.position_key = PositionKey{std::nullopt, "AAPL"};  // known only by its key: not found
  Position first = make_position("AAPL", 10);
  first.position_key = PositionKey{std::nullopt, "K1"};
  Position second = make_position("AAPL", 5);
  second.uid = "U2";
  t.app.state.positions = {keyed, make_position("MSFT", 1), first, second};
  handle_key(t.app, press(U'X', Modifiers::Shift));
  EXPECT_EQ(t.broker->calls, std::vector<std::string>{"close_position K1 AAPL"});
  EXPECT_EQ(t.app.status, "Closing AAPL");
  EXPECT_EQ(log.text(), "hotkey close_position AAPL\n");

  t.broker->close_result = CoreError::config("Position not found");
  // A bare X still fires the Shift+X binding, and a failed close shows the Close prefix before the
  // error text.
  handle_key(t.app, press(U'X'));
  EXPECT_EQ(t.app.status, "Close error: config error: Position not found");

  t.app.state.positions = {keyed};
  handle_key(t.app, press(U'X'));
  EXPECT_EQ(t.app.status, "No open position in AAPL");
}

// A position quantity and what close_half should send, show and log for it; an empty sent means no
// order.
struct HalfCase {
  const char* name;
  std::optional<double> position;  // quantity of the AAPL position
  std::optional<PlacedOrder> sent;
  std::string status;
  std::string logged;
};

TEST_F(HotkeyFixture, CloseHalfSidesSizesAndFlatPositions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Half the position is closed on the opposite side, but at least 1 and never more than held:
  // long 3 sells 1.5, long 1 sells 1 rather than 0.5, and long 0.5 sells all 0.5. The status
  // truncates the quantity (1.5 shows as 1, 0.5 as 0) while the log keeps it. A zero, missing, NaN
  // or infinite quantity counts as no position.
  const std::vector<HalfCase> cases = {
      {"short 10: buy 5 at the ask", -10.0, limit("AAPL", "BUY", 5, 10.5),
       "Close ½ AAPL ×5 @ 10.50 → Order 7 submitted", "hotkey close_half AAPL x5 @ 10.50\n"},
      {"long 3: sell 1.5 at the bid", 3.0, limit("AAPL", "SELL", 1.5, 10.0),
       "Close ½ AAPL ×1 @ 10.00 → Order 7 submitted", "hotkey close_half AAPL x1.5 @ 10.00\n"},
      {"long 1: sell 1", 1.0, limit("AAPL", "SELL", 1, 10.0),
       "Close ½ AAPL ×1 @ 10.00 → Order 7 submitted", "hotkey close_half AAPL x1 @ 10.00\n"},
      {"long 2: sell 1", 2.0, limit("AAPL", "SELL", 1, 10.0),
       "Close ½ AAPL ×1 @ 10.00 → Order 7 submitted", "hotkey close_half AAPL x1 @ 10.00\n"},
      {"long 0.5: never more than held", 0.5, limit("AAPL", "SELL", 0.5, 10.0),
       "Close ½ AAPL ×0 @ 10.00 → Order 7 submitted", "hotkey close_half AAPL x0.5 @ 10.00\n"},
      {"short 0.25: buy 0.25", -0.25, limit("AAPL", "BUY", 0.25, 10.5),
       "Close ½ AAPL ×0 @ 10.50 → Order 7 submitted", "hotkey close_half AAPL x0.25 @ 10.50\n"},
      {"flat", 0.0, std::nullopt, "No open position in AAPL", ""},
      {"no quantity", std::nullopt, std::nullopt, "No open position in AAPL", ""},
      {"not a number", nan, std::nullopt, "No open position in AAPL", ""},
      {"infinite", inf, std::nullopt, "No open position in AAPL", ""},
  };
  for (const HalfCase& c : cases) {
    DebugLogCapture log;
    t.broker->placed.clear();
    bind({binding("2", "close_half", 100.0, 7.0)});  // quantity and offset are not used
    // One AAPL position per case, replacing the previous one, so each press sees only it.
    t.app.state.positions = {make_position("AAPL", c.position)};
    handle_key(t.app, press(U'2'));
    if (c.sent) {
      EXPECT_EQ(t.broker->placed, std::vector<PlacedOrder>{*c.sent}) << c.name;
    } else {
      EXPECT_TRUE(t.broker->placed.empty()) << c.name;
    }
    EXPECT_EQ(t.app.status, c.status) << c.name;
    EXPECT_EQ(log.text(), c.logged) << c.name;
  }
}

// The fixture starts with no positions, so the first press finds none.
TEST_F(HotkeyFixture, CloseHalfWithoutPositionQuoteOrBroker) {
  bind({binding("2", "close_half")});
  handle_key(t.app, press(U'2'));
  EXPECT_EQ(t.app.status, "No open position in AAPL");

  t.app.state.positions = {make_position("AAPL", -4.0)};
  quote("AAPL", 10.0, std::nullopt, std::nullopt);  // a buy needs the ask or the last
  handle_key(t.app, press(U'2'));
  EXPECT_EQ(t.app.status, "No quote for AAPL — press r");

  quote("AAPL", 10.0, 10.5, 10.25);
  // The status puts the Close ½ prefix before the error's own text.
  t.broker->place_result = CoreError::http("HTTP 400: bad");
  handle_key(t.app, press(U'2'));
  EXPECT_EQ(t.app.status, "Close ½ error: HTTP error: HTTP 400: bad");
}

struct StreamEndCase {
  const char* name;
  HotkeyBinding binding;
  std::vector<std::string> calls;  // what reaches the broker once the stream ended
  std::string status;
};

// Once the update stream has ended, limit buys, limit sells and close_half refuse without a broker
// call or a log line, while closing a whole position still goes out.
TEST_F(HotkeyFixture, AfterTheStreamEndedPricedHotkeysRefuse) {
  {
    // The sender is destroyed at the end of this block, so the receiver handed to the app has no
    // sending end left.
    auto [tx, rx] = make_channel<StateUpdate>();
    t.app.update_rx = std::move(rx);
  }
  // Draining now meets the closed channel, which puts the app in its stream-ended state.
  drain_state_updates(t.app);  // the reader's sending end is gone
  // Cleared so whatever the drain wrote does not carry into the cases.
  t.app.status.clear();
  t.app.state.positions = {make_position("AAPL", 4.0)};
  const std::vector<StreamEndCase> cases = {
      {"limit buy", binding("1", "limit_buy"), {}, "Stream ended — press d to disconnect"},
      {"limit sell", binding("1", "limit_sell"), {}, "Stream ended — press d to disconnect"},
      {"close half", binding("1", "close_half"), {}, "Stream ended — press d to disconnect"},
      {"close whole", binding("1", "close_position"), {"close_position  AAPL"}, "Closing AAPL"},
  };
  for (const StreamEndCase& c : cases) {
    DebugLogCapture log;
    t.broker->calls.clear();
    // Set before each press so the expected status is seen replacing it.
    t.app.status = "Refreshed";
    bind({c.binding});
    handle_key(t.app, press(U'1'));
    EXPECT_EQ(t.broker->calls, c.calls) << c.name;
    EXPECT_EQ(t.app.status, c.status) << c.name;
    if (c.calls.empty()) {
      EXPECT_EQ(log.text(), "") << c.name;
    }
  }
}

// An HTTP timeout error marked with whether the request had gone out before the reply was lost.
CoreError unanswered(bool request_sent) {
  CoreError e = CoreError::http("error sending request for url (u): no data received for 60000 ms");
  e.set_request_sent(request_sent);
  return e;
}

struct UnknownOutcomeCase {
  const char* action;
  bool request_sent;
  std::string status;
};

// The warning leads, so that a narrow footer still shows it; the error's text follows.
TEST_F(HotkeyFixture, AnOrderOrCloseWhoseReplyNeverCameMayStand) {
  const std::string text =
      "HTTP error: error sending request for url (u): no data received for "
      "60000 ms";
  // When the request was sent, the status warns that the order or close may stand and keeps the
  // error text in parentheses; when it was not, the prefix is followed only by the error text.
  const std::vector<UnknownOutcomeCase> cases = {
      {"limit_buy", true,
       "Buy error: no reply, the order may stand — check Orders before resending (" + text + ")"},
      {"limit_sell", true,
       "Sell error: no reply, the order may stand — check Orders before resending (" + text + ")"},
      {"close_half", true,
       "Close ½ error: no reply, the order may stand — check Orders before resending (" + text +
           ")"},
      {"close_position", true,
       "Close error: no reply, the close may stand — check Positions before resending (" + text +
           ")"},
      {"limit_buy", false, "Buy error: " + text},
      {"limit_sell", false, "Sell error: " + text},
      {"close_half", false, "Close ½ error: " + text},
      {"close_position", false, "Close error: " + text},
  };
  t.app.state.positions = {make_position("AAPL", 4.0)};
  for (const UnknownOutcomeCase& c : cases) {
    bind({binding("1", c.action)});
    // Both scripted results are set so every action, whether it places or closes, gets the same
    // error.
    t.broker->place_result = unanswered(c.request_sent);
    t.broker->close_result = unanswered(c.request_sent);
    handle_key(t.app, press(U'1'));
    EXPECT_EQ(t.app.status, c.status) << c.action << " " << c.request_sent;
  }
}

// The real session against a server that takes the order and never answers.
TEST_F(HotkeyFixture, StalledOrderReplyOnTheRealSession) {
  // Uses a real DxTradeSession over HTTP instead of the fake broker, so the status comes from a
  // real stalled reply.
  FakeDxTradeServer server;
  server.on("POST", "/api/orders/single", [](const FakeRequest&) {
    FakeResponse r;
    r.raw = "";
    // Held open with an empty body: the server takes the request but never replies.
    r.hold_open = true;
    return r;
  });
  HttpSettings settings;
  // A 300 ms stall limit keeps the test short and appears in the expected error text.
  settings.stall_timeout = std::chrono::milliseconds(300);
  DxTradeOptions options;
  // Discards the session's stderr lines so they do not mix into the test output.
  options.stderr_lines = [](std::string_view) {};
  t.app.broker = std::make_shared<DxTradeSession>(server.base_url(), "", "", HttpClient(settings),
                                                  CookieJar{}, "A1", options);
  bind({binding("1", "limit_buy")});
  handle_key(t.app, press(U'1'));
  EXPECT_EQ(t.app.status,
            "Buy error: no reply, the order may stand — check Orders before resending (HTTP "
            "error: error sending request for url (" +
                server.base_url() + "/api/orders/single): no data received for 300 ms)");
  // The order is sent exactly once and not repeated after the stall.
  EXPECT_EQ(server.requests_to("/api/orders/single").size(), 1u);
}

// plain_decimal prints the shortest text for the double and never uses exponent form: 1e20 becomes
// 21 digits, and 1e-7 becomes 0.0000001.
TEST(PlainDecimalTest, ShortestExactFormWithoutExponent) {
  EXPECT_EQ(plain_decimal(1.0), "1");
  EXPECT_EQ(plain_decimal(2.5), "2.5");
  EXPECT_EQ(plain_decimal(0.1), "0.1");
  EXPECT_EQ(plain_decimal(1e20), "100000000000000000000");
  EXPECT_EQ(plain_decimal(1e-7), "0.0000001");
  EXPECT_EQ(plain_decimal(-3.0), "-3");
}

}  // namespace
}  // namespace pltrader
