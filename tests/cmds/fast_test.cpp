// The option form of fast: its words and the choices they make.
#include <gtest/gtest.h>

#include "quorvane/cmds/orders/fast.hpp"
#include "velkit/errors.hpp"

namespace qtest {

using namespace quorvane;
using Words = std::vector<std::string>;

// The second word decides, as c or p or the full word in either case. A quantity or a price there
// leaves the line to the other form, as does a line of one word.
TEST(FastOptionWords, OnlyACallOrPutSecondWordMakesAnOptionOrder) {
  EXPECT_TRUE(fast::isOptionOrder(Words{"spx", "c", ":1", "0"}));
  EXPECT_TRUE(fast::isOptionOrder(Words{"AAPL", "Put"}));
  EXPECT_FALSE(fast::isOptionOrder(Words{"AAPL", "100"}));
  EXPECT_FALSE(fast::isOptionOrder(Words{":3", "-2", "1.25"}));
  EXPECT_FALSE(fast::isOptionOrder(Words{"AAPL"}));
}

TEST(FastOptionWords, WordsReadIntoTheOrder) {
  // strikeSteps and strike exclude each other, as do date and days, and priceSteps and limit; the
  // one not typed keeps its empty or zero value.
  struct Case {
    Words words;
    std::optional<int> strikeSteps;
    double strike;
    std::optional<std::string> date;
    int days;
    std::optional<int> priceSteps;
    std::optional<double> limit;
    bool adaptive;
    double quantity;
    bool preview;
  } cases[] = {
      {{"spx", "c", ":1", "0", ":2*"}, 1, 0, {}, 0, 2, {}, true, 1, false},
      {{"AAPL", "put", ":-1", "7", ":0", "-2"}, -1, 0, {}, 7, 0, {}, false, -2, false},
      {{"AAPL", "p", "250", "20260417"}, {}, 250, "20260417", 0, {}, {}, true, 1, false},
      {{"AAPL", "C", "252.5", "2026-04-17", "4.50", "3", "preview"}, {}, 252.5, "20260417", 0, {}, 4.5, false, 3, true},
      {{"AAPL", "c", ":+2", "30", "4.5*", "PREVIEW"}, 2, 0, {}, 30, {}, 4.5, true, 1, true},
      {{"AAPL", "c", ":0", "1", "*", "10"}, 0, 0, {}, 1, {}, {}, true, 10, false},
  };
  for (const auto& c : cases) {
    // Reads four words, so a case added here needs at least that many.
    SCOPED_TRACE(c.words[0] + " " + c.words[1] + " " + c.words[2] + " " + c.words[3]);
    auto o = fast::readOptionWords(c.words);
    EXPECT_EQ(o.underlying, c.words[0]);
    // The right is reduced to a capital C or P, whichever way it was typed.
    EXPECT_EQ(o.right, c.words[1][0] == 'p' || c.words[1][0] == 'P' ? "P" : "C");
    EXPECT_EQ(o.strikeSteps, c.strikeSteps);
    EXPECT_EQ(o.strike, c.strike);
    // A date is stored as YYYYMMDD, so 2026-04-17 loses its dashes.
    EXPECT_EQ(o.date, c.date);
    EXPECT_EQ(o.days, c.days);
    EXPECT_EQ(o.priceSteps, c.priceSteps);
    EXPECT_EQ(o.limit, c.limit);
    // True with a star, alone or after a price, and also when no price is typed; a plain :0 or
    // 4.50 turns it off.
    EXPECT_EQ(o.adaptive, c.adaptive);
    // One contract when no count is typed; a negative count keeps its sign.
    EXPECT_EQ(o.quantity, c.quantity);
    EXPECT_EQ(o.preview, c.preview);
  }
}

TEST(FastOptionWords, WordsItCannotReadAreNamed) {
  struct Case {
    Words words;
    // An empty text asks for a ValueError without fixing its wording.
    const char* error;
  } cases[] = {
      {{"spx", "c", ":1"}, "An option order needs an underlying, c or p, a strike and an expiration"},
      {{"spx", "c", ":x", "0"}, "Not a strike selector (:N or a strike price): :x"},
      {{"spx", "c", "-5", "0"}, "Not a strike (:N or a strike price): -5"},
      {{"spx", "c", ":1", "soon"}, "Not an expiration (days to expiration or YYYYMMDD): soon"},
      {{"spx", "c", ":1", "20260231"}, ""},  // no such date
      // Counts past what the words stand for are refused, never wrapped.
      {{"spx", "c", ":99999999999999999999", "0"},
       "Not a strike selector (:N or a strike price): :99999999999999999999"},
      {{"spx", "c", ":1", "99999999999999999999"},
       "Not an expiration (days to expiration or YYYYMMDD): 99999999999999999999"},
      {{"spx", "c", ":1", "-1"}, "Not an expiration (days to expiration or YYYYMMDD): -1"},
      {{"spx", "c", ":1", "0", ":-99999999999999999999"},
       "Not a price selector (:N, a price or *): :-99999999999999999999"},
      {{"spx", "c", ":1", "0", ":2.5*"}, "Not a price selector (:N, a price or *): :2.5"},
      {{"spx", "c", ":1", "0", "cheap"}, "Not a price (:N, a price or *): cheap"},
      {{"spx", "c", ":1", "0", ":2", "1.5"}, "Not a whole number of contracts: 1.5"},
      {{"spx", "c", ":1", "0", ":2", "0"}, "Not a whole number of contracts: 0"},
      {{"spx", "c", ":1", "0", ":2", "1", "now"}, "Unknown word in option order: now"},
  };
  // The words are read from left to right, each case failing at its last word. The star is cut off
  // before the price is read, which is why :2.5* is reported as :2.5.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    try {
      fast::readOptionWords(c.words);
      ADD_FAILURE() << "read";
    } catch (const velkit::ValueError& e) {
      if (*c.error) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
  }
}

