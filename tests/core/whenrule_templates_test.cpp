// The rule-template catalogue: loading, filling, instances and their reports.
#include "quorvane/core/whenrule_templates.hpp"

#include <fstream>

#include "quorvane/core/whenrule_runtime.hpp"
#include "support/core_fixture.hpp"
#include "support/scratch_dir.hpp"

namespace qtest {

// Drives the template catalogue from registering a template to reporting on the rules it made. A
// template is registered under a key, by from_builtin or from_file, and later calls name it by
// that key alone. preview_template only returns the filled text, while activate creates rules in
// the runtime that the catalogue shares with core. Those rules do not run yet: the caller still
// has to pass them through predicateSetup and the runtime's own activate, in that order. Fired
// commands end in the stub runner, which notes them in ran.
class TemplatesTest : public CoreTest {
 protected:
  testsupport::ScratchDir dir;
  std::unique_ptr<WhenruleTemplates> catalogue;
  std::vector<std::string> ran;

  // The base SetUp has to come first, since both the catalogue and the runner are hung on core.
  void SetUp() override {
    CoreTest::SetUp();
    catalogue = std::make_unique<WhenruleTemplates>(core->whenruleRuntime(), dir.path().string());
    core->setRunner([this](std::string cmd, std::string args) -> asio::awaitable<Value> {
      // Noted before the throw below, so a refused command still shows up in ran.
      ran.push_back(cmd + " " + args);
      // A dash anywhere in the arguments makes the command fail: "buy SPY 1" succeeds, "buy SPY
      // -1" throws.
      if (args.find("-") != std::string::npos) throw velkit::ValueError("selling refused");
      co_return Value();
    });
  }
  static TemplateProperties props(std::initializer_list<std::pair<std::string, std::string>> kv) {
    TemplateProperties p;
    for (const auto& [k, v] : kv) p[k] = v;
    return p;
  }
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the catalogue reads it.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
  // Catches only ValueError; another kind of exception escapes and fails the test. When nothing is
  // thrown the answer is "no error", which then shows up in the failed comparison.
  std::string errorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const velkit::ValueError& e) {
      return e.what();
    }
    return "no error";
  }
};

TEST_F(TemplatesTest, BuiltinFlipperFillsItsVariables) {
  catalogue->from_builtin("algo_flipper.dsl", "builtin:algo_flipper.dsl");
  // Only the symbol is given, so 60, 300 and 100 are the template's defaults.
  EXPECT_EQ(catalogue->preview_template("builtin:algo_flipper.dsl", props({{"watch_symbol", "SPY"}})),
            "SPY ema 60 > ema 300: buy SPY 100 AF\n"
            "SPY ema 60 < ema 300: buy SPY -100 AF");
  // The minus sign belongs to the template text, so qty 5 gives -5 on the second line. The
  // property x matches no variable and is ignored.
  EXPECT_EQ(catalogue->preview_template("builtin:algo_flipper.dsl",
                                        props({{"watch_symbol", "QQQ"}, {"fast", "30"}, {"qty", "5"}, {"x", "1"}})),
            "QQQ ema 30 > ema 300: buy QQQ 5 AF\n"
            "QQQ ema 30 < ema 300: buy QQQ -5 AF");
  // A blank value counts as none: the variable's default fills in.
  EXPECT_EQ(catalogue->preview_template("builtin:algo_flipper.dsl", props({{"watch_symbol", "QQQ"}, {"qty", ""}})),
            "QQQ ema 60 > ema 300: buy QQQ 100 AF\n"
            "QQQ ema 60 < ema 300: buy QQQ -100 AF");
}

// A preview shows what a start would need: a variable with neither a value nor a default stays
// as written and is named on a last line; the lines it leaves whole are still checked.
TEST_F(TemplatesTest, APreviewMarksVariablesWithoutAValue) {
  catalogue->from_builtin("algo_flipper.dsl", "builtin:algo_flipper.dsl");
  // In a preview a lone space counts as no value, just like an absent property; activate refuses
  // both instead.
  for (const auto& given : {props({}), props({{"watch_symbol", " "}})}) {
    EXPECT_EQ(catalogue->preview_template("builtin:algo_flipper.dsl", given),
              "${watch_symbol} ema 60 > ema 300: buy ${watch_symbol} 100 AF\n"
              "${watch_symbol} ema 60 < ema 300: buy ${watch_symbol} -100 AF\n"
              "# No value for watch_symbol (give as watch_symbol=...)");
  }
  write("two.dsl", "${a} last > 1: say ${b}\nSPY last > ${level:-x y}: say up\n");
  catalogue->from_file("two.dsl", "file:two.dsl");
  EXPECT_NE(errorOf([&] { catalogue->preview_template("file:two.dsl", {}); }).find("Rule 2 (SPY last > x y: say up)"),
            std::string::npos);
  EXPECT_EQ(catalogue->preview_template("file:two.dsl", props({{"level", "5"}})),
            "${a} last > 1: say ${b}\nSPY last > 5: say up\n# No value for a, b (give as a=... b=...)");
}

