// Every name the console gives a contract of the simulated broker reads back to that contract.
#include <fmt/format.h>

#include <cmath>

#include "quorvane/core/contracts.hpp"
#include "quorvane/core/quote_view.hpp"
#include "sim_fixture.hpp"

namespace qtest {

class NamesTest : public SimCmdTest {
 protected:
  // The listed contracts of a template, of one trading class.
  std::vector<Contract> listed(const Contract& tmpl, const std::string& tradingClass) {
    // A template with strike 0 matches many strikes, and one date can hold several trading
    // classes, so the broker's answer is narrowed here by class. A class that lists nothing gives
    // an empty vector, which callers must check before indexing.
    std::vector<Contract> out;
    for (const auto& d : await(sim->reqContractDetailsAsync(tmpl)))
      if (d.contract.tradingClass == tradingClass) out.push_back(d.contract);
    return out;
  }
  Contract one(const Contract& tmpl) {
    // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void. A
    // failed lookup is recorded and a blank Contract goes back to the caller.
    auto q = await(core->contracts().qualify({tmpl}));
    EXPECT_TRUE(q.at(0)) << tmpl.symbol;
    return q.at(0).value_or(Contract{});
  }
};

TEST_F(NamesTest, EveryNameReadsBackToItsContract) {
  // The monthly index class (AM) and the weekly one list the same date, 2026-04-17.
  auto spx = listed(Option("SPX", "20260417", 0, "C"), "SPX");
  auto spxw = listed(Option("SPX", "20260417", 0, "C"), "SPXW");
  auto esMonthly = listed(FuturesOption("ES", "202604", 0, "C"), "ES");
  std::vector<Contract> esWeekly;
  // Takes the first weekly class that lists anything; once the vector is filled, the remaining
  // classes are not asked.
  for (const char* cls : {"EW1", "EW2", "EW3", "EW4"})
    if (esWeekly.empty()) esWeekly = listed(FuturesOption("ES", "202604", 0, "C"), cls);
  auto spy = listed(Option("SPY", "20260417", 0, "P"), "SPY");
  // Guards the indexing below: size() / 2 is a valid index only in a non-empty list, and the
  // spread needs two SPY puts.
  ASSERT_FALSE(spx.empty() || spxw.empty() || esMonthly.empty() || esWeekly.empty() || spy.size() < 2);
  Contract future = one(Future("ES", "", "CME"));
  Contract bag = Bag("SPY", {{spy[0].conId, 1, "BUY", "SMART"}, {spy[1].conId, 1, "SELL", "SMART"}});
  // Both legs are qualified through the core before the spread made of them is named; the returned
  // contracts are not needed.
  one(spy[0]);
  one(spy[1]);

  struct Case {
    const char* what;
    Contract contract;
  } cases[] = {
      {"a stock", one(Stock("AAPL"))},
      {"an index", one(Index("SPX"))},
      {"a future", future},
      {"an option", spy[0]},
      {"a monthly index option", spx[spx.size() / 2]},
      {"a weekly index option", spxw[spxw.size() / 2]},
      {"a futures option", esMonthly[esMonthly.size() / 2]},
      {"a weekly futures option", esWeekly[esWeekly.size() / 2]},
      {"a spread", bag},
  };
  for (const auto& c : cases) {
    const std::string name = core->contracts().nameForContract(c.contract);
    SCOPED_TRACE(std::string(c.what) + ": " + name);
    auto [key, got] = await(core->quotes().positionalQuoteRepopulate(name));
    ASSERT_TRUE(got);
    // The spread was put together by hand from its legs, so it is compared by leg conId, in the
    // order given.
    if (c.contract.isBag()) {
      ASSERT_EQ(got->comboLegs.size(), 2u);
      EXPECT_EQ(got->comboLegs[0].conId, spy[0].conId);
      EXPECT_EQ(got->comboLegs[1].conId, spy[1].conId);
    } else {
      EXPECT_EQ(got->conId, c.contract.conId);
      EXPECT_EQ(got->tradingClass, c.contract.tradingClass);
    }
    // Naming the contract read back must give the same text, so the round trip holds in both
    // directions.
    EXPECT_EQ(core->contracts().nameForContract(*got), name);
  }
}

// An index root names the monthly class: SPX for the monthly on its date, SPXW for the weekly.
TEST_F(NamesTest, AnIndexRootNamesItsMonthlyClass) {
  auto spx = listed(Option("SPX", "20260417", 0, "C"), "SPX");
  ASSERT_FALSE(spx.empty());
  // The strike in thousandths, zero-padded to eight digits: 5012.5 becomes 05012500. Rounding
  // keeps a product just under a whole number from losing one.
  const std::string strike = fmt::format("{:08d}", std::llround(spx[spx.size() / 2].strike * 1000));
  for (const std::string suffix : {"", "-SPX"}) {
    SCOPED_TRACE(suffix);
    auto [key, got] = await(core->quotes().positionalQuoteRepopulate("SPX260417C" + strike + suffix));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->tradingClass, "SPX");
  }
  // Reuses the strike picked from the monthly list, so the weekly class must list it too.
  auto [key, weekly] = await(core->quotes().positionalQuoteRepopulate("SPXW260417C" + strike));
  ASSERT_TRUE(weekly);
  EXPECT_EQ(weekly->tradingClass, "SPXW");
}

}  // namespace qtest
