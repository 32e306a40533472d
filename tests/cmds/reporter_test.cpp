// reporter: recurring reports of live quotes with a suggestion drawn from VIX.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cmath>
#include <future>

#include "fixture.hpp"
#include "sim_fixture.hpp"
#include "quorvane/core/tasks.hpp"

namespace qtest {
namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

// Runs commands against the CmdTest fixture with a VIX row live from the start, because the
// command throws when there is none. Time moves only when a test advances the clock, so a test
// decides when each report is due.
class ReporterTest : public CmdTest {
 protected:
  std::shared_ptr<QuoteRecord> vix;

  void SetUp() override {
    CmdTest::SetUp();
    Contract v = Index("VIX", "CBOE");
    v.conId = 900;
    v.localSymbol = "VIX";
    broker->known.push_back(v);
    vix = addRow(v);
    // Below 15, so a test that leaves it alone gets the VIX LOW line; it is printed rounded to two
    // places, as 14.24.
    vix->ticker->last = 14.236;
  }

  // A started task holds work on the loop while it waits, so the loop is polled, never run.
  void turn() {
    // A poll that runs out of work leaves the context stopped, and a later poll would then return
    // without running anything; restart clears that.
    ioc.restart();
    ioc.poll();
  }
  Value run(const std::string& line) {
    // The future also carries an exception out of the command, which get() throws again; the
    // EXPECT_THROW checks rely on this.
    auto fut = asio::co_spawn(ioc, core->buildAndRun(line), asio::use_future);
    while (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) turn();
    // One more poll once the answer is ready, so that work the command left on the loop has run
    // before the log is read.
    turn();
    return fut.get();
  }
  // The next scheduled run of every reporter task.
  void nextRun() {
    // The clock has to move before the poll, since it is the poll that resumes the tasks now due.
    clock->advance(90s);
    turn();
  }
  // Take `first` from the log's size before the step under test; it must not exceed the present
  // size.
  Texts linesFrom(std::size_t first) const {
    return Texts(sink->lines.begin() + static_cast<std::ptrdiff_t>(first), sink->lines.end());
  }
  std::vector<std::string> taskNames() const {
    std::vector<std::string> out;
    for (const auto& t : core->tasks().tasks()) out.push_back(t->name);
    return out;
  }
};

TEST_F(ReporterTest, ReportsEveryNinetySecondsUntilStopped) {
  auto aapl = addRow(stock("AAPL", 11), 187.49, 187.51);
  aapl->ticker->last = 187.5;
  // The quote's time stays fixed from here on, so the age is 3.2s in the first report and 93.2s
  // one period later.
  aapl->ticker->time = clock->now() - 3200ms;

  EXPECT_TRUE(run("reporter AAPL").is_null());
  EXPECT_EQ(taskNames(), Texts{"market direction reporter for AAPL"});
  ASSERT_GE(sink->lines.size(), 3u);
  EXPECT_EQ(sink->lines[0], "info|[AAPL] Created recurring reporting task: Task(id=1, name='market direction reporter for AAPL')");
  // Nothing has advanced the clock yet: the first report comes at the start, not after a full
  // period.
  EXPECT_EQ(linesFrom(1), (Texts{"info|[AAPL] REPORT: last=187.5, bid=187.49, ask=187.51, age=3.2s",
                                 "info|[AAPL] VIX: 14.24 -> VIX LOW - SUGGEST DIRECTIONAL LONG"}));

  // Values are read afresh at each run.
  aapl->ticker->last = 20.0;
  aapl->ticker->bid = std::nullopt;
  std::size_t before = sink->lines.size();
  // Stopping at 89 seconds and then adding one pins the period from both sides.
  clock->advance(89s);
  turn();
  EXPECT_EQ(sink->lines.size(), before);
  clock->advance(1s);
  turn();
  EXPECT_EQ(linesFrom(before), (Texts{"info|[AAPL] REPORT: last=20.0, bid=None, ask=187.51, age=93.2s",
                                      "info|[AAPL] VIX: 14.24 -> VIX LOW - SUGGEST DIRECTIONAL LONG"}));

  // The poll after the stop lets the task finish before the lines are counted; a whole further
  // period must then add none.
  EXPECT_TRUE(core->tasks().task_stop_id(1));
  turn();
  before = sink->lines.size();
  nextRun();
  EXPECT_EQ(sink->lines.size(), before);
  EXPECT_TRUE(taskNames().empty());
}

TEST_F(ReporterTest, SuggestionFollowsTheVixThresholds) {
  addRow(stock("AAPL", 11), 1, 2);
  run("reporter AAPL");
  struct Case {
    double last;
    std::string line;
  };
  // Both thresholds belong to the middle band: 15 and 25 are MODERATE, 14.99 is LOW and 25.01 is
  // HIGH. NaN is neither below 15 nor above 25, so it is MODERATE too.
  const std::vector<Case> cases = {
      {14.99, "14.99 -> VIX LOW - SUGGEST DIRECTIONAL LONG"},
      {15, "15.00 -> VIX MODERATE"},
      {17.456, "17.46 -> VIX MODERATE"},
      {25, "25.00 -> VIX MODERATE"},
      {25.01, "25.01 -> VIX HIGH - SUGGEST VOLATILITY STRADDLES"},
      {std::nan(""), "nan -> VIX MODERATE"},
  };
  for (const auto& c : cases) {
    vix->ticker->last = c.last;
    nextRun();
    EXPECT_EQ(sink->lines.back(), "info|[AAPL] VIX: " + c.line) << c.last;
  }
  // Without a VIX last price the report line stays and the error line takes the VIX line's place.
  vix->ticker->last = std::nullopt;
  std::size_t before = sink->lines.size();
  nextRun();
  Texts lines = linesFrom(before);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("info|[AAPL] REPORT: ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("error|[REPORT ERROR] ", 0), 0u);
}

TEST_F(ReporterTest, NamesThatDoNotResolveAreSkippedAndRepeatsStartMoreTasks) {
  addRow(stock("AAPL", 11), 1, 2);
  run("reporter AAPL NOPE AAPL");
  // The unknown name in the middle does not keep the second AAPL from starting, and equal task
  // names are allowed.
  EXPECT_EQ(taskNames(), (Texts{"market direction reporter for AAPL", "market direction reporter for AAPL"}));
  EXPECT_TRUE(sink->contains("error|[NOPE] Not found?"));
}

TEST_F(ReporterTest, RowReferenceKeepsItsFormInTheTaskName) {
  Contract fut = Future("ES", "20260618", "CME");
  fut.conId = 31;
  fut.localSymbol = "ESM6";
  broker->known.push_back(fut);
  addRow(fut, 5000, 5000.25);
  run("reporter :1");
  EXPECT_EQ(taskNames(), Texts{"market direction reporter for :1"});
  EXPECT_TRUE(sink->contains("info|[:1] Created recurring reporting task: "));
  // The task and its creation line keep `:1` as typed, while the report names the contract it
  // resolved to.
  EXPECT_TRUE(sink->contains("info|[ESM6] REPORT: last=None, bid=5000.0, ask=5000.25, age="));
}

// The quote is looked up by its key at every run: one added after the task started is reported.
TEST_F(ReporterTest, AQuoteAddedLaterIsReported) {
  Contract msft = stock("MSFT", 12);
  run("reporter MSFT");
  ASSERT_EQ(taskNames().size(), 1u);
  // A missing quote is an error of that run alone; the task lives on and tries again at the next
  // one.
  EXPECT_EQ(sink->lines.back().rfind("error|[REPORT ERROR] ", 0), 0u) << sink->lines.back();
  addRow(msft, 400, 401);
  nextRun();
  EXPECT_TRUE(sink->contains("info|[MSFT] REPORT: last=None, bid=400.0, ask=401.0, age="));
  EXPECT_EQ(sink->lines.back(), "info|[MSFT] VIX: 14.24 -> VIX LOW - SUGGEST DIRECTIONAL LONG");
}

TEST_F(ReporterTest, WithoutALiveVixNothingStarts) {
  core->quotes().removeQuote("VIX");
  addRow(stock("AAPL", 11), 1, 2);
  EXPECT_THROW(run("reporter AAPL"), std::exception);
  EXPECT_TRUE(taskNames().empty());
  // The command word alone still checks VIX.
  EXPECT_THROW(run("reporter"), std::exception);
}

TEST_F(ReporterTest, CommandWordAloneStartsNothing) {
  std::size_t before = sink->lines.size();
  EXPECT_TRUE(run("reporter").is_null());
  EXPECT_TRUE(taskNames().empty());
  EXPECT_EQ(sink->lines.size(), before);
}

}  // namespace
}  // namespace qtest