TEST_F(TemplatesTest, BadTemplatesAndPropertiesGiveOneClearError) {
  catalogue->from_builtin("algo_flipper.dsl", "builtin:algo_flipper.dsl");
  const std::string flipper = "builtin:algo_flipper.dsl";
  // The calls are stored as lambdas and run only inside errorOf. Messages are matched as
  // substrings, so a prefix may precede them. For the symbol "SPY last" the filled line starts
  // "SPY last ema 60", and column 10 is the e of ema, where a comparison was due. A line break in
  // a value is refused because rules are split by line, so it would add a rule.
  struct Case {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[&] { catalogue->from_builtin("nope.dsl", "builtin:nope.dsl"); },
       "Unknown built-in template: nope.dsl (built-in: algo_flipper.dsl)"},
      {[&] { catalogue->preview_template("builtin:other.dsl", {}); }, "Unknown template: builtin:other.dsl"},
      {[&] { catalogue->preview_template("BUILTIN:algo_flipper.dsl", props({{"watch_symbol", "SPY"}})); },
       "Unknown template: BUILTIN:algo_flipper.dsl"},  // names are kept as given
      {[&] { catalogue->activate(flipper, "x", {}, true); },
       "[builtin:algo_flipper.dsl] Template variable ${watch_symbol} has no value (give it as watch_symbol=...)"},
      {[&] { catalogue->activate(flipper, "x", props({{"watch_symbol", " "}}), true); },
       "[builtin:algo_flipper.dsl] Template variable ${watch_symbol} is empty (give it a value as watch_symbol=...)"},
      {[&] { catalogue->activate(flipper, "x", props({{"watch_symbol", "SPY last"}}), true); },
       "[builtin:algo_flipper.dsl] Rule 1 (SPY last ema 60 > ema 300: buy SPY last 100 AF): cannot read rule at "
       "column 10"},
      {[&] { catalogue->preview_template(flipper, props({{"watch_symbol", "SPY\nSPY last > 0: rm :0"}})); },
       "Property watch_symbol may not hold a line break"},
      {[&] { catalogue->deactivate(flipper, "never"); }, "[builtin:algo_flipper.dsl :: never] No such instance"},
      {[&] { catalogue->get_performance_summary(flipper, "never"); }, "No such instance"},
      {[&] { catalogue->get_performance_events(flipper, "never"); }, "No such instance"},
  };
  for (const auto& c : cases) {
    std::string got = errorOf(c.call);
    EXPECT_NE(got.find(c.message), std::string::npos) << got;
  }
  EXPECT_EQ(core->whenruleRuntime().size(), 0u);  // nothing was created on the way
}

TEST_F(TemplatesTest, FilesComeFromTheDataFolderOnly) {
  write("mine.dsl", "# two rules\n\n${sym} last > ${level}: say up\n  ${sym} last < ${level:-1}: say down  \n");
  write("empty.dsl", "# nothing here\n");
  catalogue->from_file("mine.dsl", "file:mine.dsl");
  // The given level wins over the default in ${level:-1}, so both lines read 5. The comment line,
  // the blank line and the outer spaces are dropped.
  EXPECT_EQ(catalogue->preview_template("file:mine.dsl", props({{"sym", "AAPL"}, {"level", "5"}})),
            "AAPL last > 5: say up\nAAPL last < 5: say down");
  // The first five names are refused for their form, before any lookup; missing.dsl has a valid
  // form and fails only because no such file exists.
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"../mine.dsl", "Template file name refused"}, {"sub/mine.dsl", "Template file name refused"},
      {"a\\b.dsl", "Template file name refused"},    {"..", "Template file name refused"},
      {"", "Template file name refused"},            {"missing.dsl", "Template file not found"},
      {"empty.dsl", "Template holds no rules"},
  };
  for (const auto& c : cases) {
    std::string got = errorOf([&] { catalogue->from_file(c.name, std::string("file:") + c.name); });
    EXPECT_NE(got.find(c.message), std::string::npos) << c.name << ": " << got;
  }
  WhenruleTemplates noFolder(core->whenruleRuntime(), "");
  EXPECT_NE(errorOf([&] { noFolder.from_file("mine.dsl", "file:mine.dsl"); }).find("No data folder"),
            std::string::npos);
}

