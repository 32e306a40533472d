#include "velkit/table/column.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <ranges>
#include <span>
#include <stdexcept>

using namespace velkit;

namespace {

constexpr double kNanReal = std::numeric_limits<double>::quiet_NaN();
using Kind = Column::Kind;

Timestamp naiveAt(int y, unsigned m, unsigned d, int hh) {
  return Timestamp::naive(date::local_days{date::year{y} / m / d} + std::chrono::hours(hh));
}

// Same kind and value, a NaN real matching only a NaN real.
bool sameStoredCell(const Cell& a, const Cell& b) {
  if (a.index() != b.index()) return false;
  if (auto* x = std::get_if<double>(&a); x && std::isnan(*x)) return std::isnan(std::get<double>(b));
  return a == b;
}

void expectColumn(const Column& got, const std::vector<Cell>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_TRUE(sameStoredCell(got[i], want[i])) << what << " cell " << i << ": '" << cellText(got[i]) << "' (kind "
                                           << got[i].index() << ") vs '" << cellText(want[i]) << "'";
}

}  // namespace

static_assert(std::random_access_iterator<Column::const_iterator>);
static_assert(std::ranges::random_access_range<const Column>);

// Whichever way a column is filled, it reads back the cells written, and its kind is that of
// its present cells: none while all are nothing, mixed once two kinds meet.
TEST(Column, KindFollowsThePresentCellsWhicheverWayItIsFilled) {
  const auto day = date::year_month_day{date::year{2024} / 3 / 1};
  struct Case {
    const char* what;
    std::vector<Cell> cells;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"empty", {}, Kind::None},
      {"only nothing", {{}, {}, {}}, Kind::None},
      {"bools", {true, {}, false}, Kind::Bools},
      {"integers", {{}, std::int64_t{-3}, std::int64_t{4}}, Kind::Integers},
      {"reals with a NaN and nothing", {1.5, kNanReal, {}, -0.0}, Kind::Reals},
      {"texts", {std::string("a"), {}, std::string("")}, Kind::Texts},
      {"dates", {day, {}}, Kind::Dates},
      {"times", {{}, naiveAt(2024, 3, 1, 9)}, Kind::Times},
      {"integer among reals", {1.5, std::int64_t{2}}, Kind::Mixed},
      {"bool among integers", {std::int64_t{1}, true, {}}, Kind::Mixed},
      {"text after nothing and a real", {{}, 2.0, std::string("x")}, Kind::Mixed},
  };
  for (const auto& c : cases) {
    Column built(c.cells);
    EXPECT_EQ(built.kind(), c.kind) << c.what;
    expectColumn(built, c.cells, std::string(c.what) + " (from cells)");

    Column pushed;
    pushed.reserve(c.cells.size());
    for (const auto& cell : c.cells) pushed.push_back(cell);
    EXPECT_EQ(pushed.kind(), c.kind) << c.what;
    expectColumn(pushed, c.cells, std::string(c.what) + " (pushed)");

    // Set back to front into a column of nothing.
    Column set(c.cells.size());
    for (std::size_t i = c.cells.size(); i-- > 0;) set.set(i, c.cells[i]);
    EXPECT_EQ(set.kind(), c.kind) << c.what;
    expectColumn(set, c.cells, std::string(c.what) + " (set)");
  }
}

// Writes over a typed column: nothing leaves it typed (with a missing cell), the same kind
// keeps it typed, another kind turns it mixed, and every other cell stays as it was.
TEST(Column, WritesKeepOtherCellsAcrossKindChanges) {
  Column c{1.0, 2.0, 3.0};
  ASSERT_TRUE(c.reals());

  c.set(1, Cell{});
  EXPECT_EQ(c.kind(), Kind::Reals);
  EXPECT_FALSE(c.reals()) << "a missing cell hides the plain reals";
  ASSERT_TRUE(c.realsOrNaN());
  EXPECT_TRUE(std::isnan((*c.realsOrNaN())[1]));
  expectColumn(c, {1.0, {}, 3.0}, "after nothing");

  c.set(1, 5.0);
  ASSERT_TRUE(c.reals()) << "the mask goes once no cell is missing";
  EXPECT_EQ((*c.reals())[1], 5.0);

  c.set(2, std::string("x"));
  EXPECT_EQ(c.kind(), Kind::Mixed);
  EXPECT_FALSE(c.realsOrNaN());
  expectColumn(c, {1.0, 5.0, std::string("x")}, "after a text");

  c.push_back(Cell{});
  c.push_back(true);
  expectColumn(c, {1.0, 5.0, std::string("x"), {}, true}, "mixed pushes");

  EXPECT_THROW(c.set(5, 1.0), std::out_of_range);
  EXPECT_THROW(c.at(5), std::out_of_range);
}

