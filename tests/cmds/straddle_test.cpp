/*
 * Checks how a straddle or vertical line picks its expiration, price and strikes, and the spread
 * text it builds from them. The StraddleChoices tests call the choosing functions directly with
 * fixed lists, so no broker or clock is involved. The StraddleTest tests then run whole command
 * lines: the underlying's row gives a price, the chain gives expirations and strikes, and the
 * chosen legs end as one quoted spread handed to "add". There "add" and "chain" are recorders, so
 * a test sets their answers first, runs the line, and then reads which calls were made. Recorded
 * calls and log lines pile up within a test, so the loops clear them between cases.
 */
#include <cfloat>
#include <cmath>

#include "orders_fixture.hpp"
#include "quorvane/cmds/orders/straddle.hpp"

namespace qtest {

namespace {

// Strikes from `lo` to `hi` in steps of `step`.
Value strikeList(double lo, double hi, double step) {
  Value out = Value::array();
  // The small slack keeps `hi` itself in the list when repeated adding of `step` lands a hair
  // above it.
  for (double s = lo; s <= hi + 1e-9; s += step) out.push_back(s);
  return out;
}

using straddle::Leg;

// A US/Eastern wall-clock time in April 2024.
date::local_time<std::chrono::system_clock::duration> april(int day, int hour, int minute,
                                                            std::chrono::milliseconds extra = {}) {
  // Days count from 1, so `day - 1` is added to April 1. `extra` reaches inside the minute: 15:59
  // plus 59999 ms is 15:59:59.999, the last millisecond before the 16:00 switch.
  return date::local_days{date::year(2024) / 4 / 1} + date::days(day - 1) + std::chrono::hours(hour) +
         std::chrono::minutes(minute) + extra;
}

}  // namespace

// The start date is today's (tomorrow's from 16:00) plus dte; the first expiration on or
// after it is taken.
TEST(StraddleChoices, ExpirationIsTheFirstOnOrAfterTheStartDate) {
  using std::chrono::milliseconds;
  const std::vector<std::string> exps = {"20240410", "20240412", "20240419"};
  // The cases sit on both sides of each boundary. On the 12th the last millisecond before 16:00
  // still takes that day's expiration, while 16:00 starts from the 13th and so takes the 19th.
  // With dte 8 the start is the 19th itself, which counts; dte 9 starts on the 20th, past the end
  // of the list. A negative dte looks back: -1 from the 11th finds the 10th.
  struct Case {
    date::local_time<std::chrono::system_clock::duration> now;
    long long dte;
    // The expected start date; the year is 2024 in each case, and April 30 after 16:00 must roll
    // over to May 1.
    unsigned startMonth, startDay;
    const char* expiration;  // nullptr: none
  } cases[] = {
      {april(11, 10, 0), 0, 4, 11, "20240412"},
      {april(10, 0, 0), 0, 4, 10, "20240410"},
      {april(12, 15, 59, milliseconds(59999)), 0, 4, 12, "20240412"},
      {april(12, 16, 0), 0, 4, 13, "20240419"},
      {april(11, 23, 59), 0, 4, 12, "20240412"},
      {april(11, 10, 0), -1, 4, 10, "20240410"},
      {april(11, 10, 0), 7, 4, 18, "20240419"},
      {april(11, 10, 0), 8, 4, 19, "20240419"},
      {april(11, 10, 0), 9, 4, 20, nullptr},
      {april(30, 16, 30), 0, 5, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(date::format("%F %T", c.now) + " dte " + std::to_string(c.dte));
    auto choice = straddle::chooseExpiration(exps, c.now, c.dte);
    EXPECT_EQ(choice.start, date::year(2024) / c.startMonth / c.startDay);
    EXPECT_EQ(choice.expiration, c.expiration ? std::optional<std::string>(c.expiration) : std::nullopt);
  }
  // An empty list is no error: the choice just holds no expiration.
  EXPECT_FALSE(straddle::chooseExpiration({}, april(11, 10, 0), 0).expiration);
}

// The order is a nonzero override, then the midpoint, then the last price. An override of 0 means
// none, but -3 is taken as given. The midpoint needs both sides: 500.1 and 500.3 give 500.2, while
// a missing side, a NaN or the DBL_MAX sentinel sends the choice on to the last price with
// `fromLast` set.
TEST(StraddleChoices, AtmPriceFromOverrideMidpointOrLast) {
  const double unset = DBL_MAX, nan = std::nan("");
  using P = std::optional<double>;
  struct Case {
    const char* name;
    double overridePrice;
    P bid, ask, last;
    std::optional<straddle::AtmPrice> want;
  } cases[] = {
      {"midpoint", 0, 500.1, 500.3, 499.0, straddle::AtmPrice{500.2, false}},
      {"override wins", 510, 500.1, 500.3, 499.0, straddle::AtmPrice{510, false}},
      {"override without a quote", -3, {}, {}, {}, straddle::AtmPrice{-3, false}},
      {"no bid: last", 0, {}, 500.3, 503.9, straddle::AtmPrice{503.9, true}},
      {"no ask: last", 0, 500.1, {}, 503.9, straddle::AtmPrice{503.9, true}},
      {"unset sentinel: last", 0, unset, 500.3, 503.9, straddle::AtmPrice{503.9, true}},
      {"NaN side: last", 0, 500.1, nan, 503.9, straddle::AtmPrice{503.9, true}},
      {"sides only", 0, 500.1, 500.3, {}, straddle::AtmPrice{500.2, false}},
      {"nothing", 0, {}, {}, {}, std::nullopt},
      {"unset last", 0, {}, 500.3, unset, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = straddle::atmPrice(c.overridePrice, c.bid, c.ask, c.last);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    // Both are known to be empty at this point, so there is no price to compare.
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->price, c.want->price);
    EXPECT_EQ(got->fromLast, c.want->fromLast);
  }
}

// roundto applies to futures above 1000 only, and is read only then.
TEST(StraddleChoices, RoundtoRoundsFuturesAboveAThousand) {
  // The price goes to the nearest multiple: 5003.25 / 5 is 1000.65, so 1001 * 5 = 5005. A step of
  // 2.7 is not used as it stands, which would give 5003.1; the result is the whole number 5004.
  // The limit is strict: 1001 is rounded by 3 to 1002, but 1000 stays. A step of 0 leaves the
  // price alone.
  struct Case {
    double price;
    bool isFuture;
    std::optional<Value> roundto;
    double want;  // NaN: throws ValueError
  } cases[] = {
      {5003.25, true, Value("5"), 5005},     {5002.4, true, Value(5), 5000},
      {5003.25, true, Value(2.7), 5004},     {1001, true, Value("3"), 1002},
      {1000, true, Value("3"), 1000},        {5003.25, false, Value("5"), 5003.25},
      {5003.25, true, std::nullopt, 5003.25}, {5003.25, true, Value(0), 5003.25},
      {5003.25, true, Value(""), 5003.25},   {5003.25, true, Value("five"), NAN},
      {5003.25, false, Value("five"), 5003.25}, {999, true, Value("five"), 999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} future={} roundto={}", c.price, c.isFuture, c.roundto ? c.roundto->dump() : "-"));
    // A null pointer stands for a roundto that is not set, which differs from one set to 0 or to
    // bad text.
    const Value* roundto = c.roundto ? &*c.roundto : nullptr;
    // NaN never equals itself, so the marker for a throwing case has to be tested with isnan.
    if (std::isnan(c.want))
      EXPECT_THROW(straddle::roundedAtm(c.price, c.isFuture, roundto), velkit::ValueError);
    else
      EXPECT_DOUBLE_EQ(straddle::roundedAtm(c.price, c.isFuture, roundto), c.want);
  }
}

// Strikes 480 to 530 by 5 around 502.6: every offset is measured from the price, not the strike
// at the money (505).
TEST(StraddleChoices, WidthWordsBecomeSortedLegs) {
  // With 502.6 as the price, width 5 aims at 507.6 and 497.6, whose nearest strikes are 510 and
  // 500. Width 100 aims beyond both ends and takes the outermost strikes, 530 and 480.
  std::vector<double> chain;
  for (double s = 480; s <= 530; s += 5) chain.push_back(s);
  using D = std::optional<double>;
  // In a straddle or strangle the sign picks the side, so "-5" sells 510 and 500, and even "-0"
  // sells. In a vertical the sign moves the strike instead, and the position picks the side: 5 10
  // 15 20 alternates buy and sell. The legs come back sorted by action, right and strike, not in
  // typed order, and equal legs are kept, as the two 510 calls show.
  struct Case {
    std::vector<std::string> words;
    // The last mode word wins, even when no width follows it, as in "5 V P".
    std::string mode;
    // The strikes of the last straddle or strangle width: "-5 0" reports 505 and 505. They stay
    // empty when only vertical widths were given.
    D put, call;
    std::vector<Leg> legs;
  } cases[] = {
      {{"0"}, "STRADDLE", 505, 505, {{"BUY", "C", 505}, {"BUY", "P", 505}}},
      {{"5"}, "STRADDLE", 500, 510, {{"BUY", "C", 510}, {"BUY", "P", 500}}},
      {{"-5", "0"}, "STRADDLE", 505, 505,
       {{"BUY", "C", 505}, {"BUY", "P", 505}, {"SELL", "C", 510}, {"SELL", "P", 500}}},
      {{"-0"}, "STRADDLE", 505, 505, {{"SELL", "C", 505}, {"SELL", "P", 505}}},
      {{"STRANGLE", "10"}, "STRANGLE", 495, 515, {{"BUY", "C", 515}, {"BUY", "P", 495}}},
      {{"V", "P", "-5", "-10"}, "V", {}, {}, {{"BUY", "P", 500}, {"SELL", "P", 495}}},
      {{"VERT", "C", "5", "10", "15", "20"}, "VERT", {}, {},
       {{"BUY", "C", 510}, {"BUY", "C", 520}, {"SELL", "C", 515}, {"SELL", "C", 525}}},
      {{"V", "CS", "5", "10"}, "V", {}, {}, {{"BUY", "C", 510}, {"SELL", "C", 515}, {"SELL", "C", 520}}},
      {{"V", "PS", "-5", "-10"}, "V", {}, {}, {{"BUY", "P", 500}, {"SELL", "P", 485}, {"SELL", "P", 495}}},
      {{"V", "CALL", "5", "S", "5"}, "S", 500, 510, {{"BUY", "C", 510}, {"BUY", "C", 510}, {"BUY", "P", 500}}},
      {{"5", "V", "P"}, "V", 500, 510, {{"BUY", "C", 510}, {"BUY", "P", 500}}},
      {{"V", "P"}, "V", {}, {}, {}},
      {{"100"}, "STRADDLE", 480, 530, {{"BUY", "C", 530}, {"BUY", "P", 480}}},
      {{"502.6"}, "STRADDLE", 480, 530, {{"BUY", "C", 530}, {"BUY", "P", 480}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(velkit::joinWords(c.words));
    auto got = straddle::legsForWidths(c.words, chain, 502.6);
    // 505 is 2.4 away from the price and 500 is 2.6 away; the widths have no say in this.
    EXPECT_EQ(got.atm, 505);
    EXPECT_EQ(got.mode, c.mode);
    EXPECT_EQ(got.put, c.put);
    EXPECT_EQ(got.call, c.call);
    EXPECT_EQ(got.legs, c.legs);
  }

  // A width may be as large as the price but no larger, so 502.6 is read and -502.7 is refused.
  // 1E999 does not fit a double and fails as not finite, while 1E308 is finite and fails on the
  // range. The messages repeat the word as typed, 1e300 in lower case included.
  struct Bad {
    std::vector<std::string> words;
    const char* message;
  } bad[] = {
      {{"ABC"}, "Unknown width word: ABC"},
      {{"5", "X"}, "Unknown width word: X"},
      {{"1E999"}, "Width is not a finite number: 1E999"},
      {{"1E308"}, "Width 1E308 is out of range: at most 502.6 points from the price"},
      {{"-502.7"}, "Width -502.7 is out of range: at most 502.6 points from the price"},
      {{"V", "C", "5", "1e300"}, "Width 1e300 is out of range: at most 502.6 points from the price"},
      {{"V", "5"}, "A vertical needs a side (c or p) first, got: 5"},
      {{"V", "P", "C"}, "Unknown vertical word: C"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(velkit::joinWords(b.words));
    try {
      straddle::legsForWidths(b.words, chain, 502.6);
      // Reached only when the words were accepted, since a throw skips it.
      ADD_FAILURE() << "read without an error";
    } catch (const velkit::ValueError& e) {
      EXPECT_STREQ(e.what(), b.message);
    }
  }
}

TEST(StraddleChoices, SpreadTextNamesEachLegByItsOccName) {
  // The strike is written in thousandths over eight digits: 502.5 becomes 00502500. It must be
  // rounded, not cut: 4999.9999 is 4999999.9 thousandths and has to read 05000000. The class
  // suffix follows the whole name of the leg, and no legs give an empty text.
  struct Case {
    std::vector<Leg> legs;
    const char* root;
    const char* classSuffix;
    const char* text;
  } cases[] = {
      {{{"BUY", "C", 500}, {"SELL", "P", 495}}, "SPY", "", "BUY 1 SPY240412C00500000 SELL 1 SPY240412P00495000"},
      {{{"BUY", "C", 502.5}}, "SPY", "-X", "BUY 1 SPY240412C00502500-X"},
      {{{"SELL", "P", 15.5}}, "VIXW", "", "SELL 1 VIXW240412P00015500"},
      {{{"BUY", "C", 4999.9999}, {"BUY", "P", 5005}}, "/ES", "",
       "BUY 1 /ES240412C05000000 BUY 1 /ES240412P05005000"},
      {{}, "SPY", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(straddle::spreadText(c.legs, c.root, "20240412", c.classSuffix), c.text);
  }
}

// SPY at 500.10 / 500.30; expirations 2024-04-10, -12 and -19, strikes 480 to 520; 10:00 on
// 2024-04-11. "add" and "chain" are stand-ins; an added underlying becomes a live row.
class StraddleTest : public OrdersTest {
 protected:
  Contract spy, spx, es;
  // The row the command reads its price from; tests change its ticker in place to take prices
  // away.
  std::shared_ptr<QuoteRecord> spyRow;

  void SetUp() override {
    OrdersTest::SetUp();
    // Before 16:00, so with dte unset the start date is the 11th and the 12th is the expiration
    // taken.
    clock->set(eastern(2024, 4, 11, 10, 0));
    spy = stock("SPY", 9);
    spx = Index("SPX", "CBOE");
    spx.conId = 20;
    es = Future("ES", "20240621", "CME");
    es.conId = 30;
    es.multiplier = "50";
    broker->known.push_back(spx);
    broker->known.push_back(es);
    useStandIns({"add", "chain"});
    chainFor("SPY", strikeList(480, 520, 1));
    // The first row of the view, so ":0" names it. Its midpoint is 500.20, which makes 500 the
    // strike at the money.
    spyRow = liveRow(spy, 500.10, 500.30);
  }

  void chainFor(const std::string& key, const Value& strikes) {
    // The dates are handed over out of order, while LogsTheChoices expects them listed in order.
    // Each call replaces the whole answer, so only the latest key has a chain.
    recorder("chain")->answer = Value{{key, {{"20240419", strikes}, {"20240410", strikes}, {"20240412", strikes}}}};
  }

  // A reference, so that a test can clear the record between lines.
  std::vector<std::string>& adds() { return recorder("add")->calls; }
  // The spread is the last call, since an add of the underlying may come before it. With no calls
  // this gives an empty text, as back() on an empty vector is undefined.
  std::string spreadAdded() { return adds().empty() ? "" : adds().back(); }
};

TEST_F(StraddleTest, WidthWordsBecomeOneSpreadQuote) {
  // The chain has a strike at each whole point, so a width of 5 goes from 500.20 to 505.20 and
  // 495.20, and on to 505 and 495. A class suffix typed after the symbol, as in "spy-x", must end
  // up on each leg; a bare dash adds nothing.
  struct Case {
    const char* line;
    const char* spread;
  } cases[] = {
      {"straddle SPY", "BUY 1 SPY240412C00500000 BUY 1 SPY240412P00500000"},
      {"straddle SPY 0", "BUY 1 SPY240412C00500000 BUY 1 SPY240412P00500000"},
      {"straddle SPY 5", "BUY 1 SPY240412C00505000 BUY 1 SPY240412P00495000"},
      {"straddle SPY -0", "SELL 1 SPY240412C00500000 SELL 1 SPY240412P00500000"},
      {"straddle SPY 0 -10",
       "BUY 1 SPY240412C00500000 BUY 1 SPY240412P00500000 SELL 1 SPY240412C00510000 SELL 1 SPY240412P00490000"},
      {"straddle SPY v p -5 -15", "BUY 1 SPY240412P00495000 SELL 1 SPY240412P00485000"},
      {"straddle spy V CALL 5 15", "BUY 1 SPY240412C00505000 SELL 1 SPY240412C00515000"},
      {"straddle SPY vertical call 0 10", "BUY 1 SPY240412C00500000 SELL 1 SPY240412C00510000"},
      {"straddle SPY v c 5 10 15 20",
       "BUY 1 SPY240412C00505000 BUY 1 SPY240412C00515000 SELL 1 SPY240412C00510000 SELL 1 SPY240412C00520000"},
      {"straddle SPY v ps -5 -10", "BUY 1 SPY240412P00495000 SELL 1 SPY240412P00480000 SELL 1 SPY240412P00490000"},
      {"straddle SPY v cs 5 10", "BUY 1 SPY240412C00505000 SELL 1 SPY240412C00510000 SELL 1 SPY240412C00515000"},
      {"straddle SPY 5 v p", "BUY 1 SPY240412C00505000 BUY 1 SPY240412P00495000"},
      {"straddle spy-x 0", "BUY 1 SPY240412C00500000-X BUY 1 SPY240412P00500000-X"},
      {"straddle SPY- 0", "BUY 1 SPY240412C00500000 BUY 1 SPY240412P00500000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    adds().clear();
    recorder("add")->answer = Value{{"added", {"spread"}}, {"failed", Value::array()}};
    EXPECT_EQ(run(c.line), recorder("add")->answer);  // the add's answer, unchanged
    // Comparing the whole list also shows that the underlying, whose row is live, is not added
    // again. The quotes around the spread keep its many words one argument.
    EXPECT_EQ(adds(), std::vector<std::string>{fmt::format("\"{}\"", c.spread)});
    // The chain is asked for by the plain upper-case symbol, even when the line says "spy-x".
    EXPECT_EQ(recorder("chain")->calls.back(), "SPY");
  }
}

TEST_F(StraddleTest, LogsTheChoices) {
  run("straddle SPY");
  for (const char* line : {
           "info|[SPY] Using ATM price: 500.20",
           "info|Expiration dates (3): 20240410, 20240412, 20240419",
           "info|Using start date 2024-04-11 to discover nearest expiration (0 DTE): 20240412",
           "info|[SPY :: SPY] USING SPREAD: [put 500.00] <-($0.00 wide)-> [atm 500.00] <-($0.00 wide)-> [call 500.00]",
           "info|Legs Report: [('BUY', 'C', 500.0), ('BUY', 'P', 500.0)]",
       })
    EXPECT_TRUE(sink->contains(line)) << line;

  sink->lines.clear();
  run("straddle SPY 5");
  EXPECT_TRUE(sink->contains("[put 495.00] <-($5.00 wide)-> [atm 500.00] <-($5.00 wide)-> [call 505.00]"));
  // The summary is left out once the line holds more than a lone width. That includes "S 5",
  // though it gives the same legs as "5".
  for (const char* line : {"straddle SPY 0 -10", "straddle SPY 5 v p", "straddle SPY S 5"}) {
    sink->lines.clear();
    run(line);
    EXPECT_FALSE(sink->contains("USING SPREAD")) << line;
  }
}

// An unreadable word must end the line before "add" is called, even when an earlier word was good,
// as in "5 x".
TEST_F(StraddleTest, BadWidthWordsStopBeforeTheSpreadIsAdded) {
  for (const char* line : {"straddle SPY v 5", "straddle SPY v p c", "straddle SPY abc", "straddle SPY 5 x",
                           "straddle SPY 1e999", "straddle SPY-A-B 0"}) {
    SCOPED_TRACE(line);
    adds().clear();
    EXPECT_THROW(run(line), velkit::ValueError);
    EXPECT_TRUE(adds().empty());
  }
  sink->lines.clear();
  // A vertical with a side but no widths is readable and merely yields no legs, so it logs an
  // error and answers null instead of throwing.
  EXPECT_TRUE(run("straddle SPY v p").is_null());
  EXPECT_TRUE(sink->contains("info|Legs Report: []"));
  EXPECT_TRUE(sink->contains("error|No legs generated? What went wrong?"));
  EXPECT_TRUE(adds().empty());
}

TEST_F(StraddleTest, TheSymbolWordIsChecked) {
  EXPECT_THROW(run("straddle 123"), velkit::ArgumentError);
  EXPECT_THROW(run("straddle \"S PY\""), velkit::ArgumentError);
  try {
    run("straddle -1");
    ADD_FAILURE() << "-1 answered";
  } catch (const velkit::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "Not an instrument name: -1");  // the word typed
  }
  // Either an answer or some other error is accepted here. Handlers are tried in order, so the
  // argument error has to be caught ahead of the general one.
  try {
    run("straddle 1.5");  // passes the check, then names no instrument
  } catch (const velkit::ArgumentError&) {
    ADD_FAILURE() << "1.5 was refused by the argument check";
  } catch (const std::exception&) {
  }
}

TEST_F(StraddleTest, TheExpirationFollowsTheClockAndDte) {
  // At 15:59 on the 12th that day still counts, and a minute later the start is the 13th, so the
  // 19th is taken. A dte of 30 starts on May 11, after the last listed date.
  struct Case {
    int day, hour, minute;
    const char* dte;  // nullptr: unset
    const char* exp;  // nullptr: the run stops with an error
  } cases[] = {
      {12, 15, 59, nullptr, "240412"}, {12, 16, 0, nullptr, "240419"}, {11, 10, 0, "7", "240419"},
      {11, 10, 0, "30", nullptr},      {11, 10, 0, "-1", "240410"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.day) + " " + std::to_string(c.hour) + ":" + std::to_string(c.minute));
    clock->set(eastern(2024, 4, c.day, c.hour, c.minute));
    // Session variables outlast a line, so the dte of the case before would leak into those that
    // expect it unset.
    core->session().localvars.erase("dte");
    if (c.dte) core->session().localvars["dte"] = c.dte;
    adds().clear();
    if (!c.exp) {
      EXPECT_THROW(run("straddle SPY"), velkit::ValueError);
      EXPECT_TRUE(adds().empty());
      continue;
    }
    run("straddle SPY");
    EXPECT_EQ(spreadAdded(), fmt::format("\"BUY 1 SPY{0}C00500000 BUY 1 SPY{0}P00500000\"", c.exp));
  }
  core->session().localvars["dte"] = "seven";
  EXPECT_THROW(run("straddle SPY"), velkit::ValueError);
  // Numbers past the supported dates stop the run naming dte or the start date; none is cast.
  clock->set(eastern(2024, 4, 11, 10, 0));
  // The first three fail on dte itself. -50000 and 80000 are within the range allowed for dte, but
  // from 2024-04-11 they lead to dates in 1887 and 2243, and it is the start date that is refused.
  struct Refused {
    Value dte;
    const char* why;
  } refused[] = {
      {Value(1e300), "invalid value for dte: '1e+300' (expected a whole number from -109573 to 109573)"},
      {Value("9223372036854775807"), "invalid value for dte: '9223372036854775807' (expected a whole number"},
      {Value(9223372036854775807LL), "invalid value for dte: '9223372036854775807' (expected a whole number"},
      {Value(-50000), "start date 1887-"},
      {Value(80000), "start date 2243-"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.dte.dump());
    core->session().localvars["dte"] = c.dte;
    adds().clear();
    sink->lines.clear();
    try {
      run("straddle SPY");
      ADD_FAILURE() << "ran";
    } catch (const velkit::ValueError& e) {
      // Position 0 means the message begins with the expected text; the rest of it is left open.
      EXPECT_EQ(std::string(e.what()).find(c.why), 0u) << e.what();
    }
    EXPECT_TRUE(adds().empty());
    // The refusal has to come before the start date is logged as chosen.
    EXPECT_FALSE(sink->contains("Using start date"));
  }
}

TEST_F(StraddleTest, PricesFromTheQuote) {
  // Last price only: used with a warning.
  spyRow->ticker->bid.reset();
  // The ask is still there, but one side makes no midpoint. The last price of 503.9 then moves the
  // strike from 500 to 504.
  spyRow->ticker->last = 503.9;
  run("straddle SPY");
  EXPECT_TRUE(sink->contains("warning|[SPY] Quotes aren't populated, so using LAST price"));
  EXPECT_EQ(spreadAdded(), "\"BUY 1 SPY240412C00504000 BUY 1 SPY240412P00504000\"");

  // No price at all: nothing is added.
  spyRow->ticker->last.reset();
  adds().clear();
  // The lone ask must not be used as a price, so the line logs an error and answers null.
  EXPECT_TRUE(run("straddle SPY").is_null());
  EXPECT_TRUE(sink->contains("error|No prices are populated, so we can't find a market price!"));
  EXPECT_TRUE(adds().empty());
}

TEST_F(StraddleTest, AMissingUnderlyingQuoteIsAddedFirst) {
  core->quotes().removeQuote("SPY");
  // Plays the part of the real add by making the row appear. The test on the text keeps the later
  // add of the spread from making another one.
  recorder("add")->effect = [this](const std::string& text) {
    if (text == "SPY") liveRow(spy, 500.10, 500.30);
  };
  run("straddle SPY");
  // The order matters: the underlying's price is needed before the legs can be chosen.
  EXPECT_EQ(adds(), (std::vector<std::string>{"SPY", "\"BUY 1 SPY240412C00500000 BUY 1 SPY240412P00500000\""}));
  EXPECT_TRUE(sink->contains("info|[SPY :: SPY] Quote doesn't exist yet, adding quote..."));
}

TEST_F(StraddleTest, AQuoteThatNeverArrivesEndsWithFalse) {
  core->quotes().removeQuote("SPY");
  EXPECT_EQ(run("straddle SPY"), Value(false));
  EXPECT_EQ(adds(), std::vector<std::string>(100, "SPY"));  // bounded: one add per attempt
  EXPECT_TRUE(sink->contains("error|Quote didn't work? Can't do this without a quote."));
  // Without a price the command must give up before it asks for the chain.
  EXPECT_TRUE(recorder("chain")->calls.empty());

  // An add that throws does not escape from the line: it is logged, and the answer is false as
  // before.
  recorder("add")->effect = [](const std::string&) { throw velkit::ValueError("broker down"); };
  adds().clear();
  EXPECT_EQ(run("straddle SPY"), Value(false));
  EXPECT_TRUE(sink->contains("error|Failed to find symbol for adding quotes!"));
}

TEST_F(StraddleTest, AnIndexQuoteIsAddedOnceUnderItsOwnName) {
  chainFor("SPX", strikeList(4950, 5050, 5));
  // The row gets a last price only, as the two empty sides show. 5001 then picks the strike 5000
  // from a chain in steps of 5.
  recorder("add")->effect = [this](const std::string& text) {
    if (text == "I:SPX") liveRow(spx, std::nullopt, std::nullopt, 5001.0);
  };
  run("straddle SPX");
  // One line uses three names for the index: "I:SPX" to add its quote, "SPX" to ask for the chain,
  // and SPXW in the legs.
  EXPECT_EQ(adds(), (std::vector<std::string>{"I:SPX", "\"BUY 1 SPXW240412C05000000 BUY 1 SPXW240412P05000000\""}));
  EXPECT_EQ(recorder("chain")->calls.back(), "SPX");
  EXPECT_TRUE(sink->contains("info|[I:SPX] Looking up: "));
  EXPECT_FALSE(sink->contains("Quotes aren't populated"));  // an index takes its last price quietly

  // The index quote never comes: one add, then the bounded wait ends with false.
  core->quotes().removeQuote("SPX");
  adds().clear();
  // Without this the effect set above would bring the row back at the first add.
  recorder("add")->effect = nullptr;
  EXPECT_EQ(run("straddle SPX"), Value(false));
  // Unlike a stock, which is added again on each attempt, the index is asked for once and then
  // only waited for.
  EXPECT_EQ(adds(), std::vector<std::string>{"I:SPX"});
}

// An index trades the options of its weekly class; an index without one trades its own root.
TEST_F(StraddleTest, IndexesTradeTheirWeeklyClass) {
  struct Case {
    const char* line;
    const char* index;
    const char* spread;
  } cases[] = {
      {"straddle SPX", "SPX", "BUY 1 SPXW240412C00100000 BUY 1 SPXW240412P00100000"},
      {"straddle I:NDX", "NDX", "BUY 1 NDXP240412C00100000 BUY 1 NDXP240412P00100000"},
      {"straddle I:RUT", "RUT", "BUY 1 RUTW240412C00100000 BUY 1 RUTW240412P00100000"},
      {"straddle VIX", "VIX", "BUY 1 VIXW240412C00100000 BUY 1 VIXW240412P00100000"},
      {"straddle I:DJX", "DJX", "BUY 1 DJX240412C00100000 BUY 1 DJX240412P00100000"},
  };
  // Gives each index an id of its own from 101 up, clear of the 9, 20 and 30 used in SetUp.
  long long conId = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Contract index = Index(c.index, "CBOE");
    index.conId = ++conId;
    broker->known.push_back(index);
    // A last price of 100.2 on strikes 90 to 110 by 5 gives 100 for each index, so the spreads
    // differ only in their class.
    liveRow(index, std::nullopt, std::nullopt, 100.2);
    chainFor(c.index, strikeList(90, 110, 5));
    run(c.line);
    EXPECT_EQ(recorder("chain")->calls.back(), c.index);
    EXPECT_EQ(spreadAdded(), "\"" + std::string(c.spread) + "\"");
  }
}

TEST_F(StraddleTest, FuturesUseTheirRootAndRoundTo) {
  chainFor("/ES", strikeList(4990, 5010, 5));
  // The midpoint is 5003.25, which is 1.75 from 5005 and 3.25 from 5000.
  liveRow(es, 5003.0, 5003.5);
  run("straddle /ES 0");
  EXPECT_EQ(recorder("chain")->calls.back(), "/ES");
  EXPECT_EQ(spreadAdded(), "\"BUY 1 /ES240412C05005000 BUY 1 /ES240412P05005000\"");

  core->session().localvars["roundto"] = "5";
  sink->lines.clear();
  run("straddle /ES 0");
  // Rounding to 5 leads to the same strike as before, so only the logged price shows that roundto
  // was applied.
  EXPECT_TRUE(sink->contains("info|[/ES] Using ATM price: 5,005.00"));

  core->session().localvars["roundto"] = "five";
  // The price is above 1000, so roundto is read and its bad text stops the line.
  EXPECT_THROW(run("straddle /ES 0"), velkit::ValueError);
}

TEST_F(StraddleTest, RowsAndChainsThatDoNotServe) {
  // A row holding an option is refused.
  Contract opt = option("SPY", "20240412", 500, "C", 501);
  // Becomes row ":1", behind the SPY row made in SetUp.
  liveRow(opt, 1.0, 1.2);
  EXPECT_TRUE(run("straddle :1").is_null());
  EXPECT_TRUE(sink->contains("error|Spreads are only supported on stocks and futures and index options, but you "
                             "tried to run a spread on: "));
  // A row that does not exist stops the run.
  EXPECT_THROW(run("straddle :7"), velkit::ValueError);
  // A row holding the stock works without a lookup.
  EXPECT_EQ(run("straddle :0"), recorder("add")->answer);

  // An answer without the symbol's key is an error that throws, while the key with nothing under
  // it, tried next, only logs and answers null.
  recorder("chain")->answer = Value{{"error", "no chain"}};
  EXPECT_THROW(run("straddle SPY"), velkit::ValueError);
  recorder("chain")->answer = Value{{"SPY", Value::object()}};
  EXPECT_TRUE(run("straddle SPY").is_null());
  EXPECT_TRUE(sink->contains("error|[SPY :: SPY] No strikes found?"));
}

}  // namespace qtest
