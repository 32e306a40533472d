// cragwall: dealer gamma exposure from a local option-chain service and the live underlying.
#include <gmock/gmock.h>

#include <cmath>
#include <numbers>

#include "indicators_fixture.hpp"
#include "quorvane/cmds/indicators/exposure.hpp"
#include "velkit/errors.hpp"
#include "velkit/http_client.hpp"

namespace qtest {

namespace {

// Black-Scholes gamma written out independently of the command.
double gamma(double s, double k, double v, double t) {
  // Uses a fixed rate of 0.05 and has no domain guard, so spot, strike, volatility and time must
  // all be positive. A zero in the last three divides by zero, and a zero spot takes log(0).
  double d1 = (std::log(s / k) + (0.05 + v * v / 2) * t) / (v * std::sqrt(t));
  return std::exp(-d1 * d1 / 2) / std::sqrt(2 * std::numbers::pi) / (s * v * std::sqrt(t));
}

}  // namespace

// Adds nothing to the base fixture. The tests feed the service's reply through `body`, `status`
// and `delay`, and read what was sent from `requests`.
class CragwallTest : public IndicatorTest {};

TEST(BsmGamma, MatchesTheClosedFormAndIsZeroOutsideItsDomain) {
  // By hand: d1 = (0 + 0.05 + 0.02) / 0.2 = 0.35, the normal density there is 0.37524, and
  // dividing by 100 * 0.2 * 1 gives 0.018762.
  EXPECT_NEAR(indicators::bsmGamma(100, 100, 0.2, 1.0), 0.018762, 1e-6);
  // Zero time, volatility and spot must each give exactly 0.0. Unguarded, the formula would divide
  // by zero and could carry a NaN or an infinity into the totals.
  EXPECT_EQ(indicators::bsmGamma(100, 100, 0.2, 0), 0.0);
  EXPECT_EQ(indicators::bsmGamma(100, 100, 0, 1), 0.0);
  EXPECT_EQ(indicators::bsmGamma(0, 100, 0.2, 1), 0.0);
}

TEST_F(CragwallTest, ExposuresWallsAndTotalsMatchAHandComputation) {
  underlying("SPY", 100.0, 0.2);
  body = chainBody({
      chainRecord(100, "call", 1000),
      chainRecord(105, "call", 500),
      chainRecord(95, "put", 800),
      chainRecord(100, "put", 0),        // no open interest: skipped
      chainRecord(105, "call", 200),     // same strike and side: summed
      Value{{"strike", 110.0}, {"open_interest", 50}},  // no type: skipped
      chainRecord(90, "Put", 300),       // any type but "call" is a put
  });
  // The lower-case symbol comes back as SPY, the short date gets its year from the test's clock,
  // and the third word changes nothing.
  Value r = runNet("cragwall spy 04-17 ignored");

  // Calendar days over 365: 7 / 365 = 0.01918, which the answer shows rounded to 0.0192.
  double t = 7 / 365.0;  // 2026-04-10 to 2026-04-17
  double c100 = gamma(100, 100, 0.2, t) * 1000 * 100 * 100;
  // The two 105 calls are priced separately and added, as if the strike held 700 contracts.
  double c105 = gamma(100, 105, 0.2, t) * 500 * 100 * 100 + gamma(100, 105, 0.2, t) * 200 * 100 * 100;
  double p95 = gamma(100, 95, 0.2, t) * 800 * 100 * 100;
  double p90 = gamma(100, 90, 0.2, t) * 300 * 100 * 100;
  // Precondition for the wall checks below. The expected walls, 100 and 95, hold only while those
  // strikes carry the larger exposure, so changed fixture numbers stop the test here.
  ASSERT_GT(c100, c105);
  ASSERT_GT(p95, p90);
  // Expects whole-number answers but allows a difference of 1, since a sum computed along another
  // path may round to the neighbouring integer.
  auto near = [](const Value& v, double want) { EXPECT_NEAR(v.get<double>(), std::round(want), 1.0) << v.dump(); };
  EXPECT_EQ(r["symbol"], "SPY");
  EXPECT_EQ(r["expiration"], "260417");
  EXPECT_EQ(r["tradier_expiration"], "2026-04-17");
  EXPECT_EQ(r["underlying_price"], 100.0);
  EXPECT_EQ(r["implied_volatility"], 0.2);
  EXPECT_EQ(r["time_to_expiry_years"], 0.0192);
  near(r["total_call_cragwall"], c100 + c105);
  near(r["total_put_cragwall"], p95 + p90);
  near(r["net_cragwall"], c100 + c105 - p95 - p90);
  // 1000 + 500 + 200 calls. The record without a type would have made either side 50 larger had it
  // been counted.
  EXPECT_EQ(r["total_call_oi"], 1700);
  EXPECT_EQ(r["total_put_oi"], 1100);
  EXPECT_EQ(r["gamma_wall_call"], 100.0);
  EXPECT_EQ(r["gamma_wall_put"], 95.0);
  // Three call records at two strikes leave two rows, which shows the merge happens before the
  // list is built.
  ASSERT_EQ(r["call_cragwall_by_strike"].size(), 2u);
  EXPECT_EQ(r["call_cragwall_by_strike"][0]["strike"], 100.0);
  near(r["call_cragwall_by_strike"][1]["cragwall"], c105);
  // The put list runs by size of exposure, so 90 with 300 contracts comes after 95 with 800.
  EXPECT_EQ(r["put_cragwall_by_strike"][1]["strike"], 90.0);
  // Key order is part of the answer's contract. A new field has to be added to this list at its
  // place, not just anywhere.
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"symbol", "expiration", "tradier_expiration", "underlying_price",
                                            "implied_volatility", "time_to_expiry_years", "total_call_cragwall",
                                            "total_put_cragwall", "net_cragwall", "total_call_oi", "total_put_oi",
                                            "gamma_wall_call", "gamma_wall_put", "call_cragwall_by_strike",
                                            "put_cragwall_by_strike"}));

  ASSERT_EQ(requestCount(), 1u);
  const auto& req = requests[0];
  // The service gets the dashed full date, although the answer reports the same day as 260417.
  EXPECT_EQ(req.params, (std::vector<std::pair<std::string, std::string>>{{"symbol", "SPY"}, {"expiration", "2026-04-17"}}));
  EXPECT_EQ(req.header("Authorization"), "Bearer test-token");
  EXPECT_EQ(req.header("Accept"), "application/json");
  EXPECT_TRUE(sink->contains("info|[cragwall] Spot: $100.00, IV: 20.00%"));
  // The count is of records received, so it is 7 even though two of them were skipped in the sums.
  EXPECT_TRUE(sink->contains("info|[cragwall] T = 0.0192 years, 7 contracts in chain"));
  EXPECT_TRUE(sink->contains("info|[cragwall] Gamma wall - Call: 100.0, Put: 95.0"));
}

