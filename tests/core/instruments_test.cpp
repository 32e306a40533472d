#include <gtest/gtest.h>

#include "quorvane/core/instruments.hpp"
#include "velkit/errors.hpp"

namespace {

using namespace quorvane;

// Each index root and its weekly class lead to one another; any other text stays as it is.
TEST(WeeklyClassTest, IndexRootsAndWeeklyClassesPair) {
  for (auto [root, weekly] : {std::pair{"SPX", "SPXW"}, {"NDX", "NDXP"}, {"RUT", "RUTW"}, {"VIX", "VIXW"}}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(weeklyClassOf(root), weekly);
    EXPECT_EQ(indexRootOf(weekly), root);
    EXPECT_EQ(weeklyClassOf(weekly), weekly);
    EXPECT_EQ(indexRootOf(root), root);
  }
  for (const char* other : {"SPY", "DJX", "SPXPM", "spxw", ""}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(weeklyClassOf(other), other);
    EXPECT_EQ(indexRootOf(other), other);
  }
}

// An option named by a weekly class belongs to its index and keeps the class; a "-CLASS"
// suffix wins. The contract's name leads back to the option.
TEST(ContractForNameTest, OptionRootsNameSymbolAndClass) {
  struct Case {
    const char* typed;
    const char* symbol;
    const char* tradingClass;
    const char* name;  // nameForContract of the contract
  } cases[] = {
      {"SPXW240412C05000000", "SPX", "SPXW", "SPXW240412C05000000"},
      {"ndxp240412p18000000", "NDX", "NDXP", "NDXP240412P18000000"},
      {"RUTW240412C02000000", "RUT", "RUTW", "RUTW240412C02000000"},
      {"VIXW240417C00015000", "VIX", "VIXW", "VIXW240417C00015000"},
      {"SPXW240412C05000000-SPX", "SPX", "SPX", "SPX240412C05000000"},
      {"SPX240419C05000000", "SPX", "SPX", "SPX240419C05000000"},  // the index root names its monthly class
      {"SPY240412P00500000-X", "SPY", "X", "SPY240412P00500000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto contract = contractForName(c.typed);
    ASSERT_TRUE(contract);
    EXPECT_EQ(contract->kind, ContractKind::Option);
    EXPECT_EQ(contract->symbol, c.symbol);
    EXPECT_EQ(contract->tradingClass, c.tradingClass);
    EXPECT_EQ(nameForContract(*contract), c.name);
  }
}

// The name of every kind of instrument reads back to the same contract.
TEST(ContractForNameTest, NamesReadBack) {
  struct Case {
    Contract contract;
    const char* name;
  } cases[] = {
      {Stock("AAPL"), "AAPL"},
      {Index("SPX"), "I:SPX"},
      {Future("ES", "20260918", "CME"), "/ES 20260918"},
      {Option("SPY", "20260417", 600, "C", "SMART", ""), "SPY260417C00600000"},
      {Option("SPX", "20260918", 6550, "C", "SMART", "SPX"), "SPX260918C06550000"},
      {Option("SPX", "20260918", 6550, "C", "SMART", "SPXW"), "SPXW260918C06550000"},
      {FuturesOption("ES", "20260814", 6585, "C", "CME", ""), "/ES260814C06585000"},  // the monthly class
      {FuturesOption("ES", "20260814", 6585, "C", "CME", "EW2"), "/ES260814C06585000-EW2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nameForContract(c.contract), c.name);
    auto back = contractForName(c.name);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, c.contract.kind);
    EXPECT_EQ(back->symbol, c.contract.symbol);
    EXPECT_EQ(back->lastTradeDateOrContractMonth, c.contract.lastTradeDateOrContractMonth);
    EXPECT_EQ(back->strike, c.contract.strike);
    EXPECT_EQ(back->right, c.contract.right);
    EXPECT_EQ(back->tradingClass, c.contract.tradingClass);
  }
  for (const char* bad : {"/ES 2026", "AAPL 20260918", "/ES  20260918", "/ES x"}) EXPECT_FALSE(contractForName(bad)) << bad;
}

}  // namespace

// Leg ratios are whole numbers an int holds: a ratio beyond is refused by name, never cut.
TEST(ParseSpreadTest, LegRatiosAreWholeNumbersInRange) {
  auto legs = parseSpread("BUY 1 AAPL SELL 2 msft");
  ASSERT_TRUE(legs);
  ASSERT_EQ(legs->size(), 2u);
  EXPECT_EQ((*legs)[1].ratio, 2);
  EXPECT_EQ((*legs)[1].name, "MSFT");
  EXPECT_FALSE(parseSpread("BUY 0 AAPL"));
  try {
    parseSpread("BUY 4294967297 AAPL");
    ADD_FAILURE() << "accepted";
  } catch (const velkit::ValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "invalid value for leg ratio: '4294967297' (expected a whole number from 0 to 2147483647)");
  }
}
