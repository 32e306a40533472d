// moneytide's computations on hand-built bars: the flow map, the half-hour buckets and the
// period words.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <map>
#include <random>

#include "flow_example.hpp"
#include "quorvane/cmds/quotes/yahoo/flow_buckets.hpp"
#include "quorvane/cmds/quotes/yahoo/money_flow.hpp"
#include "quorvane/cmds/quotes/yahoo/moneytide_periods.hpp"
#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"
#include "velkit/table/series.hpp"

namespace qtest::money_flow_test {

namespace {

using quorvane::moneyflow::flowOfHistory;
using velkit::Cell;
using velkit::Column;
using velkit::Table;
using velkit::Timestamp;
using velkit::Value;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Bar {
  double high, low, close, volume;
};

Timestamp eastern(int y, int m, int d, int hour, int minute) {
  return Timestamp::zoned(date::local_days(date::year(y) / m / d) + std::chrono::hours(hour) + std::chrono::minutes(minute),
                          date::locate_zone("America/New_York"));
}

Column reals(const std::vector<double>& xs) {
  Column c;
  for (double x : xs) c.emplace_back(std::in_place_type<double>, x);
  return c;
}

// A price history of these bars, one minute apart from 09:30 Eastern on 2024-01-05 unless
// labels are given; a NaN volume is a missing cell, as the client gives it.
Table history(const std::vector<Bar>& bars, Column labels = {}) {
  std::vector<double> h, l, c;
  Column v;
  for (const Bar& b : bars) {
    h.push_back(b.high);
    l.push_back(b.low);
    c.push_back(b.close);
    if (std::isnan(b.volume)) v.emplace_back();
    else v.emplace_back(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(b.volume));
  }
  if (labels.empty())
    for (std::size_t i = 0; i < bars.size(); ++i)
      labels.emplace_back(std::in_place_type<Timestamp>, eastern(2024, 1, 5, 9, 30 + static_cast<int>(i)));
  Table t;
  t.setColumn("Open", reals(c));
  t.setColumn("High", reals(h));
  t.setColumn("Low", reals(l));
  t.setColumn("Close", reals(c));
  t.setColumn("Volume", std::move(v));
  t.setLabels(std::move(labels));
  return t;
}

Value record(const std::string& time, double close, std::int64_t volume, const char* direction, double flow) {
  return Value{{"time", time}, {"close", close}, {"volume", volume}, {"direction", direction}, {"flow", flow}};
}

// The "flow" values of a list of bar records, in order.
std::vector<double> flows(const Value& records) {
  std::vector<double> out;
  for (const auto& r : records) out.push_back(r["flow"].get<double>());
  return out;
}

const std::vector<Bar> kFourBars = {{12, 9, 12, 10}, {11, 8, 8, 20}, {10, 10, 10, 5}, {12, 9, 12, 30}};

}  // namespace

// The four-bar example, whole: typical prices 11, 9, 10, 11; flows 110, -180, -50 (close on
// the typical price is an outflow), 330.
TEST(MoneyFlow, FourBarExample) {
  Value got = flowOfHistory(history(kFourBars), "5d", "15m");
  Value r1 = record("2024-01-05 09:30:00-05:00", 12.0, 10, "inflow", 110.0);
  Value r2 = record("2024-01-05 09:31:00-05:00", 8.0, 20, "outflow", -180.0);
  Value r3 = record("2024-01-05 09:32:00-05:00", 10.0, 5, "outflow", -50.0);
  Value r4 = record("2024-01-05 09:33:00-05:00", 12.0, 30, "inflow", 330.0);
  Value want = {
      {"flow_direction", "net_inflow"},
      {"summary",
       {{"total_inflow", 440.0},
        {"total_outflow", 230.0},
        {"net_flow", 210.0},
        {"money_flow_index", 65.67},
        {"ad_line_change", 100.0},
        {"inflow_bar_pct", 50.0}}},
      {"bar_stats", {{"total_bars", 2 + 2}, {"inflow_bars", 2}, {"outflow_bars", 2}, {"interval", "15m"}}},
      {"top_inflow", Value::array({r4, r1})},
      {"top_outflow", Value::array({r2, r3})},
      {"recent_bars", Value::array({r1, r2, r3, r4})},
      {"hourly_buckets", nullptr},
      {"note", kFlowNote},
  };
  EXPECT_EQ(got, want);
  EXPECT_TRUE(got["summary"]["total_inflow"].is_number_float());
  EXPECT_TRUE(got["bar_stats"]["total_bars"].is_number_integer());

  // With 1-minute bars the same flows land in one half-hour bucket.
  Value buckets = flowOfHistory(history(kFourBars), "1d", "1m")["hourly_buckets"];
  EXPECT_EQ(buckets, fourBarBucket());
}

// The flow map reads the same whether the flow is kept (its buckets copied) or handed over
// (their texts moved), and a kept flow still holds its buckets afterwards.
TEST(MoneyFlow, KeptAndHandedOverFlowsGiveTheSameMap) {
  using namespace quorvane::moneyflow;
  Table hist = history(kFourBars);
  velkit::RealsOf close(hist["Close"]), high(hist["High"]), low(hist["Low"]), volume(hist["Volume"]);
  BarArrays bars{hist.labels(), close, high, low, volume};
  Flow kept = computeFlow(bars, true);
  Value fromKept = flowMap(kept, bars, "1m");
  ASSERT_TRUE(kept.buckets.has_value());
  EXPECT_EQ(kept.buckets->at(0).time, "2024-01-05 09:30:00-05:00");
  Value handedOver = flowMap(computeFlow(bars, true), bars, "1m");
  EXPECT_EQ(fromKept, handedOver);
  EXPECT_EQ(fromKept, flowOfHistory(hist, "1d", "1m"));
  EXPECT_EQ(fromKept["hourly_buckets"], fourBarBucket());
  EXPECT_EQ(fromKept.dump(), handedOver.dump());
}

// Totals, index and direction at their edges.
TEST(MoneyFlow, SummaryEdges) {
  struct Case {
    const char* name;
    std::vector<Bar> bars;
    double inflow, outflow, mfi, ad, pct;
    const char* direction;
  } cases[] = {
      {"only inflow", {{12, 9, 12, 10}, {12, 9, 12, 1}}, 121, 0, 100.0, 11, 100.0, "net_inflow"},
      {"only outflow", {{11, 8, 8, 20}, {11, 8, 8, 1}}, 0, 189, 0.0, -9, 0.0, "net_outflow"},
      {"high = low = close is an outflow", {{10, 10, 10, 7}}, 0, 70, 0.0, 0, 0.0, "net_outflow"},
      {"flows cancel", {{12, 9, 12, 10}, {11, 11, 11, 10}}, 110, 110, 50.0, -110, 50.0, "neutral"},
      {"two of three inflow", {{12, 9, 12, 1}, {12, 9, 12, 1}, {11, 8, 8, 1}}, 22, 9, 70.97, 2, 66.7, "net_inflow"},
  };
  for (const auto& c : cases) {
    Value got = flowOfHistory(history(c.bars), "5d", "15m");
    const Value& s = got["summary"];
    EXPECT_EQ(s["total_inflow"], c.inflow) << c.name;
    EXPECT_EQ(s["total_outflow"], c.outflow) << c.name;
    EXPECT_EQ(s["net_flow"], c.inflow - c.outflow) << c.name;
    EXPECT_EQ(s["money_flow_index"], c.mfi) << c.name;
    EXPECT_EQ(s["ad_line_change"], c.ad) << c.name;
    EXPECT_EQ(s["inflow_bar_pct"], c.pct) << c.name;
    EXPECT_EQ(got["flow_direction"], c.direction) << c.name;
  }
}

// Rankings: at most five a side, equal rounded flows in bar order, the ten latest bars; a
// single bar is in exactly one ranking and the accumulation change is 0.
TEST(MoneyFlow, RankingsAndRecentBars) {
  std::vector<Bar> bars;
  for (int i = 0; i < 12; ++i) bars.push_back({12, 9, 12, 10.0 + i});  // inflow flows 110, 121, ... 231
  bars[4] = {12, 9, 12, 21};  // 231: ties with the last bar, and comes first
  bars[7] = {11, 8, 8, 30};   // an outflow of -270
  Value got = flowOfHistory(history(bars), "5d", "15m");
  EXPECT_EQ(flows(got["top_inflow"]), (std::vector<double>{231, 231, 220, 209, 198}));
  EXPECT_EQ(got["top_inflow"][0]["time"], "2024-01-05 09:34:00-05:00");
  EXPECT_EQ(got["top_inflow"][1]["time"], "2024-01-05 09:41:00-05:00");
  EXPECT_EQ(flows(got["top_outflow"]), (std::vector<double>{-270}));
  ASSERT_EQ(got["recent_bars"].size(), 10u);
  EXPECT_EQ(got["recent_bars"][0]["time"], "2024-01-05 09:32:00-05:00");
  EXPECT_EQ(got["recent_bars"][9]["time"], "2024-01-05 09:41:00-05:00");

  // Flows 110.4 and 110.2 both show 110: bar order decides.
  Value tie = flowOfHistory(history({{12, 9, 12, 1}, {12.12, 9, 12, 10}, {12.06, 9, 12, 10}}), "5d", "15m");
  EXPECT_EQ(flows(tie["top_inflow"]), (std::vector<double>{110, 110, 11}));
  EXPECT_EQ(tie["top_inflow"][0]["time"], "2024-01-05 09:31:00-05:00");

  Value one = flowOfHistory(history({{11, 8, 8, 20}}), "5d", "15m");
  EXPECT_EQ(one["summary"]["ad_line_change"], 0.0);
  EXPECT_EQ(one["top_inflow"], Value::array());
  EXPECT_EQ(one["top_outflow"].size(), 1u);
  EXPECT_EQ(one["recent_bars"], one["top_outflow"]);
}

// A zero-volume bar flows -0.0: counted in total_bars only, ranked after every negative flow.
// A bar whose typical price is infinite flows NaN: in no total, ranked last.
TEST(MoneyFlow, ZeroAndNotANumberFlowsRankLast) {
  double inf = std::numeric_limits<double>::infinity();
  Value got = flowOfHistory(history({{inf, 1, 1, 0}, {10, 10, 10, 0}, {11, 8, 8, 20}, {12, 9, 12, 10}}), "5d", "15m");
  const Value& out = got["top_outflow"];
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]["flow"], -180.0);
  EXPECT_TRUE(std::signbit(out[1]["flow"].get<double>()) && out[1]["flow"] == 0.0) << out.dump();
  EXPECT_TRUE(std::isnan(out[2]["flow"].get<double>()));
  EXPECT_EQ(got["bar_stats"], (Value{{"total_bars", 4}, {"inflow_bars", 1}, {"outflow_bars", 1}, {"interval", "15m"}}));
  EXPECT_EQ(got["summary"]["net_flow"], -70.0);
  EXPECT_EQ(got["summary"]["money_flow_index"], 37.93);
}

