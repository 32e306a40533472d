#include "quorvane/core/price_levels.hpp"
#include "quorvane/core/quote_record.hpp"

#include "support/core_fixture.hpp"
#include "support/local_http.hpp"

namespace qtest {

TEST(ConvertTime, NamesTheLargestWholeUnit) {
  struct Case {
    long long seconds;
    const char* text;
  } cases[] = {{1, "1 second"},   {30, "30 seconds"}, {60, "1 minute"}, {90, "90 seconds"}, {300, "5 minutes"},
               {3600, "1 hour"},  {7200, "2 hours"},  {86400, "1 day"}, {604800, "1 week"}, {2592000, "30 days"}};
  for (const auto& c : cases) EXPECT_EQ(convert_time(c.seconds), c.text) << c.seconds;
}

// Each level fires once, when a price reaches or passes it from either side; the first price
// only says where the price stands.
TEST(LevelBreacherTest, FiresOnceWhenThePriceCrosses) {
  LevelBreacher set(300, {{"sma", 5, "5", 100.0}, {"sma", 10, "10", 102.0}, {"bb_-2 today", -2, "-2", 95.0}});
  EXPECT_TRUE(set.check(101).empty());
  auto labels = [](const std::vector<LevelLevels>& ls) {
    std::vector<long long> out;
    for (const auto& l : ls) out.push_back(l.lookback);
    return out;
  };
  EXPECT_EQ(labels(set.check(101.5)), std::vector<long long>{});
  EXPECT_EQ(labels(set.check(102.0)), std::vector<long long>{10});  // reaching it counts
  EXPECT_EQ(labels(set.check(99)), std::vector<long long>{5});      // 102 already fired
  EXPECT_EQ(labels(set.check(103)), std::vector<long long>{});
  EXPECT_TRUE(set.check(std::nan("")).empty());
  EXPECT_EQ(labels(set.check(90)), std::vector<long long>{-2});
  EXPECT_TRUE(set.check(110).empty());
  for (const auto& a : set.alerts()) EXPECT_TRUE(a.fired);
  EXPECT_EQ(set.toValue()["levels"][0],
            Value::parse(R"({"label":"sma","lookback":5,"lookbackText":"5","price":100.0,"fired":true})"));
}

class PriceLevelAlertsTest : public CoreTest {};

// Armed on a live quote, the core checks the set on every update of that quote: a crossing is
// logged once; a new set for the same bar size replaces the old one, another size is added.
TEST_F(PriceLevelAlertsTest, ArmedSetsFireOnQuoteUpdates) {
  auto aapl = stock("AAPL", 265598);
  auto rec = addRow(aapl, 99.9, 100.1);
  auto& alerts = core->levelAlerts();
  alerts.arm("AAPL", rec, LevelBreacher(300, {{"sma", 5, "5", 101.0}}));
  alerts.arm("AAPL", rec, LevelBreacher(86400, {{"open today", 86400, "1 day", 98.0}}));
  ASSERT_EQ(rec->levels.size(), 2u);

  Ticker other;
  other.bid = 200;
  alerts.quoteUpdated(other);  // not armed: nothing
  rec->ticker->bid = 100.9;
  rec->ticker->ask = 101.1;  // mid 101: crosses 101
  broker->onTickerUpdate.notify(*rec->ticker);
  rec->ticker->bid = 100.0;
  rec->ticker->ask = 100.2;
  broker->onTickerUpdate.notify(*rec->ticker);  // back below: already fired
  EXPECT_EQ(alerts.firings(), 1u);
  EXPECT_TRUE(sink->contains("warning|[AAPL] Level crossed: sma (5) 101.00 at 101.00 (bar 5 minutes)"));

  alerts.arm("AAPL", rec, LevelBreacher(300, {{"sma", 20, "20", 99.0}}));
  ASSERT_EQ(rec->levels.size(), 2u);
  EXPECT_EQ(rec->levels.at(300).alerts().front().level.lookback, 20);
  rec->ticker->bid = 97.9;
  rec->ticker->ask = 97.9;  // through 99 and 98
  broker->onTickerUpdate.notify(*rec->ticker);
  EXPECT_EQ(alerts.firings(), 3u);
  EXPECT_TRUE(sink->contains("warning|[AAPL] Level crossed: open today (1 day) 98.00 at 97.90 (bar 1 day)"));
}

// A firing is spoken through the core's speech client, in a background task.
TEST_F(PriceLevelAlertsTest, FiringsAreSpoken) {
  testsupport::LocalHttpServer server;
  std::mutex mu;
  std::vector<std::string> heard;
  server.Get("/say", [&](const testsupport::Request& req, testsupport::Response& res) {
    std::lock_guard lock(mu);
    heard.push_back(req.param("say"));
    res.setContent("ok", "text/plain");
  });
  server.start();
  core->speak.url = server.url();
  auto rec = addRow(stock("AAPL", 265598), 99.9, 100.1);
  core->levelAlerts().arm("AAPL", rec, LevelBreacher(60, {{"sma", 5, "5", 100.5}}));
  rec->ticker->bid = rec->ticker->ask = 100.75;
  broker->onTickerUpdate.notify(*rec->ticker);
  EXPECT_TRUE(runUntil([this] { return core->tasks().tasks().empty(); }));
  std::lock_guard lock(mu);
  EXPECT_EQ(heard, std::vector<std::string>{"AAPL crossed sma 100.50"});
}

}  // namespace qtest
