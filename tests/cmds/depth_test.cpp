/*
 * Runs the depth command against a scripted broker and checks the JSON answer, the printed table
 * and the release of the market-data subscription. A test fills the shared book, runs a command
 * line, then reads the answer, the captured frames and the broker's record of requests and
 * cancels. Set-up installs that broker and removes the command's pauses, so many snapshots or
 * warm-up checks finish at once. The last test swaps in a simulated broker whose book moves while
 * the command is pausing.
 */
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "fixture.hpp"
#include "quorvane/cmds/quotes/depth.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "quorvane/sim/broker.hpp"
#include "velkit/async.hpp"
#include "velkit/errors.hpp"
#include "velkit/table/frame.hpp"

namespace qtest {

namespace {

// A broker with one scripted depth book; it counts open subscriptions and their arguments.
class DepthBroker : public ScriptedBroker {
 public:
  // One book serves every subscription, so levels set before a run are seen by it and stay there
  // for the next run in the same test.
  std::shared_ptr<DepthBook> book = std::make_shared<DepthBook>();
  std::vector<std::pair<int, bool>> requested;  // numRows, isSmartDepth
  std::vector<bool> cancelled;                  // isSmartDepth
  // Goes up on a request and down on a cancel. After a command it must be back at 0: a positive
  // value is a leaked subscription, a negative one a double cancel.
  int open = 0;
  // Runs inside the request, before the book is handed back, so a test can change the book or
  // schedule a later change.
  std::function<void()> onSubscribe;

  std::shared_ptr<DepthBook> reqMktDepth(const Contract& c, int numRows, bool smart) override {
    requested.push_back({numRows, smart});
    ++open;
    book->contract = c;
    if (onSubscribe) onSubscribe();
    return book;
  }
  void cancelMktDepth(const Contract&, bool smart) override {
    cancelled.push_back(smart);
    --open;
  }
};

// Keeps the rows in the order given, which lets a test pass unsorted levels and see the command
// sort them.
std::vector<DepthRow> levels(std::initializer_list<std::tuple<double, double, const char*>> rows) {
  std::vector<DepthRow> out;
  for (const auto& [price, size, mm] : rows) out.push_back({price, size, mm});
  return out;
}

}  // namespace

class DepthTest : public CmdTest {
 protected:
  // A borrowed pointer: ownership of the broker is handed over in SetUp.
  DepthBroker* depth = nullptr;
  // Collects frames over the whole test, so after a second run the newest table is
  // `frames().back()`.
  velkit::FrameCapture printed;

