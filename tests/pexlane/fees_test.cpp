/*
 * Checks the fee estimate of an option trade against amounts worked out by hand. A trade is four
 * rates and two leg lists, one bought and one sold; contract counts, dollar prices, the four fees
 * and their total are computed from these when asked. One table runs whole trades through all the
 * amounts, the other tests probe the per-leg limits, the report text, unset lists and the leg
 * helpers. The last test covers the money text on its own.
 */
#include "pexlane/fees.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

using namespace pexlane;

namespace {

// Expected results in the order the case tables list them. Prices are dollars for the whole leg
// list, premium times contracts times 100, and netPrice is buys less sells, so a credit is
// negative: 1500 - 2000 = -500.
struct Amounts {
  long long abuys, asells, contracts;
  double buyPrice, sellPrice, netPrice, sec, taf, orf, occ, total;
};

void expectAmounts(const OptionFees& f, const Amounts& a, const std::string& label) {
  SCOPED_TRACE(label);
  EXPECT_EQ(f.abuys(), a.abuys);
  EXPECT_EQ(f.asells(), a.asells);
  EXPECT_EQ(f.contracts(), a.contracts);
  // Amounts are compared unrounded; rounding to cents happens only in the text.
  const double eps = 1e-9;
  EXPECT_NEAR(f.buyPrice(), a.buyPrice, eps);
  EXPECT_NEAR(f.sellPrice(), a.sellPrice, eps);
  EXPECT_NEAR(f.netPrice(), a.netPrice, eps);
  EXPECT_NEAR(f.sec(), a.sec, eps);
  EXPECT_NEAR(f.taf(), a.taf, eps);
  EXPECT_NEAR(f.orf(), a.orf, eps);
  EXPECT_NEAR(f.occ(), a.occ, eps);
  EXPECT_NEAR(f.total(), a.total, eps);
}

}  // namespace

// SEC and TAF come from the sell legs alone, ORF and OCC from both sides. For 10 sold at 2.00, SEC
// is 2000 * 2.78e-05 = 0.0556 and TAF is 10 * 0.00279 = 0.0279. The 0.01 minimum applies per sell
// leg, so two tiny legs pay 0.02 and even a leg of 0 contracts pays 0.01, while an empty list pays
// nothing.
TEST(OptionFees, WorkedTrades) {
  struct Case {
    std::string label;
    OptionFees fees;
    Amounts want;
    std::string totalText;
  } cases[] = {
      {"two legs of 10", OptionFees::legsTwo(10, 1.50, 2.00),
       {10, 10, 20, 1500.0, 2000.0, -500.0, 0.0556, 0.0279, 0.537, 0.4, 1.0205}, "$1.02"},
      {"four legs of 5", OptionFees::legsFour(5, 0.40, 1.25, 0.30, 1.10),
       {10, 10, 20, 350.0, 1175.0, -825.0, 0.032665, 0.0279, 0.537, 0.4, 0.997565}, "$1.00"},
      {"minimums", OptionFees::legsTwo(1, 0.05, 0.05),
       {1, 1, 2, 5.0, 5.0, 0.0, 0.01, 0.01, 0.0537, 0.04, 0.1137}, "$0.11"},
      {"maximums", OptionFees::legsTwo(3000, 1.00, 2.00),
       {3000, 3000, 6000, 300000.0, 600000.0, -300000.0, 16.68, 5.95, 161.1, 110.0, 293.73}, "$293.73"},
      {"both lists empty", OptionFees{.legs_buy = std::vector<Leg>{}, .legs_sell = std::vector<Leg>{}},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "$0.00"},
      {"buys only", OptionFees{.legs_buy = std::vector<Leg>{{3, 1.0}, {2, 0.5}}, .legs_sell = std::vector<Leg>{}},
       {5, 0, 5, 400.0, 0, 400.0, 0, 0, 0.13425, 0.1, 0.23425}, "$0.23"},
      {"two sell legs at the minimums", OptionFees{.legs_buy = std::vector<Leg>{}, .legs_sell = std::vector<Leg>{{1, 0.05}, {1, 0.05}}},
       {0, 2, 2, 0, 10.0, -10.0, 0.02, 0.02, 0.0537, 0.04, 0.1337}, "$0.13"},
      {"a sell leg of 0 contracts", OptionFees{.legs_buy = std::vector<Leg>{}, .legs_sell = std::vector<Leg>{{0, 2.0}}},
       {0, 0, 0, 0, 0, 0, 0.01, 0.01, 0, 0, 0.02}, "$0.02"},
  };
  for (const auto& c : cases) {
    expectAmounts(c.fees, c.want, c.label);
    EXPECT_EQ(mn(c.fees.total()), c.totalText) << c.label;
  }
  // The arguments after the count alternate buy, sell, buy, sell.
  auto four = OptionFees::legsFour(5, 0.40, 1.25, 0.30, 1.10);
  EXPECT_EQ(four.legs_buy, (std::vector<Leg>{{5, 0.40}, {5, 0.30}}));
  EXPECT_EQ(four.legs_sell, (std::vector<Leg>{{5, 1.25}, {5, 1.10}}));
}

