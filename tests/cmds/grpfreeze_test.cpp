#include "fixture.hpp"

namespace qtest {

class GrpfreezeTest : public CmdTest {
 protected:
  void putRecord(const std::string& key, const Contract& c) {
    auto rec = std::make_shared<QuoteRecord>();
    rec->contract = c;
    core->quoteState[key] = rec;
  }
  std::vector<Contract> stored() {
    auto snap = snapshot();
    EXPECT_TRUE(snap);
    std::vector<Contract> out;
    if (snap)
      for (const auto& v : (*snap)["contracts"]) out.push_back(contractFromValue(v));
    return out;
  }
};

TEST_F(GrpfreezeTest, EmptyViewStoresAnEmptyContractList) {
  EXPECT_TRUE(run("grpfreeze").is_null());
  EXPECT_EQ(snapshot()->dump(), R"({"contracts":[]})");
  EXPECT_TRUE(sink->lines.empty());
}

// The first contract of each non-zero id is kept in view order; contracts without an id
// (spreads) are kept whenever they differ, so no spread is lost.
TEST_F(GrpfreezeTest, KeepsFirstPerIdAndEveryDistinctSpread) {
  Contract a = stock("AAPL", 1), aOther = stock("AAPLX", 1), m = stock("MSFT", 2);
  Contract c1 = option("SPY", "20260417", 500, "C", 11), c2 = option("SPY", "20260417", 510, "C", 12);
  Contract s1 = spread({c1, c2}), s2 = spread({c2, c1});
  putRecord("AAPL", a);
  putRecord("S1", s1);
  putRecord("AAPLX", aOther);
  putRecord("S2", s2);
  putRecord("S1 again", s1);
  putRecord("MSFT", m);
  run("grpfreeze");
  EXPECT_EQ(stored(), (std::vector<Contract>{a, s1, s2, m}));
}

TEST_F(GrpfreezeTest, ReplacesWhateverTheClientEntryHeld) {
  CacheKey key{"quotes", "client-7"};
  ASSERT_EQ(core->clientSnapshotKey(), key);
  core->cache().set(key, nameSet({"AAPL", "MSFT"}));
  core->cache().set({"quotes", "client-8"}, nameSet({"QQQ"}));
  Contract a = stock("AAPL", 1);
  putRecord("AAPL", a);
  run("grpfreeze");
  EXPECT_EQ(stored(), std::vector<Contract>{a});
  EXPECT_EQ(core->cache().get({"quotes", "client-8"}), nameSet({"QQQ"}));
}

}  // namespace qtest