  void SetUp() override {
    CmdTest::SetUp();
    depth = useScriptedBroker(std::make_unique<DepthBroker>());
    stock("AAPL", 265598);
    // With zero pauses the 21 warm-up checks and the 299-snapshot case take no real waiting time.
    depthPauses() = {std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
  }
  void TearDown() override {
    // The pauses live outside the fixture, so values changed by one test would otherwise leak into
    // the next.
    depthPauses() = {};
    CmdTest::TearDown();
  }
  std::vector<std::string> joinedLabels(const velkit::Table& t) {
    std::vector<std::string> out;
    for (const auto& l : t.labels()) out.push_back(velkit::cellText(l));
    return out;
  }
};

// Levels at one price merge; bids run from the highest price, asks from the lowest; the joined
// table follows the bid side's labels and fills what a side lacks with -1.
TEST_F(DepthTest, GroupsEachSideByPrice) {
  // The two rows at 228.13 become one of 100 + 200 = 300 with two venues in order of arrival. The
  // side's sum is 1500 + 300 + 300 = 2,100. The 1234.5 level brings thousands separators into both
  // price and size.
  depth->book->bids = levels({{228.13, 100, "NSDQ"}, {228.12, 300, "IEX"}, {228.13, 200, "ARCA"}, {1234.5, 1500, "NYSE"}});
  depth->book->asks = levels({{228.16, 100, "ARCA"}, {228.14, 400, "EDGX"}, {228.15, 100, "IEX"},
                              {228.17, 100, "BATS"}, {228.18, 100, "BYX"}});
  Value r = run("depth aapl 1");
  EXPECT_EQ(r, Value::parse(R"({"depth":[{"iteration":1,"total":1,"symbol":"AAPL","localSymbol":"AAPL",
    "bids":[{"price":"1,234.50","size":"1,500","xchanges":1,"marketMaker":["NYSE"]},
            {"price":"228.13","size":"300","xchanges":2,"marketMaker":["NSDQ","ARCA"]},
            {"price":"228.12","size":"300","xchanges":1,"marketMaker":["IEX"]},
            {"price":null,"size":"2,100","xchanges":null,"marketMaker":null}],
    "asks":[{"price":"228.14","size":"400","xchanges":1,"marketMaker":["EDGX"]},
            {"price":"228.15","size":"100","xchanges":1,"marketMaker":["IEX"]},
            {"price":"228.16","size":"100","xchanges":1,"marketMaker":["ARCA"]},
            {"price":"228.17","size":"100","xchanges":1,"marketMaker":["BATS"]},
            {"price":"228.18","size":"100","xchanges":1,"marketMaker":["BYX"]},
            {"price":null,"size":"800","xchanges":null,"marketMaker":null}]}],"count":1})"));
  ASSERT_EQ(printed.frames().size(), 1u);
  const auto& [table, title] = printed.frames()[0];
  EXPECT_EQ(title, "AAPL :: 1 of 1 :: AAPL Grouped by Price");
  // Bids give 0, 1, 2 and sum. Asks have five levels, so their labels 3 and 4 are appended after
  // sum.
  EXPECT_EQ(joinedLabels(table), (std::vector<std::string>{"0", "1", "2", "sum", "3", "4"}));
  EXPECT_EQ(table.columns().front(), "Bids price");
  EXPECT_EQ(table.at(1, "Bids marketMaker"), velkit::Cell(std::string("['NSDQ', 'ARCA']")));
  // Rows are addressed by position, not label: position 3 is "sum" and position 4 is label 3. The
  // sum's price, null in the JSON, is -1 in the table.
  EXPECT_EQ(table.at(3, "Bids price"), velkit::Cell(std::int64_t{-1}));
  EXPECT_EQ(table.at(3, "Bids size"), velkit::Cell(std::string("2,100")));
  EXPECT_EQ(table.at(4, "Bids size"), velkit::Cell(std::int64_t{-1}));
  EXPECT_EQ(table.at(4, "Asks price"), velkit::Cell(std::string("228.17")));
  EXPECT_EQ(depth->requested, (std::vector<std::pair<int, bool>>{{55, true}}));
  // The cancel must carry the same smart-depth flag as the request.
  EXPECT_EQ(depth->cancelled, std::vector<bool>{true});
  EXPECT_EQ(depth->open, 0);
}

TEST_F(DepthTest, OneSidedBooksAndFractionalSizes) {
  // Only asks: the bid side is one row of size 0, and -1 below it.
  depth->book->asks = levels({{10.5, 2, "ARCA"}, {10.6, 3, "IEX"}});
  Value r = run("depth AAPL 1");
  EXPECT_EQ(r["depth"][0]["bids"], Value::parse(R"([{"size":0}])"));
  const auto& table = printed.frames().back().first;
  EXPECT_EQ(joinedLabels(table), (std::vector<std::string>{"0", "1", "sum"}));
  EXPECT_EQ(table.columns(), (std::vector<std::string>{"Bids size", "Asks price", "Asks size", "Asks xchanges",
                                                       "Asks marketMaker"}));
  // The empty side has one row, label 0, so labels 1 and sum are filled with -1, which keeps them
  // apart from the real size 0.
  EXPECT_EQ(table["Bids size"], (velkit::Column{std::int64_t{0}, std::int64_t{-1}, std::int64_t{-1}}));

  // Sizes with fractions are reals rounded to 8 decimals; more bids than asks put "sum" last.
  depth->book->bids = levels({{10.4, 1500, "A"}, {10.3, 0.123456789, "B"}, {10.2, 1, "C"}});
  depth->book->asks = levels({{10.5, 2, "ARCA"}});
  r = run("depth AAPL 1");
  EXPECT_EQ(r["depth"][0]["bids"], Value::parse(R"([
      {"price":"10.40","size":"1,500.0","xchanges":1,"marketMaker":["A"]},
      {"price":"10.30","size":"0.12345679","xchanges":1,"marketMaker":["B"]},
      {"price":"10.20","size":"1.0","xchanges":1,"marketMaker":["C"]},
      {"price":null,"size":"1,501.12345679","xchanges":null,"marketMaker":null}])"));
  EXPECT_EQ(joinedLabels(printed.frames().back().first), (std::vector<std::string>{"0", "1", "2", "sum"}));
}

