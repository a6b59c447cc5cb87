/*
 * Checks Rect geometry and the constraint layout. Rect operations clamp at zero and at 65535
 * instead of wrapping the uint16_t fields. split_sizes shares a total among Length, Min and
 * Percentage constraints, giving way in a fixed order when space runs short, and split turns those
 * sizes into adjacent rectangles along one direction with optional spacing.
 */
#include "ui/layout.h"
#include "ui/rect.h"

#include <gtest/gtest.h>

#include <vector>

namespace pltrader::ui {
namespace {

TEST(Rect, InnerShrinksAndSaturates) {
  // inner(1) moves the origin in by one and takes two from each dimension: {2,3,10,5} becomes
  // {3,4,8,3}.
  EXPECT_EQ((Rect{2, 3, 10, 5}.inner(1)), (Rect{3, 4, 8, 3}));
  // Separate horizontal and vertical margins: width 10-4=6, height 5-2=3.
  EXPECT_EQ((Rect{0, 0, 10, 5}.inner(2, 1)), (Rect{2, 1, 6, 3}));
  // Too small for the margins: empty, never wrapped round to a huge size.
  EXPECT_EQ((Rect{0, 0, 1, 1}.inner(1)), (Rect{1, 1, 0, 0}));
  // The origin still moves by the margin while the size stops at zero.
  EXPECT_EQ((Rect{5, 5, 2, 2}.inner(1)), (Rect{6, 6, 0, 0}));
  // Width 3-2=1 but height saturates at 0, and one zero dimension is enough for empty.
  EXPECT_TRUE((Rect{0, 0, 3, 1}.inner(1)).empty());
}

TEST(Rect, EdgesSaturate) {
  // x plus width is 65630, past the uint16_t range, so right and bottom clamp to 65535.
  const Rect r{65530, 65530, 100, 100};
  EXPECT_EQ(r.right(), 65535);
  EXPECT_EQ(r.bottom(), 65535);
  // right and bottom are exclusive edges: 1+3=4 and 2+4=6; area is 3*4=12.
  EXPECT_EQ((Rect{1, 2, 3, 4}.right()), 4);
  EXPECT_EQ((Rect{1, 2, 3, 4}.bottom()), 6);
  EXPECT_EQ((Rect{1, 2, 3, 4}.area()), 12u);
}

TEST(Rect, Intersection) {
  const Rect a{0, 0, 10, 10};
  EXPECT_EQ(a.intersection({5, 5, 10, 10}), (Rect{5, 5, 5, 5}));
  EXPECT_EQ(a.intersection({2, 3, 4, 2}), (Rect{2, 3, 4, 2}));
  EXPECT_TRUE(a.intersection({20, 20, 5, 5}).empty());
  // The rectangles overlap vertically but not horizontally, and the result has zero width.
  EXPECT_EQ(a.intersection({20, 1, 5, 5}).width, 0);
}

TEST(Rect, ClampMovesInsideAndShrinks) {
  const Rect area{0, 0, 60, 10};
  EXPECT_EQ((Rect{0, 0, 66, 16}.clamp(area)), (Rect{0, 0, 60, 10}));
  // A rect sticking out is moved back so its far edge meets the area's edge (x 60-20=40, y 10-5=5)
  // while keeping its size.
  EXPECT_EQ((Rect{50, 8, 20, 5}.clamp(area)), (Rect{40, 5, 20, 5}));
  EXPECT_EQ((Rect{5, 2, 10, 3}.clamp(area)), (Rect{5, 2, 10, 3}));
  EXPECT_EQ((Rect{0, 0, 5, 5}.clamp({10, 10, 20, 20})), (Rect{10, 10, 5, 5}));
}

TEST(Rect, RowAndContains) {
  const Rect r{2, 3, 5, 2};
  // row(i) is the one-cell strip at y+i; row 2 of a rect two cells high lies outside it and is
  // empty.
  EXPECT_EQ(r.row(1), (Rect{2, 4, 5, 1}));
  EXPECT_TRUE(r.row(2).empty());
  EXPECT_TRUE(r.contains(2, 3));
  // contains is half-open: (6,4) is the last cell, while x 7 equals right and y 5 equals bottom.
  EXPECT_TRUE(r.contains(6, 4));
  EXPECT_FALSE(r.contains(7, 4));
  EXPECT_FALSE(r.contains(2, 5));
}

using C = Constraint;

struct SplitCase {
  const char* name;
  uint16_t total;
  std::vector<Constraint> constraints;
  std::vector<uint16_t> sizes;
};

TEST(Layout, SplitSizes) {
  // The fixed Lengths sum to 7. With 30 rows Min gets 30-7=23; with 10 rows Min shrinks to 3
  // first; with 5 rows the Lengths are cut from the last back, leaving 1 and 4. With percentages
  // the last constraint takes whatever rounding or a total below 100 leaves: 40% of 26 gives 10,
  // so the last one gets 16.
  const std::vector<C> screen = {C::length(1), C::length(4), C::length(1), C::min(6), C::length(1)};
  const std::vector<SplitCase> cases = {
      {"screen rows: Min takes the remainder", 30, screen, {1, 4, 1, 23, 1}},
      {"screen rows at exactly the minimum", 13, screen, {1, 4, 1, 6, 1}},
      {"too small: Min gives way first", 10, screen, {1, 4, 1, 3, 1}},
      {"much too small: then Lengths, last first", 5, screen, {1, 4, 0, 0, 0}},
      {"nothing at all", 0, screen, {0, 0, 0, 0, 0}},
      {"percentages fill exactly", 25, {C::percentage(40), C::percentage(60)}, {10, 15}},
      {"percentage rounding: last absorbs", 26, {C::percentage(40), C::percentage(60)}, {10, 16}},
      {"shares below 100: last absorbs",
       100,
       {C::percentage(10), C::percentage(7), C::percentage(73)},
       {10, 7, 83}},
      {"two Mins share the rest, first gets the odd cell", 11, {C::min(1), C::min(1)}, {6, 5}},
      {"Min beside Percentage", 20, {C::percentage(50), C::min(2)}, {10, 10}},
      {"percentage over 100 is capped", 10, {C::percentage(150)}, {10}},
      {"too small with percentages: they shrink before lengths",
       10,
       {C::length(6), C::percentage(80)},
       {6, 4}},
      {"single length larger than total", 3, {C::length(10)}, {3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_sizes(c.total, c.constraints), c.sizes) << c.name;
  }
  // No constraints give no sizes, whatever the total.
  EXPECT_TRUE(split_sizes(10, {}).empty());
}

TEST(Layout, SplitVerticalKeepsOriginAndWidth) {
  const auto rows = split(Rect{2, 3, 10, 20}, Direction::Vertical, {C::length(1), C::min(0)});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Rect{2, 3, 10, 1}));
  EXPECT_EQ(rows[1], (Rect{2, 4, 10, 19}));
}

TEST(Layout, SplitHorizontalWithSpacing) {
  // Spacing puts one cell between the columns, so the second starts at 1+3+1=5, and as the last
  // segment it takes the remaining 6 cells rather than its Length of 3.
  const auto cols =
      split(Rect{1, 1, 10, 2}, Direction::Horizontal, {C::length(3), C::length(3)}, 1);
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[0], (Rect{1, 1, 3, 2}));
  EXPECT_EQ(cols[1], (Rect{5, 1, 6, 2}));
}

TEST(Layout, SplitSegmentsNeverLeaveTheArea) {
  // For every height from 0 to 19, even below the minimum, the rows follow each other from area.y
  // without gaps and their heights add up exactly to the area height.
  for (uint16_t h = 0; h < 20; ++h) {
    const Rect area{0, 5, 80, h};
    const auto rows = split(area, Direction::Vertical,
                            {C::length(1), C::length(4), C::length(1), C::min(6), C::length(1)});
    uint32_t sum = 0;
    uint16_t next = area.y;
    for (const auto& r : rows) {
      EXPECT_EQ(r.y, next) << "height " << h;
      next = static_cast<uint16_t>(r.y + r.height);
      sum += r.height;
    }
    EXPECT_EQ(sum, h);
  }
}

}  // namespace
}  // namespace pltrader::ui
