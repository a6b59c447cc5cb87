/*
 * Checks how decoded stream messages turn into update values. quotes_to_updates makes one
 * PriceUpdate per quote, in input order. message_to_updates maps each StreamMessage kind to its
 * updates and writes to the WsLineSink only for unknown kinds. Each test builds messages by hand,
 * passes a collecting or silent sink, and reads results back with std::get, so a wrong variant
 * alternative fails the test.
 */
#include "dxtrade/decode/message_to_updates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pltrader {
namespace {

using M = StreamMessage;

// Sets only the third member (the last price) and the symbol and leaves the rest
// value-initialised, so two calls with equal arguments give equal quotes.
Quote q(std::string symbol, double last) { return Quote{{}, {}, last, {}, std::move(symbol)}; }

TEST(QuotesToUpdates, OnePriceUpdatePerQuoteInOrder) {
  auto updates = quotes_to_updates({q("A", 1), q("B", 2), q("C", 3)});
  ASSERT_EQ(updates.size(), 3u);
  const std::vector<std::string> symbols = {"A", "B", "C"};
  for (size_t i = 0; i < 3; ++i) {
    const auto* p = std::get_if<update::PriceUpdate>(&updates[i]);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->quote.symbol, symbols[i]);
    // The i-th quote was built with last price i + 1, so index 0 expects 1.0 and index 2 expects
    // 3.0.
    EXPECT_EQ(p->quote.last, static_cast<double>(i + 1));
  }
  // An empty quote list gives an empty update list.
  EXPECT_TRUE(quotes_to_updates({}).empty());
}

TEST(MessageToUpdates, PriceMessages) {
  std::vector<std::string> lines;
  // One collecting sink is shared by every call below, so the final check proves that no price,
  // trade or summary message wrote a line.
  auto sink = WsLineSink::collect(lines);
  EXPECT_EQ(message_to_updates(M::Quote{{q("A", 1), q("B", 2), q("C", 3)}}, sink).size(), 3u);
  auto trade = message_to_updates(M::Trade{{q("T", 9)}}, sink);
  ASSERT_EQ(trade.size(), 1u);
  EXPECT_EQ(std::get<update::PriceUpdate>(trade[0]).quote, q("T", 9));
  // A trade with no quotes and a summary give no update at all, unlike the list messages below,
  // which always give one.
  EXPECT_TRUE(message_to_updates(M::Trade{}, sink).empty());
  EXPECT_TRUE(message_to_updates(M::Summary{}, sink).empty());
  EXPECT_TRUE(lines.empty());
}

TEST(MessageToUpdates, OneUpdatePerListMessageAlsoWhenEmpty) {
  Order o;
  o.order_id = "1";
  auto orders = message_to_updates(M::Orders{"A1", {o}}, WsLineSink::none());
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(std::get<update::Orders>(orders[0]).account_id, "A1");
  EXPECT_EQ(std::get<update::Orders>(orders[0]).orders, std::vector<Order>{o});

  // An empty order list still gives exactly one Orders update, so a consumer can clear what it
  // held for the account.
  auto empty = message_to_updates(M::Orders{"A1", {}}, WsLineSink::none());
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(std::get<update::Orders>(empty[0]).orders.empty());

  Position p;
  p.uid = "U";
  // The empty account id is passed through as it is.
  auto positions = message_to_updates(M::Positions{"", {p}}, WsLineSink::none());
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(std::get<update::Positions>(positions[0]).positions, std::vector<Position>{p});

  auto instruments = message_to_updates(M::Instruments{}, WsLineSink::none());
  ASSERT_EQ(instruments.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<update::Instruments>(instruments[0]));
}

TEST(MessageToUpdates, AccountMessages) {
  DxTradeAccount a1;
  a1.id = "A1";
  a1.paper_money = true;
  DxTradeAccount a2;
  // The number 2 assigned to id must read back as the text "2" in the update.
  a2.id = 2;
  // The second member names the current account; here it is a2, so current->id must be "2".
  auto with_current = message_to_updates(M::Accounts{{a1, a2}, a2}, WsLineSink::none());
  ASSERT_EQ(with_current.size(), 1u);
  const auto& u = std::get<update::Accounts>(with_current[0]);
  ASSERT_EQ(u.accounts.size(), 2u);
  EXPECT_EQ(u.accounts[0].id, "A1");
  EXPECT_EQ(u.accounts[0].paper_money, true);
  EXPECT_EQ(u.accounts[1].id, "2");
  ASSERT_TRUE(u.current.has_value());
  EXPECT_EQ(u.current->id, "2");

  auto no_current = message_to_updates(M::Accounts{{a1}, std::nullopt}, WsLineSink::none());
  EXPECT_FALSE(std::get<update::Accounts>(no_current.at(0)).current.has_value());

  // An empty account id is carried as an empty string and is not treated as missing.
  auto switched = message_to_updates(M::AccountSwitched{""}, WsLineSink::none());
  EXPECT_EQ(std::get<update::AccountSwitched>(switched.at(0)).account_id, "");

  AccountMetrics m;
  m.equity = 5;
  auto metrics = message_to_updates(M::AccountMetrics{m, "A1"}, WsLineSink::none());
  EXPECT_EQ(std::get<update::AccountMetrics>(metrics.at(0)).metrics, m);
  EXPECT_EQ(std::get<update::AccountMetrics>(metrics.at(0)).account_id, "A1");
}

TEST(MessageToUpdates, ShortLocates) {
  auto destinations =
      message_to_updates(M::ShortLocateDestinations{{"X", "Y"}}, WsLineSink::none());
  EXPECT_EQ(std::get<update::ShortLocateDestinations>(destinations.at(0)).destinations,
            (std::vector<std::string>{"X", "Y"}));
  ShortLocateRequest r;
  r.id = "L1";
  r.status = ShortLocateStatus::Quoted;
  auto request = message_to_updates(M::ShortLocateUpdate{r}, WsLineSink::none());
  EXPECT_EQ(std::get<update::ShortLocateUpdate>(request.at(0)).request, r);
}

TEST(MessageToUpdates, UnknownWritesItsBodyCutTo200CodePoints) {
  std::string text;
  // Each ü takes two bytes in UTF-8, so a cut that counted bytes would end at a different place
  // than one that counts code points.
  for (int i = 0; i < 248; ++i) text += "ü";  // with the quotes: 250 code points
  std::vector<std::string> lines;
  // Members are given as z then a; the serialised body puts "a" first and leaves "z" beyond the
  // cut.
  auto updates = message_to_updates(M::Unknown{"NEWS", Json{{"z", 1}, {"a", text}}},
                                    WsLineSink::collect(lines));
  EXPECT_TRUE(updates.empty());
  // {"a":"üü…  — members in name order; 6 code points before the text
  std::string expected = "[ws] Unhandled message type=NEWS body={\"a\":\"";
  // Only the body counts toward 200; the prefix with the type does not. The six code points before
  // the text leave room for 194 ü.
  for (int i = 0; i < 194; ++i) expected += "ü";
  EXPECT_EQ(lines, std::vector<std::string>{expected});

  lines.clear();
  EXPECT_TRUE(message_to_updates(M::Unknown{"NEWS", nullptr}, WsLineSink::collect(lines)).empty());
  // A null body is written as the word null.
  EXPECT_EQ(lines, std::vector<std::string>{"[ws] Unhandled message type=NEWS body=null"});

  lines.clear();
  // With the silent sink the unknown message still yields no update.
  EXPECT_TRUE(message_to_updates(M::Unknown{"NEWS", text}, WsLineSink::none()).empty());
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace pltrader