TEST_F(DepthTest, WarmUpWaitsForEitherSideAndGivesUpAfterTwentyOneChecks) {
  // The asks arrive after the subscription: the warm-up waits for them.
  depth->onSubscribe = [this] {
    // Two nested posts put the asks two turns of the event loop away, so the command sees them
    // only if its warm-up gives control back to the loop.
    asio::post(ioc, [this] { asio::post(ioc, [this] { depth->book->asks = levels({{5, 1, "X"}}); }); });
  };
  EXPECT_EQ(run("depth AAPL 1")["count"], 1);
  EXPECT_EQ(depth->open, 0);

  // A book that never fills.
  depth->onSubscribe = [this] { depth->book->asks.clear(); };
  sink->lines.clear();
  EXPECT_EQ(run("depth AAPL"), Value::parse(R"({"error":"Depth not populated in expected time"})"));
  std::vector<std::string> warnings;
  for (const auto& l : sink->lines)
    if (l.rfind("warning|", 0) == 0) warnings.push_back(l);
  ASSERT_EQ(warnings.size(), 21u);
  EXPECT_EQ(warnings.front(), "warning|[AAPL] Depth not populated. Failing warm-up check 1");
  EXPECT_EQ(warnings.back(), "warning|[AAPL] Depth not populated. Failing warm-up check 21");
  EXPECT_TRUE(sink->contains("error|Depth not populated in expected time?"));
  EXPECT_EQ(depth->open, 0);  // the give-up ends its subscription too
  // The one frame is from the first run; giving up prints nothing.
  EXPECT_TRUE(printed.frames().size() == 1u);
}

TEST_F(DepthTest, RefusalsSubscribeNothing) {
  struct Case {
    const char* line;
    const char* answer;
    const char* log;
  } cases[] = {
      {"depth nope", R"({"error":"No contract found for: nope","details":""})", "error|No contract found for: nope ()"},
      {"depth :0", R"({"error":"Market depth does not support spreads"})",
       "error|Market depth does not support spreads!"},
  };
  Contract msft = stock("MSFT", 272093);
  // The spread becomes the first row, which is what ":0" refers to in the second case.
  addRow(spread({broker->known[0], msft}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    sink->lines.clear();
    EXPECT_EQ(run(c.line), Value::parse(c.answer));
    EXPECT_TRUE(sink->contains(c.log));
  }
  // A failing lookup is reported with its message.
  script.onQualify = [] { throw velkit::ValueError("broker down"); };
  EXPECT_EQ(run("depth IBM"), Value::parse(R"({"error":"No contract found for: IBM","details":"broker down"})"));
  EXPECT_TRUE(depth->requested.empty());
}

TEST_F(DepthTest, CountWords) {
  depth->book->bids = levels({{1, 1, "A"}});
  // The default is 3, the accepted range is 1 to 299, and words after the count are ignored.
  struct Case {
    const char* line;
    int snapshots;  // -1: refused
  } cases[] = {{"depth AAPL", 3}, {"depth AAPL 5 9", 5}, {"depth AAPL 1", 1}, {"depth AAPL 299", 299},
               {"depth AAPL 0", -1}, {"depth AAPL 300", -1}, {"depth AAPL five", -1},
               {"depth AAPL 4294967297", -1}};  // never cut to an int (1)
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.snapshots < 0) {
      // A bad count is thrown as an argument error, unlike an unknown symbol, which is answered as
      // JSON.
      EXPECT_THROW(run(c.line), velkit::ArgumentError);
      continue;
    }
    Value r = run(c.line);
    EXPECT_EQ(r["count"], c.snapshots);
    EXPECT_EQ(r["depth"].back()["iteration"], c.snapshots);
    EXPECT_EQ(r["depth"].back()["total"], c.snapshots);
  }
  EXPECT_EQ(depth->open, 0);
}

