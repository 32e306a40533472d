// The predicate runtime: set-up, activation, evaluation on quote updates, firing and removal.
#include "quorvane/core/whenrule_runtime.hpp"

#include "support/core_fixture.hpp"

namespace qtest {

class RuntimeTest : public CoreTest {
 protected:
  std::vector<std::string> ran;  // command lines the rules ran, in order
  std::shared_ptr<QuoteRecord> aapl, msft;

  void SetUp() override {
    CoreTest::SetUp();
    core->setRunner([this](std::string cmd, std::string args) -> asio::awaitable<Value> {
      std::string line = args.empty() ? cmd : cmd + " " + args;
      ran.push_back(line);
      if (cmd == "boom") throw velkit::ValueError("boom failed");
      if (cmd == "refuse") co_return Value{{"error", "No options returned"}};
      if (cmd == "partly") co_return Value{{"added", {"AAPL"}}, {"failed", {"NOSUCHSYM"}}};
      if (cmd == "dropall") rules().clear();
      co_return Value();
    });
    aapl = addRow(stock("AAPL", 1), 99, 101);
    msft = addRow(stock("MSFT", 2), 10, 11);
  }

  WhenruleRuntime& rules() { return core->whenruleRuntime(); }

  // Parses, sets up and activates a rule; answers its id.
  long long start(const std::string& text, bool once = false) {
    long long id = rules().parse(text);
    await(core->predicateSetup(rules()[id]));
    rules().activate(id, once);
    settle();
    return id;
  }
  // Runs what the last steps left on the loop (the fired commands).
  void settle() {
    ioc.restart();
    ioc.run();
  }
  // A quote update as the broker reports it.
  void update(const std::shared_ptr<QuoteRecord>& rec, std::optional<double> bid, std::optional<double> ask,
              std::optional<double> last = std::nullopt) {
    rec->ticker->bid = bid;
    rec->ticker->ask = ask;
    rec->ticker->last = last;
    rec->ticker->time = velkit::clock().now();
    broker->onTickerUpdate.notify(*rec->ticker);
    settle();
  }
};

TEST_F(RuntimeTest, SetupMakesTheQuoteLiveAndResolvesRows) {
  stock("NVDA", 3);
  long long byName = rules().parse("nvda bid > 1: say x");
  long long byRow = rules().parse(":1 bid > 1: say x");
  await(core->predicateSetup(rules()[byName]));
  await(core->predicateSetup(rules()[byRow]));
  EXPECT_EQ(rowKeys(), (std::vector<std::string>{"AAPL", "MSFT", "NVDA"}));
  EXPECT_EQ(rules()[byName]->quoteKey, "NVDA");
  EXPECT_EQ(rules()[byRow]->quoteKey, "MSFT");

  long long unknown = rules().parse("ZZZZ bid > 1: say x");
  EXPECT_THROW(await(core->predicateSetup(rules()[unknown])), velkit::ValueError);
  EXPECT_THROW(rules().activate(unknown), velkit::ValueError);  // never set up
  EXPECT_FALSE(rules()[unknown]->active);
  EXPECT_EQ(rowKeys().size(), 3u);
}

TEST_F(RuntimeTest, OneShotRuleFiresOnceThenStops) {
  long long id = start("AAPL bid > 100: say up", true);
  EXPECT_TRUE(ran.empty());
  update(aapl, 100.5, 102);
  update(aapl, 101, 102);
  update(aapl, 99, 100);
  update(aapl, 101, 102);
  EXPECT_EQ(ran, (std::vector<std::string>{"say up"}));
  EXPECT_FALSE(rules()[id]->active);
  EXPECT_EQ(rules()[id]->counts.firings, 1u);
  EXPECT_TRUE(sink->contains("info|[1] Predicate fired: say up"));
}

TEST_F(RuntimeTest, RepeatingRuleFiresEachTimeTheConditionTurnsTrue) {
  long long id = start("AAPL mid >= 101 or last > 500: say again");
  for (double bid : {101.0, 102.0, 90.0, 103.0, 104.0, 80.0, 101.0}) update(aapl, bid, bid + 1);
  EXPECT_EQ(ran.size(), 3u);
  EXPECT_TRUE(rules()[id]->active);
  EXPECT_EQ(rules()[id]->counts.evaluations, 8u);  // at activation, then once per update
}

TEST_F(RuntimeTest, ARuleThatAlreadyHoldsFiresWhenActivated) {
  start("AAPL ask > 100: say now", true);
  EXPECT_EQ(ran, (std::vector<std::string>{"say now"}));
}

TEST_F(RuntimeTest, OnlyRulesReadingTheUpdatedQuoteAreEvaluated) {
  long long onAapl = start("AAPL bid > 1000: say a");
  long long onMsft = start("MSFT bid > 1000: say m");
  for (int i = 0; i < 5; ++i) update(aapl, 99, 101);
  EXPECT_EQ(rules()[onAapl]->counts.evaluations, 6u);
  EXPECT_EQ(rules()[onMsft]->counts.evaluations, 1u);
  // A quote no rule reads costs nothing and changes nothing.
  auto nvda = addRow(stock("NVDA", 3), 1, 2);
  update(nvda, 5000, 5001);
  EXPECT_EQ(rules().totals().evaluations, 7u);
}

TEST_F(RuntimeTest, AFailingCommandIsLoggedWithTheRuleAndOthersGoOn) {
  long long bad = start("AAPL bid > 100: boom now");
  long long good = start("AAPL bid > 100: say fine");
  update(aapl, 101, 102);
  EXPECT_EQ(ran, (std::vector<std::string>{"boom now", "say fine"}));
  EXPECT_TRUE(sink->contains("error|[" + std::to_string(bad) + "] Predicate command failed: boom now: boom failed"))
      << ::testing::PrintToString(sink->lines);
  ASSERT_TRUE(rules()[bad]);
  EXPECT_TRUE(rules()[bad]->active);
  EXPECT_EQ(rules()[bad]->counts.failures, 1u);
  EXPECT_EQ(rules()[good]->counts.failures, 0u);
  EXPECT_EQ(rules()[bad]->events.back().kind, "failed");
  update(aapl, 90, 91);
  update(aapl, 101, 102);
  EXPECT_EQ(ran.size(), 4u);  // the failed rule still fires
}

// A command answering a failure (an error map, failed items) fails as a raised one does.
TEST_F(RuntimeTest, AFailureAnswerFailsTheCommand) {
  long long refused = start("AAPL bid > 100: refuse now");
  long long partly = start("AAPL bid > 100: partly now");
  long long fine = start("AAPL bid > 100: say fine");
  update(aapl, 101, 102);
  EXPECT_EQ(ran.size(), 3u);
  for (auto [id, line] : {std::pair{refused, "refuse now: No options returned"}, {partly, "partly now: failed: NOSUCHSYM"}}) {
    EXPECT_TRUE(sink->contains("error|[" + std::to_string(id) + "] Predicate command failed: " + line))
        << ::testing::PrintToString(sink->lines);
    EXPECT_EQ(rules()[id]->counts.failures, 1u);
    EXPECT_EQ(rules()[id]->events.back().kind, "failed");
  }
  EXPECT_EQ(rules()[fine]->counts.failures, 0u);
  EXPECT_EQ(rules().totals().failures, 2u);
}

// A fired command that changes the rules runs after the evaluation, never inside it.
TEST_F(RuntimeTest, CommandsThatChangeTheRulesRunAfterTheEvaluation) {
  start("AAPL bid > 100: dropall");
  start("AAPL bid > 100: say second");
  update(aapl, 101, 102);
  EXPECT_EQ(ran, (std::vector<std::string>{"dropall", "say second"}));
  EXPECT_EQ(rules().size(), 0u);
  update(aapl, 90, 91);
  update(aapl, 101, 102);
  EXPECT_EQ(ran.size(), 2u);
}

TEST_F(RuntimeTest, RemoveClearAndClearActive) {
  long long a = start("AAPL bid > 1000: say a");
  long long b = start("MSFT bid > 1000: say b");
  EXPECT_THROW(rules().remove(99), PredicateNotFound);
  EXPECT_THROW(rules().activate(99), PredicateNotFound);
  auto removed = rules().remove(a);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->id, a);
  EXPECT_FALSE(rules()[a]);
  EXPECT_THROW(rules().remove(a), PredicateNotFound);

