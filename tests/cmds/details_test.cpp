// details: contract details and price-increment rules by exchange.
#include "fixture.hpp"
#include "sim_fixture.hpp"

namespace qtest {
namespace {

// Drives the details command against a scripted broker and checks the answer it returns and the
// lines it logs. A test fills broker->rules with price increments by rule id, uses listed() to put
// a contract and its details record into the broker, then passes the returned name to run(). The
// tests cover grouping of exchanges by rule, failure entries, an empty line and, through OnSim,
// the simulator's stock and future.
class DetailsTest : public CmdTest {
 protected:
  // An option (the scripted broker answers details for option contracts) with a details record
  // of the given rule ids and exchanges; answers its name.
  std::string listed(double strike, long long conId, const std::string& ruleIds, const std::string& exchanges) {
    Contract c = option("AAPL", "20260417", strike, "C", conId);
    // The edit goes to the last record, so it must follow option() directly, before anything else
    // adds a record.
    ContractDetails& d = broker->details.back();
    d.marketRuleIds = ruleIds;
    d.validExchanges = exchanges;
    // One open day and one closed day. The closed day yields no session, so the answer holds a
    // single one.
    d.tradingHours = "20260410:0930-20260410:1600;20260411:CLOSED";
    return occName("AAPL", "20260417", "C", strike);
  }
};

TEST_F(DetailsTest, GroupsExchangesByEqualRules) {
  broker->rules[26] = {{0, 0.01}};
  broker->rules[27] = {{0, 0.01}};  // same entries as 26
  broker->rules[240] = {{0, 0.0001}, {1, 0.01}};
  // Ids pair with exchanges by position: SMART 26, NYSE 26, ARCA 240, IEX 27, ARCA 26. Since ARCA
  // ends on 26 and rule 27 reads the same as 26, a single group remains and rule 240 does not
  // appear.
  std::string name = listed(200, 11, "26,26,240,27,26", "SMART,NYSE,ARCA,IEX,ARCA,EXTRA");
  Value r = run("details " + name);
  ASSERT_EQ(r["count"], 1);
  const Value& e = r["details"][0];
  Value expected = {
      {"symbol", "AAPL  260417C00200000"},
      {"conId", 11},
      {"secType", "OPT"},
      {"exchange", "SMART"},
      {"validExchanges", {"SMART", "NYSE", "ARCA", "IEX", "ARCA", "EXTRA"}},
      {"marketRuleIds", {26, 26, 240, 27, 26}},
      {"contract",
       {{"symbol", "AAPL"}, {"localSymbol", "AAPL  260417C00200000"}, {"primaryExchange", ""}, {"currency", "USD"},
        {"multiplier", "100"}, {"strike", 200.0}, {"expiry", "20260417"}, {"right", "C"}}},
      {"tradingSessions", {{{"start", "2026-04-10T09:30:00"}, {"end", "2026-04-10T16:00:00"}}}},
      // ARCA keeps its first place and takes its last id (26); EXTRA pairs with no id.
      {"exchangeRules",
       {{"(PriceIncrement(lowEdge=0.0, increment=0.01),)", {"SMART", "NYSE", "ARCA", "IEX"}}}},
      {"futTickDetail", nullptr},
      {"futExchange", nullptr},
  };
  EXPECT_EQ(e, expected) << e.dump(2);
  EXPECT_FALSE(sink->contains("Extra"));
  EXPECT_TRUE(sink->contains("info|[AAPL  260417C00200000] Exchange Rule Pairs:\n"));
}

TEST_F(DetailsTest, DistinctRulesKeepTheirOwnLists) {
  broker->rules[26] = {{0, 0.01}};
  broker->rules[240] = {{0, 0.0001}, {1, 0.01}};
  std::string name = listed(200, 11, "26,240,26", "SMART,NYSE,ARCA");
  Value rules = run("details " + name)["details"][0]["exchangeRules"];
  // The key is the printed list of increments, not the rule id. A list of one entry keeps a comma
  // before its closing bracket, a longer one does not.
  EXPECT_EQ(rules, (Value{{"(PriceIncrement(lowEdge=0.0, increment=0.01),)", {"SMART", "ARCA"}},
                          {"(PriceIncrement(lowEdge=0.0, increment=0.0001), PriceIncrement(lowEdge=1.0, "
                           "increment=0.01))",
                           {"NYSE"}}}));
}

// Every kind of failing word or contract leaves one entry in its place; the others are kept.
TEST_F(DetailsTest, FailuresGiveEntriesAndTheRunGoesOn) {
  broker->rules[26] = {{0, 0.01}};
  std::string good = listed(200, 11, "26", "SMART");
  std::string noDetails = listed(205, 12, "26", "SMART");
  // Drops the record just added for contract 12. This has to happen before the next listed(), or
  // the wrong contract would lose its details.
  broker->details.pop_back();
  std::string badId = listed(210, 13, "26,x", "SMART,NYSE");  // an id that is no integer
  core->quotes().addQuoteFromContract(Stock("GHOST"));        // live, but the broker cannot qualify it
  Contract leg1 = option("AAPL", "20260417", 220, "C", 21), leg2 = option("AAPL", "20260417", 230, "C", 22);
  core->quotes().addQuoteFromContract(spread({leg1, leg2}));

  // The answer does not follow the word order: the two unusable words, NOPE and :1, come first,
  // then the other four in the order typed.
  Value r = run("details NOPE " + good + " " + noDetails + " :1 " + badId + " GHOST");
  const Value& d = r["details"];
  ASSERT_EQ(r["count"], 6) << r.dump(2);
  EXPECT_EQ(d[0], (Value{{"symbol", "NOPE"}, {"error", "Contract not usable for detail request"}, {"contract", "None"}}));
  EXPECT_EQ(d[1]["symbol"], ":1");
  EXPECT_EQ(d[1]["error"], "Contract not usable for detail request");
  EXPECT_NE(d[1]["contract"].get<std::string>().find("\"BAG\""), std::string::npos) << d[1].dump();
  EXPECT_EQ(d[2]["symbol"], "AAPL  260417C00200000");
  EXPECT_FALSE(d[2].contains("error"));
  // Failed lookups carry the plain symbol, not the option's full name, so the contract without
  // details and the one with the bad id give equal entries.
  EXPECT_EQ(d[3], (Value{{"symbol", "AAPL"}, {"error", "Contract details not found"}}));
  EXPECT_EQ(d[4], (Value{{"symbol", "AAPL"}, {"error", "Contract details not found"}}));
  EXPECT_EQ(d[5], (Value{{"symbol", "GHOST"}, {"error", "Contract details not found"}}));
  EXPECT_TRUE(sink->contains("warning|[NOPE] Contract not usable for detail request: None"));
  EXPECT_TRUE(sink->contains("error|Contract details not found for: "));
}

TEST_F(DetailsTest, NoWordsAnswerAnEmptyList) {
  EXPECT_EQ(run("details"), (Value{{"details", Value::array()}, {"count", 0}}));
}

using DetailsSimTest = OnSim<DetailsTest>;

TEST_F(DetailsSimTest, StockAndFutureFromTheSimulator) {
  Value r = run("details AAPL /ES");
  ASSERT_EQ(r["count"], 2) << r.dump(2);
  const Value& aapl = r["details"][0];
  const Value& es = r["details"][1];
  EXPECT_EQ(aapl["secType"], "STK");
  EXPECT_EQ(aapl["validExchanges"][0], "SMART");
  EXPECT_EQ(aapl["marketRuleIds"].size(), aapl["validExchanges"].size());
  EXPECT_TRUE(aapl["futTickDetail"].is_null());
  EXPECT_EQ(es["secType"], "FUT");
  EXPECT_EQ(es["contract"]["multiplier"], "50");
  EXPECT_EQ(es["futExchange"], "CME");
  EXPECT_EQ(es["futTickDetail"]["tick"], 0.25);
  // One tick of 0.25 times the multiplier of 50 is 12.5.
  EXPECT_EQ(es["futTickDetail"]["tickValue"], 12.5);
  EXPECT_EQ(es["exchangeRules"], (Value{{"(PriceIncrement(lowEdge=0.0, increment=0.25),)", {"CME", "QBALGO"}}}));
  EXPECT_FALSE(es["tradingSessions"].empty());
  std::string local = es["symbol"];
  int extra = 0;
  // rfind with position 0 matches only at the start of the line, and each match adds 1.
  for (const auto& l : sink->lines) extra += l.rfind("info|[" + local + "] Extra: ", 0) == 0;
  EXPECT_EQ(extra, 2);
}

}  // namespace
}  // namespace qtest
