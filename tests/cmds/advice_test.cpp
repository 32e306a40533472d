// advice: SPX option and VIX distances from VWAP, and trend scores of the index futures.
#include "fixture.hpp"
#include "sim_fixture.hpp"

namespace qtest {
namespace {

using Texts = std::vector<std::string>;

// Sets up an SPX call and put joined in a spread, the VIX index and three index futures, priced so
// that the expected scores can be worked out by hand. A recorder answers for straddle with the key
// of the spread, which is how advice gets to the two legs.
class AdviceTest : public CmdTest {
 protected:
  std::shared_ptr<QuoteRecord> call, put, vix;

  void SetUp() override {
    CmdTest::SetUp();
    useStandIns({"straddle"});
    Contract c = option("SPX", "20260410", 6000, "C", 501, "SPXW");
    Contract p = option("SPX", "20260410", 6000, "P", 502, "SPXW");
    // The distance is taken from the bid: (11 - 10) / 10 gives 10.00 % for the call and (9 - 10) /
    // 10 gives -10.00 % for the put. The midpoint of 11.5 would give 15.
    call = addRow(c, 11, 12);
    call->ticker->vwap = 10;
    put = addRow(p, 9, 10);
    put->ticker->vwap = 10;
    Contract both = spread({c, p});
    both.comboLegs[1].action = "BUY";
    std::string key = core->quotes().addQuoteFromContract(both);
    recorder("straddle")->answer = {{"added", {key}}, {"failed", Value::array()}};

    Contract v = Index("VIX", "CBOE");
    v.conId = 900;
    broker->known.push_back(v);
    vix = addRow(v);
    // (18 - 16) / 16 gives the 12.50 % that the tests expect.
    vix->ticker->last = 18;
    vix->ticker->vwap = 16;

    int conId = 30;
    for (const char* root : {"RTY", "ES", "NQ"}) future(root, ++conId);
  }

  // Adds a live future whose midpoint is 100. Against a VWAP of 80 that gives a score of 20 / 80 =
  // 0.25, a fraction, unlike the medium and long scores, which are percentages.
  std::shared_ptr<QuoteRecord> future(const std::string& root, long long conId) {
    Contract f = Future(root, "20260618", "CME");
    f.conId = conId;
    f.localSymbol = root + "M6";
    broker->known.push_back(f);
    auto rec = addRow(f, 99, 101);
    rec->ticker->vwap = 80;
    // Medium compares 120 with 300: (101 - 100) / 100 is 1 %. Long compares 300 with 1800: (100 -
    // 98) / 98 is 2.04 %. The zero entries take no part: the other five average 99, and their ends
    // 99 and 98 do not exceed that, hence a crown scoring 99 - 98.5 = 0.5.
    rec->ema = {{30, 0}, {60, 99}, {120, 101}, {300, 100}, {900, 97}, {1800, 98}, {3600, 0}};
    return rec;
  }

