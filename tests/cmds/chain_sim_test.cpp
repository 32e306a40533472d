// Stored chains on the simulated broker follow the simulated date: a chain stored at a later
// moment is fetched again, and expirations before today are neither listed nor picked.
#include "sim_fixture.hpp"

namespace qtest {

class ChainSimTest : public SimCmdTest {
 protected:
  std::string firstExpiration(const std::string& symbol) {
    Value r = run("chain " + symbol);
    if (!r.contains(symbol) || !r[symbol].is_object() || r[symbol].empty()) return "none: " + r.dump();
    return r[symbol].begin().key();
  }
};

TEST_F(ChainSimTest, AChainStoredLaterIsNotUsedOnceTheClockIsSetBack) {
  clock->set(eastern(2027, 3, 1, 11, 0));
  EXPECT_EQ(firstExpiration("SPY"), "20270301");

  clock->set(eastern(2026, 7, 15, 11, 0));
  sink->lines.clear();
  Value preview = run("fast SPY c :0 0 :0 1 preview");
  ASSERT_TRUE(preview.is_object()) << preview.dump() << ::testing::PrintToString(sink->lines);
  EXPECT_EQ(preview["status"], "Preview");
  EXPECT_TRUE(sink->contains("expiring 20260715")) << ::testing::PrintToString(sink->lines);

  sink->lines.clear();
  run("align SPY");
  EXPECT_TRUE(sink->contains("Using start date 2026-07-15 to discover nearest expiration (0 DTE): 20260715"))
      << ::testing::PrintToString(sink->lines);
  int spreads = 0;
  for (const auto& [key, rec] : core->quotes().quoteState)
    if (rec->contract.isBag()) {
      ++spreads;
      EXPECT_NE(key.find("260715"), std::string::npos) << key;
    }
  EXPECT_EQ(spreads, 4);
}

// Six days on, the stored chain answers without the days that have passed; a start date before
// today (dte below zero) finds today's expiration, not a past one.
TEST_F(ChainSimTest, ExpiredExpirationsLeaveTheListAsDaysPass) {
  clock->set(eastern(2026, 7, 15, 11, 0));
  EXPECT_EQ(firstExpiration("SPY"), "20260715");
  clock->set(eastern(2026, 7, 21, 11, 0));
  EXPECT_EQ(firstExpiration("SPY"), "20260721");
  run("set dte -3");
  sink->lines.clear();
  Value r = run("straddle SPY");
  ASSERT_TRUE(r.is_object()) << r.dump();
  EXPECT_TRUE(sink->contains("Using start date 2026-07-18 to discover nearest expiration (-3 DTE): 20260721"))
      << ::testing::PrintToString(sink->lines);
  ASSERT_EQ(r["added"].size(), 1u) << r.dump();
  EXPECT_NE(r["added"][0].get<std::string>().find("SPY260721C"), std::string::npos) << r.dump();
}

}  // namespace qtest
