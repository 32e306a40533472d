// The core's contract part: price decimals from the broker's details, and spreads read through
// their legs.
#include "support/core_fixture.hpp"

namespace qtest {

class ContractsTest : public CoreTest {
 protected:
  // A known contract with details naming `rules` (comma-separated ids) and `minTick`.
  Contract withDetails(Contract c, long long conId, const std::string& rules, double minTick) {
    c.conId = conId;
    broker->known.push_back(c);
    ContractDetails d;
    d.contract = c;
    d.marketRuleIds = rules;
    d.minTick = minTick;
    broker->details.push_back(d);
    return c;
  }
  Contract qualified(const Contract& c) { return *await(core->contracts().qualify({makeContract(c.conId)})).at(0); }
};

TEST_F(ContractsTest, DecimalsComeFromTheMarketRulesElseTheMinimumTick) {
  broker->rules = {{26, {{0, 0.01}}}, {32, {{0, 0.01}, {3, 0.05}}}, {67, {{0, 0.25}}}, {1020, {{0, 0.1}}},
                   {7, {{0, 0.0001}, {1, 0.01}}}};
  struct Case {
    const char* what;
    Contract contract;
    const char* rules;
    double minTick;
    int decimals;
  } cases[] = {
      {"a stock", Stock("AAPL"), "26", 0.01, 2},
      {"penny options", Option("SPY", "20260417", 500, "C"), "32", 0.01, 2},
      {"quarter points", Future("ES", "20260619"), "67", 0.25, 2},
      {"tenths", Future("GC", "20260626"), "1020", 0.1, 1},
      {"the most decimals of several rules", Stock("XYZ"), "26,7", 0.01, 4},
      {"no rules: the minimum tick", Stock("WHL"), "", 1.0, 0},
      {"an unknown rule: the minimum tick", Stock("ODD"), "999", 0.005, 3},
  };
  long long conId = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Contract known = withDetails(c.contract, conId++, c.rules, c.minTick);
    EXPECT_EQ(core->contracts().decimals(known), 2) << "nothing known before it is qualified";
    EXPECT_EQ(core->contracts().decimals(qualified(known)), c.decimals);
  }
  // A contract the broker has no details of keeps the default.
  Contract bare = stock("BARE", 99);
  EXPECT_EQ(core->contracts().decimals(qualified(bare)), 2);
}

// A spread's multiplier and decimals are its legs'; the legs are qualified once, together,
// and only those not held yet.
TEST_F(ContractsTest, SpreadsAreReadThroughTheirLegs) {
  broker->rules = {{1020, {{0, 0.1}}}};
  Contract held = withDetails(FuturesOption("GC", "20260526", 3400, "C", "COMEX", "OG"), 11, "1020", 0.1);
  held.multiplier = "100";
  broker->known.back() = held;
  Contract other = withDetails(FuturesOption("GC", "20260526", 3500, "C", "COMEX", "OG"), 12, "1020", 0.1);
  Contract bag = spread({held, other});
  EXPECT_EQ(core->contracts().multiplierOf(bag), 1);  // legs unknown
  qualified(held);
  scripted->qualifyCalls.clear();
  await(core->contracts().qualifyLegs({bag, Stock("AAPL"), bag}));
  ASSERT_EQ(scripted->qualifyCalls.size(), 1u);
  EXPECT_EQ(scripted->qualifyCalls[0].first, std::vector<Contract>{makeContract(12)});
  EXPECT_EQ(core->contracts().multiplierOf(bag), 100);
  EXPECT_EQ(core->contracts().decimals(bag), 1);
  EXPECT_EQ(core->contracts().nameForContract(bag), "BUY 1 " + core->contracts().nameForContract(held) + " SELL 1 " +
                                                        core->contracts().nameForContract(other));
  EXPECT_NE(core->contracts().nameForContract(bag), "BUY 1 11 SELL 1 12");

  scripted->qualifyCalls.clear();
  await(core->contracts().qualifyLegs({bag}));  // nothing left to ask
  EXPECT_TRUE(scripted->qualifyCalls.empty());
}

// Rows restored from the saved view are qualified again, all in one call, and so know their
// decimals; a saved contract that no longer qualifies is restored as saved.
TEST_F(ContractsTest, RestoredRowsKnowTheirDecimals) {
  broker->rules = {{1020, {{0, 0.1}}}};
  Contract gold = withDetails(Future("GC", "20260626"), 5, "1020", 0.1);
  Contract gone = Stock("GONE");
  gone.conId = 6;
  core->cache().set(core->quotes().clientSnapshotKey(), Value{{"contracts", {toValue(gold), toValue(gone)}}});
  await(core->quotes().restoreClientSnapshot());
  EXPECT_EQ(rowKeys(), (std::vector<std::string>{core->contracts().lookupKey(gold), "GONE"}));
  ASSERT_EQ(scripted->qualifyCalls.size(), 1u);
  EXPECT_EQ(scripted->qualifyCalls[0].first, (std::vector<Contract>{gold, gone}));
  EXPECT_EQ(core->contracts().decimals(gold), 1);
}

// A multiplier text the broker or a user gave is read as a positive finite number, else 1; an
// empty one is the kind's default.
TEST(ContractMultiplier, IsAPositiveFiniteNumberElseOne) {
  EXPECT_EQ(Option("SPY", "20260417", 500, "C").multiplierValue(), 100);
  EXPECT_EQ(Stock("SPY").multiplierValue(), 1);
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"100", 100}, {"0.5", 0.5}, {"1e2", 100}, {"inf", 1},  {"-inf", 1}, {"nan", 1}, {"1e999", 1},
      {"0", 1},     {"-50", 1},   {"12x", 1},  {"0x10", 1}, {"1_0", 10}, {"1__0", 1}, {"", 100},
  };
  for (const auto& c : cases) {
    Contract o = Option("SPY", "20260417", 500, "C");
    o.multiplier = c.text;
    EXPECT_EQ(o.multiplierValue(), c.value) << c.text;
  }
}

}  // namespace qtest
