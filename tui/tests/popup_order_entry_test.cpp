// The Order Entry popup: opening, field editing, the price prefill and the submit checks.

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "key_handler.h"
#include "key_test_support.h"
#include "order_entry.h"
#include "orders_map.h"
#include "run_loop.h"
#include "test_orders.h"

namespace pltrader {
namespace {

using testing_support::ConnectedApp;
using testing_support::make_order;
using testing_support::make_position;
using testing_support::PlacedOrder;
using testing_support::press;
using ui::KeyKind;
using ui::Modifiers;

// Takes the first list by value and appends the second, so a step's key sequence can be built in
// one expression. The keys of `a` come first, then those of `b`.
std::vector<ui::KeyEvent> concat(std::vector<ui::KeyEvent> a, const std::vector<ui::KeyEvent>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// `t` must stay declared before `app`, because members are initialised in declaration order and
// `app` is bound to `t.app`. Both names reach the same App, and `t.broker` keeps recording calls
// even after `app.broker` is reset.
struct OrderEntryFixture : ::testing::Test {
  ConnectedApp t;
  App& app = t.app;

  // Replaces any earlier quote for the symbol. A `std::nullopt` side or last price stands for a
  // price the quote does not carry.
  void quote(const std::string& symbol, std::optional<double> bid, std::optional<double> ask,
             std::optional<double> last) {
    Quote q;
    q.symbol = symbol;
    q.bid = bid;
    q.ask = ask;
    q.last = last;
    app.state.quotes[symbol] = q;
  }
  void type(const std::string& ascii) {
    // Each byte goes straight to `order_entry_key` as its own key press, bypassing `handle_key`.
    // Only ASCII text keeps one character per press; a multibyte character would arrive split into
    // bytes.
    for (char c : ascii) order_entry_key(app, press(static_cast<char32_t>(c)));
  }
  // Sends a single non-character key to the popup's handler, with no modifiers unless given.
  void key(ui::KeyKind kind, Modifiers mods = Modifiers::None) {
    order_entry_key(app, press(kind, mods));
  }
  // Opens with `b` on an empty form (no selection, no active symbol).
  void open_empty() {
    // Opening goes through `handle_key`, not `order_entry_key`, because `b` is a main-screen key
    // that opens the popup.
    handle_key(app, press(U'b'));
    ASSERT_EQ(app.popup, Popup::OrderEntry);
    ASSERT_EQ(app.order_form.focus, 0u);
  }
};

// Position row 1 is AAPL, so the selection supplies the symbol. A BUY takes the ask, 10.5, written
// with two decimals as "10.50". Focus starts on quantity (1) because the symbol is already known.
// Comparing with a default-built form also shows that the old status is cleared on opening.
TEST_F(OrderEntryFixture, OpeningWithASelectedPositionPrefillsFromTheQuote) {
  quote("AAPL", 10.25, 10.5, 10.4);
  app.state.positions = {make_position("MSFT", 1), make_position("AAPL", 1)};
  app.positions_table.selected = 1;
  app.order_form.status = "Sent: old";
  handle_key(app, press(U'b'));
  EXPECT_EQ(app.popup, Popup::OrderEntry);
  OrderEntryForm want;
  want.symbol = "AAPL";
  want.focus = 1;
  want.price = "10.50";
  EXPECT_EQ(app.order_form, want);
  // Opening with a symbol subscribes to it, and makes no other broker call.
  EXPECT_EQ(t.broker->calls, std::vector<std::string>{"subscribe_symbols AAPL"});

  // With the popup already open, `s` gives the same form except for side and price. The price
  // moves to the bid, 10.25.
  handle_key(app, press(U's'));
  want.side = OrderSide::Sell;
  want.price = "10.25";
  EXPECT_EQ(app.order_form, want);
}

// `merge_orders` lists the newer order first, so row 0 is the TSLA order. Its quote has only a
// last price of 200.0.
TEST_F(OrderEntryFixture, OpeningUsesTheSelectedOrderThenTheActiveSymbol) {
  quote("TSLA", std::nullopt, std::nullopt, 200.0);
  Order older = make_order("C1", "O1", "2026-03-10 09:00:00");
  older.instrument = "MSFT";
  Order newer = make_order("C2", "O2", "2026-03-10 10:00:00");
  newer.instrument = "TSLA";
  merge_orders(app.orders, {older, newer});
  // With focus on the orders table, the selection comes from the orders rather than from the
  // positions.
  app.focus = Focus::Orders;
  app.orders_table.selected = 0;  // newest first
  handle_key(app, press(U's'));
  EXPECT_EQ(app.order_form.symbol, "TSLA");
  EXPECT_EQ(app.order_form.price, "200.00");  // only a last price: used for both sides

  // A selection beyond the rows falls back to the active symbol.
  app.orders_table.selected = 5;
  // NVDA has no quote, so the price stays empty. The focus still starts on quantity because a
  // symbol was found.
  app.active_symbol = "NVDA";
  handle_key(app, press(U'b'));
  EXPECT_EQ(app.order_form.symbol, "NVDA");
  EXPECT_EQ(app.order_form.price, "");
  EXPECT_EQ(app.order_form.focus, 1u);
}

// The form equals a default-built `OrderEntryForm`, which is why the focus stays on the symbol
// (field 0).
TEST_F(OrderEntryFixture, OpeningWithNothingChosenStartsOnTheSymbolWithoutSubscribing) {
  open_empty();
  EXPECT_EQ(app.order_form, OrderEntryForm{});
  EXPECT_TRUE(t.broker->calls.empty());
}

TEST_F(OrderEntryFixture, FieldEditingRules) {
  open_empty();
  // Letters are upper-cased as they are typed: "aapl" becomes "AAPL".
  type("aapl");
  EXPECT_EQ(app.order_form.symbol, "AAPL");
  // Non-ASCII characters and spaces are accepted on the symbol field. `é` stays lower case while
  // typing; it is not upper-cased at this step.
  order_entry_key(app, press(U'é'));
  order_entry_key(app, press(U' '));
  EXPECT_EQ(app.order_form.symbol, "AAPLé ");
  // Backspace removes one character, not one byte. Two presses remove the space and the two-byte
  // `é` together.
  key(KeyKind::Backspace);
  key(KeyKind::Backspace);
  EXPECT_EQ(app.order_form.symbol, "AAPL");
  key(KeyKind::Left);  // nothing on a text field
  EXPECT_EQ(app.order_form.side, OrderSide::Buy);

  // The quantity field keeps only digits and points: "1x2. a" leaves "12.". It does not check for
  // a second point here.
  key(KeyKind::Tab);
  type("1x2. a");
  EXPECT_EQ(app.order_form.quantity, "12.");
  key(KeyKind::Tab);
  // The price field applies the same filter, so "9-9" gives "99".
  type("9-9");
  EXPECT_EQ(app.order_form.price, "99");

  key(KeyKind::Tab);  // side
  // On the side choice, a letter key changes nothing. A space toggles the side, and so does Right.
  type("b");
  EXPECT_EQ(app.order_form.side, OrderSide::Buy);
  type(" ");
  EXPECT_EQ(app.order_form.side, OrderSide::Sell);
  key(KeyKind::Right);
  EXPECT_EQ(app.order_form.side, OrderSide::Buy);
  key(KeyKind::Backspace);  // nothing on a choice
  key(KeyKind::Tab);        // type
  // Left toggles the order type from its default LIMIT to MARKET.
  key(KeyKind::Left);
  EXPECT_EQ(app.order_form.order_type, OrderKind::Market);
  key(KeyKind::Tab);  // time in force
  // A space toggles the time in force from DAY to GTC.
  type(" ");
  EXPECT_EQ(app.order_form.time_in_force, OrderTif::Gtc);
  // Tab from field 5 wraps to field 0. Moving through the choice fields leaves the text fields as
  // they were.
  key(KeyKind::Tab);
  EXPECT_EQ(app.order_form.focus, 0u);
  EXPECT_EQ(app.order_form.quantity, "12.");
  EXPECT_EQ(app.order_form.price, "99");
}

TEST_F(OrderEntryFixture, TabOrderBothWaysAndTheSubscriptionFromTheSymbolField) {
  open_empty();
  // Typing gives "AB ". Shift+BackTab from field 0 wraps back to field 5.
  type("ab ");
  key(KeyKind::BackTab, Modifiers::Shift);
  // Leaving field 0 is what subscribes; entering it does not.
  EXPECT_EQ(app.order_form.focus, 5u);
  // The symbol is subscribed as typed, trailing space included.
  ASSERT_EQ(t.broker->subscriptions.size(), 1u);
  EXPECT_EQ(t.broker->subscriptions[0], std::vector<std::string>{"AB "});
  // Tab with Shift moves backward just as BackTab does. This lap passes 1→0 and then 0→5, and only
  // the 0→5 move leaves the symbol field.
  const std::vector<size_t> back = {4, 3, 2, 1, 0, 5};
  for (size_t want : back) {
    key(KeyKind::Tab, Modifiers::Shift);
    EXPECT_EQ(app.order_form.focus, want);
  }
  EXPECT_EQ(t.broker->subscriptions.size(), 2u);  // Shift+Tab left field 0 once more
  // Going forward, only the 0→1 move leaves field 0, so exactly one more subscription is added.
  const std::vector<size_t> forward = {0, 1, 2, 3, 4, 5, 0};
  for (size_t want : forward) {
    key(KeyKind::Tab);
    EXPECT_EQ(app.order_form.focus, want);
  }
  EXPECT_EQ(t.broker->subscriptions.size(), 3u);
}

TEST_F(OrderEntryFixture, TabOnAnEmptySymbolOrWithoutBrokerDoesNotSubscribe) {
  open_empty();
  // Leaving field 0 with an empty symbol makes no broker call at all.
  key(KeyKind::Tab);
  EXPECT_TRUE(t.broker->calls.empty());
  key(KeyKind::BackTab, Modifiers::Shift);
  type("X");
  // Only the app's own broker handle is dropped. `t.broker` still records, so an empty call list
  // proves nothing was sent.
  app.broker.reset();
  key(KeyKind::Tab);
  EXPECT_TRUE(t.broker->calls.empty());
  // Without a broker, Tab still moves the focus.
  EXPECT_EQ(app.order_form.focus, 1u);
}

TEST_F(OrderEntryFixture, PrefillAfterKeysFillsAnEmptyPrice) {
  // The prefill runs after every key. It looks up the symbol exactly as typed so far.
  quote("AB", 4.0, 5.0, 4.5);
  open_empty();
  type("A");
  EXPECT_EQ(app.order_form.price, "");  // no quote for "A"
  type("B");
  // Once the symbol is "AB", a BUY takes the ask, 5.0, written as "5.00".
  EXPECT_EQ(app.order_form.price, "5.00");
}

// Until the user types a price, the prefilled one follows the ticket's symbol and side; after
// that it is theirs.
TEST_F(OrderEntryFixture, PrefilledPriceFollowsTheSymbolAndSideUntilAPriceIsTyped) {
  quote("AAPL", 189.05, 189.08, 189.0);
  quote("TSLA", 249.9, 250.1, 250.0);
  quote("LAST", std::nullopt, std::nullopt, 7.0);
  // `name` labels a failed check, `keys` are fed in order to `order_entry_key`, and `price` is the
  // expected price field after those keys.
  struct Step {
    const char* name;
    std::vector<ui::KeyEvent> keys;
    std::string price;
  };
  const auto chars = [](const std::string& ascii) {
    std::vector<ui::KeyEvent> keys;
    for (char c : ascii) keys.push_back(press(static_cast<char32_t>(c)));
    return keys;
  };
  const auto backspaces = [](int n) {
    return std::vector<ui::KeyEvent>(static_cast<size_t>(n), press(KeyKind::Backspace));
  };
  const ui::KeyEvent tab = press(KeyKind::Tab);
  const ui::KeyEvent back_tab = press(KeyKind::BackTab, Modifiers::Shift);
  const ui::KeyEvent right = press(KeyKind::Right);
  // Worked trace. The form opens on quantity (1). back_tab goes to 0, four backspaces clear
  // "AAPL", and "tsla" is typed. Three tabs from 0 reach the side (3), and Right flips it to SELL.
  // Three more tabs wrap 3→4→5→0 before "X" gives "TSLAX". Six backspaces clear the six characters
  // of "189.08".
  const std::vector<Step> steps = {
      {"opened on AAPL for BUY: the ask", {}, "189.08"},
      {"symbol changed to TSLA", concat({back_tab}, concat(backspaces(4), chars("tsla"))),
       "250.10"},
      {"side changed to SELL: the bid", {tab, tab, tab, right}, "249.90"},
      {"side back to BUY", {right}, "250.10"},
      {"a symbol without a quote clears it", {tab, tab, tab, chars("X")[0]}, ""},
      {"back to a quoted symbol", {press(KeyKind::Backspace)}, "250.10"},
      {"only a last price: that price", concat(backspaces(4), chars("LAST")), "7.00"},
      {"an emptied symbol clears it", backspaces(4), ""},
      {"AAPL again", chars("AAPL"), "189.08"},
      {"typed price", concat({tab, tab}, concat(backspaces(6), chars("190.5"))), "190.5"},
      {"typed price kept on a side change", {tab, right}, "190.5"},
      {"typed price kept on a symbol change",
       concat({back_tab, back_tab, back_tab}, concat(backspaces(4), chars("TSLA"))), "190.5"},
  };
  // Opening on a selected AAPL position gives the first step its symbol with no keys pressed.
  t.app.state.positions = {make_position("AAPL", 1)};
  t.app.positions_table.selected = 0;
  handle_key(app, press(U'b'));
  ASSERT_EQ(app.popup, Popup::OrderEntry);
  for (const Step& step : steps) {
    for (const ui::KeyEvent& k : step.keys) order_entry_key(app, k);
    // The step name is streamed into the message so that a failed step can be told apart.
    EXPECT_EQ(app.order_form.price, step.price) << step.name;
  }
  // After the last step, the typed price still stands with the symbol and side that the steps left
  // behind.
  EXPECT_EQ(app.order_form.symbol, "TSLA");
  EXPECT_EQ(app.order_form.side, OrderSide::Sell);
}

// A side or last price that is not finite or not above 0 is no price: the prefill goes on past
// it (side, then last), and leaves the price empty when nothing usable is left.
TEST_F(OrderEntryFixture, PrefillPassesOverBrokenQuotePrices) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::optional<double> bid, ask, last;
    std::string buy_price, sell_price;
  };
  // -0.0 and 0.0 are not above zero, so the first case prefills nothing on either side. In the
  // last case the sell side falls back to an infinite last price, which is also rejected. That
  // leaves SELL empty while BUY takes the ask.
  const std::vector<Case> cases = {
      {"bid -0, ask 0, last 0", -0.0, 0.0, 0.0, "", ""},
      {"broken sides, sound last", nan, -1.0, 7.5, "7.50", "7.50"},
      {"infinite sides, sound last", -inf, inf, 7.5, "7.50", "7.50"},
      {"sound sides, broken last", 9.98, 10.02, -0.0, "10.02", "9.98"},
      {"zero ask, no last", 9.98, 0.0, std::nullopt, "", "9.98"},
      {"NaN bid, infinite last", nan, 10.02, inf, "10.02", ""},
  };
  // An active symbol lets each `b` or `s` open on AAPL without any table selection.
  app.active_symbol = "AAPL";
  for (const Case& c : cases) {
    // Each case replaces the whole AAPL quote, so no earlier case leaks into the next.
    quote("AAPL", c.bid, c.ask, c.last);
    handle_key(app, press(U'b'));
    EXPECT_EQ(app.order_form.price, c.buy_price) << c.name << " (open, BUY)";
    // Esc closes the popup between the BUY and SELL openings.
    key(KeyKind::Esc);
    handle_key(app, press(U's'));
    EXPECT_EQ(app.order_form.price, c.sell_price) << c.name << " (open, SELL)";
    // The prefill after keys follows the same rule.
    app.order_form.focus = 0;
    type("X");
    key(KeyKind::Backspace);
    EXPECT_EQ(app.order_form.price, c.sell_price) << c.name << " (after keys)";
    key(KeyKind::Esc);
  }
}

// Once the stream ended the quotes are frozen: neither the opening nor a later key prefills.
TEST_F(OrderEntryFixture, AfterTheStreamEndedNothingIsPrefilled) {
  quote("AAPL", 10.25, 10.5, 10.4);
  quote("TSLA", 249.9, 250.1, 250.0);
  app.active_symbol = "AAPL";
  handle_key(app, press(U'b'));
  ASSERT_EQ(app.order_form.price, "10.50");  // prefilled while the stream runs
  key(KeyKind::Esc);
  {
    // The sending end `tx` is destroyed when this block ends, so `rx` is left with no sender at
    // all.
    auto [tx, rx] = make_channel<StateUpdate>();
    app.update_rx = std::move(rx);
  }
  drain_state_updates(app);  // the reader's sending end is gone
  ASSERT_TRUE(stream_ended(app));

  // The symbol is still taken from the active symbol, but no price comes from the frozen quote.
  handle_key(app, press(U'b'));
  ASSERT_EQ(app.popup, Popup::OrderEntry);
  EXPECT_EQ(app.order_form.symbol, "AAPL");
  EXPECT_EQ(app.order_form.price, "");
  key(KeyKind::Right);  // a key on the quantity field: the after-keys prefill
  EXPECT_EQ(app.order_form.price, "");
  // Shift+Tab goes back to the symbol field. Four backspaces clear "AAPL" before TSLA is typed.
  key(KeyKind::Tab, Modifiers::Shift);
  for (int i = 0; i < 4; ++i) key(KeyKind::Backspace);
  type("TSLA");
  EXPECT_EQ(app.order_form.price, "");
  // Three tabs from field 0 reach the side choice (3).
  key(KeyKind::Tab);
  key(KeyKind::Tab);
  key(KeyKind::Tab);
  key(KeyKind::Right);  // side flipped to SELL
  EXPECT_EQ(app.order_form.side, OrderSide::Sell);
  EXPECT_EQ(app.order_form.price, "");
}

TEST_F(OrderEntryFixture, EditingThePriceIsNeverUndoneByThePrefill) {
  quote("AB", 4.0, 5.0, 4.5);
  open_empty();
  // Typing "AB" and pressing Tab twice puts the focus on the price field (2), which was prefilled
  // with the ask.
  type("AB");
  key(KeyKind::Tab);
  key(KeyKind::Tab);
  ASSERT_EQ(app.order_form.focus, 2u);
  ASSERT_EQ(app.order_form.price, "5.00");
  // Four backspaces empty "5.00". The prefill does not refill it, because these keys were aimed at
  // the price field.
  for (int i = 0; i < 4; ++i) key(KeyKind::Backspace);
  EXPECT_EQ(app.order_form.price, "");  // emptied, not refilled
  type("x");                            // an ignored key aimed at the price
  EXPECT_EQ(app.order_form.price, "");
  type("7.25");  // a first digit that differs from the quote's
  EXPECT_EQ(app.order_form.price, "7.25");
  // Clearing a typed price empties it again. The next key that lands on another field then brings
  // the prefill back, since the price is empty once more.
  for (int i = 0; i < 4; ++i) key(KeyKind::Backspace);
  EXPECT_EQ(app.order_form.price, "");
  // A key elsewhere prefills again.
  key(KeyKind::Tab);
  EXPECT_EQ(app.order_form.price, "5.00");
}

TEST_F(OrderEntryFixture, EscKeepsTheFormAndEnterIsNotFollowedByAPrefill) {
  quote("AB", 4.0, 5.0, 4.5);
  open_empty();
  type("AB");
  key(KeyKind::Tab);
  key(KeyKind::Tab);
  // The price field is emptied before Enter.
  for (int i = 0; i < 4; ++i) key(KeyKind::Backspace);
  // Quantity is checked before price, so the empty quantity is reported first.
  key(KeyKind::Enter);
  EXPECT_EQ(app.order_form.status, "Enter valid quantity");
  // No prefill runs after Enter, even though the price is empty and a quote exists.
  EXPECT_EQ(app.order_form.price, "");
  const OrderEntryForm before = app.order_form;
  // Esc only closes the popup. The fields and the status stay as they are for the next opening.
  key(KeyKind::Esc);
  EXPECT_EQ(app.popup, Popup::None);
  EXPECT_EQ(app.order_form, before);
}

// `status` is the form status expected after Enter. `sent` is the one order expected at the
// broker, or `std::nullopt` when nothing may be sent.
struct SubmitCase {
  const char* name;
  std::string symbol, quantity, price;
  OrderKind kind;
  std::string status;
  std::optional<PlacedOrder> sent;
};

TEST_F(OrderEntryFixture, SubmitChecksInOrderAndSends) {
  // Checks run symbol, then quantity, then price. A symbol of two spaces counts as empty.
  // Quantities of "0", ".", "1.2.3", 400 nines and 10^30 are rejected, and so is
  // "9007199254740994". "9007199254740992" is sent as a double. The symbol is trimmed and
  // upper-cased ("straße" becomes "STRASSE"). ".5" parses as 0.5, "2." parses as 2, and a MARKET
  // order carries no price.
  const std::vector<SubmitCase> cases = {
      {"empty symbol first", "  ", "", "", OrderKind::Limit, "Enter symbol", std::nullopt},
      {"zero quantity", "AAPL", "0", "1", OrderKind::Limit, "Enter valid quantity", std::nullopt},
      {"lone point", "AAPL", ".", "1", OrderKind::Limit, "Enter valid quantity", std::nullopt},
      {"two points", "AAPL", "1.2.3", "1", OrderKind::Limit, "Enter valid quantity", std::nullopt},
      {"no quantity", "AAPL", "", "", OrderKind::Limit, "Enter valid quantity", std::nullopt},
      {"400 digits is not infinity", "AAPL", std::string(400, '9'), "1", OrderKind::Limit,
       "Enter valid quantity", std::nullopt},
      {"above the largest quantity sent", "AAPL", "9007199254740994", "1", OrderKind::Limit,
       "Enter valid quantity", std::nullopt},
      {"31 digits", "AAPL", "1" + std::string(30, '0'), "1", OrderKind::Limit,
       "Enter valid quantity", std::nullopt},
      {"the largest quantity sent", "AAPL", "9007199254740992", "1", OrderKind::Limit,
       "Sent: Order 3 submitted",
       PlacedOrder{"AAPL", "BUY", "LIMIT", 9007199254740992.0, 1, "DAY", std::nullopt,
                   std::nullopt}},
      {"no price", "AAPL", "5", "", OrderKind::Limit, "Enter valid price", std::nullopt},
      {"zero price", "AAPL", "5", "0.00", OrderKind::Limit, "Enter valid price", std::nullopt},
      {"limit", " aapl ", ".5", "10.5", OrderKind::Limit, "Sent: Order 3 submitted",
       PlacedOrder{"AAPL", "BUY", "LIMIT", 0.5, 10.5, "DAY", std::nullopt, std::nullopt}},
      {"market sends no price", "msft", "2", "", OrderKind::Market, "Sent: Order 3 submitted",
       PlacedOrder{"MSFT", "BUY", "MARKET", 2, std::nullopt, "DAY", std::nullopt, std::nullopt}},
      {"full Unicode upper case", "straße", "1", "2.", OrderKind::Limit, "Sent: Order 3 submitted",
       PlacedOrder{"STRASSE", "BUY", "LIMIT", 1, 2, "DAY", std::nullopt, std::nullopt}},
  };
  // The placed list, the broker result and the whole form are reset for each case. This keeps a
  // status or an order from one case out of the next.
  for (const SubmitCase& c : cases) {
    t.broker->placed.clear();
    t.broker->place_result = std::string("Order 3 submitted");
    app.popup = Popup::OrderEntry;
    app.order_form = OrderEntryForm{};
    app.order_form.symbol = c.symbol;
    app.order_form.quantity = c.quantity;
    app.order_form.price = c.price;
    app.order_form.order_type = c.kind;
    key(KeyKind::Enter);
    EXPECT_EQ(app.order_form.status, c.status) << c.name;
    // Neither a rejection nor a successful send closes the popup, and the app-wide status stays
    // empty; feedback goes to the form status only.
    EXPECT_EQ(app.popup, Popup::OrderEntry) << c.name;
    EXPECT_EQ(app.status, "") << c.name;
    if (c.sent) {
      EXPECT_EQ(t.broker->placed, std::vector<PlacedOrder>{*c.sent}) << c.name;
    } else {
      EXPECT_TRUE(t.broker->placed.empty()) << c.name;
    }
  }
}

// The form is filled in by hand and the popup set open, without any opening key.
TEST_F(OrderEntryFixture, SubmitSendsSellGtcAndRepeatsOnEnter) {
  app.popup = Popup::OrderEntry;
  app.order_form.symbol = "AAPL";
  app.order_form.quantity = "3";
  app.order_form.price = "9.5";
  app.order_form.side = OrderSide::Sell;
  app.order_form.time_in_force = OrderTif::Gtc;
  key(KeyKind::Enter);
  // A second Enter sends the same order again.
  key(KeyKind::Enter);
  const PlacedOrder want{"AAPL", "SELL", "LIMIT", 3, 9.5, "GTC", std::nullopt, std::nullopt};
  EXPECT_EQ(t.broker->placed, (std::vector<PlacedOrder>{want, want}));
  // The status is "Sent: " followed by the broker's result text. The fixture's default result
  // gives "ok".
  EXPECT_EQ(app.order_form.status, "Sent: ok");
}

TEST_F(OrderEntryFixture, SubmitFailuresStayInThePopup) {
  app.popup = Popup::OrderEntry;
  app.order_form.symbol = "AAPL";
  app.order_form.quantity = "1";
  app.order_form.price = "1";
  // A broker error is shown on the form as "Error: " plus the error's text, which adds its own
  // "HTTP error: " prefix.
  t.broker->place_result = CoreError::http("HTTP 422: insufficient funds");
  key(KeyKind::Enter);
  EXPECT_EQ(app.order_form.status, "Error: HTTP error: HTTP 422: insufficient funds");
  EXPECT_EQ(app.popup, Popup::OrderEntry);

  CoreError unanswered = CoreError::http("error sending request for url (u): connection reset");
  // When the error says the request was sent, the status warns that the order may stand and wraps
  // the original error text in parentheses.
  unanswered.set_request_sent(true);
  t.broker->place_result = unanswered;
  key(KeyKind::Enter);
  EXPECT_EQ(app.order_form.status,
            "Error: no reply, the order may stand — check Orders before resending (HTTP error: "
            "error sending request for url (u): connection reset)");

  // Without a broker, Enter reports "Not connected" on the form and leaves the app status empty.
  app.broker.reset();
  key(KeyKind::Enter);
  EXPECT_EQ(app.order_form.status, "Not connected");
  EXPECT_EQ(app.status, "");
}

}  // namespace
}  // namespace pltrader