  rules().clearActive();
  EXPECT_EQ(rules().size(), 1u);
  EXPECT_EQ(rules().activeCount(), 0u);
  update(msft, 2000, 2001);
  EXPECT_TRUE(ran.empty());
  rules().activate(b);  // kept, so it can start again
  settle();
  EXPECT_EQ(ran, (std::vector<std::string>{"say b"}));

  rules().clear();
  EXPECT_EQ(rules().size(), 0u);
  EXPECT_EQ(rules().parse("AAPL bid > 1: say c"), b + 1);  // ids are never reused
}

// An `ema N` is unknown until its average has N seconds of prices, and a condition that reads
// an unknown value turns nothing: averages started from one price never read as a crossing.
TEST_F(RuntimeTest, EmaCrossingsFollowTheQuoteOverTime) {
  long long id = start("AAPL ema 10 > ema 100: say cross");
  EXPECT_EQ(aapl->ema.at(10), 100);  // both start from the quote as it stands
  EXPECT_EQ(aapl->ema.at(100), 100);
  auto step = [&](int times, double bid) {
    for (int i = 0; i < times; ++i) {
      clock->advance(std::chrono::seconds(2));
      update(aapl, bid, bid + 2);
    }
  };
  step(5, 109);  // 10 s of a rise: the fast average is above, the slow one not yet known
  EXPECT_NEAR(aapl->ema.at(10), 110 - 10 * std::exp(-1.0), 1e-9);  // 10 s of a 10 s average
  EXPECT_GT(aapl->ema.at(10), aapl->ema.at(100));
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(rules()[id]->last, Truth::Unknown);

  step(45, 89);  // at 100 s both are known, the fast one below
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(rules()[id]->last, Truth::False);
  step(10, 119);  // a real crossing fires once
  EXPECT_EQ(ran, (std::vector<std::string>{"say cross"}));
  EXPECT_EQ(rules()[id]->counts.firings, 1u);
}

