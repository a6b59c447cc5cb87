/*
 * Tests the account-state reducer (initial_state, apply_state_update and
 * apply_state_update_with_lines) together with the debug text helpers. Small builders make records
 * that carry only the fields a case needs, and run() applies a list of updates in order to a fresh
 * initial state. Most cases are tables of named scenarios, each holding its updates and a check,
 * traced with SCOPED_TRACE so that a failure names its case. Further tables check when
 * orders_version changes and which debug lines each update writes, and one test captures standard
 * error through a pipe.
 */
#include "account_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "debug_switch.h"

namespace pltrader {
namespace {

// Builds a paper-money account with an id and an optional code; the switch tests use the code to
// tell apart two records with the same id.
Account account(std::string id, std::optional<std::string> code = std::nullopt) {
  Account a;
  a.id = std::move(id);
  a.account_code = std::move(code);
  a.paper_money = true;
  return a;
}

Order order(std::string id) {
  Order o;
  o.order_id = std::move(id);
  return o;
}

// A position gets a key only when an instrument id is given, and the key's second part is always
// "P"; the fill-in cases match instruments on that id.
Position position(std::string uid, std::optional<std::string> instrument_id = std::nullopt,
                  std::optional<std::string> symbol = std::nullopt) {
  Position p;
  p.uid = std::move(uid);
  if (instrument_id) p.position_key = PositionKey{std::move(instrument_id), "P"};
  p.symbol = std::move(symbol);
  return p;
}

Instrument instrument(std::optional<std::string> id, std::optional<std::string> symbol,
                      std::optional<std::string> description = std::nullopt) {
  Instrument i;
  i.id = std::move(id);
  i.symbol = std::move(symbol);
  i.description = std::move(description);
  return i;
}

// Only equity is set, so a check can tell which figures are shown from that single number.
AccountMetrics metrics(double equity) {
  AccountMetrics m;
  m.equity = equity;
  return m;
}

// The current account is built as a separate record by account(*current); the scenarios here
// always name an id that is also in `ids`.
update::Accounts accounts(const std::vector<std::string>& ids, std::optional<std::string> current) {
  update::Accounts u;
  for (auto& id : ids) u.accounts.push_back(account(id));
  if (current) u.current = account(*current);
  return u;
}

Quote quote(std::string symbol, std::optional<double> bid, std::optional<double> ask,
            std::optional<double> last, std::optional<int64_t> time) {
  Quote q;
  q.symbol = std::move(symbol);
  q.bid = bid;
  q.ask = ask;
  q.last = last;
  q.time = time;
  return q;
}

ShortLocateRequest locate(std::string id, std::string symbol, ShortLocateStatus status) {
  ShortLocateRequest r;
  r.id = std::move(id);
  r.symbol = std::move(symbol);
  r.status = status;
  return r;
}

// Ids are compared as ordered lists of optional text, so both the order of the records and any
// duplicates count.
std::vector<std::optional<std::string>> order_ids(const std::vector<Order>& orders) {
  std::vector<std::optional<std::string>> ids;
  ids.reserve(orders.size());
  for (const auto& o : orders) ids.push_back(o.order_id);
  return ids;
}

std::vector<std::optional<std::string>> position_uids(const std::vector<Position>& positions) {
  std::vector<std::optional<std::string>> ids;
  ids.reserve(positions.size());
  for (const auto& p : positions) ids.push_back(p.uid);
  return ids;
}

using Ids = std::vector<std::optional<std::string>>;

// Applies each update in turn to a fresh initial state, moving each step into the reducer.
AccountState run(std::vector<StateUpdate> steps) {
  AccountState state = initial_state();
  for (auto& step : steps) apply_state_update(state, std::move(step));
  return state;
}

TEST(AccountState, InitialState) {
  const AccountState s = initial_state();
  EXPECT_EQ(s.status, "Disconnected");
  EXPECT_FALSE(s.current_account);
  EXPECT_FALSE(s.metrics);
  EXPECT_TRUE(s.accounts.empty() && s.positions.empty() && s.orders.empty() &&
              s.instruments.empty() && s.short_locate_destinations.empty() &&
              s.short_locates.empty() && s.quotes.empty() && s.metrics_cache.empty() &&
              s.buffered_positions.empty() && s.buffered_orders.empty());
  EXPECT_EQ(current_account_id(s), std::nullopt);
}

TEST(AccountState, AccountMatches) {
  AccountState s = initial_state();
  // Before any account is current, every id matches, even an unknown one. Afterwards only the
  // empty id and the exact current id match, and the comparison is case-sensitive.
  EXPECT_TRUE(account_matches(s, ""));
  EXPECT_TRUE(account_matches(s, "B"));
  apply_state_update(s, accounts({"A"}, "A"));
  EXPECT_EQ(current_account_id(s), "A");
  EXPECT_TRUE(account_matches(s, ""));
  EXPECT_TRUE(account_matches(s, "A"));
  EXPECT_FALSE(account_matches(s, "B"));
  EXPECT_FALSE(account_matches(s, "a"));
}

// A named list of updates plus a check run on the resulting state; the name goes to SCOPED_TRACE
// so a failed expectation shows which scenario broke.
struct Scenario {
  std::string name;
  std::vector<StateUpdate> steps;
  std::function<void(const AccountState&)> check;
};

TEST(ApplyStateUpdate, Scenarios) {
  std::vector<Scenario> scenarios;
  const auto add = [&](std::string name, std::vector<StateUpdate> steps,
                       std::function<void(const AccountState&)> check) {
    scenarios.push_back({std::move(name), std::move(steps), std::move(check)});
  };

  // Orders and positions against the current account.
  add("orders for another account are dropped",
      {accounts({"A", "B"}, "A"), update::Orders{"A", {order("1")}},
       update::Orders{"B", {order("2")}}},
      [](const AccountState& s) {
        // Order "2" is for B while A is current, so it is neither shown nor buffered; buffering
        // happens only while no account is current.
        EXPECT_EQ(order_ids(s.orders), (Ids{"1"}));
        EXPECT_TRUE(s.buffered_orders.empty());
      });
  // An empty account id counts as matching the current account, so its list replaces "1" and "2"
  // outright.
  add("orders with an empty account id replace the list",
      {accounts({"A"}, "A"), update::Orders{"A", {order("1"), order("2")}},
       update::Orders{"", {order("3")}}},
      [](const AccountState& s) { EXPECT_EQ(order_ids(s.orders), (Ids{"3"})); });
  add("orders for the current account replace, not merge",
      {accounts({"A"}, "A"), update::Orders{"A", {order("1"), order("2")}},
       update::Orders{"A", {order("2")}}},
      [](const AccountState& s) { EXPECT_EQ(order_ids(s.orders), (Ids{"2"})); });
  add("no account current: orders without an id are applied at once",
      {update::Orders{"", {order("1")}}}, [](const AccountState& s) {
        EXPECT_EQ(order_ids(s.orders), (Ids{"1"}));
        EXPECT_TRUE(s.buffered_orders.empty());
      });
  // Fill-in sets a position's missing symbol from the instrument whose id equals the instrument id
  // in the position's key: key 7 matches instrument 7, so the position gets AAPL.
  add("no account current: positions without an id are applied with fill-in",
      {update::Instruments{{instrument("7", "AAPL")}}, update::Positions{"", {position("p", "7")}}},
      [](const AccountState& s) {
        ASSERT_EQ(s.positions.size(), 1u);
        EXPECT_EQ(s.positions[0].symbol, "AAPL");
      });
  add("positions for another account are dropped",
      {accounts({"A", "B"}, "A"), update::Positions{"A", {position("p1")}},
       update::Positions{"B", {position("p2")}}},
      [](const AccountState& s) {
        EXPECT_EQ(position_uids(s.positions), (Ids{"p1"}));
        EXPECT_TRUE(s.buffered_positions.empty());
      });

  // Buffering while no account is current.
  add("no account current: a second list for the same id replaces the buffered one",
      {update::Positions{"B", {position("p1")}}, update::Positions{"B", {position("p2")}},
       update::Orders{"B", {order("1")}}},
      [](const AccountState& s) {
        // While no account is current, lists with a non-empty id never reach the shown lists; they
        // are held in buffers keyed by account id.
        EXPECT_TRUE(s.positions.empty());
        EXPECT_TRUE(s.orders.empty());
        ASSERT_EQ(s.buffered_positions.count("B"), 1u);
        EXPECT_EQ(position_uids(s.buffered_positions.at("B")), (Ids{"p2"}));
        // No fill-in while buffered.
        ASSERT_EQ(s.buffered_orders.count("B"), 1u);
        EXPECT_EQ(order_ids(s.buffered_orders.at("B")), (Ids{"1"}));
      });
  // The instruments arrive after the positions were buffered, yet p2 still gets AAPL, because
  // fill-in runs when the buffer is applied rather than when it is stored. C's order is discarded
  // because C never becomes current.
  add("buffered lists are shown when their account becomes current, symbols filled then",
      {update::Positions{"B", {position("p1", "7")}}, update::Positions{"B", {position("p2", "7")}},
       update::Orders{"B", {order("1")}}, update::Orders{"C", {order("9")}},
       update::Instruments{{instrument("7", "AAPL")}}, accounts({"A", "B"}, "B")},
      [](const AccountState& s) {
        EXPECT_EQ(current_account_id(s), "B");
        ASSERT_EQ(position_uids(s.positions), (Ids{"p2"}));
        EXPECT_EQ(s.positions[0].symbol, "AAPL");
        EXPECT_EQ(order_ids(s.orders), (Ids{"1"}));
        EXPECT_TRUE(s.buffered_positions.empty());
        EXPECT_TRUE(s.buffered_orders.empty());
      });
  // The buffers are emptied when A becomes current, B's included, so the later switch to B finds
  // nothing to apply.
  add("buffered lists of another account are gone once an account becomes current",
      {update::Positions{"B", {position("p1")}}, update::Orders{"B", {order("1")}},
       accounts({"A", "B"}, "A"), update::AccountSwitched{"B"}},
      [](const AccountState& s) {
        EXPECT_EQ(current_account_id(s), "B");
        EXPECT_TRUE(s.positions.empty());
        EXPECT_TRUE(s.orders.empty());
        EXPECT_TRUE(s.buffered_positions.empty());
        EXPECT_TRUE(s.buffered_orders.empty());
      });
  add("accounts without a current account still empty the buffers",
      {update::Positions{"B", {position("p1")}}, update::Orders{"B", {order("1")}},
       update::Positions{"", {position("p0")}}, accounts({"A", "B"}, std::nullopt)},
      [](const AccountState& s) {
        EXPECT_FALSE(s.current_account);
        EXPECT_EQ(s.accounts.size(), 2u);
        EXPECT_EQ(position_uids(s.positions), (Ids{"p0"}));  // old and new both absent: kept
        // The buffers are dropped even though no account became current, so B's lists are lost
        // rather than kept for later.
        EXPECT_TRUE(s.buffered_positions.empty());
        EXPECT_TRUE(s.buffered_orders.empty());
      });

  // Switching through Accounts.
  add("accounts keeping the current id leave metrics, positions and orders",
      {accounts({"A"}, "A"), update::AccountMetrics{metrics(5), "A"},
       update::Positions{"A", {position("p1")}}, update::Orders{"A", {order("1")}},
       update::Accounts{{account("A", "new"), account("B")}, account("A", "new")}},
      [](const AccountState& s) {
        // The current id stays A, so metrics 5, position p1 and order 1 all survive, even though
        // the account records are swapped for the ones with code "new".
        ASSERT_TRUE(s.metrics);
        EXPECT_EQ(s.metrics->equity, 5.0);
        EXPECT_EQ(position_uids(s.positions), (Ids{"p1"}));
        EXPECT_EQ(order_ids(s.orders), (Ids{"1"}));
        // The records are replaced all the same.
        ASSERT_TRUE(s.current_account);
        EXPECT_EQ(s.current_account->account_code, "new");
        EXPECT_EQ(s.accounts.size(), 2u);
      });
  add("accounts without a current one after one with clears metrics, positions, orders",
      {accounts({"A"}, "A"), update::AccountMetrics{metrics(5), "A"},
       update::Positions{"A", {position("p1")}}, update::Orders{"A", {order("1")}},
       accounts({"A"}, std::nullopt)},
      [](const AccountState& s) {
        EXPECT_FALSE(s.current_account);
        EXPECT_FALSE(s.metrics);
        EXPECT_TRUE(s.positions.empty());
        EXPECT_TRUE(s.orders.empty());
        // The figures shown for A are cleared, but the cache keeps A's entry, so returning to A
        // can show them again.
        EXPECT_EQ(s.metrics_cache.count("A"), 1u);
      });
  // B's figures were cached while A was current; changing to B shows them and drops the positions
  // that belonged to A.
  add("accounts changing to an account with cached figures shows them",
      {accounts({"A", "B"}, "A"), update::AccountMetrics{metrics(7), "B"},
       update::Positions{"A", {position("p1")}}, accounts({"A", "B"}, "B")},
      [](const AccountState& s) {
        ASSERT_TRUE(s.metrics);
        EXPECT_EQ(s.metrics->equity, 7.0);
        EXPECT_TRUE(s.positions.empty());
      });
  add("accounts changing to an account without cached figures clears them",
      {accounts({"A", "B"}, "A"), update::AccountMetrics{metrics(7), "A"},
       accounts({"A", "B"}, "B")},
      [](const AccountState& s) { EXPECT_FALSE(s.metrics); });

  // Figures and the cache.
  add("no account current: metrics for B are shown and cached",
      {update::AccountMetrics{metrics(3), "B"}}, [](const AccountState& s) {
        // While no account is current, figures for any id are both shown and cached under that id.
        ASSERT_TRUE(s.metrics);
        EXPECT_EQ(s.metrics->equity, 3.0);
        ASSERT_EQ(s.metrics_cache.count("B"), 1u);
        EXPECT_EQ(s.metrics_cache.at("B").equity, 3.0);
      });
  add("metrics for another account only fill the cache; a switch shows them",
      {accounts({"A", "B"}, "A"), update::AccountMetrics{metrics(1), "A"},
       update::AccountMetrics{metrics(2), "B"}},
      [](const AccountState& s) {
        EXPECT_EQ(s.metrics->equity, 1.0);
        EXPECT_EQ(s.metrics_cache.at("B").equity, 2.0);
      });
  add("switch shows the cached figures and empties the lists",
      {accounts({"A", "B"}, "A"), update::AccountMetrics{metrics(1), "A"},
       update::AccountMetrics{metrics(2), "B"}, update::Positions{"A", {position("p1")}},
       update::Orders{"A", {order("1")}}, update::AccountSwitched{"B"}},
      [](const AccountState& s) {
        EXPECT_EQ(current_account_id(s), "B");
        ASSERT_TRUE(s.metrics);
        EXPECT_EQ(s.metrics->equity, 2.0);
        EXPECT_TRUE(s.positions.empty());
        EXPECT_TRUE(s.orders.empty());
      });
  // An empty id matches the current account, so the figures are shown, but there is no id to cache
  // them under.
  add("metrics with an empty id are applied but not cached",
      {accounts({"A"}, "A"), update::AccountMetrics{metrics(9), ""}}, [](const AccountState& s) {
        EXPECT_EQ(s.metrics->equity, 9.0);
        EXPECT_TRUE(s.metrics_cache.empty());
      });
  add("a later cache entry replaces the earlier one",
      {update::AccountMetrics{metrics(1), "B"}, update::AccountMetrics{metrics(4), "B"}},
      [](const AccountState& s) { EXPECT_EQ(s.metrics_cache.at("B").equity, 4.0); });

  // AccountSwitched.
  add("switch to the current account keeps lists, takes cached figures",
      {accounts({"A"}, "A"), update::AccountMetrics{metrics(1), "A"},
       update::AccountMetrics{metrics(8), ""}, update::Positions{"A", {position("p1")}},
       update::Orders{"A", {order("1")}}, update::AccountSwitched{"A"}},
      [](const AccountState& s) {
        EXPECT_EQ(s.metrics->equity, 1.0);  // the cached entry, not the last applied
        // A switch to the account that is already current keeps its lists, unlike a switch to
        // another account.
        EXPECT_EQ(position_uids(s.positions), (Ids{"p1"}));
        EXPECT_EQ(order_ids(s.orders), (Ids{"1"}));
      });
  add("switch to the current account without cached figures clears them",
      {accounts({"A"}, "A"), update::AccountMetrics{metrics(8), ""},
       update::Positions{"A", {position("p1")}}, update::AccountSwitched{"A"}},
      [](const AccountState& s) {
        // Figures 8 came with an empty id and were never cached, so the switch to A finds no cache
        // entry and clears the shown figures.
        EXPECT_FALSE(s.metrics);
        EXPECT_EQ(position_uids(s.positions), (Ids{"p1"}));
      });
  add("switch to an unknown account changes nothing",
      {accounts({"A"}, "A"), update::AccountMetrics{metrics(1), "A"},
       update::Orders{"A", {order("1")}}, update::AccountSwitched{"Z"}},
      [](const AccountState& s) {
        // The target of a switch must be in the accounts list; Z is not, so the current account,
        // its figures and its orders all stay.
        EXPECT_EQ(current_account_id(s), "A");
        EXPECT_EQ(s.metrics->equity, 1.0);
        EXPECT_EQ(order_ids(s.orders), (Ids{"1"}));
      });
  // The switch takes B's record from the accounts list, so its code "Bee" comes with it along with
  // the id.
  add("switch copies the account record from the list",
      {update::Accounts{{account("A"), account("B", "Bee")}, account("A")},
       update::AccountSwitched{"B"}},
      [](const AccountState& s) {
        ASSERT_TRUE(s.current_account);
        EXPECT_EQ(s.current_account->account_code, "Bee");
      });
  add("switch does not touch the buffers",
      {accounts({"A", "B"}, std::nullopt), update::Orders{"B", {order("1")}},
       update::AccountSwitched{"B"}},
      [](const AccountState& s) {
        EXPECT_EQ(current_account_id(s), "B");
        // The switch makes B current but leaves B's buffered order unapplied; in the scenarios
        // above, only an Accounts update applies or drops the buffers.
        EXPECT_TRUE(s.orders.empty());
        EXPECT_EQ(s.buffered_orders.count("B"), 1u);
      });

  // Symbol fill-in.
  add("fill-in: unmatched id, present symbol, first match, absent instrument symbol",
      {update::Instruments{{instrument("1", "FIRST"), instrument("1", "SECOND"),
                            instrument(std::nullopt, "NOID"), instrument("2", std::nullopt)}},
       update::Positions{"",
                         {position("a", "1"), position("b", "9"), position("c", "1", "KEEP"),
                          position("d"), position("e", "2")}}},
      [](const AccountState& s) {
        // Trace: a (key 1) takes FIRST, the first instrument with id 1; b (key 9) matches nothing;
        // c keeps its own KEEP; d has no key; e matches instrument 2, which has no symbol, so its
        // symbol stays absent.
        ASSERT_EQ(s.positions.size(), 5u);
        EXPECT_EQ(s.positions[0].symbol, "FIRST");
        EXPECT_EQ(s.positions[1].symbol, std::nullopt);
        EXPECT_EQ(s.positions[2].symbol, "KEEP");
        EXPECT_EQ(s.positions[3].symbol, std::nullopt);
        EXPECT_EQ(s.positions[4].symbol, std::nullopt);
      });

  // Instruments.
  add("instruments: a known symbol is replaced in place, new ones appended",
      {update::Instruments{{instrument("1", "AAPL", "old"), instrument("2", "MSFT")}},
       update::Instruments{{instrument("3", "AAPL"), instrument("4", "TSLA")}}},
      [](const AccountState& s) {
        // Instruments are keyed by symbol: the second update's AAPL (id 3) overwrites slot 0 as a
        // whole, which drops the description "old"; MSFT stays in place and TSLA is appended.
        ASSERT_EQ(s.instruments.size(), 3u);
        EXPECT_EQ(s.instruments[0].symbol, "AAPL");
        EXPECT_EQ(s.instruments[0].id, "3");
        EXPECT_EQ(s.instruments[0].description, std::nullopt);  // whole record, no merge
        EXPECT_EQ(s.instruments[1].symbol, "MSFT");
        EXPECT_EQ(s.instruments[2].symbol, "TSLA");
      });
  add("instruments: two without a symbol replace each other, also within one update",
      {update::Instruments{
          {instrument("1", std::nullopt), instrument("2", "X"), instrument("3", std::nullopt)}}},
      [](const AccountState& s) {
        // An absent symbol acts as a key of its own: id 1 is appended, id 2 is appended, then id 3
        // overwrites id 1 in slot 0, leaving ids 3 then 2.
        ASSERT_EQ(s.instruments.size(), 2u);
        EXPECT_EQ(s.instruments[0].id, "3");
        EXPECT_EQ(s.instruments[1].id, "2");
      });

  // Quotes.
  add("quotes: the first update creates the entry, later ones merge what they carry",
      {update::PriceUpdate{quote("AAPL", 1.0, 2.0, 1.5, 100)},
       update::PriceUpdate{quote("AAPL", std::nullopt, std::nullopt, 1.75, std::nullopt)},
       update::PriceUpdate{quote("MSFT", std::nullopt, 3.0, std::nullopt, std::nullopt)}},
      [](const AccountState& s) {
        ASSERT_EQ(s.quotes.size(), 2u);
        // AAPL's second update carries only last, so 1.75 replaces 1.5 while bid 1.0, ask 2.0 and
        // time 100 stay; MSFT's entry keeps its absent fields absent.
        EXPECT_EQ(s.quotes.at("AAPL"), quote("AAPL", 1.0, 2.0, 1.75, 100));
        EXPECT_EQ(s.quotes.at("MSFT"),
                  quote("MSFT", std::nullopt, 3.0, std::nullopt, std::nullopt));
      });
  add("quotes: time and bid alone",
      {update::PriceUpdate{quote("AAPL", 1.0, 2.0, 1.5, 100)},
       update::PriceUpdate{quote("AAPL", 0.5, std::nullopt, std::nullopt, 200)}},
      [](const AccountState& s) {
        // Bid 0.5 and time 200 overwrite the old values; ask 2.0 and last 1.5 are kept because the
        // update leaves them absent.
        EXPECT_EQ(s.quotes.at("AAPL"), quote("AAPL", 0.5, 2.0, 1.5, 200));
      });

  // Short locates.
  add("short locates: same id replaced in place, new ids appended; destinations replaced",
      {update::ShortLocateUpdate{locate("L1", "AAPL", ShortLocateStatus::Pending)},
       update::ShortLocateUpdate{locate("L2", "MSFT", ShortLocateStatus::Pending)},
       update::ShortLocateUpdate{locate("L1", "AAPL", ShortLocateStatus::Quoted)},
       update::ShortLocateDestinations{{"X", "Y"}}, update::ShortLocateDestinations{{"Z"}}},
      [](const AccountState& s) {
        // L1's second update (now Quoted) stays in slot 0, ahead of L2. The second destinations
        // list {Z} replaces {X, Y} instead of adding to it.
        ASSERT_EQ(s.short_locates.size(), 2u);
        EXPECT_EQ(s.short_locates[0].id, "L1");
        EXPECT_EQ(s.short_locates[0].status, ShortLocateStatus::Quoted);
        EXPECT_EQ(s.short_locates[1].id, "L2");
        EXPECT_EQ(s.short_locate_destinations, (std::vector<std::string>{"Z"}));
      });

  // The reducer never changes the status text.
  add("status untouched", {accounts({"A"}, "A"), update::AccountSwitched{"A"}, update::Tick{}},
      [](const AccountState& s) { EXPECT_EQ(s.status, "Disconnected"); });

  // Each scenario starts from a fresh initial state, and its steps are moved out, so this table
  // can run only once.
  for (auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    scenario.check(run(std::move(scenario.steps)));
  }
}

// Builds a state with most fields filled and sets status to Connected, so a tick that reset the
// status would be caught; the test then checks that a Tick changes no field and writes no line.
TEST(ApplyStateUpdate, TickLeavesEverythingUnchanged) {
  AccountState s =
      run({accounts({"A", "B"}, "A"), update::AccountMetrics{metrics(1), "A"},
           update::AccountMetrics{metrics(2), "B"}, update::Positions{"A", {position("p1", "7")}},
           update::Orders{"A", {order("1")}}, update::Instruments{{instrument("7", "AAPL")}},
           update::PriceUpdate{quote("AAPL", 1.0, 2.0, 1.5, 100)},
           update::ShortLocateDestinations{{"X"}},
           update::ShortLocateUpdate{locate("L1", "AAPL", ShortLocateStatus::Failed)}});
  s.status = "Connected";
  // A full copy is taken before the tick, and each field is then compared separately so that a
  // failure names the field.
  const AccountState before = s;
  std::vector<std::string> lines;
  apply_state_update_with_lines(s, update::Tick{}, lines);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(s.current_account, before.current_account);
  EXPECT_EQ(s.accounts, before.accounts);
  EXPECT_EQ(s.metrics, before.metrics);
  EXPECT_EQ(s.positions, before.positions);
  EXPECT_EQ(s.orders, before.orders);
  EXPECT_EQ(s.instruments, before.instruments);
  EXPECT_EQ(s.status, before.status);
  EXPECT_EQ(s.short_locate_destinations, before.short_locate_destinations);
  EXPECT_EQ(s.short_locates, before.short_locates);
  EXPECT_EQ(s.quotes, before.quotes);
  EXPECT_EQ(s.metrics_cache, before.metrics_cache);
  EXPECT_EQ(s.buffered_positions, before.buffered_positions);
  EXPECT_EQ(s.buffered_orders, before.buffered_orders);
}

// One update applied after its setup, together with whether it must give the shown order list a
// new orders_version.
struct VersionCase {
  std::string name;
  std::vector<StateUpdate> setup;
  StateUpdate update;
  bool replaces_orders;
};

// Every step that replaces or empties the order list gives it a new version; the others keep it.
TEST(ApplyStateUpdate, OrdersVersionChangesWithEveryNewList) {
  std::vector<VersionCase> cases;
  cases.push_back({"orders for the current account",
                   {accounts({"A"}, "A")},
                   update::Orders{"A", {order("1")}},
                   true});
  cases.push_back({"orders without an account id",
                   {accounts({"A"}, "A")},
                   update::Orders{"", {order("1")}},
                   true});
  // The version changes even when the new list equals the old one, so it marks each replacement
  // rather than a change of content.
  cases.push_back({"an equal list again",
                   {accounts({"A"}, "A"), update::Orders{"A", {order("1")}}},
                   update::Orders{"A", {order("1")}},
                   true});
  cases.push_back({"orders for another account",
                   {accounts({"A"}, "A")},
                   update::Orders{"B", {order("1")}},
                   false});
  // With no account current, B's orders go to the buffer, so neither the shown list nor its
  // version is touched.
  cases.push_back(
      {"orders buffered while none is current", {}, update::Orders{"B", {order("1")}}, false});
  cases.push_back({"accounts changing the current one",
                   {accounts({"A", "B"}, "A")},
                   accounts({"A", "B"}, "B"),
                   true});
  cases.push_back(
      {"accounts keeping the current one", {accounts({"A"}, "A")}, accounts({"A"}, "A"), false});
  // Orders buffered for A before any account was current become the shown list once A becomes
  // current, and that gives a new version.
  cases.push_back({"accounts applying buffered orders",
                   {update::Orders{"A", {order("1")}}},
                   accounts({"A"}, "A"),
                   true});
  cases.push_back({"switched to another account",
                   {accounts({"A", "B"}, "A")},
                   update::AccountSwitched{"B"},
                   true});
  cases.push_back({"switched to the same account",
                   {accounts({"A", "B"}, "A")},
                   update::AccountSwitched{"A"},
                   false});
  cases.push_back({"switched to an unknown account",
                   {accounts({"A"}, "A")},
                   update::AccountSwitched{"Z"},
                   false});
  cases.push_back(
      {"positions", {accounts({"A"}, "A")}, update::Positions{"A", {position("p")}}, false});
  cases.push_back({"tick", {accounts({"A"}, "A")}, update::Tick{}, false});
  for (VersionCase& c : cases) {
    SCOPED_TRACE(c.name);
    AccountState s = run(std::move(c.setup));
    const uint64_t before = s.orders_version;
    apply_state_update(s, std::move(c.update));
    // Only whether the version changed is checked, not its value.
    EXPECT_EQ(s.orders_version != before, c.replaces_orders);
  }
}

// A new list in the very buffer of the old one, and lists of two different states, are still
// told apart.
TEST(ApplyStateUpdate, OrdersVersionIsNeverReused) {
  AccountState a = run({update::Orders{"", {order("1")}}});
  const uint64_t first = a.orders_version;
  // The buffer is moved out and back in, so the new list sits at the old address (this is asserted
  // below) and differs only in its status; the version must still change.
  std::vector<Order> same_buffer = std::move(a.orders);
  const Order* address = same_buffer.data();
  same_buffer[0].status = "FILLED";
  apply_state_update(a, update::Orders{"", std::move(same_buffer)});
  ASSERT_EQ(a.orders.data(), address);
  EXPECT_NE(a.orders_version, first);

  // A second state built the same way gets a version that differs from both of a's, so the version
  // is not counted per state; the initial state starts at 0.
  const AccountState b = run({update::Orders{"", {order("1")}}});
  EXPECT_NE(b.orders_version, a.orders_version);
  EXPECT_NE(b.orders_version, first);
  EXPECT_EQ(initial_state().orders_version, 0u);
}

// An update applied after its setup, with the exact debug lines it must write, in order.
struct LineCase {
  std::string name;
  std::vector<StateUpdate> setup;
  StateUpdate update;
  std::vector<std::string> lines;
};

TEST(ApplyStateUpdate, StateLines) {
  // These figures show the number forms: 1500.0 keeps its ".0", -2.5 keeps its sign, and 0.0 stays
  // 0.0.
  AccountMetrics figures;
  figures.equity = 1500.0;
  figures.open_pl = -2.5;
  figures.day_closed_pl = 0.0;
  figures.available_funds = 99.0;  // not in the line
  Instrument with_map = instrument("1", "AAPL");
  // A key containing a quote and a value containing a line end show how map text is escaped in the
  // line.
  with_map.additional_fields = std::unordered_map<std::string, std::string>{{"k\"", "v\n"}};
  Instrument empty_map = instrument("2", std::nullopt);
  // An engaged but empty map prints Some({}), whereas an absent map prints None.
  empty_map.additional_fields.emplace();

  std::vector<LineCase> cases;
  // No account was current before, so the first line shows old_current=None and a second line
  // reports the change; metrics_cached is false because nothing was cached.
  cases.push_back({"accounts, first current",
                   {},
                   accounts({"A", "B"}, "A"),
                   {R"([state] ACCOUNTS: old_current=None new_current=Some("A") available=2)",
                    "[state] Account changed — metrics_cached=false"}});
  cases.push_back(
      {"accounts, same current",
       {accounts({"A"}, "A")},
       accounts({"A"}, "A"),
       {R"([state] ACCOUNTS: old_current=Some("A") new_current=Some("A") available=1)"}});
  cases.push_back({"accounts, to none",
                   {accounts({"A"}, "A")},
                   accounts({}, std::nullopt),
                   {R"([state] ACCOUNTS: old_current=Some("A") new_current=None available=0)",
                    "[state] Account changed — metrics_cached=false"}});
  // The buffered lists are announced after the change line, positions before orders, each with its
  // count (2 and 3).
  cases.push_back({"accounts, cached figures and buffers",
                   {update::AccountMetrics{metrics(1), "B"},
                    update::Positions{"B", {position("p1"), position("p2")}},
                    update::Orders{"B", {order("1"), order("2"), order("3")}}},
                   accounts({"B"}, "B"),
                   {R"([state] ACCOUNTS: old_current=None new_current=Some("B") available=1)",
                    "[state] Account changed — metrics_cached=true",
                    "[state] Applying 2 buffered positions for account B",
                    "[state] Applying 3 buffered orders for account B"}});
  // With only orders buffered, no positions line is written.
  cases.push_back({"accounts, only orders buffered",
                   {update::Orders{"B", {order("1")}}},
                   accounts({"B"}, "B"),
                   {R"([state] ACCOUNTS: old_current=None new_current=Some("B") available=1)",
                    "[state] Account changed — metrics_cached=false",
                    "[state] Applying 1 buffered orders for account B"}});
  // An unknown target still logs the attempt, followed by a not-found line; old is printed in Some
  // form, but new is printed as bare text.
  cases.push_back({"switch, not found",
                   {accounts({"A"}, "A")},
                   update::AccountSwitched{"Z"},
                   {R"([state] ACCOUNT_SWITCHED: old=Some("A") new=Z)",
                    "[state] ACCOUNT_SWITCHED: account Z not found in accounts list"}});
  // With no account current, old prints None and the switch line reports same=false.
  cases.push_back({"switch, none current",
                   {accounts({"A"}, std::nullopt)},
                   update::AccountSwitched{"A"},
                   {"[state] ACCOUNT_SWITCHED: old=None new=A",
                    "[state] Switched to account A, same=false, metrics_cached=false"}});
  cases.push_back({"switch, same with cache",
                   {accounts({"A"}, "A"), update::AccountMetrics{metrics(1), "A"}},
                   update::AccountSwitched{"A"},
                   {R"([state] ACCOUNT_SWITCHED: old=Some("A") new=A)",
                    "[state] Switched to account A, same=true, metrics_cached=true"}});
  // The values line appears only when the id matches; whole values keep their ".0", as in 1500.0
  // and 0.0.
  cases.push_back({"metrics, matching",
                   {accounts({"A"}, "A")},
                   update::AccountMetrics{figures, "A"},
                   {R"([state] ACCOUNT_METRICS accountId="A" current=Some("A") matches=true)",
                    "[state] Metrics values: equity=Some(1500.0) bp=None openPl=Some(-2.5) "
                    "dayRpl=Some(0.0)"}});
  cases.push_back({"metrics, other account",
                   {accounts({"A"}, "A")},
                   update::AccountMetrics{figures, "B"},
                   {R"([state] ACCOUNT_METRICS accountId="B" current=Some("A") matches=false)"}});
  // The id made of a quote and a backslash is printed with both escaped; the empty id matches, so
  // the values line follows with every field None.
  cases.push_back({"metrics, empty id, quoted and escaped ids",
                   {accounts({"q\"\\"}, "q\"\\")},
                   update::AccountMetrics{AccountMetrics{}, ""},
                   {R"([state] ACCOUNT_METRICS accountId="" current=Some("q\"\\") matches=true)",
                    "[state] Metrics values: equity=None bp=None openPl=None dayRpl=None"}});
  // Orders and positions updates write no debug lines, even when their lists are buffered.
  cases.push_back({"orders write nothing", {}, update::Orders{"B", {order("1")}}, {}});
  cases.push_back({"positions write nothing", {}, update::Positions{"", {position("p")}}, {}});
  cases.push_back({"instruments",
                   {},
                   update::Instruments{{with_map, empty_map, instrument("3", "X")}},
                   {R"([state] INSTRUMENT sym=Some("AAPL") additionalFields=Some({"k\"": "v\n"}))",
                    "[state] INSTRUMENT sym=None additionalFields=Some({})",
                    R"([state] INSTRUMENT sym=Some("X") additionalFields=None)"}});
  // The line shows bid, ask and last only; time 5 is not printed.
  cases.push_back({"price update",
                   {},
                   update::PriceUpdate{quote("AAPL", 1.5, std::nullopt, 2.0, 5)},
                   {"[state] PRICE_UPDATE symbol=AAPL bid=Some(1.5) ask=None last=Some(2.0)"}});
  // Each destination is quoted and escaped, so the name B" keeps its quote escaped inside the
  // list.
  cases.push_back({"destinations",
                   {},
                   update::ShortLocateDestinations{{"A", "B\""}},
                   {R"([state] SHORT_LOCATE_DESTINATIONS: ["A", "B\""])"}});
  cases.push_back({"no destinations",
                   {},
                   update::ShortLocateDestinations{{}},
                   {"[state] SHORT_LOCATE_DESTINATIONS: []"}});
  cases.push_back({"short locate",
                   {},
                   update::ShortLocateUpdate{locate("L1", "AAPL", ShortLocateStatus::Quoted)},
                   {"[state] SHORT_LOCATE_UPDATE: id=L1 symbol=AAPL status=Quoted"}});
  cases.push_back({"tick", {}, update::Tick{}, {}});

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountState state = run(std::move(c.setup));
    std::vector<std::string> lines;
    apply_state_update_with_lines(state, std::move(c.update), lines);
    EXPECT_EQ(lines, c.lines);
  }
}

