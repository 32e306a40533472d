// strikeache: max pain from the open interest of a local option-chain service.
#include <algorithm>

#include "indicators_fixture.hpp"

namespace qtest {

// Adds no members, so the tests lean on the fixture: they fill `body` and `status` with what the
// local service answers, run the command through runNet, and read back the result, the captured
// log lines and the recorded `requests`.
class StrikeacheTest : public IndicatorTest {};

// The records are built so that the sums are easy to check: calls 10 + 15 + 5 + 0 = 30, puts 5 +
// 10 = 15, and four distinct strikes from six records.
TEST_F(StrikeacheTest, MaxPainMatchesAHandComputation) {
  underlying("SPY", 101.5);
  body = chainBody({
      chainRecord(90, "call", 10),
      chainRecord(100, "call", 15),
      chainRecord(100, "call", 5),   // same strike and side: summed
      chainRecord(100, "put", 5),
      chainRecord(110, "Put", 10),   // any type but "call" is a put
      chainRecord(120, "call", 0),   // no open interest, still a candidate
  });
  // The lower-case symbol, the month without a leading zero and the trailing word are deliberate:
  // the answer still has "SPY" and 2026-04-17, and "extra" changes nothing.
  Value r = runNet("strikeache spy 4-17 extra");
  // Losses per settlement strike S (contract size 100):
  //   90: calls none below; puts 5*(100-90)*100 + 10*(110-90)*100 = 25,000
  //  100: calls 10*10*100 = 10,000; puts 10*10*100 = 10,000 -> 20,000
  //  110: calls 10*20*100 + 20*10*100 = 40,000; puts 0
  //  120: calls 10*30*100 + 20*20*100 = 70,000; puts 0
  auto row = [](double s, double c, double p) {
    // The total is derived from the two parts, so an expected row cannot contradict itself.
    return Value{{"strike", s}, {"call_loss", c}, {"put_loss", p}, {"total_loss", c + p}};
  };
  // The rows are expected in ascending order of total loss (20,000, 25,000, 40,000, 70,000), so
  // the first one is the max pain strike itself and not the lowest strike.
  Value want{{"symbol", "SPY"},
             {"expiration", "260417"},
             {"tradier_expiration", "2026-04-17"},
             {"underlying_price", 101.5},
             {"strike_ache_strike", 100.0},
             {"min_buyer_loss", 20000.0},
             {"total_call_oi", 30},
             {"total_put_oi", 15},
             {"num_strikes", 4},
             {"top_strikes_by_loss", Value::array({row(100, 10000, 10000), row(90, 0, 25000), row(110, 40000, 0),
                                                   row(120, 70000, 0)})}};
  EXPECT_EQ(r, want);
  EXPECT_EQ(sink->lines, (std::vector<std::string>{
                             "info|[strikeache] Symbol: SPY, Expiration: 260417 (Tradier: 2026-04-17)",
                             "info|[strikeache] Underlying price: $101.50",
                             "info|[strikeache] Strikes: 4 total, Call OI: 30, Put OI: 15",
                             "info|[strikeache] Max pain strike: $100.00 with min loss: $20,000",
                         }));
}

// Strikes 90 and 110 both lose 3,000, so their order in the list can come only from the tie rule.
TEST_F(StrikeacheTest, EqualLossesPickTheLowerStrikeAndAFutureIsAskedByItsRoot) {
  Contract es = Future("ES", "202606", "CME");
  es.conId = 77;
  broker->known.push_back(es);
  body = chainBody({chainRecord(100, "call", 1), chainRecord(100, "put", 1), chainRecord(110, "put", 1),
                    chainRecord(90, "call", 1)});
  // 90: put 1*10*100 + 1*20*100 = 3,000; 100: call 1,000 + put 1,000; 110: calls 2,000 + 1,000.
  Value r = runNet("strikeache /ES 06-18");
  // The answer keeps the slash the user typed, while the request further down carries the bare
  // root.
  EXPECT_EQ(r["symbol"], "/ES");
  EXPECT_EQ(r["underlying_price"], nullptr);  // not live
  EXPECT_EQ(r["strike_ache_strike"], 100.0);
  // The 110 record is fed before the 90 one, so keeping the order of arrival would put these two
  // rows the other way round.
  EXPECT_EQ(r["top_strikes_by_loss"][1]["strike"], 90.0);
  EXPECT_EQ(r["top_strikes_by_loss"][2]["strike"], 110.0);
  // An assertion and not an expectation, because indexing `requests` below needs an entry to be
  // there.
  ASSERT_EQ(requestCount(), 1u);
  EXPECT_EQ(requests[0].param("symbol"), "ES");
  EXPECT_EQ(requests[0].param("expiration"), "2026-06-18");
}

// Each way of getting no data ends in the same lead text; a colon and a reason follow when
// something went wrong, so a user can tell an empty chain from a failed fetch.
TEST_F(StrikeacheTest, NoOpenInterestAnswersTheFetchErrorWithItsReason) {
  underlying("SPY", 100.0);
  const std::string lead = "Could not fetch OI data for SPY 2026-04-17 from Tradier";
  struct Case {
    int status;
    std::string body;
    std::string reason;  // empty: the service answered, with nothing
  } cases[] = {
      {200, "{}", ""},
      {200, R"({"options": null})", ""},
      {401, "Invalid Access Token\n", "HTTP 401: Invalid Access Token"},
      {500, R"({"fault": {"faultstring": "boom"}})", "HTTP 500: boom"},
      {503, "", "HTTP 503"},
      {200, "{\"options\": {", "option-chain answer is not JSON"},
  };
  for (const auto& c : cases) {
    status = c.status;
    body = c.body;
    std::string error = runNet("strikeache SPY 04-17")["error"];
    // An empty chain must give the lead exactly. With a reason, rfind from position 0 tests only
    // the beginning, so more detail may follow the expected text.
    if (c.reason.empty()) EXPECT_EQ(error, lead) << c.body;
    else EXPECT_EQ(error.rfind(lead + ": " + c.reason, 0), 0u) << error;
  }
  // The status goes back to 200 and the address moves to a port where nothing listens, so the
  // failure now comes from the connection and not from an HTTP answer.
  status = 200;
  core->services.tradierUrl = "http://127.0.0.1:" + std::to_string(testsupport::closedPort());
  EXPECT_EQ(runNet("strikeache SPY 04-17")["error"].get<std::string>().rfind(lead + ": Option-chain request for SPY", 0), 0u);
  std::size_t sent = requestCount();
  core->services.tradierKey = "";
  // The address still points at the closed port, yet the answer names TRADIER_KEY, so the key is
  // checked before a connection is tried.
  EXPECT_EQ(runNet("strikeache SPY 04-17"), (Value{{"error", lead + ": TRADIER_KEY not configured"}}));
  EXPECT_EQ(requestCount(), sent);
}

// Negative or oversized strikes and open interest are no options: left out, counted in one line.
TEST_F(StrikeacheTest, AbsurdRecordsAreSkippedAndCounted) {
  underlying("SPY", 100.0);
  // The four bad records are strike -220, open interest -5, strike 2e7 and open interest 1e11. The
  // call at 100 and the put at 110 remain.
  body = chainBody({chainRecord(-220, "put", 50), chainRecord(90, "call", -5), chainRecord(2e7, "call", 1),
                    chainRecord(95, "put", 1e11), chainRecord(100, "call", 10), chainRecord(110, "put", 10)});
  Value r = runNet("strikeache SPY 04-17");
  // Both strikes left lose 10 * 10 * 100 = 10,000, the put at 100 and the call at 110, so the
  // lower strike wins the tie.
  EXPECT_EQ(r["strike_ache_strike"], 100.0);
  // A skipped record does not leave its strike behind: 90 and 95 are no candidates, unlike a
  // strike whose open interest is merely zero.
  EXPECT_EQ(r["num_strikes"], 2);
  EXPECT_EQ(r["total_call_oi"], 10);
  EXPECT_EQ(r["total_put_oi"], 10);
  EXPECT_EQ(std::count_if(sink->lines.begin(), sink->lines.end(),
                          [](const std::string& l) { return l.find("warning|[tradier]") == 0; }),
            1);
  EXPECT_TRUE(sink->contains("warning|[tradier] SPY 2026-04-17: skipped 4 option records"));
}

// A short command line and an unknown symbol are answered as an error value, while a date with a
// year is thrown as an argument error. None of the three reaches the service.
TEST_F(StrikeacheTest, ArgumentRefusals) {
  EXPECT_EQ(runNet("strikeache SPY"),
            (Value{{"error", "Usage: strikeache <SYMBOL> <EXPIRATION> (e.g., strikeache NVDA 04-17)"}}));
  EXPECT_EQ(runNet("strikeache nosuch 04-17"), (Value{{"error", "Could not find contract for NOSUCH"}}));
  EXPECT_THROW(runNet("strikeache SPY 4-17-26"), velkit::ArgumentError);
  EXPECT_EQ(requestCount(), 0u);
}

TEST_F(StrikeacheTest, TheRecordedChainReadsSidesFromOptionNames) {
  auto recorded = recordedChain();
  ASSERT_TRUE(recorded) << "cannot read " << QUORVANE_CHAIN_FIXTURE;
  stock("AAPL", 9);
  body = *recorded;
  Value r = runNet("strikeache AAPL 2015-01-17");
  // Sums over the recorded body, read independently of the client.
  Value chain = Value::parse(*recorded);
  double calls = 0, puts = 0;
  std::set<double> strikes;
  for (const auto& o : chain["options"]["option"]) {
    // Option names end in a side letter and eight strike digits, so the side is the ninth
    // character from the end: in AAPL150117C00100000, 19 characters long, that is index 10, the C.
    std::string name = o["symbol"];
    (name[name.size() - 9] == 'C' ? calls : puts) += o["open_interest"].get<double>();
    strikes.insert(o["strike"].get<double>());
  }
  EXPECT_EQ(r["expiration"], "150117");
  EXPECT_EQ(requests.at(0).param("expiration"), "2015-01-17");
  EXPECT_EQ(r["total_call_oi"].get<double>(), calls);
  EXPECT_EQ(r["total_put_oi"].get<double>(), puts);
  EXPECT_EQ(r["num_strikes"], strikes.size());
  // The list stops at five rows here, while the four-strike chain of the first test is listed
  // whole.
  EXPECT_EQ(r["top_strikes_by_loss"].size(), 5u);
  EXPECT_EQ(r["top_strikes_by_loss"][0]["strike"], r["strike_ache_strike"]);
}

}  // namespace qtest
