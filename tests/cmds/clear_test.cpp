/*
 * Runs the `clear` command with its various words against a small quote view and checks what
 * reaches `rm`, what is logged and which values change in place. Where a test calls
 * useStandIns({"rm"}), a recorder takes the call and the rows stay put, so one view can serve
 * several runs. Rows are referred to as `:N`, counted from zero in the order they were added, so
 * the order of the addRow calls fixes the expected texts.
 */
#include <sstream>

#include "fixture.hpp"

namespace qtest {

namespace {
// Order and repeats are lost in the set, so this checks which ids were passed, not their sequence.
std::set<std::string> wordSet(const std::string& text) {
  std::istringstream in(text);
  std::set<std::string> out;
  for (std::string w; in >> w;) out.insert(w);
  return out;
}
}  // namespace

class ClearTest : public CmdTest {
 protected:
  using Texts = std::vector<std::string>;
  // The id has to be set before push_back, which stores a copy that later changes to `c` do not
  // reach.
  Contract fop(const std::string& date, double strike, long long conId) {
    Contract c = FuturesOption("ES", date, strike, "C", "CME");
    c.conId = conId;
    broker->known.push_back(c);
    return c;
  }
  const Texts& rmCalls() { return recorder("rm")->calls; }
};

TEST_F(ClearTest, SelectedRowsGoToRmInOneCallInRowOrder) {
  useStandIns({"rm"});
  Contract o1 = option("SPY", "20260417", 500, "C", 11), o2 = option("SPY", "20260417", 510, "C", 12);
  // Eleven rows are needed to reach a two-digit reference: sorted as text, :10 would come before
  // :3, so the expected ":0 :3 :10" pins numeric row order. A plain option, a futures option and a
  // spread all count as options.
  for (int i = 0; i < 11; ++i) {
    if (i == 0) addRow(o1);
    else if (i == 3) addRow(fop("20260417", 6000, 21));
    else if (i == 10) addRow(spread({o1, o2}));
    else addRow(stock(std::string("S").append(std::to_string(i)), 100 + i));
  }
  run("clear OPT");
  EXPECT_EQ(rmCalls(), Texts{":0 :3 :10"});
  EXPECT_EQ(sink->lines, (Texts{"info|Removing ALL option quotes...", "info|Found for removal: :0 :3 :10"}));

  sink->lines.clear();
  run("clear options today");
  // Still one, the call of the first run: the refused command did not go on to `rm`.
  EXPECT_EQ(rmCalls().size(), 1u);
  EXPECT_EQ(sink->lines,
            Texts{"warning|[clear options] No arguments needed here. Did you mean `clear expire today` instead?"});
}

TEST_F(ClearTest, NoquoteDropsOptionsAndSpreadsMissingASide) {
  useStandIns({"rm"});
  Contract o1 = option("SPY", "20260417", 500, "C", 11), o2 = option("SPY", "20260417", 510, "C", 12);
  Contract o3 = option("SPY", "20260417", 520, "C", 13);
  addRow(o1);                                      // :0 no quote
  addRow(stock("AAPL", 1));                        // :1 stocks are never dropped
  addRow(spread({o1, o2}), 0.0, 1.5);              // :2 a zero bid is a bid
  addRow(spread({o2, o3}), 1.0, std::nullopt);     // :3 no ask
  addRow(fop("20260417", 6000, 21), 10.0, 11.0);   // :4 two-sided
  addRow(o3, 2.0, std::nullopt);                   // :5 no ask
  run("clear noquote");
  // One missing side is enough to select an option or a spread, while a zero price counts as
  // present: :2 with 0.0 by 1.5 stays, :5 with a bid of 2.0 and no ask goes.
  EXPECT_EQ(rmCalls(), Texts{":0 :3 :5"});
  EXPECT_EQ(sink->lines.front(), "info|Clearing quotes without bids...");
}

// The cutoff: today before 16:00 and tomorrow from 16:00; "today" adds a day, "tomorrow" two;
// an option expiring on the cutoff stays.
TEST_F(ClearTest, ExpiredCutoffFollowsTheClockAndTheExtraWord) {
  useStandIns({"rm"});
  addRow(stock("AAPL", 1));                            // :0
  // The expiries step one day at a time around 10 April, so each move of the cutoff by a day adds
  // exactly one SPY row to the removal.
  addRow(option("SPY", "20260409", 500, "C", 11));     // :1
  addRow(option("SPY", "20260410", 500, "C", 12));     // :2
  addRow(option("SPY", "20260411", 500, "C", 13));     // :3
  addRow(option("SPY", "20260412", 500, "C", 14));     // :4
  addRow(fop("20260409", 6000, 21));                   // :5
  // The extra words count from the calendar day, not from the day already moved on at 16:00: at
  // 16:30 `tomorrow` gives the 10th plus two, 20260412, and not the 13th. An unknown word such as
  // `bogus` leaves the plain cutoff.
  struct Case {
    int hh, mm;
    const char* line;
    const char* cutoff;
    const char* removal;
  } cases[] = {
      {10, 0, "clear exp", "20260410", ":1 :5"},
      {15, 59, "clear exp", "20260410", ":1 :5"},
      {16, 0, "clear exp", "20260411", ":1 :2 :5"},
      {23, 59, "clear expired", "20260411", ":1 :2 :5"},
      {10, 0, "clear exp today", "20260411", ":1 :2 :5"},
      {10, 0, "clear EXP TODAY", "20260411", ":1 :2 :5"},
      {10, 0, "clear exp tomorrow", "20260412", ":1 :2 :3 :5"},
      {16, 30, "clear exp tomorrow", "20260412", ":1 :2 :3 :5"},
      {10, 0, "clear exp bogus", "20260410", ":1 :5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " at " + std::to_string(c.hh) + ":" + std::to_string(c.mm));
    clock->set(eastern(2026, 4, 10, c.hh, c.mm));
    sink->lines.clear();
    // The recorder keeps its calls across runs, so without this reset the second case would
    // already find two.
    recorder("rm")->calls.clear();
    run(c.line);
    EXPECT_EQ(rmCalls(), Texts{c.removal});
    EXPECT_EQ(sink->lines.at(0), std::string("info|Removing EXPIRED option quotes OLDER than ") + c.cutoff + "...");
  }
}

TEST_F(ClearTest, ExpiredSpreadsAreJudgedByTheirQualifiedLegs) {
  useStandIns({"rm"});
  Contract x = stock("XYZ", 1);
  Contract old = option("XYZ", "20260409", 50, "C", 11);
  Contract o10 = option("XYZ", "20260410", 50, "C", 12), o17 = option("XYZ", "20260417", 50, "C", 13);
  // One expired leg is enough to drop a spread, and a stock leg does not prevent it: s1 goes for
  // its leg of the 9th. s2 stays, as its nearest leg expires on the cutoff itself, 20260410.
  Contract s1 = spread({x, old}), s2 = spread({o10, o17});
  addRow(s1);
  addRow(s2);
  run("clear exp");
  EXPECT_EQ(rmCalls(), Texts{":0"});
  ASSERT_EQ(scripted->qualifyCalls.size(), 2u);  // one call per spread row, all its legs at once
  EXPECT_EQ(scripted->qualifyCalls[0].first, (std::vector<Contract>{makeContract(1), makeContract(11)}));
  EXPECT_EQ(scripted->qualifyCalls[1].first, (std::vector<Contract>{makeContract(12), makeContract(13)}));
}

// While a spread's legs are qualified the view may change; rm gets exactly the selected rows
// among those examined, with their references as they stand after the wait.
TEST_F(ClearTest, ExpiredRowsAreReResolvedAfterTheWait) {
  Contract a = option("SPY", "20260409", 500, "C", 11);
  Contract leg = option("SPY", "20260409", 510, "C", 12), keepLeg = option("SPY", "20260417", 510, "C", 13);
  Contract c = option("SPY", "20260409", 520, "C", 14), late = option("SPY", "20260409", 530, "C", 15);
  std::string aKey = core->quotes().addQuoteFromContract(a);
  addRow(spread({leg, keepLeg}));
  addRow(stock("AAPL", 1));
  std::string cKey = core->quotes().addQuoteFromContract(c);
  // Runs in the middle of the command. Dropping `a` moves the other rows up by one, and `late`,
  // though expired, joins too late to be examined.
  scripted->onQualify = [&] {
    core->quotes().removeQuote(aKey);
    core->quotes().addQuoteFromContract(late);  // not examined: stays
  };
  std::string lateKey = core->contracts().lookupKey(late);
  run("clear exp");
  // The spread, AAPL and `c` began at :1, :2 and :3 and stand at :0, :1 and :2 after the wait. The
  // old references :1 and :3 would now hit AAPL and `late`, the two rows that must stay.
  EXPECT_TRUE(sink->contains("Found for removal: :0 :2"));
  EXPECT_EQ(rowKeys(), (Texts{"AAPL", lateKey}));
}

TEST_F(ClearTest, UnusedDropsSingleOptionsNoSpreadUses) {
  useStandIns({"rm"});
  Contract x = stock("XYZ", 1);
  Contract used = option("XYZ", "20260417", 50, "C", 11), unused = option("XYZ", "20260417", 55, "C", 12);
  Contract rowless = option("XYZ", "20260417", 60, "C", 13);
  addRow(used);
  addRow(unused);
  addRow(x);
  addRow(spread({used, rowless, x}));
  run("clear unused");
  ASSERT_EQ(rmCalls().size(), 1u);
  // Here `rm` gets contract ids, not row references. 12 has a row but no spread, 13 is a leg
  // without a row of its own, and 11, which has both, is left out, as is the stock.
  EXPECT_EQ(wordSet(rmCalls()[0]), (std::set<std::string>{"12", "13"}));
  ASSERT_EQ(sink->lines.size(), 2u);
  EXPECT_EQ(sink->lines[0], "info|[unused] Removing option quotes not used by spreads...");
  EXPECT_EQ(sink->lines[1], "info|Found single contracts not used by spreads: " + rmCalls()[0]);
}

TEST_F(ClearTest, EmptyViewRemovesNothing) {
  useStandIns({"rm"});
  struct Case {
    const char* line;
    Texts logs;
  } cases[] = {
      {"clear noquote", {"info|Clearing quotes without bids...", "info|No quotes found to remove!"}},
      {"clear opt", {"info|Removing ALL option quotes...", "info|No quotes found to remove!"}},
      {"clear exp",
       {"info|Removing EXPIRED option quotes OLDER than 20260410...", "info|No quotes found to remove!"}},
      {"clear unused", {"info|[unused] Removing option quotes not used by spreads..."}},
      {"clear highlow", {"info|Clearing all High/Low values for spreads..."}},
      {"clear pnl", {"info|Clearing PnL account status fields..."}},
      {"clear nothing", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    sink->lines.clear();
    EXPECT_TRUE(run(c.line).is_null());
    EXPECT_EQ(sink->lines, c.logs);
  }
  EXPECT_TRUE(rmCalls().empty());
  // Leaving the word out is an argument error, while an unknown word is passed over without a log
  // line.
  EXPECT_THROW(run("clear"), velkit::ArgumentError);
}

TEST_F(ClearTest, HighlowAndPnlChangeValuesInPlace) {
  Contract o1 = option("SPY", "20260417", 500, "C", 11), o2 = option("SPY", "20260417", 510, "C", 12);
  auto stockRow = addRow(stock("AAPL", 1));
  auto spreadRow = addRow(spread({o1, o2}));
  // The braces copy the row handles, but the writes go through `ticker` to shared data, so the
  // checks below see what the command did.
  for (auto& r : {stockRow, spreadRow}) {
    r->ticker->high = 5;
    r->ticker->low = 1;
  }
  // The match on pnl ignores case and accepts it as an ending or alone; NetLiquidation shows that
  // other fields are kept.
  core->session().accountStatus["DailyPnL"] = 1;
  core->session().accountStatus["NetLiquidation"] = 2;
  core->session().accountStatus["unrealizedPNL"] = 3;
  core->session().accountStatus["pnl"] = 4;
  run("clear highlow");
  EXPECT_FALSE(spreadRow->ticker->high);
  EXPECT_FALSE(spreadRow->ticker->low);
  EXPECT_EQ(stockRow->ticker->high, 5);
  EXPECT_EQ(stockRow->ticker->low, 1);
  run("clear PNL");
  std::vector<std::string> left;
  for (const auto& [k, v] : core->session().accountStatus) left.push_back(k);
  EXPECT_EQ(left, Texts{"NetLiquidation"});
  EXPECT_EQ(rowKeys().size(), 2u);
}

// The toolbar's account values come from the broker into the account status; a cleared P&L
// field stays away until the broker reports a new value for it.
TEST_F(ClearTest, ClearedPnlStaysAwayUntilTheBrokerReportsANewValue) {
  // Replaces the broker's whole summary, then refreshes. The figures arrive as text and are stored
  // as numbers; Cushion is sent each time but does not enter the status.
  auto report = [&](const char* unrealized, const char* realized) {
    broker->summary = {{"DU1", "NetLiquidation", "1000.00", "USD"},
                       {"DU1", "Cushion", "0.5", ""},
                       {"DU1", "UnrealizedPnL", unrealized, "USD"},
                       {"DU1", "RealizedPnL", realized, "USD"}};
    core->session().refreshAccountStatus();
  };
  auto status = [&] {
    Value out = Value::object();
    for (const auto& [k, v] : core->session().accountStatus) out[k] = v;
    return out;
  };
  report("10.00", "5.00");
  EXPECT_EQ(status(), Value::parse(R"({"NetLiquidation": 1000.0, "UnrealizedPnL": 10.0, "RealizedPnL": 5.0})"));
  run("clear pnl");
  EXPECT_EQ(status(), Value::parse(R"({"NetLiquidation": 1000.0})"));
  report("10.00", "5.00");  // nothing new
  EXPECT_EQ(status(), Value::parse(R"({"NetLiquidation": 1000.0})"));
  // Each field is released on its own: 12.50 differs from the cleared 10.00 and returns, while the
  // realized 5.00 is unchanged and stays away.
  report("12.50", "5.00");
  EXPECT_EQ(status(), Value::parse(R"({"NetLiquidation": 1000.0, "UnrealizedPnL": 12.5})"));
}

}  // namespace qtest
