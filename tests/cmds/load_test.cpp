// deltaload and gammaload: delta and gamma exposure from open interest and live option Greeks.
#include <cmath>

#include "indicators_fixture.hpp"
#include "quorvane/cmds/indicators/exposure.hpp"

namespace qtest {

// Greeks are not set up here: each test adds the quotes it needs, so a test can leave some out and
// exercise the missing-data and estimation paths.
class LoadTest : public IndicatorTest {
 protected:
  // Strikes 97.5 (call OI 100, put OI 200), 100 (call OI 50 only) and 105 (no open interest).
  void SetUp() override {
    IndicatorTest::SetUp();
    // The put interest at 97.5 comes in two records, 150 and 50, so the expected 200 holds only if
    // records for the same strike and side are summed. The zero records give 100 a put side and
    // 105 a strike without adding interest.
    body = chainBody({chainRecord(97.5, "call", 100), chainRecord(97.5, "put", 150), chainRecord(97.5, "put", 50),
                      chainRecord(100, "call", 50), chainRecord(100, "put", 0), chainRecord(105, "call", 0)});
    // The bid differs from the price of 100 so that a spot taken from the bid would show: the log
    // must still read $100.0.
    underlying("SPY", 100.0)->ticker->bid = 99.0;
  }
  // Quotes exactly the strikes and sides that have open interest, so no contract counts as missing
  // and no estimate is needed.
  void liveGreeks() {
    // The key ends in the strike in thousandths, padded to eight digits: 97.5 becomes 00097500.
    EXPECT_EQ(liveOption("SPY", 97.5, "C", 0.6, 0.02), "SPY260417C00097500");
    liveOption("SPY", 97.5, "P", -0.4, 0.03);
    liveOption("SPY", 100, "C", 0.5, 0.04);  // the put at 100 has no quote and no open interest
  }
};

TEST_F(LoadTest, DeltaExposureMatchesAHandComputation) {
  liveGreeks();
  // S = 100: 97.5 call 0.6*100*100*100 = 600,000, put -0.4*200*100*100 = -800,000, net -200,000;
  // 100 call 0.5*50*100*100 = 250,000; 105 has no open interest and no row.
  Value want{{"symbol", "SPY"},
             {"expiration", "260417"},
             {"tradier_expiration", "2026-04-17"},
             {"deltaload", 50000.0},
             {"deltaload_by_call", 850000.0},
             {"deltaload_by_put", -800000.0},
             {"total_call_oi", 150},
             {"total_put_oi", 200},
             {"num_strikes", 3},
             {"deltaload_per_strike",
              Value::array({Value{{"strike", 100.0}, {"call_oi", 50}, {"put_oi", 0}, {"call_delta", 0.5},
                                  {"put_delta", nullptr}, {"deltaload", 250000.0}},
                            Value{{"strike", 97.5}, {"call_oi", 100}, {"put_oi", 200}, {"call_delta", 0.6},
                                  {"put_delta", -0.4}, {"deltaload", -200000.0}}})}};
  // Value equality covers the whole answer. Rows go by size of exposure, not by strike or sign:
  // 250,000 at strike 100 precedes -200,000 at 97.5. Strike 105 has no row but still counts in
  // num_strikes.
  EXPECT_EQ(runNet("deltaload spy 04-17"), want);
  EXPECT_EQ(sink->lines, (std::vector<std::string>{
                             "info|[deltaload] Symbol: SPY, Expiration: 260417 (Tradier: 2026-04-17)",
                             "info|[deltaload] Spot price: $100.0",
                             "info|[deltaload] Strikes: 3, Call OI: 150, Put OI: 200",
                             "info|[deltaload] Total DELTALOAD: 50,000 (Call: 850,000, Put: -800,000)",
                         }));
  // ASSERT stops the test here if nothing was requested, since the next line indexes the first
  // request.
  ASSERT_EQ(requestCount(), 1u);
  EXPECT_EQ(requests[0].param("symbol"), "SPY");
}

TEST_F(LoadTest, GammaExposureMatchesAHandComputation) {
  liveGreeks();
  // Scale 100 * S * S * 0.01 = 10,000: 97.5 call 0.02*100 = 20,000, put 0.03*200 = 60,000,
  // net (call - put) -40,000; 100 call 0.04*50 = 20,000.
  Value r = runNet("gammaload SPY 20260417");
  EXPECT_EQ(r["expiration"], "260417");
  // Put gamma exposure is reported as a positive number and subtracted for the net, 40,000 -
  // 60,000, whereas put delta already carries its minus sign and is added.
  EXPECT_EQ(r["gammaload"], -20000.0);
  EXPECT_EQ(r["gammaload_by_call"], 40000.0);
  EXPECT_EQ(r["gammaload_by_put"], 60000.0);
  EXPECT_EQ(r["gammaload_per_strike"],
            Value::array({Value{{"strike", 97.5}, {"call_oi", 100}, {"put_oi", 200}, {"call_gamma", 0.02},
                                {"put_gamma", 0.03}, {"gammaload", -40000.0}},
                          Value{{"strike", 100.0}, {"call_oi", 50}, {"put_oi", 0}, {"call_gamma", 0.04},
                                {"put_gamma", nullptr}, {"gammaload", 20000.0}}}));
  EXPECT_TRUE(sink->contains("info|[gammaload] Total GAMMALOAD: -20,000 (Call: 40,000, Put: 60,000)"));
}

// The put at 100 has no quote either but is not listed as missing, because with no open interest
// its Greek cannot affect the result.
TEST_F(LoadTest, MissingOrNonFiniteGreeksAreListedUnlessEstimated) {
  liveOption("SPY", 97.5, "C", 0.6, 0.02);
  liveOption("SPY", 97.5, "P", std::nan(""), 0.03);  // non-finite counts as absent
  Value missing{{"error", "Missing IBKR Greeks data for 2 contracts. Use 'money' parameter for estimation. "
                          "Full list: [(97.5, 'put'), (100.0, 'call')]"}};
  EXPECT_EQ(runNet("deltaload SPY 04-17"), missing);
  // An unrecognised word does not switch estimation on, so the answer is the same error.
  EXPECT_EQ(runNet("deltaload SPY 04-17 cash"), missing);
  // Estimates below strike 300: call 0.3, put -0.5. 97.5 put -0.5*200*100*100 = -1,000,000;
  // 100 call 0.3*50*100*100 = 150,000.
  for (const char* word : {"money", "MONEY", "use-money"}) {
    // The extra x shows that the estimation word is found after another argument, in either case.
    Value r = runNet(std::string("deltaload SPY 04-17 x ") + word);
    EXPECT_EQ(r["deltaload"], 600000.0 - 1000000.0 + 150000.0) << word;
    // Row 0 is strike 97.5, where the live call delta of 0.6 is kept and only the put is
    // estimated: 600,000 - 1,000,000 = -400,000, larger in size than the 150,000 at strike 100.
    EXPECT_EQ(r["deltaload_per_strike"][0]["put_delta"], -0.5);
  }
}

TEST(GreekEstimate, SidesSwitchAtStrike300AndGammaIsFlat) {
  using indicators::Greek;
  // Strike 300 itself is the only case where both sides have size 0.5: the call moves up at 300,
  // the put moves down only above it.
  struct Case {
    double strike, call, put;
  } cases[] = {{299.5, 0.3, -0.5}, {300, 0.5, -0.5}, {300.5, 0.5, -0.3}};
  for (const auto& c : cases) {
    EXPECT_EQ(indicators::greekEstimate(Greek::Delta, true, c.strike), c.call) << c.strike;
    EXPECT_EQ(indicators::greekEstimate(Greek::Delta, false, c.strike), c.put) << c.strike;
    EXPECT_EQ(indicators::greekEstimate(Greek::Gamma, true, c.strike), 0.01);
    EXPECT_EQ(indicators::greekEstimate(Greek::Gamma, false, c.strike), 0.01);
  }
}

TEST(OptionQuoteKey, RoundsThousandthsOfTheStrike) {
  EXPECT_EQ(indicators::optionQuoteKey("SPY", "260417", true, 500), "SPY260417C00500000");
  EXPECT_EQ(indicators::optionQuoteKey("SPY", "260417", false, 7), "SPY260417P00007000");
  EXPECT_EQ(indicators::optionQuoteKey("X", "260417", true, 16.15), "X260417C00016150");  // 16149.999... rounds up
}

TEST_F(LoadTest, RowsKeepTheTwentyLargestWithTiesInStrikeOrder) {
  std::vector<Value> recs;
  // Open interest equals the strike, so call exposure grows with the strike and the expected
  // ranking can be read off the strikes.
  for (int k = 1; k <= 25; ++k) recs.push_back(chainRecord(k, "call", k));
  recs.push_back(chainRecord(30, "put", 15));  // -0.5*15 against the call at 25's 0.3*25: equal magnitude
  body = chainBody(recs);
  Value r = runNet("deltaload SPY 04-17 money");
  const auto& rows = r["deltaload_per_strike"];
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows[0]["strike"], 25.0);
  EXPECT_EQ(rows[0]["deltaload"], 75000.0);
  EXPECT_EQ(rows[1]["strike"], 30.0);
  EXPECT_EQ(rows[1]["deltaload"], -75000.0);
  EXPECT_EQ(rows[2]["strike"], 24.0);
  // After 25 and 30, the remaining 18 rows run from 24 down to 7.
  EXPECT_EQ(rows[19]["strike"], 7.0);
  // The count covers all 26 strikes in the chain, not just the 20 rows kept.
  EXPECT_EQ(r["num_strikes"], 26);
}