// A NaN real is a present real; nothing is absent. Both count as missing, but they read,
// show and convert differently.
TEST(Column, NaNRealAndNothingStayApart) {
  Column kept = Column::fromReals({1.0, kNanReal, 2.5});
  Column dropped = Column::fromReals({1.0, kNanReal, 2.5}, Column::NaNs::Missing);
  EXPECT_EQ(kept.kind(), Kind::Reals);
  EXPECT_EQ(dropped.kind(), Kind::Reals);
  expectColumn(kept, {1.0, kNanReal, 2.5}, "NaN kept");
  expectColumn(dropped, {1.0, {}, 2.5}, "NaN dropped");
  EXPECT_TRUE(isMissing(kept[1]));
  EXPECT_TRUE(isMissing(dropped[1]));
  EXPECT_EQ(cellText(kept[1]), "NaN");
  EXPECT_EQ(cellText(dropped[1]), "");
  ASSERT_TRUE(kept.reals()) << "a NaN real is present";
  EXPECT_FALSE(dropped.reals());
  EXPECT_NE(kept, dropped);

  // Filled cell by cell the same way.
  Column pushed{1.0, kNanReal};
  ASSERT_TRUE(pushed.reals());
  Column withNothing{1.0, {}};
  EXPECT_FALSE(withNothing.reals());
  EXPECT_EQ(withNothing, Column::fromReals({1.0, kNanReal}, Column::NaNs::Missing));

  // Growing adds nothing, never NaN.
  kept.resize(4);
  expectColumn(kept, {1.0, kNanReal, 2.5, {}}, "grown");
  EXPECT_FALSE(kept.reals());
  kept.resize(2);
  ASSERT_TRUE(kept.reals()) << "cutting the nothing off leaves present reals, a NaN among them";
  EXPECT_TRUE(std::isnan((*kept.reals())[1]));
}

// Columns compare cell by cell whatever their storage; cells compare as Cell does (NaN
// equals nothing, and 1 differs from 1.0).
TEST(Column, EqualityAcrossStorageForms) {
  Column typed{1.0, 2.0};
  Column mixed{1.0, std::string("t")};
  mixed.set(1, 2.0);
  ASSERT_EQ(mixed.kind(), Kind::Mixed);
  EXPECT_EQ(typed, mixed);
  EXPECT_EQ(mixed, typed);

  EXPECT_EQ(Column(3), (Column{{}, {}, {}}));
  EXPECT_EQ(Column(2), Column::fromReals({kNanReal, kNanReal}, Column::NaNs::Missing));
  Column oneMissing{std::string("a"), {}};
  oneMissing.set(0, Cell{});
  EXPECT_EQ(oneMissing, Column(2)) << "a typed column of nothing equals one without kind";

  EXPECT_NE(Column{1.0}, Column{std::int64_t{1}});
  EXPECT_NE(Column{kNanReal}, Column{kNanReal});
  EXPECT_NE(Column{kNanReal}, Column{Cell{}});
  EXPECT_NE(Column{1.0}, (Column{1.0, 1.0}));
  EXPECT_EQ(Column::fromIntegers({4, 5}), (Column{std::int64_t{4}, std::int64_t{5}}));
  EXPECT_EQ((Column{true, false}), (Column{true, false}));
  EXPECT_NE((Column{true}), (Column{std::int64_t{1}}));
}

// Iteration yields the cells in order, forwards, backwards and by position.
TEST(Column, IterationYieldsCellsByValue) {
  const std::vector<Cell> cells = {std::int64_t{1}, {}, std::int64_t{3}, std::int64_t{4}};
  const Column c(cells);
  EXPECT_EQ(std::vector<Cell>(c.begin(), c.end()), cells);
  EXPECT_EQ(std::vector<Cell>(c.rbegin(), c.rend()), std::vector<Cell>(cells.rbegin(), cells.rend()));
  EXPECT_EQ(c.end() - c.begin(), 4);
  EXPECT_EQ(c.begin()[2], Cell(std::int64_t{3}));
  EXPECT_EQ(*(c.end() - 1), c.back());
  EXPECT_EQ(c.front(), Cell(std::int64_t{1}));
  auto missing = std::find_if(c.begin(), c.end(), [](const Cell& x) { return isMissing(x); });
  EXPECT_EQ(missing - c.begin(), 1);
  std::size_t seen = 0;
  for (const auto& x : c) EXPECT_EQ(x, cells[seen++]);
  EXPECT_EQ(seen, cells.size());
  EXPECT_EQ(c.cells(), cells);
}

