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
  // A new core over the store file `store`, as the next start makes it: a fresh broker that
  // knows `known`, the command table attached, no rows yet.
  void startOver(const std::string& store, const std::vector<Contract>& known) {
    auto b = std::make_unique<ScriptedBroker>();
    b->known = known;
    broker = b.get();
    auto opts = scriptedOptions(7, script);
    opts.storePath = store;
    core.reset();
    core = std::make_unique<AppCore>(ioc.get_executor(), std::move(b), opts);
    cmds::attach(*core, *dispatch);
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
  startOver(store, known);
  run("add AAPL \"bto 1 SPY260417C00500000 sto 1 SPY260417C00510000\" SPY260417C00500000");
  std::vector<std::string> before = rowKeys();
  ASSERT_EQ(before.size(), 3u);

  startOver(store, known);
  EXPECT_TRUE(rowKeys().empty());
  await(core->quotes().restoreClientSnapshot());
  EXPECT_EQ(rowKeys(), before);
  EXPECT_EQ(before[1], "BUY 1 SPY260417C00500000 SELL 1 SPY260417C00510000");
}

// Every change of the rows saves the view, whichever command made it: the next start over the
// same store brings back exactly the rows that were left.
TEST_F(GrpfreezeTest, EveryChangeOfTheViewIsWhatTheNextStartRestores) {
  testsupport::ScratchDir dir;
  std::string store = (dir / "store.sqlite").string();
  stock("AAPL", 1);
  stock("MSFT", 2);
  option("SPY", "20260417", 500, "C", 11);
  std::vector<Contract> known = broker->known;
  auto start = [&] {
    startOver(store, known);
    await(core->quotes().restoreClientSnapshot());
  };
  using Keys = std::vector<std::string>;
  struct Case {
    const char* change;
    Keys left;
  } cases[] = {
      {"rm :0", {"MSFT", "SPY260417C00500000"}},
      {"remove MSFT 11", {"AAPL"}},
      {"grpdrop blahblah MSFT", {"AAPL", "SPY260417C00500000"}},  // no such group: the live rows
      {"clear opt", {"AAPL", "MSFT"}},
      {"add SPY260417C00500000", {"AAPL", "MSFT", "SPY260417C00500000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    start();
    run("rm " + velkit::joinWords(rowKeys()));
    run("add AAPL MSFT");
    if (std::string(c.change).rfind("add", 0) != 0) run("add SPY260417C00500000");
    run(c.change);
    ASSERT_EQ(rowKeys(), c.left);
    start();
    EXPECT_EQ(rowKeys(), c.left);
  }
}

// A restore saves nothing of its own, so one that fails part-way leaves the snapshot whole; a
// change made while it runs is saved once the view is back.
TEST_F(GrpfreezeTest, RestoringLosesNothingAndKeepsChangesMadeMeanwhile) {
  Contract a = stock("AAPL", 1), m = stock("MSFT", 2);
  Contract c1 = option("SPY", "20260417", 500, "C", 11), c2 = option("SPY", "20260417", 510, "C", 12);
  Contract s1 = spread({c1, c2});
  Value saved{{"contracts", Value::array({toValue(a), toValue(s1), toValue(m)})}};
  CacheKey key = core->quotes().clientSnapshotKey();

  core->cache().set(key, saved);
  script.onQualify = [] { throw velkit::ValueError("broker gone"); };
  EXPECT_THROW(await(core->quotes().restoreClientSnapshot()), velkit::ValueError);
  EXPECT_EQ(rowKeys(), std::vector<std::string>{"AAPL"});
  EXPECT_EQ(core->cache().get(key), saved);

  for (const auto& k : rowKeys()) core->quotes().removeQuote(k);
  core->cache().set(key, saved);
  script.onQualify = [&] { core->quotes().removeQuote("AAPL"); };  // another command, mid-restore
  await(core->quotes().restoreClientSnapshot());
  ASSERT_EQ(rowKeys().size(), 2u);
  auto snap = snapshot();
  ASSERT_TRUE(snap);
  EXPECT_EQ((*snap)["contracts"].size(), 2u);
  EXPECT_EQ(contractFromValue((*snap)["contracts"][1]), m);
}

}  // namespace qtest