TEST(FastOptionChoice, ExpirationsByDaysOrDate) {
  // The list is in ascending order. A number of days takes the first expiration at least that far
  // off: 1 day from Friday is Saturday the 11th, so the 13th is chosen, and 60 days lie past the
  // last entry.
  const std::vector<std::string> exps{"20260410", "20260413", "20260417", "20260515"};
  const date::year_month_day friday{date::year(2026) / 4 / 10};
  auto pick = [&](Words words) { return fast::pickExpiration(fast::readOptionWords(words), exps, friday); };
  EXPECT_EQ(pick({"SPX", "c", ":0", "0"}), "20260410");
  EXPECT_EQ(pick({"SPX", "c", ":0", "1"}), "20260413");  // the weekend has none
  EXPECT_EQ(pick({"SPX", "c", ":0", "7"}), "20260417");
  EXPECT_EQ(pick({"SPX", "c", ":0", "20260417"}), "20260417");
  EXPECT_EQ(pick({"SPX", "c", ":0", "20260416"}), std::nullopt);  // a date must be listed
  EXPECT_EQ(pick({"SPX", "c", ":0", "60"}), std::nullopt);
  // From Saturday, 0 days also moves on to Monday, since the 10th has passed.
  EXPECT_EQ(fast::pickExpiration(fast::readOptionWords({"SPX", "c", ":0", "0"}), exps,
                                 date::year_month_day{date::year(2026) / 4 / 11}),
            "20260413");
}

TEST(FastOptionChoice, StrikesCountOutOfTheMoneyByRight) {
  // With the price at 5801 counting starts at 5800. A call steps up and a put steps down; a
  // negative count turns round, so the put with :-2 goes up two strikes to 5810.
  const std::vector<double> strikes{5790, 5795, 5800, 5805, 5810};
  auto pick = [&](Words words, double price) {
    return fast::pickStrike(fast::readOptionWords(words), strikes, price);
  };
  EXPECT_EQ(pick({"SPX", "c", ":0", "0"}, 5801), 5800);
  EXPECT_EQ(pick({"SPX", "c", ":1", "0"}, 5801), 5805);
  EXPECT_EQ(pick({"SPX", "p", ":1", "0"}, 5801), 5795);
  EXPECT_EQ(pick({"SPX", "c", ":-1", "0"}, 5801), 5795);
  EXPECT_EQ(pick({"SPX", "p", ":-2", "0"}, 5801), 5810);
  EXPECT_EQ(pick({"SPX", "c", ":3", "0"}, 5801), std::nullopt);  // off the listed strikes
  EXPECT_EQ(pick({"SPX", "c", "5795", "0"}, 5801), 5795);
  // A typed strike must be listed; it is not moved to the nearest one.
  EXPECT_EQ(pick({"SPX", "c", "5796", "0"}, 5801), std::nullopt);
  EXPECT_EQ(fast::pickStrike(fast::readOptionWords({"SPX", "c", ":0", "0"}), {}, 5801), std::nullopt);
}

// A buy adds the steps to the midpoint and a sale takes them off: 12.40 + 2 x 0.10 = 12.60, or
// 12.20 for the sale. For 1.05 and 1.10 the midpoint 1.075 plus 0.05 is 1.125, which a buy rounds
// up to 1.15. In the last case 0.075 - 0.15 is negative, so the limit stays at one step.
TEST(FastOptionChoice, LimitsStepFromTheMidpointOnTheMarketsSteps) {
  struct Case {
    double bid, ask;
    int steps;
    double step;
    bool buy;
    double limit;
  } cases[] = {
      {12.3, 12.5, 2, 0.10, true, 12.6},
      {12.3, 12.5, 2, 0.10, false, 12.2},
      {12.3, 12.4, 0, 0.10, true, 12.4},  // an off-step midpoint moves toward the side that trades
      {12.3, 12.4, 0, 0.10, false, 12.3},
      {1.05, 1.10, 1, 0.05, true, 1.15},
      {0.05, 0.10, 3, 0.05, false, 0.05},  // never below one step
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    // Compared within a few units of the last place, as sums of steps like 0.10 are not exact in
    // binary.
    EXPECT_DOUBLE_EQ(fast::stepLimit(c.bid, c.ask, c.steps, c.step, c.buy), c.limit);
  }
}

}  // namespace qtest
