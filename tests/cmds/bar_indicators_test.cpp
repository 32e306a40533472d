#include "quorvane/cmds/bar_indicators.hpp"
#include "quorvane/cmds/bar_levels.hpp"
#include "support/core_fixture.hpp"

#include <cstring>
#include <random>

#include "velkit/pyfmt/half_even.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace qtest {

namespace {

// A bar table of closes, each bar one wide around its close (high = close + 0.5).
velkit::Table closes(const std::vector<double>& cs) {
  velkit::Column close, high, low;
  for (double c : cs) {
    close.emplace_back(c);
    high.emplace_back(c + 0.5);
    low.emplace_back(c - 0.5);
  }
  velkit::Table t;
  t.setColumn("high", high);
  t.setColumn("low", low);
  t.setColumn("close", close);
  return t;
}

bool missing(const velkit::Table& t, std::size_t row, const char* col) { return velkit::isMissing(t.at(row, col)); }
double num(const velkit::Table& t, std::size_t row, const char* col) { return *velkit::asNumber(t.at(row, col)); }

}  // namespace

TEST(BarIndicators, ColumnsInOrderAndFiveRows) {
  auto t = closes({10, 11, 12, 13, 14});
  addBarIndicators(t, 2);
  std::vector<std::string> want = {"high",   "low",   "close",  "diff",     "sma_5",   "5±",      "sma_10",
                                   "10±",    "sma_20", "20±",   "sma_30",   "30±",     "sma_60",  "60±",
                                   "sma_220", "220±", "sma_325", "325±",    "bb_2",    "bb_0",    "bb_-2",
                                   "bb_zscore", "range", "atr"};
  EXPECT_EQ(t.columns(), want);
  EXPECT_TRUE(missing(t, 0, "diff"));
  EXPECT_EQ(num(t, 1, "diff"), 1);
  for (std::size_t r = 0; r < 4; ++r) EXPECT_TRUE(missing(t, r, "sma_5"));
  EXPECT_EQ(num(t, 4, "sma_5"), 12);
  for (const char* col : {"sma_10", "sma_325", "bb_2", "bb_0", "bb_-2", "bb_zscore", "atr"})
    for (std::size_t r = 0; r < 5; ++r) EXPECT_TRUE(missing(t, r, col)) << col << " " << r;
  for (const char* col : {"5±", "10±", "20±", "30±", "60±", "220±", "325±"})
    for (std::size_t r = 0; r < 5; ++r)
      EXPECT_EQ(std::get<std::string>(t.at(r, col)), (r == 4 && std::string(col) == "5±") ? "+" : "=") << col << r;
  EXPECT_EQ(num(t, 0, "range"), 1);
}

// Wilder's average over six true ranges: missing until six are seen; a seventh of 7 moves it
// by a sixth of the difference. The true-range parts never become columns.
TEST(BarIndicators, AverageTrueRange) {
  auto t = closes({10, 10, 10, 10, 10, 10, 10});
  t.set(6, "high", 13.5);
  t.set(6, "low", 6.5);
  addBarIndicators(t, 4);
  for (std::size_t r = 0; r < 5; ++r) EXPECT_TRUE(missing(t, r, "atr"));
  EXPECT_EQ(num(t, 5, "atr"), 1);
  EXPECT_EQ(num(t, 6, "atr"), 2);
  EXPECT_FALSE(t.has("tr0") || t.has("tr1") || t.has("tr2"));
  Series w = wwma({1, std::nan(""), 7}, 2);
  EXPECT_TRUE(std::isnan(w[0]) && std::isnan(w[1]));
  EXPECT_EQ(w[2], 4);  // the missing value is skipped: 0.5 * 1 + 0.5 * 7
}

TEST(BarIndicators, BollingerBandsAndZScore) {
  std::vector<double> cs(20, 50.25);
  auto t = closes(cs);
  addBarIndicators(t, 2);
  for (const char* col : {"bb_2", "bb_0", "bb_-2"}) EXPECT_EQ(num(t, 19, col), 50.25) << col;
  EXPECT_TRUE(missing(t, 18, "bb_0"));
  auto z = std::get<double>(t.at(19, "bb_zscore"));
  EXPECT_TRUE(std::isnan(z));  // zero deviation: not-a-number, present

  Series s;
  for (int i = 1; i <= 20; ++i) s.push_back(i);
  auto bands = bollinger_bands(s, 20, {2, 0, -2}, "bb_");
  EXPECT_EQ(bands.columns(), (std::vector<std::string>{"bb_2", "bb_0", "bb_-2"}));
  double sd = std::sqrt(33.25);  // population deviation of 1..20
  EXPECT_DOUBLE_EQ(num(bands, 19, "bb_2"), 10.5 + 2 * sd);
  EXPECT_DOUBLE_EQ(num(bands, 19, "bb_-2"), 10.5 - 2 * sd);
  EXPECT_DOUBLE_EQ(bollinger_zscore(s)[19], 9.5 / sd);
}