// An average not yet known makes a condition unknown, and only a known False followed by a
// known True fires; any other missing value just fails its comparison.
TEST_F(RuntimeTest, OnlyAKnownFalseTurningTrueFires) {
  struct Case {
    const char* rule;
    std::vector<std::pair<std::optional<double>, std::optional<double>>> quotes;  // bid, ask
    std::size_t firings;
  } cases[] = {
      {"AAPL mid > 100", {{std::nullopt, 102}, {101, 103}}, 1},                    // missing reads false
      {"AAPL mid > 100 or ema 30 > 1000", {{101, 103}}, 0},                       // unknown, then true
      {"AAPL mid > 100 and ema 30 > 0", {{98, 100}, {101, 103}}, 0},              // never known
      {"AAPL mid > 100 or ema 30 > 1000", {{98, 100}, {98, 100}, {101, 103}}, 0},  // still young
      {"AAPL mid > 100 and ema 30 < 1000", {{101, 103}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    update(aapl, 99, 101);
    rules().clear();
    ran.clear();
    start(std::string(c.rule) + ": say x");
    for (const auto& [bid, ask] : c.quotes) update(aapl, bid, ask);
    EXPECT_EQ(ran.size(), c.firings);
  }
  // Once the average has its 30 s of prices, the same rule fires on a real turn.
  rules().clear();
  ran.clear();
  start("AAPL mid > 100 and ema 30 < 1000: say x");
  clock->advance(std::chrono::seconds(30));
  update(aapl, 98, 100);
  EXPECT_TRUE(ran.empty());
  update(aapl, 101, 103);
  EXPECT_EQ(ran, (std::vector<std::string>{"say x"}));
}

// A one-shot rule on an `ema` is unknown until the average has its N seconds of prices, then
// fires the first time its condition holds (no False has to come first), and only once.
TEST_F(RuntimeTest, AOneShotRuleOnAnEmaFiresOnceTheAverageIsKnown) {
  struct Case {
    const char* rule;
    int seconds;  // the longest average it reads
  } cases[] = {
      {"AAPL ema 1 > 1: say ema1", 1},
      {"AAPL ema 10 >= ema 100 and bid > 1: say both", 100},
      {"AAPL ema 45 < 1000 or last > 1000: say either", 45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    rules().clear();
    ran.clear();
    long long id = start(c.rule, true);
    for (int half = 1; half < 2 * c.seconds; ++half) {
      clock->advance(std::chrono::milliseconds(500));
      update(aapl, 99, 101);
    }
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(rules()[id]->last, Truth::Unknown);
    clock->advance(std::chrono::milliseconds(500));
    update(aapl, 99, 101);
    EXPECT_EQ(ran.size(), 1u);
    EXPECT_FALSE(rules()[id]->active);
    update(aapl, 99, 101);
    EXPECT_EQ(ran.size(), 1u);
  }
}

// A row that leaves the view and comes back: removing it names the rules that read it, and
// they read the row again once it is back.
TEST_F(RuntimeTest, RulesFollowTheirRowOutOfTheViewAndBack) {
  long long id = start("AAPL bid > 100: say up");
  start("MSFT bid > 100: say m");
  sink->lines.clear();
  ASSERT_TRUE(core->quotes().removeQuote("AAPL"));
  EXPECT_TRUE(sink->contains("warning|[AAPL] Removed row is read by active rule 1: it waits until AAPL is added again"))
      << ::testing::PrintToString(sink->lines);
  EXPECT_TRUE(rules()[id]->active);
  sink->lines.clear();
  ASSERT_TRUE(core->quotes().removeQuote("MSFT"));
  start("MSFT bid > 100: say m2");  // the set-up adds the row back
  ASSERT_TRUE(core->quotes().removeQuote("MSFT"));
  EXPECT_TRUE(sink->contains("Removed row is read by active rules 2, 3: they wait until MSFT is added again"))
      << ::testing::PrintToString(sink->lines);

  auto again = addRow(aapl->contract, 99, 100);
  ASSERT_NE(again, aapl);
  EXPECT_EQ(rules()[id]->record, again);
  update(again, 101, 102);
  EXPECT_EQ(ran, (std::vector<std::string>{"say up"}));
}

TEST_F(RuntimeTest, PredicatesRenderForPeople) {
  long long id = rules().parse("AAPL last > 1: say hi");
  EXPECT_EQ(rules()[id]->toValue(), Value::parse(R"({"id":1,"symbol":"AAPL","quote":null,"condition":"last > 1",
      "command":"say hi","once":false,"active":false,"evaluations":0,"firings":0,"failures":0})"));
  EXPECT_THROW(rules().parse("AAPL last >: say hi"), RuleSyntaxError);
  EXPECT_EQ(rules().size(), 1u);
}

}  // namespace qtest
