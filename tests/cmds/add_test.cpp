/*
 * Runs the add command and checks three effects of it: the returned map of added and failed names,
 * the rows that appear, and the saved snapshot of the view. Some tests let the fixture's known
 * contracts answer. Others fix the core's reply first through scripted->addQuotesAnswer or
 * addQuotesFailure, and read addQuotesCalls afterwards to see which words the command passed on.
 */
#include <algorithm>

#include "fixture.hpp"

namespace qtest {

namespace {

// Sorts a copy, so that comparing failed names does not depend on the order they are reported in.
std::vector<std::string> sortedTexts(const Value& list) {
  std::vector<std::string> out = list.get<std::vector<std::string>>();
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps the stored order, so a comparison also checks the order of the saved contracts.
std::vector<long long> snapshotIds(const Value& snap) {
  std::vector<long long> ids;
  for (const auto& c : snap["contracts"]) ids.push_back(contractFromValue(c).conId);
  return ids;
}

}  // namespace

class AddTest : public CmdTest {
 protected:
  Contract aapl, msft, call155, call160, spx;
  void SetUp() override {
    CmdTest::SetUp();
    aapl = stock("AAPL", 265598);
    msft = stock("MSFT", 272093);
    call155 = option("AAPL", "20260716", 155, "C", 9155);
    call160 = option("AAPL", "20260716", 160, "C", 9160);
    spx = Index("SPX", "CBOE");
    spx.conId = 416904;
    broker->known.push_back(spx);
  }
};

TEST_F(AddTest, ReportsAddedNamesAndSavesTheView) {
  Value r = run("add aapl MSFT");
  EXPECT_EQ(r.dump(), R"({"added":["AAPL","MSFT"],"failed":[]})");
  EXPECT_EQ(rowKeys(), (std::vector<std::string>{"AAPL", "MSFT"}));
  auto snap = snapshot();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snapshotIds(*snap), (std::vector<long long>{265598, 272093}));
}

// A spread, an index or a row reference never equals the first word of its display name; the
// name counts as added because the core answered a contract for it.
TEST_F(AddTest, NamesAnsweredWithAContractAreNeverFailed) {
  run("add AAPL");
  Value r = run("add \"bto 1 AAPL260716C00155000 sto 2 AAPL260716C00160000\" i:spx :0 ZZZZ");
  EXPECT_EQ(r["added"].dump(),
            R"(["BUY 1 AAPL260716C00155000 SELL 2 AAPL260716C00160000","I:SPX","AAPL"])");
  EXPECT_EQ(r["failed"].dump(), R"(["ZZZZ"])");
  // The index is reported as I:SPX but its row key is SPX, and :0 names the AAPL row without
  // adding a second one.
  EXPECT_EQ(rowKeys(), (std::vector<std::string>{"AAPL", "BUY 1 AAPL260716C00155000 SELL 2 AAPL260716C00160000",
                                                 "SPX"}));
}

TEST_F(AddTest, RepeatedNamesAddTwiceAndFailOnce) {
  // aapl and AAPL each get an entry in added, while zzzz and ZZZZ share one in failed.
  Value r = run("add aapl AAPL zzzz ZZZZ qqqq");
  EXPECT_EQ(r["added"].dump(), R"(["AAPL","AAPL"])");
  EXPECT_EQ(sortedTexts(r["failed"]), (std::vector<std::string>{"QQQQ", "ZZZZ"}));
}

// What the core answers decides the report and whether the view is saved.
TEST_F(AddTest, CoreAnswersDecideFailuresAndTheSnapshot) {
  struct Case {
    const char* line;
    // An empty list saves nothing, two empty answers save the view although both names fail, and a
    // list shorter than the names leaves the rest failed.
    std::optional<Scripted::Answers> answer;
    const char* result;
    bool saved;
  } cases[] = {
      {"add aapl msft", Scripted::Answers{}, R"({"added":[],"failed":["AAPL","MSFT"]})", false},
      {"add aapl msft", Scripted::Answers{std::nullopt, std::nullopt}, R"({"added":[],"failed":["AAPL","MSFT"]})",
       true},
      {"add aapl msft", Scripted::Answers{aapl}, R"({"added":["AAPL"],"failed":["MSFT"]})", true},
      {"add", Scripted::Answers{}, R"({"added":[],"failed":[]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The cases share one fixture: without this, the last case would find the snapshot that the
    // one before it saved.
    core->cache().del(core->quotes().clientSnapshotKey());
    scripted->addQuotesAnswer = c.answer;
    Value r = run(c.line);
    Value want = Value::parse(c.result);
    EXPECT_EQ(r["added"], want["added"]);
    EXPECT_EQ(sortedTexts(r["failed"]), sortedTexts(want["failed"]));
    EXPECT_EQ(snapshot().has_value(), c.saved);
  }
  // With no names typed the core is still called, with an empty list.
  EXPECT_EQ(scripted->addQuotesCalls.back(), std::vector<std::string>{});
}

TEST_F(AddTest, WordsAreExpandedBeforeTheCoreSeesThem) {
  scripted->addQuotesAnswer = Scripted::Answers{};
  run("add AAPL,MSFT \"bto 1 A sto 1 B\"");
  // The comma splits one word into two, while the quoted text stays whole and keeps its lower
  // case.
  EXPECT_EQ(scripted->addQuotesCalls.at(0), (std::vector<std::string>{"AAPL", "MSFT", "bto 1 A sto 1 B"}));
}

TEST_F(AddTest, CoreFailureReachesTheCallerWithoutSaving) {
  scripted->addQuotesFailure = [] { throw velkit::ValueError("core down"); };
  EXPECT_THROW(run("add AAPL"), velkit::ValueError);
  EXPECT_FALSE(snapshot());
}

}  // namespace qtest