TEST_F(CragwallTest, TopListsHoldTenLargestAndAnEmptySideHasNoWall) {
  underlying("SPY", 100.0, 0.25);
  std::vector<Value> recs;
  // 21 strikes with equal open interest, so the ranking depends on gamma alone and the list has to
  // be cut to reach ten.
  for (int k = 80; k <= 120; k += 2) recs.push_back(chainRecord(k, "call", 100));
  // With no open interest this put is skipped, which leaves the put side empty while the chain
  // itself has records.
  recs.push_back(chainRecord(100, "put", 0));
  body = chainBody(recs);
  Value r = runNet("cragwall SPY 2026-04-17");
  // A date typed with its year is reported in eight digits, where 04-17 was reported in six.
  EXPECT_EQ(r["expiration"], "20260417");
  ASSERT_EQ(r["call_cragwall_by_strike"].size(), 10u);
  EXPECT_EQ(r["call_cragwall_by_strike"][0]["strike"], r["gamma_wall_call"]);
  for (std::size_t i = 1; i < 10; ++i)
    EXPECT_GE(std::fabs(r["call_cragwall_by_strike"][i - 1]["cragwall"].get<double>()),
              std::fabs(r["call_cragwall_by_strike"][i]["cragwall"].get<double>()));
  // An empty side has a null wall, as 0 would read like a strike, while its total stays a number.
  EXPECT_EQ(r["gamma_wall_put"], nullptr);
  EXPECT_EQ(r["total_put_cragwall"], 0);
  // Pins the type as well as the value: the empty total is an integer zero, not a real one.
  EXPECT_TRUE(r["total_put_cragwall"].is_number_integer());
  EXPECT_EQ(r["put_cragwall_by_strike"], Value::array());
}