// Appending and taking rows carry the missing cells along, typed or not.
TEST(Column, AppendAndTakeKeepMissingCells) {
  struct Case {
    const char* what;
    Column a, b;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"reals onto reals", Column{1.0, {}}, Column{{}, 4.0}, Kind::Reals},
      {"unmasked onto masked", Column{1.0, {}}, Column{3.0, 4.0}, Kind::Reals},
      {"masked onto unmasked", Column{1.0, 2.0}, Column{{}, 4.0}, Kind::Reals},
      {"texts onto reals", Column{1.0, {}}, Column{std::string("c"), {}}, Kind::Mixed},
      {"reals onto nothing", Column(2), Column{3.0, 4.0}, Kind::Reals},
      {"nothing onto texts", Column{std::string("a"), std::string("b")}, Column(2), Kind::Texts},
  };
  for (const auto& c : cases) {
    std::vector<Cell> want = c.a.cells();
    for (const auto& x : c.b) want.push_back(x);
    Column joined = c.a;
    joined.append(c.b);
    EXPECT_EQ(joined.kind(), c.kind) << c.what;
    expectColumn(joined, want, c.what);

    const std::vector<std::size_t> rows = {3, 0, 1, 1};
    std::vector<Cell> picked;
    for (std::size_t r : rows) picked.push_back(want[r]);
    expectColumn(joined.take(rows), picked, std::string(c.what) + " taken");
    EXPECT_THROW(joined.take(std::vector<std::size_t>{4}), std::out_of_range) << c.what;
  }
  Column self{1.0, {}};
  self.append(self);
  expectColumn(self, {1.0, {}, 1.0, {}}, "appended to itself");
}

// Bools are kept as bools, not as the numbers they count as.
TEST(Column, BoolsReadBackAsBools) {
  Column c{true, false, {}};
  EXPECT_EQ(c.kind(), Kind::Bools);
  EXPECT_TRUE(std::holds_alternative<bool>(c[0]));
  EXPECT_EQ(cellText(c[1]), "False");
  EXPECT_FALSE(c.integers());
  EXPECT_FALSE(c.realsOrNaN());
}

// updateReals rewrites the real cells only, typed or mixed; nothing stays nothing.
TEST(Column, UpdateRealsTouchesOnlyReals) {
  auto twice = [](double x) { return x * 2; };
  Column typed{1.0, {}, kNanReal};
  typed.updateReals(twice);
  expectColumn(typed, {2.0, {}, kNanReal}, "typed");
  Column mixed{1.5, std::int64_t{3}, std::string("x"), {}};
  mixed.updateReals(twice);
  expectColumn(mixed, {3.0, std::int64_t{3}, std::string("x"), {}}, "mixed");
  Column ints{std::int64_t{3}};
  ints.updateReals(twice);
  expectColumn(ints, {std::int64_t{3}}, "integers");
}

// updateRealSpan hands a column of reals over as one span, even its missing cells' places, and
// those stay nothing whatever the function writes there; other kinds are left to the caller.
TEST(Column, UpdateRealSpanRewritesRealsAndKeepsMissingCells) {
  auto fives = [](std::span<double> xs) {
    for (double& x : xs) x = 5;
  };
  Column typed{1.0, {}, kNanReal};
  EXPECT_TRUE(typed.updateRealSpan(fives));
  expectColumn(typed, {5.0, {}, 5.0}, "typed");
  ASSERT_TRUE(typed.realsOrNaN());
  EXPECT_TRUE(std::isnan((*typed.realsOrNaN())[1]));
  for (Column other : {Column{1.5, std::int64_t{3}}, Column{std::int64_t{3}}, Column{}}) {
    const Column before = other;
    EXPECT_FALSE(other.updateRealSpan(fives));
    EXPECT_EQ(other, before);
  }
}

