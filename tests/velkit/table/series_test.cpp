/*
 * Checks the helpers that work on whole vectors of reals, from converting a column through masks,
 * selection and running totals to looking up rows and flooring times. A missing value travels
 * through these vectors as NaN, so several cases plant one and check whether it is carried along,
 * skipped or compared as false. NaN equals nothing, itself included, so such entries are tested
 * with isnan instead of comparing whole vectors.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "velkit/errors.hpp"
#include "velkit/table/series.hpp"

namespace {

using namespace velkit;
const double nan = std::nan("");

TEST(Series, ColumnsBecomeRealsWithMissingAsNaN) {
  // The integer 3 widens to 3.0 and true counts as 1.0, while a text has no number to give and
  // throws.
  Column c{std::int64_t{3}, 2.5, Cell{}, true, nan};
  auto r = toReals(c);
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0], 3.0);
  EXPECT_EQ(r[1], 2.5);
  EXPECT_TRUE(std::isnan(r[2]));
  EXPECT_EQ(r[3], 1.0);
  EXPECT_TRUE(std::isnan(r[4]));
  EXPECT_THROW(toReals(Column{"x"}), ValueError);
}

TEST(Series, ArithmeticComparisonAndSelection) {
  Reals close{10, 11, nan, 9}, prev{nan, 10, 11, 11};
  EXPECT_EQ(greater(close, prev), (Mask{false, true, false, false}));
  EXPECT_EQ(less(close, prev), (Mask{false, false, false, true}));
  EXPECT_EQ(greater(close, 9.5), (Mask{true, true, false, false}));
  EXPECT_EQ(where(greater(close, prev), 1, -1), (Reals{-1, 1, -1, -1}));
  auto flow = close * Reals{1, 2, 3, 4};
  // flow is {10, 22, NaN, 36}. Only the last entry fell (9 against 11), so 36 alone is selected,
  // and the sum skips the NaN.
  EXPECT_EQ(selectWhere(flow, less(close, prev)), (Reals{36}));
  EXPECT_EQ(sumOf(flow), 10 + 22 + 36);
  EXPECT_EQ(sumOf({}), 0);
  EXPECT_EQ(countTrue(greater(close, 0)), 3u);
  EXPECT_EQ((close + close / 2)[0], 15);
  EXPECT_THROW(close + Reals{1}, ValueError);
}

TEST(Series, RunningTotalAndPositionsFromTheEnd) {
  // The NaN keeps its place without resetting the total: 1, NaN, 1+2=3, 3+3=6.
  auto run = runningTotal({1, nan, 2, 3});
  EXPECT_EQ(run[0], 1);
  EXPECT_TRUE(std::isnan(run[1]));
  EXPECT_EQ(run[2], 3);
  EXPECT_EQ(run[3], 6);
  EXPECT_EQ(entryAt(run, -1), 6);
  EXPECT_EQ(entryAt(run, 0), 1);
  // With four entries, -4 is the lowest position that exists.
  EXPECT_THROW(entryAt(run, -5), std::out_of_range);
  EXPECT_THROW(entryAt({}, 0), std::out_of_range);
}

TEST(Series, RowLookupWithDefaults) {
  Table t({"avg", "low"});
  t.addRow("0q", {{"avg", 1.5}, {"low", 1.0}});
  auto row = rowFor(t, Cell("0q"));
  ASSERT_TRUE(row);
  EXPECT_EQ(lookup(*row, "avg"), Cell(1.5));
  EXPECT_EQ(lookup(*row, "high"), Cell{});
  EXPECT_EQ(lookup(*row, "high", 0.0), Cell(0.0));
  EXPECT_FALSE(rowFor(t, Cell("+1q")));
}

TEST(Series, TimesFloorToTheHalfHourOnTheirOwnWallClock) {
  const auto* ny = date::locate_zone("America/New_York");
  const auto* kolkata = date::locate_zone("Asia/Kolkata");  // a half-hour offset from UTC
  using namespace std::chrono;
  auto at = [](int h, int m) { return date::local_days(date::year(2025) / 3 / 3) + hours(h) + minutes(m); };
  struct Case {
    Timestamp in;
    std::string out;
  } cases[] = {
      {Timestamp::zoned(date::local_time<Micros>(at(9, 44)), ny), "2025-03-03 09:30:00-05:00"},
      {Timestamp::zoned(date::local_time<Micros>(at(10, 0)), ny), "2025-03-03 10:00:00-05:00"},
      {Timestamp::zoned(date::local_time<Micros>(at(10, 59)), kolkata), "2025-03-03 10:30:00+05:30"},
      {Timestamp::naive(date::local_time<Micros>(at(15, 31))), "2025-03-03 15:30:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(floorWall(c.in, minutes(30)).text(), c.out);
  EXPECT_THROW(floorWall(cases[0].in, Micros(0)), ValueError);
}

}  // namespace