// Marks compare the delivered close with the rounded average; then every real is rounded,
// half to even; integers stay.
TEST(BarIndicators, MarksBeforeRoundingAndRoundingRules) {
  auto t = closes({100, 100, 100, 100, 100.004});
  t.setColumn("volume", velkit::Column{std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::int64_t{4},
                                       std::int64_t{5}});
  addBarIndicators(t, 2);
  EXPECT_EQ(std::get<std::string>(t.at(4, "5±")), "+");
  EXPECT_EQ(std::get<double>(t.at(4, "close")), 100.0);
  EXPECT_EQ(std::get<double>(t.at(4, "sma_5")), 100.0);
  EXPECT_EQ(std::get<std::int64_t>(t.at(4, "volume")), 5);

  auto u = closes({1.234567, 2.675});
  addBarIndicators(u, std::nullopt);  // unknown digits: two decimals
  EXPECT_EQ(std::get<double>(u.at(0, "close")), 1.23);
  EXPECT_EQ(std::get<double>(u.at(1, "close")), 2.67);  // 2.675 is just below the half
  EXPECT_EQ(std::get<double>(u.at(1, "diff")), 1.44);

  struct Case {
    double x;
    int d;
    double want;
  } cases[] = {{0.125, 2, 0.12}, {0.375, 2, 0.38}, {2.5, 0, 2}, {3.5, 0, 4}, {-1.005, 2, -1.0}, {123.456789, 4, 123.4568}};
  for (const auto& c : cases) EXPECT_EQ(roundDigits(c.x, c.d), c.want) << c.x;
}

// Averages are rounded on their decimal value: a mean whose shortest text is an exact half goes
// to the even neighbour even when its double lies on the other side of the half.
TEST(BarIndicators, AveragesRoundHalvesOnTheirDecimalValue) {
  const std::vector<double> es = {6498.25, 6498.5, 6498.75, 6498.75, 6498.5, 6498.5, 6498.75, 6498.5, 6498.5, 6498.75};
  std::vector<double> aapl;
  for (int i = 0; i < 10; ++i) aapl.insert(aapl.end(), {295.51, 295.52});
  aapl[0] = 295.50;
  aapl[1] = 295.53;
  struct Case {
    const char* what;
    std::vector<double> closes;
    const char* column;
    double want;
  } cases[] = {
      {"ES mean 6498.575", es, "sma_10", 6498.58},
      {"AAPL mean 295.515 over 20", aapl, "sma_20", 295.52},
      {"AAPL mean 295.515 over 10", aapl, "sma_10", 295.52},
      {"AAPL 20-row mean band", aapl, "bb_0", 295.52},
      {"mean 2.665 goes down to even", {2.66, 2.67, 2.66, 2.67, 2.665}, "sma_5", 2.66},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = closes(c.closes);
    addBarIndicators(t, 2);
    EXPECT_EQ(num(t, c.closes.size() - 1, c.column), c.want);
  }

  struct Direct {
    double x;
    int digits;
    double want;
  } direct[] = {{6498.575, 2, 6498.58}, {-6498.575, 2, -6498.58}, {9.995, 2, 10.0}, {0.5, 0, 0},
                {1.5, 0, 2},            {2.665, 2, 2.66},          {1.23456, 2, 1.23}, {2.6751, 2, 2.68},
                {123.456789, 4, 123.4568}};
  for (const auto& c : direct) EXPECT_EQ(velkit::roundHalfEvenShortest(c.x, c.digits), c.want) << c.x;
}

TEST(BarIndicators, WindowsSkipNothingMissing) {
  Series v = {1, 2, std::nan(""), 4, 5, 6};
  auto m = rollingMean(v, 2);
  EXPECT_EQ(m[1], 1.5);
  EXPECT_TRUE(std::isnan(m[2]) && std::isnan(m[3]));
  EXPECT_EQ(m[4], 4.5);
  EXPECT_EQ(m[5], 5.5);
  EXPECT_EQ(rollingStd({1, 3}, 2)[1], 1);
}

namespace {
// 400 closes from 100, each step sineAmp * sin(i * sineRate) + cosineAmp * cos(i * cosineRate).
struct WalkShape {
  double sineRate, sineAmp, cosineRate, cosineAmp;
};
Series walkOf400(WalkShape w) {
  Series cs;
  double price = 100;
  for (int i = 0; i < 400; ++i)
    cs.push_back(price += std::sin(i * w.sineRate) * w.sineAmp + std::cos(i * w.cosineRate) * w.cosineAmp);
  return cs;
}
}  // namespace