// The counts sit on either side of each limit. TAF leaves its minimum between 3 (0.00837, raised
// to 0.01) and 4, and meets its 5.95 cap at 2133, where the product is 5.95107. OCC has no minimum
// and reaches 55 at exactly 2750 * 0.02.
TEST(OptionFees, PerLegCapsByCount) {
  struct Case {
    long long count;
    double taf, occ;
  } cases[] = {
      {3, 0.01, 0.06},          {4, 0.01116, 0.08},       {2132, 5.94828, 42.64},
      {2133, 5.95, 42.66},      {2749, 5.95, 54.98},      {2750, 5.95, 55.0},
      {100000, 5.95, 55.0},
  };
  for (const auto& c : cases) {
    auto f = OptionFees{.legs_buy = std::vector<Leg>{}, .legs_sell = std::vector<Leg>{{c.count, 1.0}}};
    EXPECT_NEAR(f.taf(), c.taf, 1e-9) << c.count;
    EXPECT_NEAR(f.occ(), c.occ, 1e-9) << c.count;
  }
}

TEST(OptionFees, ReportHasNineLines) {
  // Each line is rounded by itself, so the printed fees add up to $1.03 while the total, rounded
  // once from 1.0205, reads $1.02.
  EXPECT_EQ(OptionFees::legsTwo(10, 1.50, 2.00).str(),
            "BUY 10; SELL 10; TOTAL 20\n"
            "Selling: $2,000.00\n"
            "Buying:  $1,500.00\n"
            "Net:     -$500.00\n"
            "SEC: $0.06\n"
            "TAF: $0.03\n"
            "ORF: $0.54\n"
            "OCC: $0.40\n"
            "Total estimate: $1.02");
  auto empty = OptionFees{.legs_buy = std::vector<Leg>{}, .legs_sell = std::vector<Leg>{}};
  EXPECT_EQ(empty.str(),
            "BUY 0; SELL 0; TOTAL 0\nSelling: $0.00\nBuying:  $0.00\nNet:     $0.00\n"
            "SEC: $0.00\nTAF: $0.00\nORF: $0.00\nOCC: $0.00\nTotal estimate: $0.00");
  std::ostringstream os;
  os << empty;
  EXPECT_EQ(os.str(), empty.str());
  EXPECT_EQ(fmt::format("{}", empty), empty.str());
}

TEST(OptionFees, ReadsTheCurrentFieldsEveryTime) {
  auto f = OptionFees::legsTwo(10, 1.50, 2.00);
  f.rate_occ = 0.03;
  EXPECT_NEAR(f.occ(), 0.6, 1e-12);
  // The extra 0.01 on 20 contracts adds 0.2 to the former total of 1.0205.
  EXPECT_NEAR(f.total(), 1.2205, 1e-12);
  f.legs_sell->push_back({10, 1.0});
  EXPECT_EQ(f.asells(), 20);
  EXPECT_NEAR(f.sellPrice(), 3000.0, 1e-9);
}

