#include <fstream>

#include "bars_fixture.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "quorvane/core/price_levels.hpp"
#include "sim_fixture.hpp"
#include "support/scratch_dir.hpp"
#include "velkit/table/frame.hpp"

namespace qtest {

namespace {

// Daily bars ending on `last` (US/Eastern dates), closes rising by one from 100.
std::vector<BarData> dailyBars(int count, date::year_month_day last) {
  std::vector<BarData> out;
  for (int i = 0; i < count; ++i) {
    BarData b;
    b.daily = true;
    b.date = easternAt(date::sys_days{last} - date::days{count - 1 - i}, std::chrono::seconds(0));
    b.close = 100 + i;
    b.open = b.close - 0.25;
    b.high = b.close + 1;
    b.low = b.close - 1;
    b.average = b.close - 0.1;
    b.volume = 1000;
    b.barCount = 10;
    out.push_back(b);
  }
  return out;
}

Value readJson(const std::filesystem::path& p) {
  std::ifstream in(p);
  return Value::parse(in);
}

}  // namespace

class BarjournalTest : public CmdTest {
 protected:
  BarsBroker* bars = nullptr;
  velkit::FrameCapture printed;
  testsupport::ScratchDir dir;

  void SetUp() override {
    CmdTest::SetUp();
    bars = useScriptedBroker(std::make_unique<BarsBroker>(), dir.path().string());
    stock("AAPL", 265598);
    bars->answer = dailyBars(30, date::year{2026} / 4 / 10);
  }
  std::filesystem::path bardb() const { return dir / "bardb"; }
};

// Days back that reach from today (2026-04-10) before the supported dates are refused, naming
// them, and nothing is asked of the broker; 126 whole years (45,990 days) are the most.
TEST_F(BarjournalTest, DaysBackBeforeTheSupportedDatesAreRefused) {
  for (const char* words : {"AAPL 45991", "AAPL 50000 \"1 hour\"", "AAPL 9223372036854775807"}) {
    SCOPED_TRACE(words);
    bars->requests.clear();
    try {
      run(std::string("barjournal ") + words);
      ADD_FAILURE() << "ran";
    } catch (const velkit::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("back from 2026-04-10 reach before the supported dates 1900-01-01 to "
                                           "2199-12-31; at most 45990)"),
                std::string::npos)
          << e.what();
    }
    EXPECT_TRUE(bars->requests.empty());
  }
}