TEST_F(CragwallTest, ExpiryTodayOrUnreadableUsesTheFloorOrTheFallback) {
  underlying("SPY", 100.0, 0.2);
  // Years run to the date in the record, not to the typed one. Today and a past date both give the
  // floor of one day, 1 / 365 = 0.0027. A date that can't be read, or that names no real day,
  // falls back to 30 days, 30 / 365 = 0.0822.
  struct Case {
    const char* date;
    double years;
  } cases[] = {{"2026-04-10", 0.0027}, {"2026-01-01", 0.0027}, {"April 17", 0.0822}, {"2026-02-30", 0.0822}};
  for (const auto& c : cases) {
    body = chainBody({chainRecord(100, "call", 10, c.date)});
    EXPECT_EQ(runNet("cragwall SPY 04-17")["time_to_expiry_years"], c.years) << c.date;
  }
}

TEST_F(CragwallTest, RefusalsAnswerTheirErrorsBeforeAnyRequest) {
  // Has a price but no volatility, so the command gets past the price check and stops at the next
  // one.
  underlying("NOIV", 50.0);
  underlying("ZERO", 0.0, 0.3);
  // NaN compares false with everything, so a plain "price <= 0" test would let it through.
  underlying("NAN", std::nan(""), 0.3);
  stock("FLAT", 77);  // known but not live
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"cragwall SPY", "Usage: cragwall <SYMBOL> <EXPIRATION> (e.g., cragwall AAPL 04-17)"},
      {"cragwall nosuch 04-17", "Could not find contract for NOSUCH"},
      {"cragwall FLAT 04-17", "Symbol FLAT not found. Add it first with 'add FLAT'."},
      {"cragwall ZERO 04-17", "No live price for ZERO. Add with 'add ZERO' first."},
      {"cragwall NAN 04-17", "No live price for NAN. Add with 'add NAN' first."},
      {"cragwall NOIV 04-17", "No implied volatility for NOIV. Add with 'add NOIV' first."},
  };
  for (const auto& c : cases) EXPECT_EQ(runNet(c.line), (Value{{"error", c.error}})) << c.line;
  EXPECT_EQ(requestCount(), 0u);
}

TEST_F(CragwallTest, ServiceAnswersGiveTheirErrors) {
  underlying("SPY", 100.0, 0.2);
  const std::string noOptions = "No options returned from Tradier for SPY 2026-04-17.";
  // The replies fail at successive stages: no options key or a null document, then options with
  // nothing in them, then a record that has no expiration date. The status is 200 throughout, so
  // the body alone decides the error.
  struct Case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {200, "{}", "Could not fetch OI from Tradier for SPY 2026-04-17."},
      {200, "null", "Could not fetch OI from Tradier for SPY 2026-04-17."},
      {200, R"({"options": null})", noOptions},
      {200, R"({"options": {"option": []}})", noOptions},
      {200, chainBody({Value{{"strike", 100.0}, {"option_type", "call"}, {"open_interest", 3}}}),
       "No expiration_date in Tradier response for SPY."},
  };
  for (const auto& c : cases) {
    status = c.status;
    body = c.body;
    EXPECT_EQ(runNet("cragwall SPY 04-17"), (Value{{"error", c.error}})) << c.body;
  }
  // A lone record without its list is read as a list of one.
  body = R"({"options": {"option": {"strike": 100.0, "option_type": "call", "open_interest": 3, "expiration_date": "2026-04-17"}}})";
  EXPECT_EQ(runNet("cragwall SPY 04-17")["total_call_oi"], 3);
}

