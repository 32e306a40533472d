#include "fixture.hpp"

namespace qtest {

class PrequalifyTest : public CmdTest {
 protected:
  Value strikes0417 = Value::array();
  void SetUp() override {
    CmdTest::SetUp();
    useStandIns({"chain"});
    // 16.15 has no exact binary form, so cutting its thousandths instead of rounding could yield
    // 16.149.
    strikes0417.push_back(16.15);
    strikes0417.push_back(0.5);
    // Adds 38 strikes to the two above: 40 in all, hence 80 contracts.
    for (int s = 400; s < 438; ++s) strikes0417.push_back(s);
    Value exps = Value::object();
    // The dates lie around the window that starts on 2026-04-10: one the day before, one on the
    // first day, one on the default last day with no strikes, and one the day after that.
    exps["20260409"] = Value::array({500});
    exps["20260410"] = Value::array({500.0});
    exps["20260417"] = strikes0417;
    exps["20260425"] = Value::array();
    exps["20260426"] = Value::array({1.0});
    recorder("chain")->answer = Value{{"SPY", exps}};
  }
  // The expirations qualified, from their log lines.
  std::vector<std::string> qualifiedDates() const {
    std::vector<std::string> out;
    const std::string head = "info|[SPY :: ";
    // The summary line starts with "info|[SPY] " and so does not match; the eight characters after
    // the head are the date.
    for (const auto& l : sink->lines)
      if (l.rfind(head, 0) == 0) out.push_back(l.substr(head.size(), 8));
    return out;
  }
};

TEST_F(PrequalifyTest, QualifiesEveryStrikeOfTheNearExpirationsOneCallEach) {
  // Without a day count the window is 15 days. The summary lists all five expirations, including
  // the two outside it.
  EXPECT_TRUE(run("prequalify spy").is_null());
  EXPECT_EQ(recorder("chain")->calls, std::vector<std::string>{"SPY"});
  EXPECT_EQ(sink->lines, (std::vector<std::string>{
                             "info|[SPY] Qualifying contracts for dates between 2026-04-10 and 2026-04-25: "
                             R"(["20260409","20260410","20260417","20260425","20260426"])",
                             "info|[SPY :: 20260410] Qualifying 2 contracts (overwrite: False)...",
                             "info|[SPY :: 20260417] Qualifying 80 contracts (overwrite: False)...",
                             "info|[SPY :: 20260425] Qualifying 0 contracts (overwrite: False)...",
                         }));
  const auto& calls = scripted->qualifyCalls;
  ASSERT_EQ(calls.size(), 3u);
  // An expiration without strikes still gets its request, with an empty list.
  EXPECT_EQ(calls[2].first.size(), 0u);
  const auto& cs = calls[1].first;
  ASSERT_EQ(cs.size(), 80u);
  for (std::size_t i = 0; i < cs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cs[i].kind, ContractKind::Option);
    EXPECT_EQ(cs[i].symbol, "SPY");
    EXPECT_EQ(cs[i].lastTradeDateOrContractMonth, "20260417");
    // Contracts come in pairs, put first. For i = 5, i / 2 = 2 picks strike 400 and the odd index
    // means the call.
    EXPECT_EQ(cs[i].right, i % 2 ? "C" : "P");
    EXPECT_EQ(cs[i].strike, strikes0417[i / 2].get<double>());  // thousandths rounded, not cut
    EXPECT_EQ(cs[i].tradingClass, "");
    EXPECT_FALSE(calls[1].second);
  }
}

TEST_F(PrequalifyTest, DaysBoundTheWindowInclusively) {
  using Dates = std::vector<std::string>;
  struct Case {
    const char* line;
    Dates dates;
  } cases[] = {
      {"prequalify spy 0", {"20260410"}},
      {"prequalify spy 6", {"20260410"}},
      {"prequalify spy 7", {"20260410", "20260417"}},
      {"prequalify spy 16", {"20260410", "20260417", "20260425", "20260426"}},
      {"prequalify spy -1", {}},
  };
  // Six days end on 16 April and miss the 17th; seven reach it. A negative count ends the window
  // before it starts, so nothing is qualified.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    sink->lines.clear();
    scripted->qualifyCalls.clear();
    run(c.line);
    EXPECT_EQ(qualifiedDates(), c.dates);
    EXPECT_EQ(scripted->qualifyCalls.size(), c.dates.size());
    // The summary line appears even when no date falls inside the window.
    EXPECT_EQ(sink->lines.size(), 1 + c.dates.size());
  }
}

// A window past a century either way is refused before the chain is asked: its end would be no date.
TEST_F(PrequalifyTest, DaysPastACenturyAreRefused) {
  for (const char* line : {"prequalify spy 36601", "prequalify spy -36601", "prequalify spy 1000000000000"}) {
    SCOPED_TRACE(line);
    EXPECT_THROW(run(line), velkit::ArgumentError);
  }
  EXPECT_TRUE(recorder("chain")->calls.empty());
  run("prequalify spy 36600");
  EXPECT_EQ(qualifiedDates(), (std::vector<std::string>{"20260410", "20260417", "20260425", "20260426"}));
}

