// Console utilities: alias, expand, meta, paper, say, unset and reconnect.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <thread>

#include "fixture.hpp"
#include "support/scratch_dir.hpp"
#include "quorvane/cmds/listing.hpp"
#include "quorvane/cmds/quote_wait.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "quorvane/sim/broker.hpp"
#include "support/local_http.hpp"
#include "support/loop_until.hpp"
#include "velkit/pyfmt/pyfmt.hpp"
#include "velkit/table/frame.hpp"

namespace qtest::utilities_test {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

namespace {

// Runs in the source tree for the duration of a test, so source files show relative paths.
class InDirectory {
 public:
  // The initializer saves the old directory before the body changes it; the other way round there
  // would be nothing to go back to.
  explicit InDirectory(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  // The working directory belongs to the whole process, so leaving it changed would leak into
  // later tests. Nested guards unwind in reverse, each restoring what it found.
  ~InDirectory() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

// Climbs from this file's path over `cmds` and `tests` to the root, so the number of parent_path
// calls must match how deep the file lies.
fs::path sourceRoot() { return fs::path(__FILE__).parent_path().parent_path().parent_path(); }

}  // namespace

// ---------------------------------------------------------------- alias

class AliasTest : public CmdTest {
 protected:
  void SetUp() override {
    CmdTest::SetUp();
    useStandIns({"fast", "evict", "grpdrop"});
  }
};

TEST_F(AliasTest, AloneListsTheTableAndRunsNothing) {
  // Builds the form each alias has in the table: an object whose "async" entry lists its command
  // lines, here just one.
  auto lines = [](const char* l) { return Value{{"async", Value::array({l})}}; };
  Value table = Value::object();
  table["buy-spx"] = lines("fast spx c :1 0 :2*");
  table["sell-spx"] = lines("evict SPXW* -1 0");
  table["evict"] = lines("evict * -1 0");
  table["clear-quotes"] = lines("grpdrop blahblah SPXW*");
  Value want = Value::object();
  want["aliases"] = table;
  want["action"] = "list";
  EXPECT_EQ(run("alias"), want);
  EXPECT_TRUE(sink->lines.empty());
  for (const auto& name : {"fast", "evict", "grpdrop"}) EXPECT_TRUE(recorder(name)->calls.empty());
}

TEST_F(AliasTest, EachEntryRunsItsOneLineByName) {
  struct Case {
    const char* name;
    const char* command;
    const char* argtext;
  } cases[] = {
      {"buy-spx", "fast", "spx c :1 0 :2*"},
      {"sell-spx", "evict", "SPXW* -1 0"},
      {"evict", "evict", "* -1 0"},
      {"clear-quotes", "grpdrop", "blahblah SPXW*"},
  };
  for (const auto& c : cases) {
    sink->lines.clear();
    // Recorders keep their calls across cases and `evict` is reached by two of them, so the count
    // is compared with the one before this run.
    auto before = recorder(c.command)->calls.size();
    Value got = run(std::string("alias ") + c.name);
    std::string line = std::string(c.command) + " " + c.argtext;
    Value want = Value::object();
    want["alias"] = c.name;
    want["commands"] = Value::array({line});
    want["results"] = Value::array({nullptr});
    want["action"] = "execute";
    EXPECT_EQ(got, want) << c.name;
    ASSERT_EQ(recorder(c.command)->calls.size(), before + 1) << c.name;
    EXPECT_EQ(recorder(c.command)->calls.back(), c.argtext);
    // Doubled braces print as single ones, so the first case expects {'async': ['fast spx c :1 0
    // :2*']}.
    EXPECT_EQ(sink->lines, Texts{fmt::format("info|[alias {}] Running: {{'async': ['{}']}}", c.name, line)});
  }
}

// The entry is named `evict` like the command it runs, so the extra word could be mistaken for an
// argument to pass on. It is refused instead.
TEST_F(AliasTest, ExtraWordsAreRefusedBeforeAnythingRuns) {
  EXPECT_THROW(run("alias evict AAPL"), velkit::ArgumentError);
  EXPECT_TRUE(recorder("evict")->calls.empty());
}

// "buy-spx" exists, so this lookup fails only because of its capitals. The miss is returned as a
// value and logged, not thrown.
TEST_F(AliasTest, UnknownNameIsCaseSensitiveAndAnswersTheSortedNames) {
  Value got = run("alias BUY-SPX");
  Value want = Value::object();
  want["error"] = "Alias 'BUY-SPX' not found";
  want["available_aliases"] = Value::array({"buy-spx", "clear-quotes", "evict", "sell-spx"});
  want["action"] = "error";
  EXPECT_EQ(got, want);
  EXPECT_EQ(sink->lines, (Texts{"error|[alias BUY-SPX] Not found?",
                                "error|Available aliases: ['buy-spx', 'clear-quotes', 'evict', 'sell-spx']"}));
  EXPECT_TRUE(recorder("fast")->calls.empty());
}

// The command's own exception comes through the alias unchanged, unlike in `expand`, which logs a
// failure and answers null.
TEST_F(AliasTest, AFailingCommandFailsTheAlias) {
  recorder("evict")->effect = [](const std::string&) { throw velkit::ValueError("no positions"); };
  EXPECT_THROW(run("alias sell-spx"), velkit::ValueError);
}

// ---------------------------------------------------------------- expand

// A stand-in that gives away turns of the loop before answering, and fails for one text.
struct Probe {
  // How many turns a run gives away; a text without an entry gets 0 through operator[] and
  // finishes on its first turn.
  std::map<std::string, int> yields;  // by argument text
  std::string failOn;
  // `calls` is filled on entry and `finished` just before the answer, so comparing them shows the
  // order of starts against the order of ends, and a failed run appears in `calls` alone.
  Texts calls, finished;
};

// Each run gets its own op with its own words, while what the test inspects lives in the shared
// Probe and survives the op.
struct ProbeOp : IOp {
  static constexpr const char* doc = "Probe stand-in.";
  std::shared_ptr<Probe> probe;
  std::vector<std::string> words;
  std::vector<DArg> argmap() override { return {velkit::arg("*words", words)}; }
  asio::awaitable<Value> run() override {
    std::string text = velkit::joinWords(words);
    probe->calls.push_back(text);
    auto ex = co_await asio::this_coro::executor;
    // Posting to the executor puts this coroutine behind the work already queued, so other
    // commands move on. Every round costs one turn, which fixes the finishing order without
    // timers.
    for (int i = 0; i < probe->yields[text]; ++i) co_await asio::post(ex, asio::use_awaitable);
    if (text == probe->failOn) throw velkit::ValueError("refused " + text);
    probe->finished.push_back(text);
    co_return "done " + text;
  }
};

class ExpandTest : public CmdTest {
 protected:
  // Adds a probe command named `name` beside the production commands.
  std::shared_ptr<Probe> useProbe(const std::string& name) {
    auto probe = std::make_shared<Probe>();
    // Called with no names, it is needed here to fill `registry` before the probe is appended.
    useStandIns({});
    velkit::CommandClass c;
    c.className = "Probe_" + name;
    c.names = {name};
    c.category = "Test";
    c.doc = ProbeOp::doc;
    // The shared pointer is captured by value, so the probe stays alive as long as the registry
    // entry can still create ops.
    c.create = [probe] {
      auto op = std::make_unique<ProbeOp>();
      op->probe = probe;
      return op;
    };
    // The entry must be in the registry before the next line, because the command table is built
    // from it.
    registry.push_back(c);
    dispatch = std::make_unique<cmds::Dispatch>(cmds::build_cmdtable(registry));
    // The core has to be attached to the new dispatch, or lines run through it would not find the
    // probe.
    cmds::attach(*core, *dispatch);
    return probe;
  }
};

// Three groups of two give 2 * 2 * 2 = 8 commands. The last group changes fastest, like the
// innermost of nested loops, and amounts such as $5_000 are handed on as typed.
TEST_F(ExpandTest, EveryCombinationRunsInOrderFirstWordSlowest) {
  useStandIns({"buy"});
  recorder("buy")->answer = "ok";
  Value got = run("expand buy {NVDA,AMD} {$5_000,$9_000} {AF,LIM}");
  Texts want{"NVDA $5_000 AF", "NVDA $5_000 LIM", "NVDA $9_000 AF", "NVDA $9_000 LIM",
             "AMD $5_000 AF",  "AMD $5_000 LIM",  "AMD $9_000 AF",  "AMD $9_000 LIM"};
  EXPECT_EQ(recorder("buy")->calls, want);
  EXPECT_EQ(got, Value(Texts(8, "ok")));
  ASSERT_EQ(sink->lines.size(), 2u);
  EXPECT_EQ(sink->lines[0], "info|Expanding request into commands: buy {NVDA,AMD} {$5_000,$9_000} {AF,LIM}");
  // Only the start of the line is compared, which is enough to pin the count and the order of the
  // first commands.
  EXPECT_EQ(sink->lines[1].rfind("info|Running commands (8): ['buy NVDA $5_000 AF', 'buy NVDA $5_000 LIM', ", 0), 0u);
}

// All four start in order on one loop. B 1 and B 2 give away no turn and end first, A 2 follows
// after one turn and A 1 after three, yet the answers keep the order of the combinations.
TEST_F(ExpandTest, ResultsFollowPairOrderWhateverFinishesFirst) {
  auto probe = useProbe("probe");
  probe->yields = {{"A 1", 3}, {"A 2", 1}};
  EXPECT_EQ(run("expand probe {A,B} {1,2}"), Value(Texts{"done A 1", "done A 2", "done B 1", "done B 2"}));
  EXPECT_EQ(probe->calls, (Texts{"A 1", "A 2", "B 1", "B 2"}));
  EXPECT_EQ(probe->finished, (Texts{"B 1", "B 2", "A 2", "A 1"}));
}

// With nothing to combine there is still one command. Its logged line ends in a blank because the
// name and an empty argument text are joined by one.
TEST_F(ExpandTest, ASingleWordRunsWithAnEmptyArgumentText) {
  useStandIns({"grpdrop"});
  EXPECT_EQ(run("expand grpdrop"), Value::array({nullptr}));
  EXPECT_EQ(recorder("grpdrop")->calls, Texts{""});
  EXPECT_EQ(sink->lines.back(), "info|Running commands (1): ['grpdrop ']");
}

TEST_F(ExpandTest, AnAlternativeWithBlanksStaysOneWord) {
  useStandIns({"fast"});
  // The outer quotes keep the group together as one word. Once expanded, "hello world" needs
  // quotes of its own to stay one argument, while `bye` goes without.
  run(R"(expand fast "{hello world,bye}" x)");
  EXPECT_EQ(recorder("fast")->calls, (Texts{R"("hello world" x)", "bye x"}));
}

TEST_F(ExpandTest, NoWordsIsAUsageError) {
  useStandIns({"fast"});
  EXPECT_THROW(run("expand"), velkit::ArgumentError);
  EXPECT_TRUE(recorder("fast")->calls.empty());
}

// B fails on its first turn while A and C each still have two to give away. Both run to their end,
// but their answers are dropped: the whole result is null, not a partial list.
TEST_F(ExpandTest, AFailureIsLoggedAndAnswersNothingWhileTheOthersComplete) {
  auto probe = useProbe("probe");
  probe->yields = {{"A", 2}, {"C", 2}};
  probe->failOn = "B";
  EXPECT_EQ(run("expand probe {A,B,C}"), Value());
  EXPECT_TRUE(sink->contains("error|Exception in multi-command execution? ("));
  EXPECT_TRUE(sink->contains("refused B"));
  EXPECT_EQ(probe->finished, (Texts{"A", "C"}));
}

TEST_F(ExpandTest, TooManyCombinationsAreRefusedBeforeAnyRun) {
  useStandIns({"fast"});
  std::string a = "{", b = "{";
  // The comma goes before every number but the first, and no blanks are added, so each group stays
  // a single word.
  for (int i = 0; i < 101; ++i) a += fmt::format("{}{}", i ? "," : "", i);
  for (int i = 0; i < 100; ++i) b += fmt::format("{}{}", i ? "," : "", i);
  // 101 * 100 = 10,100 combinations. The untouched recorder below shows that they are refused as a
  // whole and not cut down to a first part.
  EXPECT_THROW(run("expand fast " + a + "} " + b + "}"), velkit::ValueError);
  EXPECT_TRUE(recorder("fast")->calls.empty());
}

// ---------------------------------------------------------------- meta

// The command modules the command package loads: the research modules, then the table's.
constexpr std::size_t kCommandModules = 0
#define QUORVANE_MODULE(pkg, module) +1
#include "quorvane/cmds/research.def"
#include "quorvane/cmds/modules.def"
#undef QUORVANE_MODULE
    ;

class MetaTest : public CmdTest {
 protected:
  // Collects each table the command prints together with its title, so tests can check the display
  // apart from the returned value.
  velkit::FrameCapture frames;
  // Returns a pointer into `rows`, so the listing must outlive it, and nullptr when no row has
  // that command name.
  static const Value* rowOf(const Value& rows, const std::string& command) {
    for (const auto& r : rows)
      if (r["Command"] == command) return &r;
    return nullptr;
  }
};

// The summary is one row per class and not per name, so its size equals the registry's however
// many aliases there are.
TEST_F(MetaTest, SummaryListsEveryRegisteredClass) {
  Value got = run("meta");
  EXPECT_EQ(got["mode"], "summary");
  EXPECT_EQ(got["commands"], cmds::commandListing(commandRegistry(), false));
  EXPECT_EQ(got["files"], Value::array());
  EXPECT_EQ(got["statistics"], Value::object());
  EXPECT_EQ(got["commands"].size(), commandRegistry().size());
  const Value* meta = rowOf(got["commands"], "meta");
  ASSERT_NE(meta, nullptr);
  // The comparison is exact, so it also shows that the summary has no File or Description column.
  EXPECT_EQ(*meta, (Value{{"Category", "Utilities"}, {"Command", "meta"}, {"Aliases", ""}, {"Class", "IOpMeta"}}));
  ASSERT_EQ(frames.frames().size(), 1u);
  EXPECT_EQ(frames.frames()[0].second, "Command System Overview");
  EXPECT_EQ(frames.frames()[0].first.columns(), (Texts{"Category", "Command", "Aliases", "Class"}));
  EXPECT_EQ(frames.frames()[0].first.rowCount(), commandRegistry().size());
  EXPECT_TRUE(sink->lines.empty());
}

TEST_F(MetaTest, DetailsShowFilesUnderTheWorkingDirectory) {
  // File paths are shown relative to the working directory, so the expected "src/..." holds only
  // while the test stands in the source root.
  InDirectory here(sourceRoot());
  Value got = run("meta DETAILS");
  EXPECT_EQ(got["mode"], "details");
  const Value* meta = rowOf(got["commands"], "meta");
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ((*meta)["File"], "src/quorvane/cmds/utilities/meta.cpp");
  EXPECT_EQ((*meta)["Description"], "Show internal command system state and debug information.");
  ASSERT_EQ(frames.frames().size(), 1u);
  EXPECT_EQ(frames.frames()[0].second, "Command System Detailed View");

  // Declared before the guard that enters it, so on the way out the guard leaves the directory
  // first and only then is it cleaned up.
  testsupport::ScratchDir empty;  // holds no source file, wherever the tree was cloned
  InDirectory elsewhere(empty.path());
  // From here the same source file lies outside the working directory and has no relative path to
  // show. The word "detail" selects this view as "DETAILS" does.
  EXPECT_EQ((*rowOf(run("meta detail")["commands"], "meta"))["File"], "unknown");
}

TEST_F(MetaTest, StatsCountTheBuiltTable) {
  Value got = run("meta STATS");
  const auto& table = cmds::loadCommandPackage();
  std::size_t words = 0, aliases = 0;
  Value counts = Value::object();
  // A word is counted once for each entry in its category, so the total covers main names and
  // aliases alike.
  for (const auto& [category, inner] : table) {
    counts[category] = inner.size();
    words += inner.size();
  }
  // The first name of a class is its command and the others are aliases, so a class named zed, z
  // and zz adds two.
  for (const auto& cls : commandRegistry()) aliases += cls.names.size() - 1;
  Value want = Value::object();
  want["total_categories"] = table.size();
  want["total_commands"] = words;
  want["unique_command_classes"] = commandRegistry().size();
  want["total_aliases"] = aliases;
  want["category_counts"] = counts;
  EXPECT_EQ(got["mode"], "stats");
  EXPECT_EQ(got["commands"], Value::array());
  EXPECT_EQ(got["statistics"], want);

  // The same figures from the loaded modules: one class per module, each of its names one
  // word of the table.
  std::size_t names = 0;
  for (const auto& cls : commandRegistry()) names += cls.names.size();
  // The constant adds one for each module line of the two .def files, so a module that is listed
  // but does not register exactly one class breaks this check.
  EXPECT_EQ(got["statistics"]["unique_command_classes"], kCommandModules);
  // Table words equal registered names only if no two names collide within a category; a duplicate
  // would be stored once and make the table smaller.
  EXPECT_EQ(got["statistics"]["total_commands"], names);
  EXPECT_EQ(got["statistics"]["total_aliases"], names - kCommandModules);

  std::string rule(60, '=');
  // Makes sure the slice of eleven lines taken next stays inside the vector.
  ASSERT_GE(sink->lines.size(), 14u);
  EXPECT_EQ(Texts(sink->lines.begin(), sink->lines.begin() + 11),
            (Texts{"info|" + rule, "info|COMMAND SYSTEM STATISTICS", "info|" + rule, "info|",
                   fmt::format("info|Total Categories:       {}", table.size()),
                   fmt::format("info|Total Commands:         {}", words),
                   fmt::format("info|Unique Command Classes: {}", commandRegistry().size()),
                   fmt::format("info|Total Command Aliases:  {}", aliases), "info|", "info|Commands by Category:",
                   "info|" + std::string(60, '-')}));
  // The name is padded to 30 columns and the count right-aligned in 3, so the numbers line up
  // under each other.
  EXPECT_TRUE(sink->contains(fmt::format("info|  {:<30} {:>3} commands", "Utilities", counts["Utilities"].get<int>())));
  EXPECT_EQ(sink->lines.back(), "info|" + rule);

  ASSERT_EQ(frames.frames().size(), 1u);
  const auto& [t, title] = frames.frames()[0];
  EXPECT_EQ(title, "Commands per Category");
  // One row per category and a closing TOTAL row.
  ASSERT_EQ(t.rowCount(), table.size() + 1);
  Value rows = t.toRecords();
  EXPECT_EQ(rows.back(), (Value{{"Category", "TOTAL"}, {"Commands", words}}));
  // Counts must not rise from row to row. The bound i + 1 leaves out the TOTAL row, which holds
  // the sum and would break the order: with four rows, only the first three are compared.
  for (std::size_t i = 1; i + 1 < rows.size(); ++i)
    EXPECT_GE(rows[i - 1]["Commands"].get<int>(), rows[i]["Commands"].get<int>());
}

TEST_F(MetaTest, AllRunsEveryViewAndAnUnknownModeNone) {
  Value all = run("meta all");
  EXPECT_EQ(all["files"], cmds::filesListing(commandRegistry()));
  EXPECT_FALSE(all["statistics"].empty());
  Texts titles;
  for (const auto& [t, title] : frames.frames()) titles.push_back(title);
  // Three tables and not four: the detailed view takes the place of the summary.
  EXPECT_EQ(titles, (Texts{"Command System Detailed View", "Commands by Source File", "Commands per Category"}));

  // The statistics view has just logged its lines, so they are cleared to show that the unknown
  // mode logs none.
  sink->lines.clear();
  Value foo = run("meta foo");
  EXPECT_EQ(foo, (Value{{"mode", "foo"}, {"commands", Value::array()}, {"files", Value::array()},
                        {"statistics", Value::object()}}));
  // Still the three tables of `meta all`, so the unknown mode printed nothing. It echoes its word
  // as the mode and leaves the other parts empty.
  EXPECT_EQ(frames.frames().size(), 3u);
  EXPECT_TRUE(sink->lines.empty());
}

TEST(CommandListing, RowsFromTheRegistry) {
  InDirectory here(sourceRoot());
  auto cls = [](std::string name, std::vector<std::string> names, std::string category, std::string doc,
                std::string file) {
    velkit::CommandClass c;
    c.className = std::move(name);
    c.names = std::move(names);
    c.category = std::move(category);
    c.doc = std::move(doc);
    c.file = std::move(file);
    return c;
  };
  // Exactly the longest description that is shown whole; with one more character it is cut to 80
  // and gets "...".
  std::string eighty(80, 'x');
  // The entries are out of order on purpose: rows must come sorted by category and then by
  // command. They also cover a file outside the working directory, no file, no description, and
  // one that starts with blank lines.
  velkit::CommandRegistry registry{
      cls("Zed", {"zed", "z", "zz"}, "B", "\n\n   First line.  \n\nMore.", (sourceRoot() / "src/b.cpp").string()),
      cls("Alpha", {"alpha"}, "B", eighty, (sourceRoot() / "src/a.cpp").string()),
      cls("Beta", {"beta"}, "A", eighty + "y", "/nowhere/else.cpp"),
      cls("Gamma", {"gamma"}, "A", "", ""),
  };
  Value rows = cmds::commandListing(registry, true);
  // The description is the first line with text, stripped of leading blanks but not of trailing
  // ones, hence "First line.  " for Zed.
  Value want = Value::array({
      {{"Category", "A"}, {"Command", "beta"}, {"Aliases", ""}, {"Class", "Beta"}, {"File", "unknown"},
       {"Description", eighty + "..."}},
      {{"Category", "A"}, {"Command", "gamma"}, {"Aliases", ""}, {"Class", "Gamma"}, {"File", "unknown"},
       {"Description", ""}},
      {{"Category", "B"}, {"Command", "alpha"}, {"Aliases", ""}, {"Class", "Alpha"}, {"File", "src/a.cpp"},
       {"Description", eighty}},
      {{"Category", "B"}, {"Command", "zed"}, {"Aliases", "z, zz"}, {"Class", "Zed"}, {"File", "src/b.cpp"},
       {"Description", "First line.  "}},
  });
  EXPECT_EQ(rows, want);

  Value files = cmds::filesListing(registry);
  Texts order;
  for (const auto& r : files) order.push_back(r["File"].get<std::string>() + " " + r["Command"].get<std::string>());
  // This listing sorts by file and then by command. It joins the names of a class into one cell,
  // main name first, and groups both entries without a usable path under "unknown".
  EXPECT_EQ(order, (Texts{"src/a.cpp alpha", "src/b.cpp zed, z, zz", "unknown beta", "unknown gamma"}));
  EXPECT_EQ(files[1], (Value{{"File", "src/b.cpp"}, {"Command", "zed, z, zz"}, {"Class", "Zed"}, {"Category", "B"}}));
}

// ---------------------------------------------------------------- paper

class PaperTest : public CmdTest {
 protected:
  Contract aapl;
  // Read while the fixture is being constructed, before SetUp shortens the wait, so it holds the
  // value TearDown must put back.
  std::chrono::steady_clock::duration savedWait = quoteWaitTimeout;
  void SetUp() override {
    CmdTest::SetUp();
    // The wait is a global that other tests share. Shortened to 30 ms, the cases in which no price
    // arrives end quickly.
    quoteWaitTimeout = std::chrono::milliseconds(30);
    aapl = stock("AAPL", 1);
    liveRow(aapl, 10.0, 11.0);
  }
  void TearDown() override {
    quoteWaitTimeout = savedWait;
    CmdTest::TearDown();
  }
  // Adds a quote row for the contract, or finds the one it has, and sets both sides by hand. An
  // empty optional stands for a side that has not arrived.
  void liveRow(const Contract& c, std::optional<double> bid, std::optional<double> ask) {
    auto& rec = core->quotes().quoteState[core->quotes().addQuoteFromContract(c)];
    rec->ticker->bid = bid;
    rec->ticker->ask = ask;
  }
  const PaperLog& book(const std::string& key) { return core->session().paperLog(key); }
  // Builds the expected line from the log as it stands now, so it must be called after the trade
  // in question and before the next one.
  std::string reportLine(const std::string& prefix, const std::string& key, std::optional<double> current) {
    return fmt::format("info|[{}] Profit Report: {}", prefix, velkit::pyRepr(core->session().paperLog(key).report(current)));
  }
};

TEST_F(PaperTest, TradesAtTheTypedPriceOrTheLiveMid) {
  EXPECT_EQ(run("paper AAPL 100"), Value());
  // The live sides are 10 and 11, so the trade and the report both use the mid of 10.5.
  EXPECT_EQ(sink->lines, Texts{reportLine("AAPL", "AAPL", 10.5)});
  run("paper AAPL 100 150.00");
  run("paper AAPL -50 0");         // a typed 0 is no price
  run("paper AAPL -50 12 13");     // only the first price word counts
  run("paper AAPL 0");             // nothing traded, report only
  const auto& trades = book("AAPL").trades();
  ASSERT_EQ(trades.size(), 4u);
  Texts got;
  for (const auto& t : trades) got.push_back(fmt::format("{} @ {}", t.qty, t.price));
  EXPECT_EQ(got, (Texts{"100 @ 10.5", "100 @ 150", "-50 @ 10.5", "-50 @ 12"}));
  // Five runs but four trades: the run with quantity 0 logs its report and records nothing.
  EXPECT_EQ(sink->lines.size(), 5u);
  Value report = book("AAPL").report(10.5);
  EXPECT_EQ(report["position"], 100.0);
  // The buys cost (100 * 10.5 + 100 * 150) / 200 = 80.25, and selling does not move the average of
  // what is left.
  EXPECT_EQ(report["average_cost"], 80.25);
  // Each sale is measured against that average: -3,487.50 and -3,412.50, together -6,900.
  EXPECT_DOUBLE_EQ(report["realized"].get<double>(), 50 * (10.5 - 80.25) + 50 * (12 - 80.25));
}

// The logged report shows profits to the cent and prices to at most four decimals, whatever
// float noise the sums carry.
TEST_F(PaperTest, TheLoggedReportIsRoundedForPeople) {
  run("paper AAPL 100 10.1");
  run("paper AAPL -100 10.25");
  run("paper AAPL 2 10.01");
  run("paper AAPL 1 10");
  // Checks that the raw sum really differs from 15.0; if it did not, the rounded line below would
  // show nothing about rounding.
  ASSERT_NE(velkit::pyRepr(book("AAPL").report(10.5)["realized"].get<double>()), "15.0");  // the noise is there
  // Realized is 100 * 0.15 = 15. The three units left cost (2 * 10.01 + 10) / 3 = 10.00667, shown
  // as 10.0067, and at 10.5 they are worth 31.50 - 30.02 = 1.48 more.
  EXPECT_EQ(sink->lines.back(),
            "info|[AAPL] Profit Report: {'key': 'AAPL', 'trades': 4, 'position': 3.0, 'average_cost': 10.0067, "
            "'current_price': 10.5, 'realized': 15.0, 'open': 1.48, 'total': 16.48}");
}

TEST_F(PaperTest, RowReferencesAndLowerCaseReachTheInstrumentLog) {
  run("paper :0 10");
  run("paper aapl 5 11");
  EXPECT_EQ(book("AAPL").trades().size(), 2u);
  // The brackets repeat the word as typed, while the key is the instrument's, so the row reference
  // and the lower-case name reach one log.
  EXPECT_EQ(sink->lines.front().rfind("info|[:0] Profit Report: {'key': 'AAPL', 'trades': 1,", 0), 0u);
}

TEST_F(PaperTest, NoUsablePriceRecordsNothing) {
  liveRow(stock("MSFT", 2), 0.0, 5.0);         // a zero side is no quote
  stock("NVDA", 3);                           // known, but not live
  // The 0.03 s in two of the messages is the shortened wait of the fixture. An empty row reference
  // is refused even with a typed price, because it gives no name to record the trade under.
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"paper MSFT 10", "[MSFT] Paper trade not recorded: no price given and no bid and ask for MSFT within 0.03 s"},
      {"paper NVDA 10", "[NVDA] Paper trade not recorded: no price given and no bid and ask for NVDA within 0.03 s"},
      {"paper ZZZZ 10", "[ZZZZ] Paper trade not recorded: no price given and no instrument found for ZZZZ"},
      {"paper :9 10 5", "[:9] No quote row to paper trade"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      run(c.line);
      // Reached only if the command did not throw; without it a run that succeeds would pass
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const velkit::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  EXPECT_TRUE(core->quotes().quoteExists("NVDA"));  // added for its price, which never came
  EXPECT_TRUE(book("MSFT").trades().empty());
  EXPECT_TRUE(book("NVDA").trades().empty());
  run("paper ZZZZ 10 5");  // an unknown name trades at a typed price under its name
  EXPECT_EQ(book("ZZZZ").trades().size(), 1u);
  run("paper MSFT 0");     // a report needs no price
  // The bid of 0 still counts as no quote, so the report is made without a current price.
  EXPECT_EQ(sink->lines.back(), reportLine("MSFT", "MSFT", std::nullopt));
}

// A trade at the live price of an instrument that is not live adds its quote and waits for a
// bid and ask; a typed price or a report alone neither adds nor waits.
TEST_F(PaperTest, AnInstrumentNotLiveIsAddedAndItsPriceAwaited) {
  // Replaces the 30 ms of the fixture, which a busy machine could use up before the prices below
  // are set.
  quoteWaitTimeout = testsupport::hangGuard();
  stock("MSFT", 2);
  stock("NVDA", 3);
  // Neither line needs a live price, one being a report and the other having its price typed, so
  // NVDA must not get a quote row.
  run("paper NVDA 0");
  run("paper NVDA 3 7.5");
  EXPECT_FALSE(core->quotes().quoteExists("NVDA"));
  // The quote's sides arrive a few turns of the loop after its row.
  asio::co_spawn(
      ioc,
      [this]() -> asio::awaitable<void> {
        while (!core->quotes().quoteExists("MSFT")) co_await velkit::sleepFor(std::chrono::milliseconds(1));
        // Leaves the row without prices for a while, so a command that waited for the row alone
        // would find no bid and ask.
        for (int i = 0; i < 5; ++i) co_await velkit::sleepFor(std::chrono::milliseconds(1));
        auto& rec = core->quotes().quoteState.at("MSFT");
        rec->ticker->bid = 20.0;
        rec->ticker->ask = 21.0;
      },
      asio::detached);
  // The coroutine above is queued first, because this call drives the loop and the row it watches
  // for appears only while the command runs.
  run("paper MSFT 10");
  ASSERT_EQ(book("MSFT").trades().size(), 1u);
  EXPECT_EQ(book("MSFT").trades()[0].price, 20.5);
  EXPECT_EQ(sink->lines.back(), reportLine("MSFT", "MSFT", 20.5));
  auto snap = snapshot();  // the added row is part of the saved view
  ASSERT_TRUE(snap);
  // AAPL from SetUp and MSFT from this trade; NVDA was traded but never quoted.
  EXPECT_EQ((*snap)["contracts"].size(), 2u);
}

TEST_F(PaperTest, NonFiniteNumbersAreRefused) {
  // Both the quantity and the price are covered. A single nan or infinity in the log would spoil
  // the sums of every later report.
  for (const char* line : {"paper AAPL nan", "paper AAPL inf", "paper AAPL 10 nan", "paper AAPL 10 -inf",
                           "paper AAPL ten"})
    EXPECT_THROW(run(line), velkit::ArgumentError) << line;
  EXPECT_TRUE(book("AAPL").trades().empty());
}

// In "through flat", selling 150 against 100 bought at 10 realizes 100 * 2 = 200 and opens 50
// short at 12, which gain 50 at 11. In "option multiplier" the factor of 100 applies to profits,
// (2.0 - 1.5) * 100 = 50, and not to the average cost.
TEST(PaperLogBook, PositionAverageCostAndProfit) {
  struct Case {
    const char* name;
    std::vector<PaperTrade> trades;
    double multiplier;
    double position, average, realized, openAt11;
  } cases[] = {
      {"adds average", {{100, 10}, {100, 12}}, 1, 200, 11, 0, 0},
      {"partial close", {{100, 10}, {-40, 12}}, 1, 60, 10, 80, 60},
      {"flat", {{100, 10}, {-100, 9}}, 1, 0, 0, -100, 0},
      {"through flat", {{100, 10}, {-150, 12}}, 1, -50, 12, 200, 50},
      {"short cover", {{-10, 12}, {5, 11}}, 1, -5, 12, 5, 5},
      {"option multiplier", {{2, 1.5}, {-1, 2.0}}, 100, 1, 1.5, 50, 950},
      {"spread below zero", {{1, -1.0}, {-1, -0.5}}, 1, 0, 0, 0.5, 0},
  };
  for (const auto& c : cases) {
    PaperLog log("K");
    // Set before the first trade, so that the whole log is reckoned with the same factor.
    log.multiplier = c.multiplier;
    for (const auto& t : c.trades) log.log(t.qty, t.price);
    EXPECT_DOUBLE_EQ(log.position(), c.position) << c.name;
    EXPECT_DOUBLE_EQ(log.averageCost(), c.average) << c.name;
    EXPECT_DOUBLE_EQ(log.realized(), c.realized) << c.name;
    // An absent open profit becomes -1e9, which matches no case, so it fails the comparison
    // instead of throwing out of the loop.
    EXPECT_DOUBLE_EQ(log.openProfit(11.0).value_or(-1e9), c.openAt11) << c.name;
  }
}

// Opening at a price shows that very price as the cost and no open profit at it.
TEST(PaperLogBook, AnOpeningTradeCostsExactlyItsPrice) {
  for (double price : {228.105, 0.1, 1.15, -0.35}) {
    for (double qty : {10.0, 3.0, -7.0}) {
      PaperLog log("K");
      log.log(qty, price);
      // Exact equality on purpose: multiplying a price by the quantity and dividing again can be
      // off by the last bit, and the cost would then differ from the price just paid.
      EXPECT_EQ(log.averageCost(), price) << qty << " @ " << price;
      EXPECT_EQ(log.openProfit(price), 0.0) << qty << " @ " << price;
    }
  }
}

TEST(PaperLogBook, RefusesUnusableTradesAndReportsUnknownOpenProfit) {
  PaperLog log("K");
  EXPECT_THROW(log.log(10, std::nullopt), velkit::ValueError);
  EXPECT_THROW(log.log(10, std::nan("")), velkit::ValueError);
  EXPECT_THROW(log.log(std::nan(""), 10), velkit::ValueError);
  EXPECT_THROW(log.log(0, 10), velkit::ValueError);
  // A refused trade must leave no trace, so the log can be used afterwards as if nothing had
  // happened.
  EXPECT_TRUE(log.trades().empty());
  log.log(10, 2);
  Value r = log.report(std::nullopt);
  // Without a price the open profit is unknown and not zero, and so is the total that includes it;
  // the realized part is still reported.
  EXPECT_EQ(r, (Value{{"key", "K"}, {"trades", 1}, {"position", 10.0}, {"average_cost", 2.0}, {"current_price", nullptr},
                      {"realized", 0.0}, {"open", nullptr}, {"total", nullptr}}));
  // 10 * (3 - 2) = 10 open, with nothing realized yet.
  EXPECT_EQ(log.report(3.0)["total"], 10.0);
}

// ---------------------------------------------------------------- say

class SayTest : public CmdTest {
 protected:
  testsupport::LocalHttpServer server;
  // Guards `heard`, which the request handler fills and the tests read.
  std::mutex mu;
  std::vector<testsupport::Request> heard;