// additional_fields is an unordered map, so the line may list its entries in either order, and
// both orders are accepted.
TEST(ApplyStateUpdate, MapEntriesInAnyOrder) {
  Instrument i = instrument("1", "AAPL");
  i.additional_fields = std::unordered_map<std::string, std::string>{{"a", "1"}, {"b", "2"}};
  AccountState state = initial_state();
  std::vector<std::string> lines;
  apply_state_update_with_lines(state, update::Instruments{{i}}, lines);
  ASSERT_EQ(lines.size(), 1u);
  const std::string ab =
      R"([state] INSTRUMENT sym=Some("AAPL") additionalFields=Some({"a": "1", "b": "2"}))";
  const std::string ba =
      R"([state] INSTRUMENT sym=Some("AAPL") additionalFields=Some({"b": "2", "a": "1"}))";
  // Streaming lines[0] prints the actual line when the check fails.
  EXPECT_TRUE(lines[0] == ab || lines[0] == ba) << lines[0];
}

TEST(ApplyStateUpdate, ShortLocateStatusNames) {
  const std::vector<std::pair<ShortLocateStatus, std::string>> names = {
      {ShortLocateStatus::Pending, "Pending"},   {ShortLocateStatus::Quoted, "Quoted"},
      {ShortLocateStatus::Accepted, "Accepted"}, {ShortLocateStatus::Declined, "Declined"},
      {ShortLocateStatus::Expired, "Expired"},   {ShortLocateStatus::Failed, "Failed"},
  };
  for (const auto& [status, name] : names) EXPECT_EQ(short_locate_status_name(status), name);
}