// A bar without high, low or close is left out and counted in the note; a missing volume
// counts as 0. No usable bar at all is the no-data answer.
TEST(MoneyFlow, BarsWithoutPricesAreSkippedAndMissingVolumeIsZero) {
  Value got = flowOfHistory(history({{12, 9, 12, 10}, {kNaN, 9, 12, 10}, {11, 8, kNaN, 10}, {11, 8, 8, kNaN}}), "1d", "1m");
  EXPECT_EQ(got["bar_stats"], (Value{{"total_bars", 2}, {"inflow_bars", 1}, {"outflow_bars", 0}, {"interval", "1m"}}));
  EXPECT_EQ(got["summary"]["total_inflow"], 110.0);
  EXPECT_EQ(got["summary"]["money_flow_index"], 100.0);
  EXPECT_EQ(got["recent_bars"].size(), 2u);
  EXPECT_EQ(got["recent_bars"][1], record("2024-01-05 09:33:00-05:00", 8.0, 0, "outflow", -0.0));
  EXPECT_EQ(got["hourly_buckets"][0]["total_bars"], 2);
  EXPECT_EQ(got["summary"]["ad_line_change"], 0.0);
  EXPECT_EQ(got["note"], kFlowNote + " Skipped 2 bars without high, low or close.");

  EXPECT_EQ(flowOfHistory(history({{kNaN, kNaN, kNaN, 5}}), "1d", "1m"),
            (Value{{"error", "No data for period=1d, interval=1m"}}));
}

