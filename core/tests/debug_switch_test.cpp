/*
 * Checks the PLTRADER_DEBUG switch. read_debug_switch_from_environment reads the variable on every
 * call, while debug_enabled_state, debug_enabled_ws and debug_enabled_ops each keep their first
 * reading. By the table, any set value that is valid UTF-8, empty and "0" included, turns the
 * switch on; an unset variable or invalid UTF-8 turns it off. A DebugEnv guard puts the variable
 * back when a test ends.
 */
#include "debug_switch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pltrader {
namespace {

// Restores PLTRADER_DEBUG as it was when the test started.
class DebugEnv {
 public:
  DebugEnv() {
    // An empty saved_ means the variable was unset, so the destructor unsets it again.
    if (const char* v = std::getenv("PLTRADER_DEBUG")) saved_ = v;
  }
  ~DebugEnv() {
    if (saved_) {
      setenv("PLTRADER_DEBUG", saved_->c_str(), 1);
    } else {
      unsetenv("PLTRADER_DEBUG");
    }
  }
  // Changes the variable but not saved_, so the guard still restores the starting value.
  static void set(std::optional<std::string> value) {
    if (value) {
      setenv("PLTRADER_DEBUG", value->c_str(), 1);
    } else {
      unsetenv("PLTRADER_DEBUG");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(DebugSwitch, ReadFromEnvironment) {
  DebugEnv guard;
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, false}, {"", true},    {"0", true},     {"false", true},
      {"1", true},           {"é ✓", true}, {"\xff", false}, {"a\xC3", false},
  };
  for (const auto& [value, expected] : cases) {
    DebugEnv::set(value);
    EXPECT_EQ(read_debug_switch_from_environment(), expected) << value.value_or("<unset>");
  }
}

// Each copy keeps its first reading for the rest of the run, whatever the environment does.
TEST(DebugSwitch, EachCopyIsCachedAfterItsFirstUse) {
  DebugEnv guard;
  using Copy = bool (*)();
  for (Copy copy : {&debug_enabled_state, &debug_enabled_ws, &debug_enabled_ops}) {
    const bool first = copy();
    // Flips the variable so that a fresh read disagrees with the cached value, then sets it back.
    // The cached copy must return its first value both times.
    DebugEnv::set(first ? std::nullopt : std::optional<std::string>(""));
    EXPECT_NE(read_debug_switch_from_environment(), first);
    EXPECT_EQ(copy(), first);
    DebugEnv::set(first ? std::optional<std::string>("") : std::nullopt);
    EXPECT_EQ(copy(), first);
  }
}

// Sixteen threads make the first call at once, and all must see the same value. Each thread writes
// only its own slot, and -1 marks a slot not yet written.
TEST(DebugSwitch, ConcurrentFirstUseAgrees) {
  std::vector<std::thread> threads;
  std::vector<int> seen(16, -1);
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = debug_enabled_ops() ? 1 : 0; });
  }
  for (auto& t : threads) t.join();
  for (int v : seen) EXPECT_EQ(v, seen[0]);
}

}  // namespace
}  // namespace pltrader
