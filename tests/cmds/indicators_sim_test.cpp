// The option indicators on the simulated broker, as a new user meets them: add the underlying
// and its options, then ask with a local option-chain service.
#include <gmock/gmock.h>

#include <cmath>

#include "indicators_fixture.hpp"
#include "quorvane/cmds/indicators/exposure.hpp"
#include "sim_fixture.hpp"
#include "velkit/http_client.hpp"

namespace qtest {

// Drives the option indicator commands end to end on the simulated broker, with open interest
// coming from the local chain service. A test adds SPY first, since the strikes are picked around
// its live price, then strikesNear subscribes the options whose Greeks the exposure figures use.
// The test next sets the chain body for those same strikes and recomputes the expected totals from
// the live tickers the core holds.
class IndicatorSimTest : public OnSim<IndicatorTest> {
 protected:
  // Five strikes of the 2026-04-17 SPY chain around the live price, their options added live.
  std::vector<double> strikesNear(double spot) {
    // The chain answer is nested by symbol and then expiration. Its strikes must be ascending for
    // the lower_bound below.
    Value chain = run("chain SPY")["SPY"]["20260417"];
    std::vector<double> all;
    for (const auto& s : chain) all.push_back(s.get<double>());
    auto at = std::lower_bound(all.begin(), all.end(), spot) - all.begin();
    // Takes two strikes below the first one at or above spot, that one, and two above: with
    // strikes one apart and spot 500.4 it gives 499 to 503. The chain must reach that far on both
    // sides.
    std::vector<double> out(all.begin() + at - 2, all.begin() + at + 3);
    std::string names;
    for (double k : out)
      for (bool call : {true, false}) names += " " + indicators::optionQuoteKey("SPY", "260417", call, k);
    run("add" + names);
    return out;
  }
};

TEST_F(IndicatorSimTest, LiveTickersCarryImpliedVolatilityAndGreeks) {
  run("add SPY SPY260417C00500000");
  const auto& und = core->quotes().quoteState.at("SPY")->ticker;
  ASSERT_TRUE(und->impliedVolatility);
  EXPECT_GT(*und->impliedVolatility, 0.05);
  EXPECT_LT(*und->impliedVolatility, 1.0);
  const auto& opt = core->quotes().quoteState.at("SPY260417C00500000")->ticker;
  // Each optional is asserted before the comparison below dereferences it.
  ASSERT_TRUE(opt->impliedVolatility && opt->modelGreeks && opt->modelGreeks->delta && opt->modelGreeks->gamma);
  EXPECT_EQ(*opt->impliedVolatility, *opt->modelGreeks->impliedVol);
}

TEST_F(IndicatorSimTest, AllFourCommandsAnswerOverTheSimulator) {
  run("add SPY");
  const auto& und = core->quotes().quoteState.at("SPY")->ticker;
  double spot = *und->last, iv = *und->impliedVolatility;
  auto strikes = strikesNear(spot);
  std::vector<Value> recs;
  // Open interest differs by strike and side, so a mix-up changes the totals: calls run 100 to
  // 500, puts 250 down to 50.
  for (std::size_t i = 0; i < strikes.size(); ++i) {
    recs.push_back(chainRecord(strikes[i], "call", 100 * (i + 1)));
    recs.push_back(chainRecord(strikes[i], "put", 50 * (5 - i)));
  }
  body = chainBody(recs);

  // deltaload: delta x open interest x 100 x spot, from the options' own live Greeks.
  double net = 0;
  for (std::size_t i = 0; i < strikes.size(); ++i) {
    auto delta = [&](bool call) {
      return *core->quotes().quoteState.at(indicators::optionQuoteKey("SPY", "260417", call, strikes[i]))
                  ->ticker->modelGreeks->delta;
    };
    // Puts are added, not subtracted, because a put's delta already carries its negative sign.
    // Gamma has no such sign, hence the call minus put check further down.
    net += delta(true) * 100.0 * (i + 1) * 100 * spot + delta(false) * 50.0 * (5 - i) * 100 * spot;
  }
  Value d = runNet("deltaload SPY 04-17 money");
  EXPECT_NEAR(d["deltaload"].get<double>(), net, 1.0) << d.dump();
  EXPECT_EQ(d["num_strikes"], 5);
  EXPECT_EQ(d["deltaload_per_strike"].size(), 5u);
  EXPECT_EQ(runNet("deltaload SPY 04-17")["deltaload"], d["deltaload"]);  // every Greek is live

  Value g = runNet("gammaload SPY 04-17");
  EXPECT_EQ(g["gammaload_per_strike"].size(), 5u);
  EXPECT_NEAR(g["gammaload"].get<double>(), g["gammaload_by_call"].get<double>() - g["gammaload_by_put"].get<double>(), 1.0);

  Value c = runNet("cragwall SPY 04-17");
  EXPECT_EQ(c["underlying_price"], velkit::Value(std::round(spot * 100) / 100));
  EXPECT_NEAR(c["implied_volatility"].get<double>(), iv, 5e-5);
  double calls = 0;
  // Cragwall is checked against one volatility, the underlying's, for every strike, with seven
  // days left. The 365.0 keeps the division from truncating to zero.
  for (std::size_t i = 0; i < strikes.size(); ++i)
    calls += indicators::bsmGamma(spot, strikes[i], iv, 7 / 365.0) * 100.0 * (i + 1) * spot * 100;
  EXPECT_NEAR(c["total_call_cragwall"].get<double>(), calls, 1.0);
  EXPECT_EQ(c["call_cragwall_by_strike"].size(), 5u);

  Value s = runNet("strikeache SPY 04-17");
  EXPECT_EQ(s["underlying_price"], spot);
  EXPECT_EQ(s["num_strikes"], 5);
  EXPECT_EQ(s["top_strikes_by_loss"].size(), 5u);
}

TEST_F(IndicatorSimTest, WithoutATokenOrWithTheServiceDownNothingHangs) {
  run("add SPY");
  core->services.tradierKey = "";
  EXPECT_EQ(runNet("cragwall SPY 04-17"), (Value{{"error", "Could not fetch OI from Tradier for SPY 2026-04-17."}}));
  const Value noToken{{"error", "Could not fetch OI data for SPY 2026-04-17 from Tradier: TRADIER_KEY not configured"}};
  EXPECT_EQ(runNet("strikeache SPY 04-17"), noToken);
  EXPECT_EQ(runNet("deltaload SPY 04-17 money"), noToken);
  EXPECT_EQ(runNet("gammaload SPY 04-17"), noToken);
  // With an empty token the commands must answer before any request reaches the service.
  EXPECT_EQ(requestCount(), 0u);
  core->services.tradierKey = "test-token";
  core->services.tradierUrl = "http://127.0.0.1:" + std::to_string(testsupport::closedPort());
  // A refused connection surfaces differently by command: cragwall throws, while gammaload puts
  // the failure into its error answer.
  EXPECT_THROW(runNet("cragwall SPY 04-17"), quorvane::clients::ServiceError);
  EXPECT_THAT(runNet("gammaload SPY 04-17")["error"].get<std::string>(),
              testing::StartsWith("Could not fetch OI data for SPY 2026-04-17 from Tradier: Option-chain request for "
                                  "SPY 2026-04-17 failed"));
}

}  // namespace qtest