TEST_F(PrequalifyTest, PositionalFlagsAndTradingClass) {
  // The word after the day count makes the answer logged, whatever it says, "no" included. It
  // leaves overwrite off.
  run("prequalify spy 0 no");
  ASSERT_EQ(sink->lines.size(), 3u);  // the answer is logged
  EXPECT_FALSE(scripted->qualifyCalls.at(0).second);

  sink->lines.clear();
  scripted->qualifyCalls.clear();
  // The words count by position: x turns on logging, y overwrite, and Z is the trading class.
  run("prequalify spy 0 x y Z");
  ASSERT_EQ(sink->lines.size(), 3u);
  EXPECT_EQ(sink->lines[1], "info|[SPY :: 20260410] Qualifying 2 contracts (overwrite: True)...");
  ASSERT_EQ(scripted->qualifyCalls.size(), 1u);
  EXPECT_TRUE(scripted->qualifyCalls[0].second);
  for (const auto& c : scripted->qualifyCalls[0].first) EXPECT_EQ(c.tradingClass, "Z");
}

// The chain result's key heads the first line; the names keep the typed symbol.
TEST_F(PrequalifyTest, NamesUseTheTypedSymbol) {
  recorder("chain")->answer = Value::parse(R"({"SPX":{"20260410":[5000.0]}})");
  run("prequalify spxw 0");
  EXPECT_EQ(recorder("chain")->calls, std::vector<std::string>{"SPXW"});
  EXPECT_EQ(sink->lines.at(0).rfind("info|[SPX] Qualifying contracts for dates between", 0), 0u);
  EXPECT_EQ(sink->lines.at(1), "info|[SPXW :: 20260410] Qualifying 2 contracts (overwrite: False)...");
  const auto& cs = scripted->qualifyCalls.at(0).first;
  ASSERT_EQ(cs.size(), 2u);
  // No class word was typed, yet the contracts carry SPXW, the typed symbol, which differs from
  // the chain's key SPX. With SPY, where both agree, the class stays empty.
  EXPECT_EQ(cs[0].tradingClass, "SPXW");
  EXPECT_EQ(cs[0].strike, 5000.0);
}

// What prequalify relies on: the core keeps the qualified options, answers them from its cache
// on the next run, and asks the broker again only with overwrite.
TEST_F(PrequalifyTest, HeldOptionsAreQualifiedAgainOnlyWithOverwrite) {
  Contract put = option("SPY", "20260410", 500, "P", 1), call = option("SPY", "20260410", 500, "C", 2);
  run("prequalify spy 0");
  ASSERT_EQ(broker->qualifyCalls.size(), 1u);
  EXPECT_EQ(core->contracts().cached(1), put);
  EXPECT_EQ(core->contracts().cached(2), call);
  run("prequalify spy 0 verbose");
  EXPECT_EQ(broker->qualifyCalls.size(), 1u);
  EXPECT_TRUE(sink->contains("\"conId\":1,"));  // the held contracts are the answer
  run("prequalify spy 0 x overwrite");
  EXPECT_EQ(broker->qualifyCalls.size(), 2u);

  // A name without a trading class that two held classes share is asked of the broker.
  Contract otherClass = option("SPY", "20260410", 500, "P", 3, "SPYX");
  // The put now matches two held contracts, so the cache cannot settle it; the call still has a
  // single match and is not sent.
  core->contracts().remember(otherClass);
  run("prequalify spy 0");
  ASSERT_EQ(broker->qualifyCalls.size(), 3u);
  EXPECT_EQ(broker->qualifyCalls.back().size(), 1u);  // the put only
  EXPECT_EQ(broker->qualifyCalls.back()[0].right, "P");
}

TEST_F(PrequalifyTest, ChainResultsThatAreNoExpirationMapsStopTheRun) {
  struct Case {
    const char* answer;
    bool fails;
  } cases[] = {
      {"{}", false},
      {R"x({"error":"Usage: chain <SYMBOL> [EXPIRATION] (e.g., chain NVDA 04-17)"})x", true},
      {"null", true},
      {R"({"SPY":{"2026-04-10":[1.0]}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // The empty map ends the run quietly. The others fail: a text where the expirations belong, a
    // null, and a date written with dashes.
    recorder("chain")->answer = Value::parse(c.answer);
    sink->lines.clear();
    if (c.fails) {
      EXPECT_ANY_THROW(run("prequalify spy"));
    } else {
      EXPECT_NO_THROW(run("prequalify spy"));
      EXPECT_TRUE(sink->lines.empty());
    }
    // Holds for the quiet end and the failures alike.
    EXPECT_TRUE(scripted->qualifyCalls.empty());
  }
  EXPECT_THROW(run("prequalify"), velkit::ArgumentError);
  EXPECT_THROW(run("prequalify spy soon"), velkit::ArgumentError);
}

}  // namespace qtest
