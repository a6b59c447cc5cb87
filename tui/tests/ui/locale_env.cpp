#include <gtest/gtest.h>

#include <clocale>

namespace {

// Display widths come from wcwidth, which needs a UTF-8 locale.
class Utf8Locale : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr); }
};

[[maybe_unused]] ::testing::Environment* const kLocale =
    ::testing::AddGlobalTestEnvironment(new Utf8Locale);

}  // namespace
