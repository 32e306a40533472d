#include "fixture.hpp"
#include "support/scratch_dir.hpp"

namespace qtest {

class GrpfreezeTest : public CmdTest {
 protected:
  void putRecord(const std::string& key, const Contract& c) {
    auto rec = std::make_shared<QuoteRecord>();
    rec->contract = c;
    core->quotes().quoteState[key] = rec;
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
  ASSERT_EQ(core->quotes().clientSnapshotKey(), key);
  core->cache().set(key, nameSet({"AAPL", "MSFT"}));
  core->cache().set({"quotes", "client-8"}, nameSet({"QQQ"}));
  Contract a = stock("AAPL", 1);
  putRecord("AAPL", a);
  run("grpfreeze");
  EXPECT_EQ(stored(), std::vector<Contract>{a});
  EXPECT_EQ(core->cache().get({"quotes", "client-8"}), nameSet({"QQQ"}));
}

// The core of the next start reads the snapshot back: the same rows in the same order, the
// spread's legs known again so that its row has its name.
TEST_F(GrpfreezeTest, TheNextStartRestoresTheSavedView) {
  testsupport::ScratchDir dir;
  std::string store = (dir / "store.sqlite").string();
  stock("AAPL", 1);
  option("SPY", "20260417", 500, "C", 11);
  option("SPY", "20260417", 510, "C", 12);
  std::vector<Contract> known = broker->known;
  auto start = [&] {
    auto b = std::make_unique<ScriptedBroker>();
    b->known = known;
    broker = b.get();
    auto opts = scriptedOptions(7, script);
    opts.storePath = store;
    core.reset();
    core = std::make_unique<AppCore>(ioc.get_executor(), std::move(b), opts);
    cmds::attach(*core, *dispatch);
  };
  start();
  run("add AAPL \"bto 1 SPY260417C00500000 sto 1 SPY260417C00510000\" SPY260417C00500000");
  std::vector<std::string> before = rowKeys();
  ASSERT_EQ(before.size(), 3u);

  start();
  EXPECT_TRUE(rowKeys().empty());
  await(core->quotes().restoreClientSnapshot());
  EXPECT_EQ(rowKeys(), before);
  EXPECT_EQ(before[1], "BUY 1 SPY260417C00500000 SELL 1 SPY260417C00510000");
}

}  // namespace qtest
