/*
 * Checks that align starts four straddle runs for one symbol, lets them overlap, and runs
 * grpfreeze once all have finished. Recorders take the place of both commands and note the texts
 * they are called with. The remaining tests cover the logged widths, a spread that fails and
 * arguments that are refused before anything starts.
 */
#include "fixture.hpp"

namespace qtest {

class AlignTest : public CmdTest {
 protected:
  void SetUp() override {
    CmdTest::SetUp();
    useStandIns({"straddle", "grpfreeze"});
    recorder("straddle")->yields = 3;  // the four runs interleave before answering
    recorder("grpfreeze")->effect = [this](const std::string&) {
      finishedBeforeFreeze = recorder("straddle")->finished.size();
    };
  }
  std::size_t finishedBeforeFreeze = 0;
};

TEST_F(AlignTest, RunsFourSpreadsThenSavesTheView) {
  using Texts = std::vector<std::string>;
  struct Case {
    const char* line;
    // With points 5 and width 10 the verticals run from 5 to 5 + 10 = 15 on each side. The
    // defaults, 10 and 20, give 10 to 30 and print without decimals, whereas typed numbers print
    // as 5.0.
    Texts texts;
  } cases[] = {
      {"align spy 5 10", {"SPY 0", "SPY 5.0", "SPY v p -5.0 -15.0", "SPY v c 5.0 15.0"}},
      {"align spy", {"SPY 0", "SPY 10", "SPY v p -10 -30", "SPY v c 10 30"}},
      {"align qqq 5 10 X", {"QQQ-X 0", "QQQ-X 5.0", "QQQ-X v p -5.0 -15.0", "QQQ-X v c 5.0 15.0"}},
      {"align spy 0 0", {"SPY 0", "SPY 0.0", "SPY v p -0.0 -0.0", "SPY v c 0.0 0.0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The recorders outlive a case: uncleared, finished would hold 8 entries when the second case
    // reaches grpfreeze, not 4.
    recorder("straddle")->calls.clear();
    recorder("straddle")->finished.clear();
    recorder("grpfreeze")->calls.clear();
    EXPECT_TRUE(run(c.line).is_null());
    EXPECT_EQ(recorder("straddle")->calls, c.texts);  // started in this order
    EXPECT_EQ(recorder("grpfreeze")->calls, Texts{""});
    EXPECT_EQ(finishedBeforeFreeze, 4u);
  }
}

TEST_F(AlignTest, LogsTheWidths) {
  run("align spy 5 10");
  run("align spy");
  EXPECT_EQ(sink->lines, (std::vector<std::string>{"info|[SPY] Using ATM width: 5.0 and strike width: 10.0",
                                                   "info|[SPY] Using ATM width: 10 and strike width: 20"}));
}

TEST_F(AlignTest, AFailingSpreadEndsTheRunWithoutSaving) {
  recorder("straddle")->effect = [](const std::string& text) {
    if (text == "SPY 5.0") throw velkit::ValueError("no chain");
  };
  EXPECT_THROW(run("align spy 5 10"), velkit::ValueError);
  EXPECT_TRUE(recorder("grpfreeze")->calls.empty());
  EXPECT_EQ(recorder("straddle")->finished.size(), 3u);  // the others were not stopped
}

TEST_F(AlignTest, ArgumentErrorsStopBeforeAnyRun) {
  EXPECT_THROW(run("align"), velkit::ArgumentError);
  EXPECT_THROW(run("align spy five"), velkit::ArgumentError);
  // A negative distance is refused naming the number as typed.
  for (const auto& [line, why] : {std::pair{"align spy -1", "The points must not be negative: -1"},
                                  std::pair{"align spy 5 -2.5", "The width must not be negative: -2.5"}}) {
    try {
      run(line);
      ADD_FAILURE() << line << " answered";
    } catch (const velkit::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), why);
    }
  }
  EXPECT_TRUE(recorder("straddle")->calls.empty());
}

}  // namespace qtest