TEST_F(CragwallTest, UnreadableBodiesAndTransportFailuresAreRaisedWithClearMessages) {
  underlying("SPY", 100.0, 0.2);
  // Returns the text of the exception, or an empty string when none is thrown, so a command that
  // merely answers an error fails the comparison.
  auto raised = [&](const std::string& line) -> std::string {
    try {
      runNet(line);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  };
  // An error status leads with the status and the service's own text, JSON or not.
  struct Refusal {
    int status;
    const char* body;
    const char* message;
  } refusals[] = {{401, "Invalid Access Token", "HTTP 401: Invalid Access Token"},
                  {500, R"({"fault": {"faultstring": "internal error"}})", "HTTP 500: internal error"}};
  for (const auto& c : refusals) {
    status = c.status;
    body = c.body;
    EXPECT_EQ(raised("cragwall SPY 04-17"), c.message);
  }
  status = 200;
  body = R"({"options": {"option": [)";
  EXPECT_THAT(raised("cragwall SPY 04-17"), testing::HasSubstr("not JSON"));
  // Well-formed JSON with a word for the open interest. It is raised as an error rather than
  // skipped like a record with zero interest.
  body = R"({"options": {"option": [{"strike": 100, "option_type": "call", "open_interest": "many"}]}})";
  EXPECT_THAT(raised("cragwall SPY 04-17"), testing::HasSubstr("open interest is not a number"));

  // The reply takes 600 ms against a limit of 100 ms, so the timeout is reached well before the
  // otherwise readable body arrives.
  delay = std::chrono::milliseconds(600);
  body = "{}";
  core->services.optionChainTimeout = std::chrono::milliseconds(100);
  EXPECT_THAT(raised("cragwall SPY 04-17"), testing::HasSubstr("Option-chain request for SPY 2026-04-17 timed out"));
  delay = std::chrono::milliseconds(0);
  core->services.optionChainTimeout = quorvane::kOptionChainTimeout;  // a refusal must not meet the short one

  // Nothing listens on this port, so the connection itself is refused, and the message must say
  // "failed" rather than "timed out".
  core->services.tradierUrl = "http://127.0.0.1:" + std::to_string(testsupport::closedPort());
  EXPECT_THAT(raised("cragwall SPY 04-17"), testing::HasSubstr("Option-chain request for SPY 2026-04-17 failed"));
}

TEST_F(CragwallTest, WithoutATokenNothingIsSent) {
  underlying("SPY", 100.0, 0.2);
  core->services.tradierKey = "";
  EXPECT_EQ(runNet("cragwall SPY 04-17"), (Value{{"error", "Could not fetch OI from Tradier for SPY 2026-04-17."}}));
  EXPECT_EQ(requestCount(), 0u);
}

TEST_F(CragwallTest, TheRecordedChainHasNoExpirationDates) {
  underlying("AAPL", 100.0, 0.2);
  auto recorded = recordedChain();
  // Stops the test before the dereference below when the fixture can't be read.
  ASSERT_TRUE(recorded) << "cannot read " << QUORVANE_CHAIN_FIXTURE;
  body = *recorded;
  EXPECT_EQ(runNet("cragwall AAPL 2015-01-17"), (Value{{"error", "No expiration_date in Tradier response for AAPL."}}));
}

}  // namespace qtest