// ---------------------------------------------------------------- half-hour buckets

namespace {

using quorvane::moneyflow::_aggregate_buckets;
using quorvane::moneyflow::Bucket;

struct BucketInput {
  Column times;
  std::vector<double> close, high, low, volume, flow;
  std::vector<std::int8_t> direction;
  void add(Timestamp t, double c, double h, double l, double v, int dir, double f) {
    times.emplace_back(std::in_place_type<Timestamp>, t);
    close.push_back(c);
    high.push_back(h);
    low.push_back(l);
    volume.push_back(v);
    direction.push_back(static_cast<std::int8_t>(dir));
    flow.push_back(f);
  }
  std::vector<Bucket> run() const { return _aggregate_buckets(times, close, high, low, volume, direction, flow); }
};

std::vector<std::string> times(const std::vector<Bucket>& buckets) {
  std::vector<std::string> out;
  for (const auto& b : buckets) out.push_back(b.time);
  return out;
}

}  // namespace

// Slots start on the half hour; only slots with bars appear, in time order whatever the row
// order; volumes are cut to whole numbers before summing.
TEST(FlowBuckets, SlotsOnTheHalfHourInTimeOrder) {
  BucketInput in;
  in.add(eastern(2024, 1, 8, 9, 30), 10, 11, 9, 1500.9, 1, 100);
  in.add(eastern(2024, 1, 5, 15, 55), 20, 21, 19, 1, -1, -5);
  in.add(eastern(2024, 1, 8, 9, 45), 11, 12, 10, 200.2, -1, -40);
  in.add(eastern(2024, 1, 8, 9, 55), 12, 12.5, 8.5, 0, 1, 20);
  in.add(eastern(2024, 1, 8, 11, 0), 10, 10, 10, 7, 1, 1);
  auto got = in.run();
  EXPECT_EQ(times(got), (std::vector<std::string>{"2024-01-05 15:30:00-05:00", "2024-01-08 09:30:00-05:00",
                                                  "2024-01-08 11:00:00-05:00"}));
  Value slot = quorvane::moneyflow::bucketRecord(got[1]);
  EXPECT_EQ(slot, (Value{{"time", "2024-01-08 09:30:00-05:00"},
                         {"inflow", 120.0},
                         {"outflow", 40.0},
                         {"inflow_bars", 2},
                         {"outflow_bars", 1},
                         {"total_bars", 3},
                         {"total_volume", 1700},
                         {"avg_close", 11.0},
                         {"high", 12.5},
                         {"low", 8.5},
                         {"net_flow", 80.0},
                         {"dominant", "inflow"}}));
}