TEST(OptionFees, ConstructionEqualityAndDefaults) {
  OptionFees byDefault;
  EXPECT_EQ(byDefault.rate_sec, 2.78e-05);
  EXPECT_EQ(byDefault.rate_taf, 0.00279);
  EXPECT_EQ(byDefault.rate_orf, 0.02685);
  EXPECT_EQ(byDefault.rate_occ, 0.02);
  EXPECT_FALSE(byDefault.legs_buy.has_value());
  EXPECT_NE(byDefault, (OptionFees{.legs_buy = std::vector<Leg>{}}));  // unset differs from empty

  // Positional order is the SEC, TAF, ORF and OCC rates, then buys, then sells.
  OptionFees positional{2.78e-05, 0.00279, 0.02685, 0.02, std::vector<Leg>{{10, 1.5}}, std::vector<Leg>{{10, 2.0}}};
  EXPECT_EQ(positional, OptionFees::legsTwo(10, 1.50, 2.00));
  positional.rate_sec = 3e-05;
  EXPECT_NE(positional, OptionFees::legsTwo(10, 1.50, 2.00));
}

// An unset list throws only when an amount needs it: the buy side still answers, but ORF counts
// both sides and the report prints both.
TEST(OptionFees, UnsetListCannotBeRead) {
  OptionFees onlyBuys{.legs_buy = std::vector<Leg>{{1, 1.0}}};
  EXPECT_EQ(onlyBuys.abuys(), 1);
  EXPECT_NEAR(onlyBuys.buyPrice(), 100.0, 1e-12);
  EXPECT_THROW(onlyBuys.asells(), UnsetLegs);
  EXPECT_THROW(onlyBuys.sec(), UnsetLegs);
  EXPECT_THROW(onlyBuys.orf(), UnsetLegs);
  EXPECT_THROW(onlyBuys.str(), UnsetLegs);
}

TEST(OptionFees, LegOperations) {
  std::vector<Leg> legs{{3, 1.25}, {7, 0.5}};
  // 100 * (1.25 + 0.5), the price of one contract of each leg.
  EXPECT_NEAR(OptionFees::priceOf(legs), 175.0, 1e-12);  // counts do not enter
  EXPECT_EQ(OptionFees::priceOf({}), 0.0);
  EXPECT_EQ(OptionFees::mathPerLeg(legs, [](const Leg& l) { return double(l.contracts); }), 10.0);
  EXPECT_EQ(OptionFees::mathPerLeg({}, [](const Leg&) { return 1.0; }), 0.0);

  auto four = OptionFees::legsFour(5, 0.40, 1.25, 0.30, 1.10);
  auto buys = four.buys();
  EXPECT_EQ(buys.counts, (std::vector<long long>{5, 5}));
  EXPECT_EQ(buys.premiums, (std::vector<double>{0.40, 0.30}));
  EXPECT_EQ(four.sells().premiums, (std::vector<double>{1.25, 1.10}));
  EXPECT_TRUE((OptionFees{.legs_buy = std::vector<Leg>{}}).buys().empty());
}

// Rounding follows the stored binary value: 0.125 and 0.375 are exact ties and go to the even
// cent, while 2.675 is stored slightly below and goes down. The sign stands before the dollar and
// survives rounding to zero.
TEST(Mn, MoneyText) {
  struct Case {
    double val;
    std::string text;
  } cases[] = {
      {0, "$0.00"},           {1234567.891, "$1,234,567.89"}, {-1234.5, "-$1,234.50"},
      {-0.004, "-$0.00"},     {0.125, "$0.12"},              {0.375, "$0.38"},
      {2.675, "$2.67"},       {1234.5, "$1,234.50"},         {999.995, "$1,000.00"},
      {-999999.999, "-$1,000,000.00"}, {100, "$100.00"},      {1e22, "$10,000,000,000,000,000,000,000.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(mn(c.val), c.text) << c.val;
  EXPECT_EQ(mn(1500), "$1,500.00");  // an integer as the same double
  EXPECT_EQ(mn(std::numeric_limits<double>::infinity()), "$inf");
  EXPECT_EQ(mn(-std::numeric_limits<double>::infinity()), "-$inf");
  EXPECT_EQ(mn(std::numeric_limits<double>::quiet_NaN()), "$nan");
}
