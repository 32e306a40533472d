// If-then rule commands: whenrule, ruledrop, rulewipe and the template runner auto.
#include <fstream>
#include <thread>

#include "sim_fixture.hpp"
#include "quorvane/core/whenrule_runtime.hpp"
#include "support/local_http.hpp"
#include "support/scratch_dir.hpp"

namespace qtest {

using Texts = std::vector<std::string>;

class PredicateCmdTest : public CmdTest {
 protected:
  testsupport::ScratchDir dir;
  std::shared_ptr<QuoteRecord> aapl;

  void SetUp() override {
    CmdTest::SetUp();
    // The fixture's core again, with a data folder for template files.
    auto b = std::make_unique<ScriptedBroker>();
    // The raw pointer has to be taken before the move below: afterwards b is empty and the core
    // holds the broker, yet update() still needs it to send ticks.
    broker = b.get();
    AppCore::Options opts = scriptedOptions(7, script);
    opts.dataDir = dir.path().string();
    core = std::make_unique<AppCore>(ioc.get_executor(), std::move(b), opts);
    useStandIns({"say", "add", "buy"});
    aapl = addRow(stock("AAPL", 1), 99, 101);
    // The price is set without a notification. AAPL therefore already stands at 100 when a test
    // adds its rule, so "last > 1" holds from the start and "last > 500" does not.
    aapl->ticker->last = 100;
    stock("SPY", 9);
  }
  WhenruleRuntime& rules() { return core->whenruleRuntime(); }
  // Sets the price first and notifies second, because listeners read the ticker. Running the
  // context to its end completes the work the tick queued before the caller looks at results.
  // restart() is required since an io_context that ran out of work stays stopped, and a further
  // run() would return at once.
  void update(const std::shared_ptr<QuoteRecord>& rec, double last) {
    rec->ticker->last = last;
    broker->onTickerUpdate.notify(*rec->ticker);
    ioc.restart();
    ioc.run();
  }
  // The message of the failure a line ends with ("no error" when it runs).
  std::string failureOf(const std::string& line) {
    try {
      run(line);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }
  // Log lines read "level|message", so the prefix test keeps the info level and leaves warnings
  // out.
  Texts infoLines() const {
    Texts out;
    for (const auto& l : sink->lines)
      if (l.rfind("info|", 0) == 0) out.push_back(l);
    return out;
  }
};

// ---------------------------------------------------------------- whenrule

TEST_F(PredicateCmdTest, WhenruleLogsSetsUpAndFiresOnce) {
  // The rule is checked as soon as it is set up: AAPL is at 100, so the command runs before any
  // tick arrives.
  EXPECT_EQ(run("whenrule AAPL last > 1: say rule fired"), Value());
  ASSERT_GE(sink->lines.size(), 2u);
  EXPECT_EQ(sink->lines[0], "info|[AAPL last > 1: say rule fired] Configuring predicate...");
  EXPECT_EQ(sink->lines[1].rfind("info|[1] Parsed: {\n  \"id\": 1,\n  \"symbol\": \"AAPL\",", 0), 0u) << sink->lines[1];
  EXPECT_EQ(recorder("say")->calls, Texts{"rule fired"});
  // The price falls to 0.5 and rises to 130, so the condition turns false and then true again. A
  // repeating rule would get a second crossing from that; this one is spent, and the count stays
  // at 1.
  for (double last : {120.0, 0.5, 130.0}) update(aapl, last);
  EXPECT_EQ(recorder("say")->calls.size(), 1u);
  EXPECT_FALSE(rules()[1]->active);
  EXPECT_TRUE(rules()[1]->once);

  // The second tick, 999999, stays just under the bound, so the rule keeps waiting and remains
  // active.
  run("whenrule AAPL last > 1000000: add MSFT");
  for (double last : {120.0, 999999.0}) update(aapl, last);
  EXPECT_TRUE(recorder("add")->calls.empty());
  EXPECT_TRUE(rules()[2]->active);
}

TEST_F(PredicateCmdTest, WhenruleTextIsJoinedStrippedAndMustBeLongerThanTenCharacters) {
  EXPECT_THROW(run("whenrule"), velkit::ArgumentError);
  EXPECT_THROW(run("whenrule A last>1:a"), velkit::ArgumentError);          // 10 characters
  // The last letter takes two bytes in UTF-8, so a count of bytes would reach 11 and let the line
  // through. The limit counts characters.
  EXPECT_THROW(run("whenrule A last>1:\u00e9"), velkit::ArgumentError);     // 10 characters in 11 bytes
  // The length is checked before the "Configuring" line is logged and before an id is given out.
  EXPECT_TRUE(sink->lines.empty());
  EXPECT_EQ(rules().size(), 0u);

  // 11 characters reach the parser; the symbol names no instrument, so the set-up fails and
  // the parsed rule stays, inactive.
  EXPECT_THROW(run("whenrule A last>1:ab"), velkit::ValueError);
  ASSERT_TRUE(rules()[1]);
  EXPECT_EQ(rules()[1]->text, "A last>1:ab");
  EXPECT_FALSE(rules()[1]->active);

  sink->lines.clear();
  // The two words are joined by one space and the ends stripped. That space and the one opening
  // the second word make the two after the colon, while the double space inside the condition is
  // kept. The command itself is trimmed again to "say x". The id is 2 because the failed rule
  // above still holds 1.
  run(R"(whenrule "  AAPL last  > 1:" " say x  ")");
  EXPECT_EQ(sink->lines[0], "info|[AAPL last  > 1:  say x] Configuring predicate...");
  EXPECT_EQ(rules()[2]->rule.command, "say x");
}

// A refused word says what a rule looks like.
TEST_F(PredicateCmdTest, WhenruleTooShortNamesTheRuleForm) {
  EXPECT_EQ(failureOf("whenrule AAPL last"),
            "invalid value for predicate: 'AAPL last' (expected a rule \"SYMBOL CONDITION: COMMAND\" of more than 10 "
            "characters, such as \"AAPL last > 300: say high\")");
}

TEST_F(PredicateCmdTest, WhenruleRefusedByTheLanguageHoldsNothing) {
  try {
    // Columns count from 1: "AAPL" fills 1 to 4, "last" 6 to 9, and the lone "=" stands at 11.
    run("whenrule AAPL last = 1: say x");
    ADD_FAILURE() << "accepted";
  } catch (const RuleSyntaxError& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot read rule at column 11: expected a comparison (<, <=, >, >=, ==), found '='");
  }
  // The text is logged before it is parsed, so a syntax error leaves this line behind. Unlike a
  // set-up failure, it leaves no rule.
  EXPECT_EQ(sink->lines, Texts{"info|[AAPL last = 1: say x] Configuring predicate..."});
  EXPECT_EQ(rules().size(), 0u);
}

// ---------------------------------------------------------------- ruledrop, rulewipe

TEST_F(PredicateCmdTest, RuledropRemovesEachIdOnceAndWarnsForTheMissing) {
  run("whenrule AAPL last > 500: say a");
  run("whenrule AAPL last > 500: say b");
  sink->lines.clear();
  // The ids become a sorted set: 3 3 1 turns into [1, 3], so the id 3, which was not created, is
  // warned about once. A missing id does not stop the others from being deleted.
  run("ruledrop 3 3 1");
  ASSERT_EQ(sink->lines.size(), 3u);
  EXPECT_EQ(sink->lines[0], "info|Deleting Predicates: [1, 3]");
  EXPECT_EQ(sink->lines[1].rfind("info|[1] predicate deleted: {\n  \"id\": 1,", 0), 0u) << sink->lines[1];
  EXPECT_EQ(sink->lines[2], "warning|[3] predicate not found; nothing deleted");
  EXPECT_FALSE(rules()[1]);
  EXPECT_TRUE(rules()[2]);

  sink->lines.clear();
  run("ruledrop");
  EXPECT_EQ(sink->lines, Texts{"info|Deleting Predicates: []"});
  // All words are read as numbers before anything is deleted, so one bad word protects the valid
  // ids beside it.
  EXPECT_THROW(run("ruledrop 2 2x"), velkit::ArgumentError);
  EXPECT_TRUE(rules()[2]);  // not even the valid id goes
  // Twenty digits exceed a signed 64-bit integer. The message quotes the whole list of words, not
  // just the one that failed.
  EXPECT_EQ(failureOf("ruledrop 2 99999999999999999999"),
            "invalid value for ids: '2 99999999999999999999' (expected a whole number from -9223372036854775808 to "
            "9223372036854775807)");
  EXPECT_TRUE(rules()[2]);
}

TEST_F(PredicateCmdTest, RulewipeStopsOrDeletes) {
  run("whenrule AAPL last > 500: say a");
  run("whenrule AAPL last > 500: say b");
  sink->lines.clear();
  run("rulewipe");
  EXPECT_EQ(sink->lines, Texts{"info|Stopping all predicates, but they still exist to be re-activated"});
  EXPECT_EQ(rules().size(), 2u);
  EXPECT_EQ(rules().activeCount(), 0u);
  // 600 would satisfy both rules if they were still active.
  update(aapl, 600);
  EXPECT_TRUE(recorder("say")->calls.empty());

  // The presence of a word selects deletion, whatever it says, "no" included. The first pass also
  // removes the two stopped rules from above, so it clears three rules and the second pass one.
  for (const char* word : {"everything", "no"}) {
    run("whenrule AAPL last > 500: say c");
    sink->lines.clear();
    run(std::string("rulewipe ") + word);
    EXPECT_EQ(sink->lines, Texts{"info|Deleting ALL Predicates"});
    EXPECT_EQ(rules().size(), 0u);
  }
}

// ---------------------------------------------------------------- auto

TEST_F(PredicateCmdTest, AutoPropertiesAreWordsSplitAtTheFirstEqualsWithRowsReplaced) {
  // The temporary stream closes at the end of this statement, so the template is fully written
  // before auto reads it.
  std::ofstream(dir / "echo.dsl") << "AAPL last > 1: say [${a}] [${k}] [${b }] [${sym}] [${t:-none}]\n";
  // "a=b=c" splits into a and "b=c", and the later k=2 replaces k=1. The quoted word is stripped
  // and then split, giving the name "b " and the value " 2", spaces included. ":0" becomes the
  // symbol of the first row, AAPL, while "09:30" stays text.
  run(R"(auto preview file:echo.dsl x a=b=c k=1 k=2 "  b = 2 " sym=:0 t=09:30)");
  EXPECT_EQ(infoLines(), Texts{"info|[file:echo.dsl] AAPL last > 1: say [b=c] [2] [ 2] [AAPL] [09:30]"});
  EXPECT_THROW(run("auto preview file:echo.dsl x a=1 k=2 loose"), velkit::ArgumentError);
  // ${b } and ${sym} unfilled: the preview marks them, a start refuses.
  sink->lines.clear();
  // t is also missing here, but its placeholder carries the default "none", so it is not listed
  // among the names without a value.
  run("auto preview file:echo.dsl x a=1 k=2");
  EXPECT_EQ(infoLines(), Texts{"info|[file:echo.dsl] AAPL last > 1: say [1] [2] [${b }] [${sym}] [none]\n"
                               "# No value for b , sym (give as b =... sym=...)"});
  sink->lines.clear();
  EXPECT_THROW(run("auto start file:echo.dsl x a=1 k=2"), velkit::ValueError);
  EXPECT_TRUE(infoLines().empty());
}

TEST_F(PredicateCmdTest, AutoChecksItsWordsBeforeRunning) {
  struct Case {
    const char* line;
    const char* message;
  } refused[] = {
      {"auto go builtin:algo_flipper.dsl x",
       "invalid value for action: 'go' (expected one of start, stop, preview, report, report-all)"},
      {"auto preview web:algo_flipper.dsl x",
       "invalid value for templateName: 'web:algo_flipper.dsl' (expected builtin:NAME or file:NAME)"},
      {"auto preview algo_flipper.dsl x",
       "invalid value for templateName: 'algo_flipper.dsl' (expected builtin:NAME or file:NAME)"},
      {"auto preview builtin:algo_flipper.dsl", "missing argument: name"},
  };
  // Each line runs twice, once for the error type and once for the message; a refused line changes
  // no state, so the second run meets the same conditions.
  for (const auto& c : refused) {
    EXPECT_THROW(run(c.line), velkit::ArgumentError) << c.line;
    EXPECT_EQ(failureOf(c.line), c.message);
  }
  // These three have a known action and a well-formed prefix, so they get past the word checks and
  // fail with ValueError instead of ArgumentError.
  EXPECT_THROW(run("auto preview builtin:a:b x"), velkit::ValueError);
  EXPECT_THROW(run("auto preview builtin:nope.dsl x"), velkit::ValueError);
  EXPECT_THROW(run("auto stop builtin:algo_flipper.dsl never"), velkit::ValueError);
  EXPECT_TRUE(sink->lines.empty());

  // Action and template match in any letter case, while the log repeats the name as typed. Only
  // watch_symbol is given; the lengths 60 and 300 and the quantity 100 come from the template.
  run("auto PREVIEW BUILTIN:Algo_Flipper.DSL x watch_symbol=SPY");
  EXPECT_EQ(infoLines(), Texts{"info|[BUILTIN:Algo_Flipper.DSL] SPY ema 60 > ema 300: buy SPY 100 AF\n"
                               "SPY ema 60 < ema 300: buy SPY -100 AF"});
}

TEST_F(PredicateCmdTest, AutoStartSetsUpThenActivatesStopAndReport) {
  run("auto start builtin:algo_flipper.dsl spy watch_symbol=SPY fast=1 slow=100");
  EXPECT_EQ(infoLines(), (Texts{"info|Starting whenrule predicate id: 1", "info|Starting whenrule predicate id: 2"}));
  EXPECT_TRUE(core->quotes().quoteExists("SPY"));  // the set-up made its quote live
  EXPECT_EQ(rules().activeCount(), 2u);
  // Rules started from this template repeat, unlike one typed through whenrule.
  EXPECT_FALSE(rules()[1]->once);

  // Once the slow average has its 100 s of prices, the fast one moving above it fires the
  // buying rule, once per crossing.
  auto spy = core->quotes().quoteState.at("SPY");
  // The clock moves before the ticker is stamped, so each price carries its new time; the averages
  // depend on these times.
  auto tick = [&](int seconds, double bid) {
    clock->advance(std::chrono::seconds(seconds));
    spy->ticker->bid = bid;
    spy->ticker->ask = bid + 0.02;
    spy->ticker->time = clock->now();
    broker->onTickerUpdate.notify(*spy->ticker);
    ioc.restart();
    ioc.run();
  };
  tick(1, 610);
  tick(50, 611);  // a rise while the slow average is young reads as no crossing
  EXPECT_TRUE(recorder("buy")->calls.empty());
  // This tick comes 101 seconds in, when the slow average has its length of prices. The drop to
  // 600 puts the fast one below it, 610 then takes it above, and 611 and 612 stay above without a
  // new crossing.
  tick(50, 600);
  for (double bid : {610.0, 611.0, 612.0}) tick(1, bid);
  EXPECT_EQ(recorder("buy")->calls, Texts{"SPY 100 AF"});

  sink->lines.clear();
  run("auto report builtin:algo_flipper.dsl spy");
  ASSERT_EQ(sink->lines.size(), 2u);
  EXPECT_EQ(sink->lines[0].rfind("info|[builtin:algo_flipper.dsl :: spy] :: {\n  \"template\"", 0), 0u);
  // Two rules, each checked once at activation and once for each of the six ticks: 2 x 7 = 14.
  EXPECT_NE(sink->lines[0].find("\"evaluations\": 14,"), std::string::npos) << sink->lines[0];
  EXPECT_NE(sink->lines[0].find("\"firings\": 1,"), std::string::npos);
  EXPECT_NE(sink->lines[1].find("\"event\": \"fired\""), std::string::npos) << sink->lines[1];

  sink->lines.clear();
  // Stopping accepts properties it has no use for, and logs nothing.
  run("auto stop builtin:algo_flipper.dsl spy whatever=1");
  EXPECT_TRUE(sink->lines.empty());
  EXPECT_EQ(rules().activeCount(), 0u);
  // report-all takes the same words as the other actions, but the template and name need not
  // exist.
  run("auto report-all builtin:x y");
  ASSERT_EQ(sink->lines.size(), 1u);
  EXPECT_NE(sink->lines[0].find("\"enabled_instances\": 0,"), std::string::npos) << sink->lines[0];
}

// An empty property names the variable it leaves empty, before any rule is made.
TEST_F(PredicateCmdTest, AutoStartWithAnEmptyVariableNamesIt) {
  EXPECT_EQ(failureOf("auto start builtin:algo_flipper.dsl x watch_symbol="),
            "[builtin:algo_flipper.dsl] Template variable ${watch_symbol} is empty (give it a value as "
            "watch_symbol=...)");
  EXPECT_EQ(rules().size(), 0u);
}

TEST_F(PredicateCmdTest, AutoStartActivatesNothingWhenASetupFails) {
  // Two rules are created, then their set-up fails. Activation waits until set-up has succeeded,
  // so neither rule is left running alone.
  EXPECT_THROW(run("auto start builtin:algo_flipper.dsl z watch_symbol=ZZZZ"), velkit::ValueError);
  EXPECT_TRUE(infoLines().empty());
  EXPECT_EQ(rules().size(), 2u);  // what the catalogue created stays
  EXPECT_EQ(rules().activeCount(), 0u);
}

// ---------------------------------------------------------------- on the simulated market

class PredicateSimTest : public SimCmdTest {
 protected:
  testsupport::LocalHttpServer server;
  // Guards heard, which the server's handler fills while the test reads it.
  std::mutex mu;
  Texts heard;