// Sides are decided on the rounded sums; a slot whose highs are all missing reports null.
TEST(FlowBuckets, RoundedSidesAndMissingHighs) {
  BucketInput in;
  in.add(eastern(2024, 1, 5, 10, 0), 10, kNaN, 9, 1, 1, 100.4);
  in.add(eastern(2024, 1, 5, 10, 5), 10, kNaN, 9.5, 1, -1, -100.3);
  auto got = in.run();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].inflow, 100.0);
  EXPECT_EQ(got[0].outflow, 100.0);
  EXPECT_EQ(got[0].netFlow, 0.0);
  EXPECT_STREQ(got[0].dominant, "neutral");
  EXPECT_FALSE(got[0].high.has_value());
  EXPECT_EQ(got[0].low, 9.0);
  EXPECT_TRUE(quorvane::moneyflow::bucketRecord(got[0])["high"].is_null());
}

// Buckets are Eastern half hours whatever zone the labels carry; a label without zone is read
// as Eastern wall-clock time; a label that is no date-time is refused.
TEST(FlowBuckets, BucketedOnTheEasternClock) {
  auto utc = date::locate_zone("UTC");
  auto tokyo = date::locate_zone("Asia/Tokyo");
  BucketInput in;
  in.add(Timestamp::zoned(date::sys_days(date::year(2024) / 7 / 1) + std::chrono::hours(13) + std::chrono::minutes(40), utc), 1, 1, 1, 1,
         1, 1);
  in.add(Timestamp::zoned(date::sys_days(date::year(2024) / 7 / 1) + std::chrono::hours(13) + std::chrono::minutes(50), tokyo), 1, 1, 1,
         1, 1, 1);
  in.add(Timestamp::naive(date::local_days(date::year(2024) / 7 / 1) + std::chrono::hours(10) + std::chrono::minutes(10)), 1, 1, 1, 1, -1,
         -1);
  auto got = in.run();
  EXPECT_EQ(times(got), (std::vector<std::string>{"2024-07-01 09:30:00-04:00", "2024-07-01 10:00:00-04:00"}));
  EXPECT_EQ(got[0].totalBars, 2);

  BucketInput bad;
  bad.add(eastern(2024, 1, 5, 10, 0), 1, 1, 1, 1, 1, 1);
  bad.times.set(0, Cell("10:00"));
  EXPECT_THROW(bad.run(), velkit::ValueError);
}

