/*
 * Runs balance on four account values and compares its two outputs: the returned map, which holds
 * the whole summary, and the logged map, which typed words can narrow. Amounts come out as
 * numbers, while the account type stays text.
 */
#include "portfolio_fixture.hpp"

namespace qtest {

class BalanceTest : public PortfolioTest {
 protected:
  void SetUp() override {
    PortfolioTest::SetUp();
    pb->values = {{"DU1", "NetLiquidation", "1000000.00", "USD"},
                  {"DU1", "BuyingPower", "3600000.00", "USD"},
                  {"DU1", "AvailableFunds", "900000.00", "USD"},
                  {"DU1", "AccountType", "INDIVIDUAL", ""}};
  }
  // The map of the one info line.
  Value shown() {
    // Expects a single info line, so a test with several runs must clear the sink between them.
    auto lines = logged("info");
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? Value() : Value::parse(lines[0]);
  }
};

TEST_F(BalanceTest, NoWordsShowsTheWholeSummary) {
  const Value whole = {{"NetLiquidation", 1000000.0},
                       {"BuyingPower", 3600000.0},
                       {"AvailableFunds", 900000.0},
                       {"AccountType", "INDIVIDUAL"}};
  EXPECT_EQ(run("balance"), whole);
  EXPECT_EQ(shown(), whole);
}

TEST_F(BalanceTest, WordsSelectNamesByPrefixIgnoringCase) {
  struct Case {
    const char* line;
    // Typing AVAIL before buying still lists BuyingPower first, and funds selects nothing because
    // AvailableFunds does not begin with it.
    std::vector<std::string> names;  // of the logged map, in summary order
  };
  const std::vector<Case> cases = {
      {"balance AVAIL buying", {"BuyingPower", "AvailableFunds"}},
      {"balance avail Avail", {"AvailableFunds"}},
      {"balance \"\"", {"NetLiquidation", "BuyingPower", "AvailableFunds", "AccountType"}},
      {"balance funds power", {}},
  };
  for (const auto& c : cases) {
    sink->lines.clear();
    Value out = run(c.line);
    EXPECT_EQ(out.size(), 4u) << c.line;  // always the whole summary
    std::vector<std::string> names;
    // Named so that it outlives the loop: items() refers to the value it is called on.
    const Value logged = shown();
    for (const auto& [k, v] : logged.items()) names.push_back(k);
    EXPECT_EQ(names, c.names) << c.line;
  }
}

}  // namespace qtest