  // Keeps the VWAP lines and the head of the result line. Cutting at the first line break turns
  // the multi-line result into "info|Result: {", so its numbers need not be repeated here.
  Texts adviceLines() const {
    Texts out;
    for (const auto& l : sink->lines)
      if (l.find("VWAP") != std::string::npos || l.find("vwap") != std::string::npos ||
          l.rfind("info|Result: ", 0) == 0)
        out.push_back(l.substr(0, l.find('\n')));
    return out;
  }
  // Parses what follows the 13 characters of the prefix. It takes the first match, so it suits
  // tests with a single run, and a null answer means that no result was logged.
  Value result() const {
    for (const auto& l : sink->lines)
      if (l.rfind("info|Result: ", 0) == 0) return Value::parse(l.substr(13));
    return nullptr;
  }
};

TEST_F(AdviceTest, LogsDistancesAndScores) {
  EXPECT_TRUE(run("advice SPX SPY").is_null());
  // The straddle command runs once, for SPX, although SPY was typed as well.
  EXPECT_EQ(recorder("straddle")->calls, Texts{"SPX"});
  EXPECT_EQ(adviceLines(), (Texts{"info|SPX Call VWAP: 10.00 %", "info|SPX Put VWAP: -10.00 %",
                                  "info|VIX vwap: 12.50 %", "info|Result: {"}));
  Value scores = {{"vwap", 0.25},    {"medium", 1.0},      {"long", 2.04},        {"butt", false},
                  {"crown", true},   {"buttscore", -0.5},  {"crownscore", 0.5},
                  {"quoteflow", {{"samples", 0}, {"seconds", 0.0}, {"change", 0.0}, {"ups", 0}, {"downs", 0},
                                 {"direction", "flat"}}}};
  Value r = result();
  EXPECT_EQ(r, (Value{{"RTYM6", scores}, {"ESM6", scores}, {"NQM6", scores}})) << r.dump(2);
}

TEST_F(AdviceTest, ScoreEdges) {
  // A missing current price leaves the VWAP score null; a base at or below both ends is a butt.
  auto es = core->quotes().quoteState.find("/ES");
  ASSERT_TRUE(es);
  (*es)->ticker->bid = std::nullopt;
  (*es)->ticker->ask = std::nullopt;
  (*es)->ema = {{60, 0}, {120, 101}, {300, 100}, {1800, 102}, {7200, 0}};
  run("advice");
  // The row is found under /ES, but the report names it by its local symbol.
  Value s = result()["ESM6"];
  EXPECT_TRUE(s["vwap"].is_null());
  EXPECT_EQ(s["medium"], 1.0);
  // (100 - 102) / 102 gives -1.96 %.
  EXPECT_EQ(s["long"], -1.96);
  EXPECT_EQ(s["butt"], true);  // the middle averages 101, 100, 102: base 101
  EXPECT_EQ(s["crown"], false);
  // The ends 101 and 102 average 101.5, half a point above the base.
  EXPECT_EQ(s["buttscore"], 0.5);
  EXPECT_EQ(s["crownscore"], -0.5);
}

// The SPX part warns when a leg's quotes say nothing and the run goes on; VIX without a VWAP
// fails the run after the SPX lines.
TEST_F(AdviceTest, MissingSpxValuesWarnMissingVixValuesFail) {
  struct Case {
    std::string name;
    std::function<void()> setup;
    // Expected lines without the closing result line, which the loop checks separately.
    Texts lines;
    std::string failure;  // empty: the run ends with the result line
  };
  const std::string spxWarn = "warning|SPX Strikes VWAP not populated yet... try again soon.";
  const Texts spxLines{"info|SPX Call VWAP: 10.00 %", "info|SPX Put VWAP: -10.00 %"};
  const std::vector<Case> cases = {
      {"straddle answers nothing", [&] { recorder("straddle")->answer = nullptr; }, {spxWarn, "info|VIX vwap: 12.50 %"}, ""},
      {"straddle answers false", [&] { recorder("straddle")->answer = false; }, {spxWarn, "info|VIX vwap: 12.50 %"}, ""},
      {"a leg without vwap", [&] { put->ticker->vwap = std::nullopt; }, {spxWarn, "info|VIX vwap: 12.50 %"}, ""},
      {"a leg without bid", [&] { call->ticker->bid = std::nullopt; }, {spxWarn, "info|VIX vwap: 12.50 %"}, ""},
      {"a leg with a zero vwap", [&] { put->ticker->vwap = 0; }, {spxWarn, "info|VIX vwap: 12.50 %"}, ""},
      {"VIX not live", [&] { core->quotes().removeQuote("VIX"); }, spxLines, "VIX is not live: add I:VIX first"},
      {"VIX without vwap", [&] { vix->ticker->vwap = std::nullopt; }, spxLines,
       "VIX VWAP not populated yet... try again soon."},
      {"VIX with a zero vwap", [&] { vix->ticker->vwap = 0; }, spxLines, "VIX VWAP not populated yet... try again soon."},
  };
  for (const auto& c : cases) {
    // A case may remove a row or blank a value, so the fixture is rebuilt by hand before each one.
    // The setup functions reach call, put and vix through the fixture when they run, and so change
    // the new records.
    TearDown();
    SetUp();
    c.setup();
    std::string failure;
    try {
      run("advice");
    } catch (const velkit::ValueError& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, c.failure) << c.name;
    Texts lines = adviceLines();
    // The result line is removed only for runs that should succeed; a failing run that still
    // logged one would not match c.lines.
    if (c.failure.empty()) {
      ASSERT_FALSE(lines.empty()) << c.name;
      EXPECT_EQ(lines.back(), "info|Result: {") << c.name;
      lines.pop_back();
    }
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

TEST_F(AdviceTest, AFutureThatIsNotLiveFailsTheRun) {
  core->quotes().removeQuote("/NQ");
  EXPECT_THROW(run("advice"), velkit::ValueError);
  // No scores are logged at all, even for the two futures that are still live.
  EXPECT_TRUE(result().is_null());
}

TEST_F(AdviceTest, SpreadLegsNotLiveAreAdded) {
  std::string key = core->contracts().lookupKey(call->contract);
  // Only the leg is removed, not the spread, so the run has to bring the leg back from the spread.
  ASSERT_TRUE(core->quotes().removeQuote(key));
  run("advice");
  EXPECT_TRUE(core->quotes().quoteExists(key));
}

using AdviceSimTest = OnSim<CmdTest>;

TEST_F(AdviceSimTest, RunsOnTheSimulator) {
  run("add I:VIX /RTY /ES /NQ");
  // The steps give each future the quote samples that quoteflow is checked for below.
  for (int i = 0; i < 5; ++i) {
    clock->advance(std::chrono::seconds(1));
    sim->step();
  }
  EXPECT_TRUE(run("advice").is_null());
  Value stats;
  for (const auto& l : sink->lines)
    if (l.rfind("info|Result: ", 0) == 0) stats = Value::parse(l.substr(13));
  ASSERT_EQ(stats.size(), 3u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : stats.items()) {
    // Drops the two characters of the contract month, such as M6, so that the check does not
    // depend on which contract the simulator lists.
    keys.push_back(k.substr(0, k.size() - 2));
    std::vector<std::string> names;
    for (const auto& [n, x] : v.items()) names.push_back(n);
    // Value keeps its keys in insertion order, so this also fixes the order of the reported
    // fields.
    EXPECT_EQ(names, (Texts{"vwap", "medium", "long", "butt", "crown", "buttscore", "crownscore", "quoteflow"}));
    EXPECT_GT(v["quoteflow"]["samples"].get<int>(), 0);
  }
  EXPECT_EQ(keys, (Texts{"RTY", "ES", "NQ"}));
  EXPECT_TRUE(sink->contains("info|VIX vwap: "));
}

}  // namespace
}  // namespace qtest