// Random bars around the autumn change of offset (zoned in several zones, without zone,
// skipped, out of order, with missing values) bucket exactly as a plain per-bar walk does.
TEST(FlowBuckets, AgreesWithAPlainWalkOverRandomBars) {
  const auto* ny = date::locate_zone("America/New_York");
  const date::time_zone* zones[] = {ny, date::locate_zone("UTC"), date::locate_zone("Asia/Tokyo")};
  auto start = date::sys_days(date::year(2024) / 11 / 3) + std::chrono::hours(4);
  std::mt19937_64 rng(5);
  auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  for (int round = 0; round < 20; ++round) {
    BucketInput in;
    std::int64_t minute = 0;
    for (int i = 0; i < 400; ++i) {
      minute += rng() % 20 == 0 ? -static_cast<std::int64_t>(rng() % 60) : static_cast<std::int64_t>(rng() % 6);
      auto instant = date::sys_time<velkit::Micros>(start + std::chrono::minutes(minute));
      // Labels without zone: some with the Eastern wall clock, some with the digits of the UTC one.
      auto kind = rng() % 16;
      Timestamp t = kind == 0   ? Timestamp::naive(ny->to_local(instant))
                    : kind == 1 ? Timestamp::naive(date::local_time<velkit::Micros>(instant.time_since_epoch()))
                                : Timestamp::zoned(instant, zones[rng() % 3]);
      auto maybe = [&](double x) { return rng() % 25 == 0 ? kNaN : x; };
      int dir = rng() % 12 == 0 ? 0 : rng() % 2 ? 1 : -1;
      in.add(t, maybe(real(90, 110)), maybe(real(100, 120)), maybe(real(80, 100)), maybe(real(0, 5000)), dir,
             maybe(real(-1e6, 1e6)));
    }
    // The plain walk: each kept bar's Eastern wall-clock slot, sums in row order.
    std::map<std::int64_t, Bucket> slots;
    std::map<std::int64_t, std::pair<double, double>> highLow;
    for (std::size_t i = 0; i < in.close.size(); ++i) {
      if (in.direction[i] == 0) continue;
      const auto t = std::get<Timestamp>(in.times[i]);
      auto wall = t.hasZone() ? ny->to_local(t.instant()) : t.wall();
      std::int64_t us = wall.time_since_epoch().count(), width = 30LL * 60 * 1'000'000;
      std::int64_t slot = us - ((us % width) + width) % width;
      auto [it, added] = slots.try_emplace(slot);
      auto [hl, _] = highLow.try_emplace(slot, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity());
      Bucket& b = it->second;
      if (added) b.time = Timestamp::zoned(date::local_time<velkit::Micros>(velkit::Micros(slot)), ny).text();
      ++b.totalBars;
      b.totalVolume += std::isnan(in.volume[i]) ? 0 : static_cast<std::int64_t>(in.volume[i]);
      b.avgClose += in.close[i];
      if (in.high[i] > hl->second.first) hl->second.first = in.high[i];
      if (in.low[i] < hl->second.second) hl->second.second = in.low[i];
      if (in.direction[i] > 0) b.inflow += in.flow[i], ++b.inflowBars;
      else b.outflow += std::fabs(in.flow[i]), ++b.outflowBars;
    }
    auto got = in.run();
    ASSERT_EQ(got.size(), slots.size());
    std::size_t k = 0;
    auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (const auto& [slot, want] : slots) {
      const Bucket& b = got[k++];
      SCOPED_TRACE(want.time);
      EXPECT_EQ(b.time, want.time);
      EXPECT_EQ(b.totalBars, want.totalBars);
      EXPECT_EQ(b.inflowBars, want.inflowBars);
      EXPECT_EQ(b.totalVolume, want.totalVolume);
      EXPECT_TRUE(same(b.inflow, velkit::pyRound(want.inflow, 0)));
      EXPECT_TRUE(same(b.outflow, velkit::pyRound(want.outflow, 0)));
      EXPECT_TRUE(same(b.avgClose, velkit::pyRound(want.avgClose / static_cast<double>(want.totalBars), 2)));
      auto [high, low] = highLow.at(slot);
      EXPECT_EQ(b.high.has_value(), !std::isinf(high));
      EXPECT_EQ(b.low.has_value(), !std::isinf(low));
      if (b.high) {
        EXPECT_TRUE(same(*b.high, velkit::pyRound(high, 2)));
      }
      if (b.low) {
        EXPECT_TRUE(same(*b.low, velkit::pyRound(low, 2)));
      }
    }
  }
}