  void SetUp() override {
    CmdTest::SetUp();
    // The handler is in place before the server starts, and the address is read after that, once
    // the server has one.
    server.Get("/say", [this](const testsupport::Request& req, testsupport::Response& res) {
      std::lock_guard lock(mu);
      heard.push_back(req);
      res.setContent("ok", "text/plain");
    });
    server.start();
    core->speak.url = server.url();
  }
  // Runs `say` and answers its result with the names of the core's tasks right after it.
  asio::awaitable<std::pair<Value, Texts>> sayNow(std::string args) {
    // The arguments are taken by value because a coroutine can outlive the text its caller passed.
    Value result = co_await core->runoplive("say", std::move(args));
    Texts names;
    // There is no suspension between the command's answer and this loop, so the background task
    // cannot have finished and dropped out of the list yet.
    for (const auto& t : core->tasks().tasks()) names.push_back(t->name);
    co_return std::pair<Value, Texts>{result, names};
  }
  // Lets the background tasks run to their end.
  void settle() { runTasksToEnd(); }
};

TEST_F(SayTest, SpeaksThePhraseInANamedBackgroundTask) {
  struct Case {
    const char* line;
    const char* phrase;
  } cases[] = {
      {"say Hello world", "Hello world"},
      {R"(say "Position closed" now)", "Position closed now"},
      {"say", ""},
  };
  for (const auto& c : cases) {
    // Splitting off the command name here gives runoplive the argument text alone, with its quotes
    // still in place.
    auto [result, tasks] = await(sayNow(velkit::splitCommand(c.line).second));
    EXPECT_EQ(result, Value()) << c.line;
    // The task is named after the phrase, which also shows that the command answered before the
    // speaking was done.
    EXPECT_EQ(tasks, Texts{c.phrase});
    // The request is sent by the background task, so it must have run before `heard` is read.
    settle();
    std::lock_guard lock(mu);
    ASSERT_FALSE(heard.empty());
    const auto& req = heard.back();
    EXPECT_EQ(req.params, (std::vector<std::pair<std::string, std::string>>{
                              {"voice", voxbell::kDefaultVoice}, {"say", c.phrase}, {"speed", "250"}, {"prio", "-100"}}));
  }
  EXPECT_EQ(heard.size(), 3u);
  EXPECT_TRUE(sink->lines.empty());
}

// Speaking happens after the command has answered, so its failure cannot become the command's
// error and is left to the log.
TEST_F(SayTest, AnUnreachableServiceOnlyWarns) {
  core->speak.url = "http://127.0.0.1:" + std::to_string(testsupport::closedPort());
  EXPECT_EQ(await(sayNow("hi")).first, Value());
  settle();
  ASSERT_EQ(sink->lines.size(), 1u);
  EXPECT_EQ(sink->lines[0].rfind("warning|Speaking failed (", 0), 0u);
  // The text between the two ends describes the connection error and may vary, so only the start
  // and the last 8 characters, " for: hi", are compared.
  EXPECT_EQ(sink->lines[0].substr(sink->lines[0].size() - 8), " for: hi");
}

// ---------------------------------------------------------------- set

class SetTest : public CmdTest {};

// Numbers stay numbers; the listing shows the defaults of variables not set.
TEST_F(SetTest, SetsTypedValuesAndListsThemWithTheDefaults) {
  // Underscores in a number are dropped, so 50_000 is stored as 50000, while "nan" is kept as text
  // and not turned into a number.
  struct Case {
    const char* line;
    Value stored;
  } cases[] = {
      {"set dte 3", 3},          {"set roundto 2.5", 2.5},       {"set label two words", "two words"},
      {"set x nan", "nan"},      {"set maxquantity 50_000", 50000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    run(c.line);
  }
  // Checked in a second pass, after every line has run, so a later setting that disturbed an
  // earlier one would show.
  for (const auto& c : cases) {
    std::string key = velkit::splitWords(c.line).at(1);
    EXPECT_EQ(core->session().localvars.at(key), c.stored) << c.line;
    // Equality alone can hold between an integer and a float of the same value, so the stored kind
    // is compared too.
    EXPECT_EQ(core->session().localvars.at(key).type(), c.stored.type()) << c.line;
  }
  Value all = run("set");
  EXPECT_EQ(all["maxquantity"], 50000);
  EXPECT_EQ(all["maxordervalue"], 1'000'000);  // a default
  EXPECT_EQ(all["dte"], 3);
  run("unset maxquantity");
  // Removing the variable uncovers the default again; it does not leave the setting without a
  // value.
  EXPECT_EQ(run("set")["maxquantity"], 10'000);
  EXPECT_THROW(run("set dte"), velkit::ArgumentError);
}

// The order limits take only a positive finite number: anything else is refused with the
// setting's name and the form it takes, and the limit in force stays.
TEST_F(SetTest, OrderLimitsTakeOnlyPositiveNumbers) {
  // These cover a thousands comma, a suffix, words, zero, a negative number and the non-finite
  // ones. 1e400 looks like a plain number but is too large for a double.
  struct Case {
    const char* line;
    const char* key;
  } refused[] = {
      {"set maxquantity 5,000", "maxquantity"}, {"set maxquantity 5k", "maxquantity"},
      {"set maxquantity inf", "maxquantity"},   {"set maxquantity nan", "maxquantity"},
      {"set maxquantity -5", "maxquantity"},    {"set maxquantity 0", "maxquantity"},
      {"set maxquantity 1e400", "maxquantity"}, {"set maxordervalue 1,000", "maxordervalue"},
      {"set maxordervalue ten thousand", "maxordervalue"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.line);
    try {
      run(c.line);
      ADD_FAILURE() << "accepted";
    } catch (const velkit::ArgumentError& e) {
      std::string why = e.what();
      EXPECT_NE(why.find(std::string("is not a positive finite number for ") + c.key), std::string::npos) << why;
      EXPECT_NE(why.find(std::string("as in set ") + c.key + " 5000"), std::string::npos) << why;
    }
    // A refused value must not be stored in any form, or it would hide the default that is read
    // after the loop.
    EXPECT_FALSE(core->session().localvars.contains(c.key));
  }
  EXPECT_EQ(run("set")["maxquantity"], 10'000);
  EXPECT_EQ(run("set maxquantity 5000.5"), (Value{{"maxquantity", 5000.5}}));
  // Refusal is checked once more with a value already set, since above there was only the default
  // to keep.
  EXPECT_THROW(run("set maxquantity 5k"), velkit::ArgumentError);
  EXPECT_EQ(core->session().localvars.at("maxquantity"), 5000.5);  // the last good value stays
  EXPECT_EQ(run("set other 5k"), (Value{{"other", "5k"}}));       // other variables keep text
}

// ---------------------------------------------------------------- unset

class UnsetTest : public CmdTest {};

TEST_F(UnsetTest, RemovesOneVariableByItsExactName) {
  core->session().updateGlobalStateVariable("MYKEY", "x");
  core->session().updateGlobalStateVariable("dte", 3);
  EXPECT_EQ(core->session().localvars.size(), 2u);
  EXPECT_EQ(run("unset mykey"), Value());  // names are case-sensitive
  EXPECT_EQ(core->session().localvars.size(), 2u);
  run("unset");                            // no key changes nothing
  EXPECT_EQ(core->session().localvars.size(), 2u);
  run("unset MYKEY");
  EXPECT_EQ(core->session().localvars.count("MYKEY"), 0u);
  EXPECT_EQ(core->session().localvars.at("dte"), 3);
  EXPECT_TRUE(sink->lines.empty());
}

// Both variables are stored first, so the empty map at the end shows that the later updates erased
// them and did not just fail to add anything.
TEST_F(UnsetTest, TheCoreDropsOnNothingOrAnEmptyText) {
  core->session().updateGlobalStateVariable("a", "1");
  core->session().updateGlobalStateVariable("b", "2");
  core->session().updateGlobalStateVariable("", "ignored");
  core->session().updateGlobalStateVariable("a", nullptr);
  core->session().updateGlobalStateVariable("b", "");
  EXPECT_TRUE(core->session().localvars.empty());
}

// ---------------------------------------------------------------- reconnect

// A core over the simulated broker, whose connection really drops.
class ReconnectTest : public ::testing::Test {
 protected:
  // Declared first and so destroyed last: the broker and the core work on its executor and must be
  // gone before it.
  asio::io_context ioc;
  // Does not own the broker; the core does, so the pointer is good only as long as `core` lives.
  SimBroker* sim = nullptr;
  std::unique_ptr<AppCore> core;
  std::unique_ptr<cmds::Dispatch> dispatch;
  std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();

  void SetUp() override {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
    auto b = std::make_unique<SimBroker>(ioc.get_executor(), marketBrokerCalendar(), 1);
    // The raw pointer is taken before the next line moves the ownership into the core.
    sim = b.get();
    core = std::make_unique<AppCore>(ioc.get_executor(), std::move(b), AppCore::Options{3, ":memory:"});
    dispatch = std::make_unique<cmds::Dispatch>(cmds::loadCommandPackage());
    cmds::attach(*core, *dispatch);
    auto connected = asio::co_spawn(ioc, core->ib()->connect(3), asio::use_future);
    // Nothing but this thread runs the loop, so waiting on the future directly would block for
    // good. The loop is run until the future is ready.
    ASSERT_TRUE(testsupport::runUntil(ioc, [&] { return connected.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // Rethrows an error from connecting, so a test does not go on with a broker that is down.
    connected.get();
  }
  // The default logger is global; replacing it stops later output from landing in this test's
  // sink.
  void TearDown() override { spdlog::set_default_logger(std::make_shared<spdlog::logger>("null")); }

  // Starts the connection keeper, polling every 5 ms, and runs the loop until `done` holds or
  // (without `done`) for 50 ms.
  void keep(const std::function<bool()>& done = {}) {
    asio::co_spawn(ioc, core->keepConnected(std::chrono::milliseconds(5)), asio::detached);
    if (done) {
      EXPECT_TRUE(testsupport::runUntil(ioc, done));
    } else {
      // A context that has run out of work counts as stopped, and run_for would return at once
      // without this.
      ioc.restart();
      ioc.run_for(std::chrono::milliseconds(50));
    }
  }
  Value run(const std::string& line) {
    auto fut = asio::co_spawn(ioc, core->buildAndRun(line), asio::use_future);
    // A command that hangs becomes an error naming its line, instead of a get() that never
    // returns.
    if (!testsupport::runUntil(ioc, [&fut] { return fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
      throw std::runtime_error("command did not finish: " + line);
    return fut.get();
  }
};

TEST_F(ReconnectTest, DropsTheConnectionAndTheKeeperMakesItAgain) {
  EXPECT_EQ(run("reconnect"), Value());
  // No keeper has been started yet, so the connection is certain to stay down until `keep` is
  // called.
  EXPECT_FALSE(sim->isConnected());
  EXPECT_FALSE(core->exiting);
  EXPECT_EQ(sink->lines, Texts{"warning|None"});
  keep([this] { return sink->contains("info|Broker reconnected (client 3)"); });
  EXPECT_TRUE(sim->isConnected());
  // Orders placed from now on carry the client id the keeper connected with.
  Order resting;
  resting.totalQuantity = 1;
  resting.lmtPrice = 1;
  // The id 3 is the one given to the core in its options; a reconnect under another id would show
  // up in the order.
  EXPECT_EQ(sim->placeOrder(Stock("AAPL"), resting)->order.clientId, 3);
}

TEST_F(ReconnectTest, AStopWordLeavesTheBrokerDisconnected) {
  for (const char* word : {"stop", "STOP", "true", "shutdown", "goodbye", "Bye"}) {
    // Cleared before each word, so that a flag left by the previous word cannot make this one
    // pass.
    core->exiting = false;
    run(std::string("reconnect ") + word);
    EXPECT_TRUE(core->exiting) << word;
  }
  for (const char* word : {"false", "no", "later"}) {
    // Starts from a cleared flag again: these words must not set it, though "reconnect" itself
    // still drops the connection.
    core->exiting = false;
    run(std::string("reconnect ") + word);
    EXPECT_FALSE(core->exiting) << word;
  }
  run("reconnect stop");
  run("reconnect");  // never clears the flag
  EXPECT_TRUE(core->exiting);
  // With the flag set, the keeper gets time to act and must leave the broker down, the opposite of
  // the test above.
  keep();  // ten of its polls, on an idle machine
  EXPECT_FALSE(sim->isConnected());
}

}  // namespace qtest::utilities_test