  void SetUp() override {
    SimCmdTest::SetUp();
    server.Get("/say", [this](const testsupport::Request& req, testsupport::Response& res) {
      std::lock_guard lock(mu);
      heard.push_back(req.param("say"));
      res.setContent("ok", "text/plain");
    });
    server.start();
    core->speak.url = server.url();
  }
  // Market ticks, each a second apart, with the tasks they start run to their end.
  void tick(int n) {
    for (int i = 0; i < n; ++i) {
      clock->advance(std::chrono::seconds(1));
      sim->step();
      // Finishes the commands one step started before the next step moves the market.
      runTasksToEnd();
    }
  }
};

TEST_F(PredicateSimTest, RulesFireAgainstTheMarketAndSpeak) {
  run("whenrule AAPL last > 1: say rule fired");
  run("whenrule AAPL last > 1000000: add MSFT");
  tick(5);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(heard, Texts{"rule fired"});
  }
  EXPECT_FALSE(core->quotes().quoteExists("MSFT"));
  // One check at activation and five ticks make 6.
  EXPECT_EQ(core->whenruleRuntime()[2]->counts.evaluations, 6u);

  run("auto start builtin:algo_flipper.dsl spy watch_symbol=SPY fast=2 slow=30");
  tick(20);
  const auto& totals = core->whenruleRuntime().totals();
  auto spyRules = core->whenruleRuntime()[3]->counts.evaluations + core->whenruleRuntime()[4]->counts.evaluations;
  // Each of the pair is checked once at activation and on 20 ticks: 2 x 21 = 42.
  EXPECT_EQ(spyRules, 42u);
  // The one-shot rule fired on its first check and stopped, so it adds 1. The waiting AAPL rule
  // adds 1 + 5 + 20 = 26.
  EXPECT_EQ(totals.evaluations, 1u + 26u + 42u);  // the one-shot rule, the AAPL rule still active, the pair
}

// The help's own example on the simulated market: both averages start from one price, so the
// flipper must not trade until its averages have their lengths of prices behind them.
TEST_F(PredicateSimTest, TheBuiltInFlipperDoesNotTradeAtStart) {
  // Trades are compared with the state before the start, so the test does not depend on the market
  // beginning empty.
  const std::size_t openBefore = sim->openTrades().size(), filledBefore = sim->fills().size();
  run("auto start builtin:algo_flipper.dsl spy-flipper watch_symbol=SPY");
  // One second short of the template's slow length of 300.
  tick(299);
  const auto& totals = core->whenruleRuntime().totals();
  EXPECT_EQ(totals.firings, 0u);
  // Shows that the rules really were being checked, so zero firings cannot come from rules that
  // got no ticks. Two rules over 299 ticks allow about 600 checks.
  EXPECT_GT(totals.evaluations, 500u);
  EXPECT_EQ(sim->openTrades().size(), openBefore);
  EXPECT_EQ(sim->fills().size(), filledBefore);
}

}  // namespace qtest
