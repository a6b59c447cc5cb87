/*
 * Checks the two helpers callers use to reach the journal: log_orders, which queues one Orders
 * message, and the journal path rule. The log_orders tests show that an empty list queues nothing.
 * A non-empty list arrives as a single message holding copies taken at call time. A sender whose
 * receiver is gone, or that never had a channel, is ignored without error. The path tests place
 * the file under .local/share in HOME, falling back to a relative path when HOME is unset, empty
 * or not valid UTF-8.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "journal/order_journal.h"

namespace pltrader {
namespace {

TEST(LogOrdersTest, EmptyListSendsNothing) {
  auto [tx, rx] = make_channel<JournalMessage>();
  // An empty vector is dropped before anything is queued, so the receiver stays Empty.
  log_orders(tx, "ACC", {});
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);
}

TEST(LogOrdersTest, SendsOneMessageWithCopies) {
  auto [tx, rx] = make_channel<JournalMessage>();
  std::string account = "ACC";
  Order first;
  first.order_id = "O1";
  first.version = 3;
  Order second;
  second.order_id = "O2";
  std::vector<Order> orders = {first, second};
  log_orders(tx, account, orders);
  // Changing the caller's values after the call shows that the message holds its own copies rather
  // than references.
  account = "changed";
  orders[0].order_id = "changed";

  auto got = rx.try_recv();
  ASSERT_EQ(got.status, RecvStatus::Item);
  auto* message = std::get_if<JournalMessage::Orders>(&got.item->value);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->account_id, "ACC");
  EXPECT_EQ(message->orders, (std::vector<Order>{first, second}));
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);
}

TEST(LogOrdersTest, SendToEndedJournalIsIgnored) {
  auto [tx, rx] = make_channel<JournalMessage>();
  // Dropping the receiver first makes every send fail; log_orders is expected to return normally
  // anyway.
  rx.reset();
  log_orders(tx, "ACC", {Order{}});
  EXPECT_FALSE(tx.receiver_alive());
  // A sender that never had a channel (no journal started) is ignored too.
  log_orders(Sender<JournalMessage>{}, "ACC", {Order{}});
}

struct PathCase {
  const char* name;
  std::optional<std::string> home;  // nullopt = unset
  std::string expected;
};

TEST(JournalPathTest, HomeElseCurrentFolder) {
  // A trailing slash on HOME does not double the separator. HOME that is unset or not valid UTF-8
  // falls back to a path starting with "./", while an empty HOME gives a bare relative path with
  // no "./".
  const std::vector<PathCase> cases = {
      {"home set", "/home/trader", "/home/trader/.local/share/pltrader/orders.db"},
      {"trailing slash", "/home/trader/", "/home/trader/.local/share/pltrader/orders.db"},
      {"non-ASCII home", "/home/jos\xc3\xa9", "/home/jos\xc3\xa9/.local/share/pltrader/orders.db"},
      {"unset", std::nullopt, "./.local/share/pltrader/orders.db"},
      {"not valid UTF-8", "/home/\xff\xfe", "./.local/share/pltrader/orders.db"},
      {"empty", "", ".local/share/pltrader/orders.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A nullopt home maps to a null pointer, which is what getenv returns when HOME is unset.
    EXPECT_EQ(journal_path_for_home(c.home ? c.home->c_str() : nullptr).string(), c.expected);
  }
}

TEST(JournalPathTest, ReadsHomeFromTheEnvironment) {
  // HOME is saved first and put back at the end, so later tests in the same process see the
  // original value. If HOME was unset beforehand it stays unset.
  const char* saved = getenv("HOME");
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("HOME", "/srv/desk", 1);
  EXPECT_EQ(journal_path().string(), "/srv/desk/.local/share/pltrader/orders.db");
  unsetenv("HOME");
  EXPECT_EQ(journal_path().string(), "./.local/share/pltrader/orders.db");
  if (old) setenv("HOME", old->c_str(), 1);
}

}  // namespace
}  // namespace pltrader