// Every way out ends the subscription: a stop during the pause answers the snapshots so far,
// a failure while printing reaches the caller.
TEST_F(DepthTest, CancellationAndFailuresEndTheSubscription) {
  depth->book->bids = levels({{1, 1, "A"}});
  // Holds the command in its pause after the first snapshot, so the cancellation lands there and
  // not during the warm-up or a print.
  depthPauses().snapshot = std::chrono::seconds(30);
  asio::cancellation_signal cancel;
  auto fut = asio::co_spawn(ioc, core->buildAndRun("depth AAPL 3"),
                            asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  // An io_context that has run out of work stays stopped until restarted, and `run_one` would
  // return 0 straight away.
  ioc.restart();
  // Steps one handler at a time until the first table is printed. The second condition ends the
  // loop if the context runs dry first.
  while (printed.frames().empty() && ioc.run_one()) {
  }
  ASSERT_EQ(depth->open, 1);
  cancel.emit(asio::cancellation_type::terminal);
  ioc.run();
  Value r = fut.get();
  EXPECT_EQ(r["count"], 1);
  EXPECT_TRUE(sink->contains("warning|Stopped during sleep!"));
  EXPECT_EQ(depth->open, 0);

  depthPauses().snapshot = std::chrono::milliseconds(0);
  // Throws while the subscription is open, so the command has to cancel it before the exception
  // reaches the caller.
  velkit::setFrameSink([](const velkit::Table&, const std::string&) { throw std::runtime_error("console gone"); });
  EXPECT_THROW(run("depth AAPL 2"), std::runtime_error);
  EXPECT_EQ(depth->open, 0);
}

// On the simulated broker the book moves between snapshots and a price level holds several
// venues.
TEST_F(DepthTest, OnTheSimulatedBroker) {
  auto b = std::make_unique<SimBroker>(ioc.get_executor(), marketBrokerCalendar(), 42);
  // Taken before the move below, which leaves `b` empty.
  SimBroker* sim = b.get();
  broker = nullptr;
  core = std::make_unique<AppCore>(ioc.get_executor(), std::move(b), AppCore::Options{0, ":memory:"});
  // The commands must be attached again because the core has just been replaced.
  cmds::attach(*core, *dispatch);
  await(sim->connect(0));
  depthPauses().snapshot = std::chrono::milliseconds(20);
  // The market moves while the command pauses, a second of its clock a step.
  asio::co_spawn(
      ioc,
      [sim, clock = clock]() -> asio::awaitable<void> {
        // Twenty steps of at least 5 ms last about 100 ms, longer than the two 20 ms pauses
        // between three snapshots, so the book is still moving when the last one is taken.
        for (int i = 0; i < 20; ++i) {
          co_await velkit::sleepFor(std::chrono::milliseconds(5));
          clock->set(clock->now() + std::chrono::seconds(1));
          sim->step();
        }
      },
      asio::detached);
  Value r = run("depth AAPL 3");
  ASSERT_EQ(r["count"], 3);
  EXPECT_NE(r["depth"][0]["bids"], r["depth"][2]["bids"]);
  bool shared = false;
  for (const auto& row : r["depth"][0]["asks"]) {
    // The sum row has no venues and would break the set built below.
    if (row["marketMaker"].is_null()) continue;
    // A set drops repeats, so equal sizes mean that no venue is listed twice at one price.
    std::set<std::string> venues(row["marketMaker"].begin(), row["marketMaker"].end());
    EXPECT_EQ(venues.size(), row["marketMaker"].size());
    shared = shared || row["xchanges"].get<int>() > 1;
  }
  EXPECT_TRUE(shared);
  // The simulated broker keeps its own tally, which confirms the release without the scripted
  // counter.
  EXPECT_EQ(sim->openDepthSubscriptions(), 0u);
}

}  // namespace qtest