// Over a long walk each moving-average column holds the compensated mean of its window taken
// alone (the windows are computed side by side), and each change its difference, rounded as
// one value alone is; each 20-row deviation is the root of the squares summed in window order
// (rows are computed side by side).
TEST(BarIndicators, LongWalkWindowsMatchOneWindowAtATime) {
  const Series cs = walkOf400({0.37, 0.8, 0.11, 0.3});
  auto t = closes(cs);
  addBarIndicators(t, 6);
  for (int n : kSmaWindows) {
    const std::string name = "sma_" + std::to_string(n);
    const Series alone = rollingMean(cs, n);
    for (std::size_t i = 0; i < cs.size(); ++i) {
      if (std::isnan(alone[i])) EXPECT_TRUE(missing(t, i, name.c_str())) << name << " row " << i;
      else EXPECT_EQ(num(t, i, name.c_str()), velkit::roundHalfEvenShortest(alone[i], 6)) << name << " row " << i;
    }
  }
  for (std::size_t i = 1; i < cs.size(); ++i)
    EXPECT_EQ(num(t, i, "diff"), roundDigits(cs[i] - cs[i - 1], 6)) << "diff row " << i;
  const Series mean = rollingMean(cs, 20), sd = rollingStd(cs, 20);
  for (std::size_t i = 19; i < cs.size(); ++i) {
    double ss = 0;
    for (std::size_t j = i - 19; j <= i; ++j) ss += (cs[j] - mean[i]) * (cs[j] - mean[i]);
    EXPECT_EQ(sd[i], std::sqrt(ss / 20)) << "row " << i;
  }
}

// Over a long walk each mark is the side of the delivered close against the rounded average,
// each band the rounded mean plus its multiple of the deviation, and each z-score the rounded
// quotient; a missing close leaves missing every window that holds it, and only those.
TEST(BarIndicators, LongWalkMarksBandsZScoresAndAMissingClose) {
  const Series cs = walkOf400({0.29, 0.7, 0.13, 0.4});
  auto t = closes(cs);
  addBarIndicators(t, 2);
  const Series mean = rollingMean(cs, 20), sd = rollingStd(cs, 20);
  for (std::size_t i = 0; i < cs.size(); ++i) {
    for (int n : kSmaWindows) {
      const std::string mark = std::get<std::string>(t.at(i, (std::to_string(n) + "±").c_str()));
      const std::string sma = "sma_" + std::to_string(n);
      const double avg = missing(t, i, sma.c_str()) ? std::nan("") : num(t, i, sma.c_str());
      EXPECT_EQ(mark, cs[i] > avg ? "+" : cs[i] < avg ? "-" : "=") << sma << " row " << i;
    }
    if (i < 19) {
      EXPECT_TRUE(missing(t, i, "bb_zscore") && missing(t, i, "bb_2")) << "row " << i;
      continue;
    }
    EXPECT_EQ(num(t, i, "bb_zscore"), roundDigits((cs[i] - mean[i]) / sd[i], 2)) << "row " << i;
    EXPECT_EQ(num(t, i, "bb_-2"), velkit::roundHalfEvenShortest(mean[i] - 2 * sd[i], 2)) << "row " << i;
  }

  Series gap = cs;
  gap[200] = std::nan("");
  auto g = closes(gap);
  addBarIndicators(g, 2);
  for (std::size_t i = 150; i < 260; ++i) {
    const bool holds = i >= 200 && i < 205;
    EXPECT_EQ(missing(g, i, "sma_5"), holds) << "row " << i;
    EXPECT_EQ(missing(g, i, "bb_zscore"), i >= 200 && i < 220) << "row " << i;
    if (!holds && i > 200) {
      EXPECT_EQ(num(g, i, "sma_5"), velkit::roundHalfEvenShortest(rollingMean(gap, 5)[i], 2)) << i;
    }
  }
}