// Defaults, the duration text, and what is asked of the broker.
TEST_F(BarjournalTest, RequestFollowsTheWords) {
  struct Case {
    const char* words;
    const char* duration;
    const char* barSize;
    const char* file;
  } cases[] = {{"aapl", "7 D", "1 day", "AAPL.86400.table.json"},
               {"AAPL 365", "365 D", "1 day", "AAPL.86400.table.json"},
               {"AAPL 366", "2 Y", "1 day", "AAPL.86400.table.json"},
               {"AAPL 730", "2 Y", "1 day", "AAPL.86400.table.json"},
               {"AAPL 731 \"1 hour\"", "3 Y", "1 hour", "AAPL.3600.table.json"},
               {"AAPL 10 \"5 mins\"", "10 D", "5 mins", "AAPL.300.table.json"},
               {"AAPL 45990", "126 Y", "1 day", "AAPL.86400.table.json"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    bars->requests.clear();
    EXPECT_TRUE(run(std::string("barjournal ") + c.words).is_null());
    ASSERT_EQ(bars->requests.size(), 1u);
    const auto& req = bars->requests.back();
    EXPECT_EQ(req.contract.symbol, "AAPL");
    EXPECT_EQ(req.end, "");
    EXPECT_EQ(req.duration, c.duration);
    EXPECT_EQ(req.barSize, c.barSize);
    EXPECT_EQ(req.what, "TRADES");
    EXPECT_FALSE(req.useRTH);
    EXPECT_FALSE(req.keepUpToDate);
    EXPECT_EQ(req.timeout, 6);
    EXPECT_TRUE(std::filesystem::exists(bardb() / c.file));
    EXPECT_EQ(printed.frames().back().second, "AAPL History");
  }
  EXPECT_TRUE(sink->contains("info|Bar length: 5 mins (300 seconds)"));
  EXPECT_TRUE(sink->contains("info|Saved to: " + (bardb() / "AAPL.300.table.json").string()));
}

// Bad words are refused before anything is asked of the broker.
TEST_F(BarjournalTest, IntervalAndBackAreCheckedFirst) {
  for (const char* words : {"AAPL 7 \"4 mins\"", "AAPL 0", "AAPL -3", "AAPL seven"}) {
    SCOPED_TRACE(words);
    EXPECT_THROW(run(std::string("barjournal ") + words), velkit::ArgumentError);
  }
  EXPECT_TRUE(bars->requests.empty());
  EXPECT_FALSE(std::filesystem::exists(bardb()));
}

TEST_F(BarjournalTest, NothingFoundOrNoBars) {
  EXPECT_TRUE(run("barjournal NOPE").is_null());
  EXPECT_TRUE(sink->contains("error|Symbol not found? Can't perform a lookup!"));
  EXPECT_TRUE(bars->requests.empty());

  bars->answer.clear();
  EXPECT_TRUE(run("barjournal AAPL").is_null());
  EXPECT_TRUE(sink->contains("error|No result?"));
  EXPECT_TRUE(printed.frames().empty());
  EXPECT_FALSE(std::filesystem::exists(bardb()));
}

// The file holds the whole table in the JSON table layout; plain dates pass unchanged.
TEST_F(BarjournalTest, TableFileLayout) {
  run("barjournal AAPL 30");
  auto file = bardb() / "AAPL.86400.table.json";
  Value v = readJson(file);
  EXPECT_EQ(v["schema"]["primaryKey"], Value::parse(R"(["index"])"));
  auto fields = v["schema"]["fields"];
  EXPECT_EQ(fields[0]["name"], "index");
  EXPECT_EQ(fields[1], Value::parse(R"({"name":"date","type":"date"})"));
  EXPECT_EQ(fields.back()["name"], "atr");
  ASSERT_EQ(v["data"].size(), 30u);
  const auto& last = v["data"][29];
  EXPECT_EQ(last["date"], "2026-04-10");
  EXPECT_EQ(last["close"], 129);
  EXPECT_EQ(last["sma_5"], 127.0);
  EXPECT_EQ(last["5±"], "+");
  EXPECT_TRUE(last["sma_60"].is_null());
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
  const auto& table = printed.frames().back().first;
  EXPECT_TRUE(std::holds_alternative<date::year_month_day>(table.at(0, "date")));
}

// Not live: the file is written and the warning names the key; live: the set is armed under its
// bar seconds, replaced by the next run of that size, beside sets of other sizes.
TEST_F(BarjournalTest, ArmsTheLiveQuote) {
  run("barjournal AAPL 30");
  EXPECT_TRUE(sink->contains(
      "warning|[AAPL] Symbol not tracked in quoteState, skipping level update (run 'add AAPL' first to enable live "
      "tracking)"));

  auto rec = addRow(stock("AAPL", 265598), 128.9, 129.1);
  run("barjournal AAPL 30");
  ASSERT_EQ(rec->levels.size(), 1u);
  const auto& set = rec->levels.at(86400);
  // Friday's bar is today, Thursday's is not: the previous row gives its bar levels, the
  // last row its open, averages and bands.
  std::vector<std::string> labels;
  for (const auto& a : set.alerts()) labels.push_back(a.level.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"open previous", "high previous", "low previous", "close previous",
                                              "average previous", "bb_2 previous", "bb_0 previous",
                                              "bb_-2 previous", "open today", "sma", "sma", "sma", "sma", "bb_2 today",
                                              "bb_0 today", "bb_-2 today"}));
  EXPECT_TRUE(sink->contains("info|[AAPL] Created Level Breacher alerting hierarchy:\n"));

  run("barjournal AAPL 10 \"5 mins\"");
  EXPECT_EQ(rec->levels.size(), 2u);
  bars->answer = dailyBars(8, date::year{2026} / 4 / 10);
  run("barjournal AAPL 30");
  ASSERT_EQ(rec->levels.size(), 2u);
  EXPECT_EQ(rec->levels.at(86400).alerts().size(), 7u);  // five bar levels (previous), open and sma_5 (today)
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bardb()), std::filesystem::directory_iterator()), 2);
}