// The rounding answers exactly what the decimal text rounding answers, ties and near-ties
// included.
TEST(FlowBuckets, RoundingAgreesWithTheRoundingRule) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> mag(-12, 12);
  std::vector<double> xs = {2.675, 0.125, 2.5, 3.5, -2.5, 0.005, 1.005, 8.755, -0.0, 1e300, kNaN, 0.285, 1.115, 100.4};
  for (int k = 0; k < 2000; ++k) xs.push_back((k - 1000) / 200.0 + 0.0025);  // decimal halves at two places
  for (int k = 0; k < 200000; ++k) xs.push_back(std::pow(10.0, mag(rng)) * (rng() % 2 ? 1 : -1));
  for (double x : xs)
    for (int n : {0, 1, 2}) {
      double want = velkit::pyRoundExact(x, n), got = velkit::pyRound(x, n);
      ASSERT_TRUE(std::memcmp(&want, &got, sizeof got) == 0 || (std::isnan(want) && std::isnan(got)))
          << std::setprecision(17) << x << " at " << n << ": " << got << " vs " << want;
    }
}

// ---------------------------------------------------------------- period words

TEST(MoneytidePeriods, WordsResolveToTheirRows) {
  struct Case {
    std::string word, key;
  } cases[] = {
      {"", "1d"},      {"   ", "1d"},     {"1", "1d"},      {"2", "2d"},    {"5", "5d"},      {"1wk", "1w"},
      {"1m", "1mo"},   {"1mo", "1mo"},    {"1month", "1mo"}, {"3", "3mo"},   {"3m", "3mo"},    {"6", "6mo"},
      {"1yr", "1y"},   {"1year", "1y"},   {" 1D ", "1d"},   {" 1MO ", "1mo"}, {"12mo", "1d"},  {"y", "1d"},
      {"today", "1d"}, {"1w", "1w"},      {"2d", "2d"},     {"6mo", "6mo"},
  };
  auto rowOf = [](const std::string& key) {
    for (const auto& [k, row] : quorvane::PERIOD_CONFIG)
      if (k == key) return &row;
    return static_cast<const quorvane::PeriodRow*>(nullptr);
  };
  for (const auto& c : cases) EXPECT_EQ(&quorvane::_pick_config(c.word), rowOf(c.key)) << "'" << c.word << "'";
  const auto& week = quorvane::_pick_config("1w");
  EXPECT_EQ(week.period, "1wk");
  EXPECT_EQ(week.interval, "30m");
  EXPECT_EQ(week.label, "Last week (30m bars)");
}

}  // namespace qtest::money_flow_test