TEST_F(TemplatesTest, InstancesCreateRulesAndAStartAgainReplacesThem) {
  catalogue->from_builtin("algo_flipper.dsl", "builtin:algo_flipper.dsl");
  auto& runtime = core->whenruleRuntime();
  // Answers the number of rules created, the ids the caller should start and all ids. With true as
  // the last argument the two lists are equal; with false the start list is empty.
  auto [created, start, all] = catalogue->activate("builtin:algo_flipper.dsl", "spy", props({{"watch_symbol", "SPY"}}),
                                                   true);
  EXPECT_EQ(created, 2);
  EXPECT_EQ(start, (std::vector<long long>{1, 2}));
  EXPECT_EQ(all, (std::vector<long long>{1, 2}));
  EXPECT_EQ(runtime[1]->rule.command, "buy SPY 100 AF");

  // Same template key and same instance name, so rules 1 and 2 are removed and the new ones get
  // ids 3 and 4.
  auto [again, startAgain, allAgain] =
      catalogue->activate("builtin:algo_flipper.dsl", "spy", props({{"watch_symbol", "QQQ"}}), false);
  EXPECT_EQ(again, 2);
  EXPECT_TRUE(startAgain.empty());
  EXPECT_EQ(allAgain, (std::vector<long long>{3, 4}));
  EXPECT_EQ(runtime.size(), 2u);  // the first start's rules are gone
  // A new instance name adds its two rules beside the existing ones: 2 + 2 = 4.
  catalogue->activate("builtin:algo_flipper.dsl", "qqq", props({{"watch_symbol", "QQQ"}}), true);
  EXPECT_EQ(runtime.size(), 4u);
}

// The reports count what the instance's rules really did.
TEST_F(TemplatesTest, ReportsCountEvaluationsFiringsAndFailures) {
  // The opening bid of 99 lies between the levels 98 and 100, so neither rule fires on activation.
  auto spy = addRow(stock("SPY", 9), 99, 101);
  write("levels.dsl", "SPY bid > ${up}: buy SPY 1\nSPY bid < ${down}: buy SPY -1\n");
  catalogue->from_file("levels.dsl", "file:levels.dsl");
  auto [n, start, all] = catalogue->activate("file:levels.dsl", "band", props({{"up", "100"}, {"down", "98"}}), true);
  auto& runtime = core->whenruleRuntime();
  // Set-up must precede activation, because the runtime throws when asked to activate a rule that
  // was never set up.
  for (long long id : all) await(core->predicateSetup(runtime[id]));
  for (long long id : start) runtime.activate(id);
  auto tick = [&](double bid) {
    clock->advance(std::chrono::seconds(1));
    spy->ticker->bid = bid;
    spy->ticker->ask = bid + 1;
    broker->onTickerUpdate.notify(*spy->ticker);
    // An io_context that has run out of work stays stopped, so without restart the next run would
    // return at once and the fired command would never execute.
    ioc.restart();
    ioc.run();
  };
  // 101 fires rule 1, 99 turns it false, 97 fires rule 2, 99 turns that false, and 102 fires rule
  // 1 again. Without the return to 99 in between, the last step would still find rule 1 true only
  // if it had never turned false, and it would not fire.
  for (double bid : {101.0, 99.0, 97.0, 99.0, 102.0}) tick(bid);
  EXPECT_EQ(ran, (std::vector<std::string>{"buy SPY 1", "buy SPY -1", "buy SPY 1"}));

  Value summary = catalogue->get_performance_summary("file:levels.dsl", "band");
  EXPECT_EQ(summary["predicates"], 2);
  EXPECT_EQ(summary["active"], 2);
  EXPECT_EQ(summary["evaluations"], 12);  // two rules, at activation and on five updates
  // Counts the refused sell too: a command that fails has still been fired.
  EXPECT_EQ(summary["firings"], 3);
  EXPECT_EQ(summary["failures"], 1);
  EXPECT_EQ(summary["rules"][1]["failures"], 1);

  Value events = catalogue->get_performance_events("file:levels.dsl", "band")["events"];
  // Three firings plus one failure, which follows directly after the firing it belongs to.
  ASSERT_EQ(events.size(), 4u);
  std::vector<std::string> kinds;
  for (const auto& e : events) kinds.push_back(e["event"].get<std::string>() + " " + std::to_string(e["predicate"].get<long long>()));
  EXPECT_EQ(kinds, (std::vector<std::string>{"fired 1", "fired 2", "failed 2", "fired 1"}));
  EXPECT_NE(events[2]["detail"].get<std::string>().find("selling refused"), std::string::npos);

  catalogue->deactivate("file:levels.dsl", "band");
  // A bid of 90 would make rule 2 true again, but the rules are stopped, so the totals below stay
  // at 12, 3 and 1.
  tick(90);
  Value health = catalogue->get_system_health_report();
  // Deactivating keeps the instance and its counts; only its enabled state and its active rules
  // drop to zero.
  EXPECT_EQ(health["instances"], 1);
  EXPECT_EQ(health["enabled_instances"], 0);
  EXPECT_EQ(health["active_predicates"], 0);
  EXPECT_EQ(health["evaluations"], 12);
  EXPECT_EQ(health["firings"], 3);
  EXPECT_EQ(health["failures"], 1);
  EXPECT_EQ(health["by_instance"]["file:levels.dsl :: band"]["active"], 0);
  EXPECT_EQ(health["templates"], Value::parse(R"(["file:levels.dsl"])"));
}

}  // namespace qtest