// One bar still arms the last row's levels; a future is asked for as a continuous future.
TEST_F(BarjournalTest, OneBarAndFutures) {
  auto rec = addRow(stock("AAPL", 265598), 99, 101);
  bars->answer = dailyBars(1, date::year{2026} / 4 / 9);
  run("barjournal AAPL");
  ASSERT_EQ(rec->levels.size(), 1u);
  std::vector<std::string> labels;
  for (const auto& a : rec->levels.at(86400).alerts()) labels.push_back(a.level.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"open today", "high today", "low today", "close today",
                                              "average today"}));

  Contract es = Future("ES", "20260618", "CME");
  es.conId = 495512563;
  es.localSymbol = "ESM6";
  broker->known.push_back(es);
  bars->requests.clear();
  run("barjournal /ES 10 \"5 mins\"");
  ASSERT_EQ(bars->requests.size(), 1u);
  EXPECT_EQ(bars->requests[0].contract.secType, "CONTFUT");
  // The display name "/ES 20260618": "_" for the blank everywhere, "," for the slash in the file name.
  EXPECT_TRUE(std::filesystem::exists(bardb() / ",ES_20260618.300.table.json"));
  EXPECT_TRUE(sink->contains("info|[/ES_20260618] Created Level Breacher alerting hierarchy:\n"));
  auto [found, held] = await(core->quotes().positionalQuoteRepopulate("/ES"));
  EXPECT_EQ(held->secType, "FUT");
}

TEST_F(BarjournalTest, NoDataFolder) {
  bars = useScriptedBroker(std::make_unique<BarsBroker>());  // a session without a data folder
  bars->answer = dailyBars(30, date::year{2026} / 4 / 10);
  stock("AAPL", 265598);
  EXPECT_THROW(run("barjournal AAPL"), std::exception);
  EXPECT_EQ(printed.frames().size(), 1u);  // printed before the failure
}

// On the simulated broker: five-minute bars of a live quote arm moving-average levels, and
// stepping the simulated market fires each level once when the price crosses it.
TEST_F(SimCmdTest, BarjournalLevelsFireOnTheSimulatedPrice) {
  velkit::FrameCapture printed;
  testsupport::ScratchDir dir;
  startSim(dir.path().string());
  run("add AAPL");
  run("barjournal AAPL 30 \"5 mins\"");
  EXPECT_TRUE(std::filesystem::exists(dir / "bardb" / "AAPL.300.table.json"));
  auto* rec = core->quotes().quoteState.find("AAPL");
  ASSERT_TRUE(rec && *rec);
  ASSERT_EQ((*rec)->levels.count(300), 1u);
  const auto& set = (*rec)->levels.at(300);
  ASSERT_FALSE(set.alerts().empty());
  for (const auto& a : set.alerts()) EXPECT_EQ(a.level.label, "sma");

  // Step until a level fires; every firing lies between the prices before and after its step.
  double before = *(*rec)->current();
  std::size_t fired = 0;
  for (int i = 0; i < 5000 && fired == 0; ++i) {
    this->clock->set(this->clock->now() + std::chrono::seconds(1));
    sim->step();
    double now = *(*rec)->current();
    fired = core->levelAlerts().firings();
    if (fired) {
      for (const auto& a : set.alerts())
        if (a.fired) {
          EXPECT_GE(a.level.price, std::min(before, now));
          EXPECT_LE(a.level.price, std::max(before, now));
        }
    }
    before = now;
  }
  EXPECT_GT(fired, 0u);
  EXPECT_TRUE(sink->contains("warning|[AAPL] Level crossed: sma"));
  runTasksToEnd();  // the announcement's task runs (no speech service here: it says nothing)
  sim->step(50);
  EXPECT_LE(core->levelAlerts().firings(), set.alerts().size());
  runTasksToEnd();
}

}  // namespace qtest
