// Live quote records: averages kept by duration and the quote flow.
#include <gtest/gtest.h>

#include <cmath>

#include "quorvane/core/quote_record.hpp"

namespace {

using namespace quorvane;
using namespace std::chrono_literals;

TimePoint at(int seconds) { return TimePoint{} + std::chrono::hours(1000) + std::chrono::seconds(seconds); }

TEST(QuoteRecordTest, AveragesStepByTheirOwnTimeAndOncePerMoment) {
  QuoteRecord r;
  r.advanceEma(60, 100, at(0));
  EXPECT_EQ(r.ema.at(60), 100);
  r.advanceEma(60, 110, at(60));
  double once = 100 + (1 - std::exp(-1.0)) * 10;
  EXPECT_DOUBLE_EQ(r.ema.at(60), once);
  r.advanceEma(60, 110, at(60));  // a second updater at the same moment changes nothing
  EXPECT_DOUBLE_EQ(r.ema.at(60), once);
}

TEST(QuoteRecordTest, UpdatesKeepTheTrendAveragesAndTheFlow) {
  QuoteRecord r;
  r.ticker = std::make_shared<Ticker>();
  r.quoteUpdated(at(0));  // no price yet: nothing kept
  EXPECT_TRUE(r.ema.empty());
  EXPECT_EQ(r.quoteflow.size(), 0u);
  for (auto [t, bid] : std::vector<std::pair<int, double>>{{0, 10}, {1, 11}, {2, 12}, {3, 11}}) {
    r.ticker->bid = bid;
    r.ticker->ask = bid + 1;
    r.quoteUpdated(at(t));
  }
  std::vector<double> kept;
  for (const auto& [s, v] : r.ema) kept.push_back(s);
  EXPECT_EQ(kept, QuoteRecord::trendSeconds());
  EXPECT_EQ(r.quoteflow.analyze(), (velkit::Value{{"samples", 4}, {"seconds", 3.0}, {"change", 1.0}, {"ups", 2},
                                                  {"downs", 1}, {"direction", "up"}}));

  // A rule starting a trend average keeps its history; any other duration starts afresh.
  double before = r.ema.at(300);
  r.startEma(300, 50, at(4));
  EXPECT_EQ(r.ema.at(300), before);
  r.startEma(45, 50, at(4));
  EXPECT_EQ(r.ema.at(45), 50);
  r.startEma(45, std::nullopt, at(5));
  EXPECT_FALSE(r.ema.count(45));
}

}  // namespace