// getIf points at the stored value of the kind asked for, or is null for any other cell.
TEST(Column, GetIfFindsStoredValuesInEveryStorage) {
  Timestamp t = naiveAt(2024, 1, 2, 10);
  Column typed{t, {}};
  ASSERT_NE(typed.getIf<Timestamp>(0), nullptr);
  EXPECT_EQ(*typed.getIf<Timestamp>(0), t);
  EXPECT_EQ(typed.getIf<Timestamp>(1), nullptr);
  Column mixed{t, std::string("x"), {}};
  ASSERT_NE(mixed.getIf<Timestamp>(0), nullptr);
  EXPECT_EQ(*mixed.getIf<Timestamp>(0), t);
  EXPECT_EQ(mixed.getIf<Timestamp>(1), nullptr);
  EXPECT_EQ(mixed.getIf<Timestamp>(2), nullptr);
  ASSERT_NE(mixed.getIf<std::string>(1), nullptr);
  EXPECT_EQ(*mixed.getIf<std::string>(1), "x");
  EXPECT_EQ(mixed.getIf<std::string>(0), nullptr);
  Column texts{std::string("a"), {}};
  ASSERT_NE(texts.getIf<std::string>(0), nullptr);
  EXPECT_EQ(*texts.getIf<std::string>(0), "a");
  EXPECT_EQ(texts.getIf<std::string>(1), nullptr);
  EXPECT_EQ(texts.getIf<double>(0), nullptr);
  EXPECT_EQ(Column{1.0}.getIf<Timestamp>(0), nullptr);
  EXPECT_EQ(*Column{1.0}.getIf<double>(0), 1.0);
  EXPECT_EQ(Column(1).getIf<Timestamp>(0), nullptr);
}

// Coded texts read as the texts they stand for; any write turns them into plain texts and
// keeps the other cells.
TEST(Column, CodedTextsReadAsTextsAndDecodeOnWrite) {
  const std::string plus = "+", minus = "-", same = "=";
  Column coded = Column::fromTextCodes({0, 1, 0, 2}, {plus, minus, same});
  EXPECT_EQ(coded.kind(), Kind::Texts);
  const Column plain{plus, minus, plus, same};
  EXPECT_EQ(coded, plain);
  EXPECT_EQ(plain, coded);
  EXPECT_EQ(Column::fromTextCodes({1, 0}, {minus, plus}), coded.take(std::vector<std::size_t>{0, 1}))
      << "the same cells under other codes";
  ASSERT_NE(coded.getIf<std::string>(3), nullptr);
  EXPECT_EQ(*coded.getIf<std::string>(3), "=");
  expectColumn(coded.take(std::vector<std::size_t>{3, 1}), {same, minus}, "taken");
  EXPECT_THROW(coded.take(std::vector<std::size_t>{4}), std::out_of_range);

  Column written = coded;
  written.set(1, Cell{});
  expectColumn(written, {plus, {}, plus, same}, "after nothing");
  EXPECT_EQ(written.kind(), Kind::Texts);
  Column pushed = coded;
  pushed.push_back(1.0);
  EXPECT_EQ(pushed.kind(), Kind::Mixed);
  expectColumn(pushed, {plus, minus, plus, same, 1.0}, "after a real");
  Column grown = coded;
  grown.resize(5);
  expectColumn(grown, {plus, minus, plus, same, {}}, "grown");
  Column joined = coded;
  joined.append(Column::fromTextCodes({0}, {std::string("x")}));
  expectColumn(joined, {plus, minus, plus, same, std::string("x")}, "appended");
  expectColumn(coded, {plus, minus, plus, same}, "the original stays");

  EXPECT_THROW(Column::fromTextCodes({1}, {plus}), std::out_of_range);
  EXPECT_THROW(Column::fromTextCodes({0}, {}), std::out_of_range);
  EXPECT_NO_THROW(Column::fromTextCodes({}, {}));
  // Codes are checked in blocks and one by one after: a code past the texts anywhere in a long
  // column is refused.
  for (std::size_t at = 0; at < 40; ++at) {
    std::vector<std::uint8_t> codes(40, 2);
    EXPECT_NO_THROW(Column::fromTextCodes(codes, {plus, minus, same}));
    codes[at] = 3;
    EXPECT_THROW(Column::fromTextCodes(codes, {plus, minus, same}), std::out_of_range) << "at " << at;
  }
}