// The public reducer writes its lines to standard error exactly when the switch is on.
TEST(ApplyStateUpdate, WritesLinesToStandardErrorOnlyWhileDebugging) {
  // Standard error is redirected to the write end of a pipe while the reducer runs; afterwards the
  // saved descriptor is restored and the pipe is drained.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  // Flushing first sends any pending stdio output to the real standard error instead of the pipe.
  fflush(stderr);
  ASSERT_GE(dup2(fds[1], STDERR_FILENO), 0);
  AccountState state = initial_state();
  apply_state_update(
      state, update::PriceUpdate{quote("AAPL", 1.5, std::nullopt, std::nullopt, std::nullopt)});
  dup2(saved, STDERR_FILENO);
  close(saved);
  // The last write end must be closed before reading, or read would never see end of file and the
  // loop would block.
  close(fds[1]);
  std::string captured;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    captured.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(state.quotes.at("AAPL").bid, 1.5);
  // Which output is right depends on debug_enabled_state() at run time; the state change is
  // checked in both cases.
  if (debug_enabled_state()) {
    EXPECT_EQ(captured, "[state] PRICE_UPDATE symbol=AAPL bid=Some(1.5) ask=None last=None\n");
  } else {
    EXPECT_EQ(captured, "");
  }
}

TEST(DebugText, Forms) {
  EXPECT_EQ(debug_quoted(""), R"("")");
  EXPECT_EQ(debug_quoted(std::string("a\"b\\c\n\r\t") + '\0' + "\x01\x1b\x7f\xC2\x85\xC2\xA0é✓"),
            "\"a\\\"b\\\\c\\n\\r\\t\\0\\u{1}\\u{1b}\\u{7f}\\u{85}\xC2\xA0é✓\"");
  EXPECT_EQ(debug_optional_text(std::nullopt), "None");
  EXPECT_EQ(debug_optional_text(std::string("A1")), R"(Some("A1"))");
  EXPECT_EQ(debug_optional_text(std::string("x\"y")), R"(Some("x\"y"))");
  EXPECT_EQ(debug_optional_number(std::nullopt), "None");
  // Numbers print in their shortest form, with ".0" kept on whole values: 1500.0, 0.1 and -3.25.
  EXPECT_EQ(debug_optional_number(1500.0), "Some(1500.0)");
  EXPECT_EQ(debug_optional_number(0.1), "Some(0.1)");
  EXPECT_EQ(debug_optional_number(-3.25), "Some(-3.25)");
}

}  // namespace
}  // namespace pltrader