// Without a live price of the underlying every exposure would read zero: both refuse as
// cragwall does, before asking for open interest.
TEST_F(LoadTest, NoLivePriceOrNoOpenInterestIsAnError) {
  liveGreeks();
  body = R"({"options": null})";
  EXPECT_EQ(runNet("deltaload SPY 04-17"),
            (Value{{"error", "Could not fetch OI data for SPY 2026-04-17 from Tradier"}}));
  // A malformed date is thrown as an argument error, unlike the failed fetch above, which comes
  // back as an error value.
  EXPECT_THROW(runNet("deltaload SPY 1-2-3-4"), velkit::ArgumentError);
  // Taken after the fetches above, so the comparison at the end detects a request made by either
  // refused command.
  const std::size_t asked = requestCount();

  const Value refusal{{"error", "No live price for SPY. Add with 'add SPY' first."}};
  auto spy = *core->quotes().quoteState.find("SPY");
  spy->ticker->last = spy->ticker->bid = spy->ticker->ask = std::nullopt;  // live, with no price yet
  EXPECT_EQ(runNet("deltaload SPY 04-17 money"), refusal);
  core->quotes().quoteState.erase("SPY");
  // The same refusal applies when the quote is gone altogether. The word money replaces missing
  // Greeks, never the missing spot price.
  EXPECT_EQ(runNet("gammaload SPY 04-17 money"), refusal);
  EXPECT_EQ(requestCount(), asked);
}

}  // namespace qtest