// Rounding a whole column gives, bit for bit, what rounding each value alone gives, and that is
// the exact half-to-even rounding: halves, values a hair off a half, negatives, whole numbers,
// values too large for the quick path, and values that are not finite, at every digit count.
TEST(BarIndicators, RoundingAColumnMatchesEachValueAlone) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> spread(-2e5, 2e5);
  Series xs = {0.125, 0.375, -1.005, 2.675, 6498.575, 295.515, 2.5, -2.5, 1e9, 1e15, 4.9e-324, -0.0, 0.0,
               std::nan(""), -std::nan(""), INFINITY, -INFINITY, 1e300};
  for (int i = 0; i < 20000; ++i) {
    const double x = spread(rng);
    const double cents = std::round(x * 100) / 100;
    switch (i % 5) {
      case 0: xs.push_back(x); break;
      case 1: xs.push_back(cents + 0.005); break;                                   // on a half at two digits
      case 2: xs.push_back(std::nextafter(cents + 0.0005, x > 0 ? 0.0 : 1e9)); break;  // a hair off a half at three
      case 3: xs.push_back(std::round(x) + 0.5); break;                              // halves at no digits
      default: xs.push_back(x * 1e5); break;                                          // past the quick path
    }
  }
  // Just inside a half below one unit of the last digit: a negative one rounds to a negative zero.
  for (int k = 1; k <= 60; ++k)
    for (double unit : {1.0, 0.1, 0.01, 0.001, 1e-4})
      for (double sign : {-1.0, 1.0}) xs.push_back(sign * (0.5 - k * 1e-8) * unit);
  for (int digits : {-1, 0, 1, 2, 3, 4, 6, 9, 10, 12}) {
    SCOPED_TRACE(digits);
    Series plain = xs, shortest = xs;
    velkit::roundHalfEven(plain, plain, digits);
    velkit::roundHalfEven(shortest, shortest, digits, velkit::HalfEvenOn::ShortestText);
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const double one = roundDigits(xs[i], digits), oneShortest = velkit::roundHalfEvenShortest(xs[i], digits);
      EXPECT_EQ(std::memcmp(&plain[i], &one, sizeof one), 0) << xs[i] << " -> " << plain[i] << " alone " << one;
      EXPECT_EQ(std::memcmp(&shortest[i], &oneShortest, sizeof one), 0)
          << xs[i] << " -> " << shortest[i] << " alone " << oneShortest;
      if (std::isfinite(xs[i]) && std::fabs(xs[i]) < 1e12) {
        EXPECT_EQ(plain[i], velkit::pyRound(xs[i], digits)) << xs[i];
      }
    }
  }
}

namespace {

velkit::Record indicatorRow(bool withBands) {
  velkit::Record r = {{"date", velkit::Cell(date::year_month_day{date::year{2026} / 4 / 9})},
                      {"open", 10.0},   {"high", 11.0},       {"low", 9.0},    {"close", 10.5},
                      {"volume", std::int64_t{100}},          {"average", 10.2}, {"barCount", std::int64_t{7}},
                      {"diff", 0.5},    {"sma_5", 10.1},      {"5±", std::string("+")},
                      {"sma_220", velkit::Cell()},            {"220±", std::string("=")}};
  if (withBands) {
    r.push_back({"bb_2", 12.0});
    r.push_back({"bb_0", 10.0});
    r.push_back({"bb_-2", 8.0});
  } else {
    r.push_back({"bb_2", velkit::Cell()});
  }
  r.push_back({"bb_zscore", 0.3});
  r.push_back({"range", 2.0});
  r.push_back({"atr", 1.5});
  return r;
}

std::vector<std::string> labelsOf(const std::vector<LevelLevels>& ls) {
  std::vector<std::string> out;
  for (const auto& l : ls) out.push_back(fmt::format("{}|{}|{}|{}", l.label, l.lookback, l.lookbackText, l.price));
  return out;
}

}  // namespace

// What a row gives by bar size, whether it is today, and whether averages are wanted.
TEST(BarLevelsTest, LevelsByBarSizeAndDay) {
  struct Case {
    long long seconds;
    bool sma, today;
    std::vector<std::string> want;
  } cases[] = {
      {60, true, false, {"sma|5|5|10.1"}},
      {300, false, false, {}},
      {1800, false, true, {"open x|1800|30 minutes|10", "bb_2 x|2|2|12", "bb_0 x|0|0|10", "bb_-2 x|-2|-2|8"}},
      {86400, true, false, {"open x|86400|1 day|10", "high x|86400|1 day|11", "low x|86400|1 day|9",
                            "close x|86400|1 day|10.5", "average x|86400|1 day|10.2", "sma|5|5|10.1",
                            "bb_2 x|2|2|12", "bb_0 x|0|0|10", "bb_-2 x|-2|-2|8"}},
  };
  for (const auto& c : cases) {
    BarLevels b{c.seconds, {}};
    b.buildLevelsFromRow(indicatorRow(true), "x", c.sma, c.today);
    EXPECT_EQ(labelsOf(b.levels), c.want) << c.seconds;
  }
  BarLevels b{86400, {}};
  b.buildLevelsFromRow(indicatorRow(false), "today", true, true);  // missing bands give nothing
  EXPECT_EQ(labelsOf(b.levels), (std::vector<std::string>{"open today|86400|1 day|10", "sma|5|5|10.1"}));
}

}  // namespace qtest