namespace qtest {

// A negative strike would give a NaN gamma, and so null totals: such records are left out.
TEST_F(CragwallTest, AbsurdRecordsAreSkipped) {
  underlying("SPY", 100.0, 0.2);
  // The third record shares strike and side with the second. Were -3 added instead of dropped, the
  // call total would be 7, not 10.
  body = chainBody({chainRecord(-5, "put", 100), chainRecord(100, "call", -3), chainRecord(100, "call", 10)});
  Value r = runNet("cragwall SPY 04-17");
  EXPECT_TRUE(r["total_put_cragwall"].is_number()) << r.dump();
  EXPECT_EQ(r["total_put_cragwall"], 0);
  EXPECT_TRUE(r["net_cragwall"].is_number()) << r.dump();
  EXPECT_EQ(r["total_call_oi"], 10);
  EXPECT_TRUE(sink->contains("warning|[tradier] SPY 2026-04-17: skipped 2 option records"));
}

// Every date form is checked the same way: words that are no expiration and digits that name no
// day are refused with the command's usage before any request.
TEST_F(CragwallTest, ImpossibleDatesAreRefusedInEveryForm) {
  underlying("SPY", 100.0, 0.2);
  // Covers days and months that don't exist, an option name with an impossible date inside, and
  // words such as 1e308 and nan that a number parser would accept.
  for (const char* line : {"cragwall SPY 2026-02-30", "cragwall SPY 20260230", "cragwall SPY 260230",
                           "cragwall SPY 02-30", "cragwall SPY SPY260230C00500000", "strikeache SPY 260230",
                           "deltaload SPY 20261301", "strikeache SPY banana", "strikeache SPY 1e308",
                           "gammaload SPY nan money", "deltaload SPY banana money", "cragwall SPY banana"}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(refusal(line).withUsage);
  }
  EXPECT_EQ(requestCount(), 0u);
  // MMDD is read as MM-DD.
  body = chainBody({chainRecord(100, "call", 10)});
  // The test's clock stands in April 2026, so 15 January has already passed and the year moves on
  // to 2027.
  EXPECT_EQ(runNet("strikeache SPY 0115")["tradier_expiration"], "2027-01-15");
  EXPECT_EQ(seen().back().param("expiration"), "2027-01-15");
}

// An index is one instrument whether typed SPX or I:SPX: qualified as the index, its live quote
// found under SPX, and asked of the service as SPX.
TEST_F(CragwallTest, IndexNamesResolveOneWayInAllFourCommands) {
  Contract spx = Index("SPX", "CBOE");
  spx.conId = 416904;
  // The broker's list lets the name be qualified, and the row added next supplies the live quote.
  // The commands need both.
  broker->known.push_back(spx);
  auto rec = addRow(spx);
  rec->ticker->last = 5000.0;
  rec->ticker->impliedVolatility = 0.2;
  body = chainBody({chainRecord(5000, "call", 10), chainRecord(4900, "put", 10)});
  for (const char* typed : {"SPX", "I:SPX", "i:spx"}) {
    std::string t = typed;
    Value c = runNet("cragwall " + t + " 04-17");
    EXPECT_EQ(c["underlying_price"], 5000.0) << typed << c.dump();
    Value s = runNet("strikeache " + t + " 04-18");
    EXPECT_EQ(s["underlying_price"], 5000.0) << typed << s.dump();
    Value d = runNet("deltaload " + t + " 04-17 money");
    // The net estimate is 0.5 - 0.3 = 0.2, and 0.2 * 10 contracts * 100 * the 5000 price =
    // 1,000,000.
    EXPECT_EQ(d["deltaload"], 1000000.0) << typed << d.dump();  // estimates 0.5 and -0.3 at 10 each
    EXPECT_FALSE(runNet("gammaload " + t + " 04-17 money").contains("error")) << typed;
  }
  for (const auto& req : seen()) EXPECT_EQ(req.param("symbol"), "SPX");
  // Three spellings times four commands. Each run sends its own request, so no chain is reused
  // between them.
  EXPECT_EQ(requestCount(), 12u);
}

}  // namespace qtest
