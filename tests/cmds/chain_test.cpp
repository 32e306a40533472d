#include <date/date.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "fixture.hpp"
#include "quorvane/cmds/quotes/chain.hpp"
#include "velkit/async.hpp"

namespace qtest {

namespace {
const char* const kChain = R"({"20260410":[495.0,500.0],"20260417":[500.0,510.0],"20260515":[400.0],)"
                           R"("20270115":[300.0],"20270410":[350.0]})";
}

class ChainTest : public CmdTest {
 protected:
  Value answer = Value::parse(kChain);
  void SetUp() override {
    CmdTest::SetUp();
    scripted->fetch = [this](Contract, std::vector<std::string>) -> asio::awaitable<Value> { co_return answer; };
  }
  void TearDown() override {
    chainFetchTimeout = std::chrono::seconds(180);
    CmdTest::TearDown();
  }
  std::optional<Value> stored(const std::string& symbol) { return core->cache().get({"chains", symbol}); }
  std::size_t fetches() const { return scripted->fetchCalls.size(); }
};

TEST_F(ChainTest, WithoutASymbolAnswersTheUsage) {
  for (const char* line : {"chain", "chain PREVIEW", "chain refresh", "chain preview REFRESH"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(run(line).dump(), R"x({"error":"Usage: chain <SYMBOL> [EXPIRATION] (e.g., chain NVDA 04-17)"})x");
  }
  EXPECT_EQ(fetches(), 0u);
  EXPECT_TRUE(sink->lines.empty());
}

TEST_F(ChainTest, FetchesTheNextMonthsStoresAndAnswersFromTheStore) {
  Value r = run("chain spy");
  EXPECT_EQ(r, Value({{"SPY", answer}}));
  ASSERT_EQ(fetches(), 1u);
  const auto& [tmpl, months] = scripted->fetchCalls[0];
  EXPECT_EQ(tmpl.kind, ContractKind::Stock);
  EXPECT_EQ(tmpl.symbol, "SPY");
  EXPECT_EQ(tmpl.secType, "OPT");
  EXPECT_EQ(tmpl.conId, 0);
  EXPECT_EQ(months, (std::vector<std::string>{"202604", "202605", "202606"}));  // 40 trading days ahead
  EXPECT_TRUE(sink->contains(R"(info|Fetching for dates: ["202604","202605","202606"])"));
  EXPECT_TRUE(sink->contains(R"(info|[SPY["202604","202605","202606"]] Fetching strikes...)"));
  EXPECT_TRUE(sink->contains("info|Strikes: "));
  EXPECT_EQ(stored("SPY"), answer);

  sink->lines.clear();
  answer = Value::parse(R"({"20260417":[1.0]})");  // the broker changed; the store still answers
  EXPECT_EQ(run("chain SPY REFRESH"), Value({{"SPY", Value::parse(kChain)}}));
  EXPECT_TRUE(sink->lines.empty());
  EXPECT_EQ(run("chain spy preview"), Value({{"SPY", Value::parse(kChain)}}));
  ASSERT_EQ(sink->lines.size(), 1u);
  EXPECT_EQ(sink->lines[0].rfind("info|[SPY] Already cached: ", 0), 0u);
  EXPECT_EQ(fetches(), 1u);
}

// Filters trim the answer only. MM-DD takes this year, or next year once the date has passed.
TEST_F(ChainTest, ExpirationFilters) {
  core->cache().set({"chains", "SPY"}, answer);
  struct Case {
    const char* line;
    const char* only;  // the one expiration answered; "" for none, "*" for all
  } cases[] = {
      {"chain SPY 04-17", "20260417"},     {"chain SPY 0417", "20260417"},
      {"chain SPY 04-10", "20260410"},     {"chain SPY 01-15", "20270115"},
      {"chain SPY 260417", "20260417"},    {"chain SPY 26-04-17", "20260417"},
      {"chain SPY 2026-04-17", "20260417"}, {"chain SPY 20270410", "20270410"},
      {"chain SPY PREVIEW 04-17", "20260417"}, {"chain SPY 05-16", ""},
      {"chain SPY MSFT", ""},             {"chain SPY 417", "*"},
      {"chain SPY APR17", "*"},           {"chain SPY 2026041", "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Value want = Value::object();
    if (std::string(c.only) == "*") want = answer;
    else if (*c.only) want[c.only] = answer[c.only];
    EXPECT_EQ(run(c.line), Value({{"SPY", want}}));
  }
  EXPECT_EQ(stored("SPY"), answer);
  EXPECT_EQ(fetches(), 0u);
  EXPECT_TRUE(sink->lines.empty());  // PREVIEW not last: no preview line
  // A date that names no calendar day is refused rather than read as a filter.
  for (const char* line : {"chain SPY 13-45", "chain SPY 02-30", "chain SPY 261301", "chain SPY 20260431"})
    EXPECT_THROW(run(line), velkit::ValueError) << line;
}

TEST_F(ChainTest, IncompleteChainsAreAnsweredButNotStored) {
  for (const char* partial : {R"({"20260417":[500.0],"20260424":[]})", "{}"}) {
    SCOPED_TRACE(partial);
    answer = Value::parse(partial);
    EXPECT_EQ(run("chain SPY 04-17"), Value({{"SPY", partial == std::string("{}") ? Value::object()
                                                                                 : Value::parse(R"({"20260417":[500.0]})")}}));
    EXPECT_FALSE(stored("SPY"));
  }
  EXPECT_EQ(fetches(), 2u);
  answer = Value::parse(kChain);
  EXPECT_EQ(run("chain AAPL MSFT"), Value::parse(R"({"AAPL":{}})"));
}

TEST_F(ChainTest, SpxwIsStoredAndAnsweredAsSpx) {
  EXPECT_EQ(run("chain spxw"), Value({{"SPX", answer}}));
  EXPECT_EQ(stored("SPX"), answer);
  EXPECT_FALSE(stored("SPXW"));
}

// Options are no kind a chain is fetched for: logged, then fetched for their own month with
// strike 0. The live row keeps its contract.
TEST_F(ChainTest, OptionNamesAndRowReferences) {
  Contract opt = option("SPY", "20260417", 500, "C", 11);
  Contract aapl = stock("AAPL", 265598);
  addRow(opt);
  addRow(aapl);
  struct Case {
    const char* line;
    const char* symbol;
    ContractKind kind;
    std::vector<std::string> months;
    bool unknownKind;
  } cases[] = {
      {"chain SPY260515P00400000", "SPY260515P00400000", ContractKind::Option, {"202605"}, true},
      {"chain :0", "SPY260417C00500000", ContractKind::Option, {"202604"}, true},
      {"chain :1", "AAPL", ContractKind::Stock, {"202604", "202605", "202606"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    sink->lines.clear();
    scripted->fetchCalls.clear();
    EXPECT_EQ(run(c.line), Value({{c.symbol, answer}}));
    ASSERT_EQ(fetches(), 1u);
    const auto& [tmpl, months] = scripted->fetchCalls[0];
    EXPECT_EQ(tmpl.kind, c.kind);
    EXPECT_EQ(tmpl.strike, 0.0);
    EXPECT_EQ(months, c.months);
    EXPECT_EQ(sink->lines.at(0).rfind("error|Unknown contract type requested for chain? Got: ", 0) == 0,
              c.unknownKind);
  }
  EXPECT_EQ(scripted->fetchCalls[0].first.conId, 0);
  EXPECT_EQ(core->quotes().quoteState.at("SPY260417C00500000")->contract, opt);
  EXPECT_EQ(core->quotes().quoteState.at("AAPL")->contract, aapl);
  for (const char* line : {"chain :7", "chain :-1"})
    EXPECT_EQ(refusal(line).message, std::string("No quote row ") + (line + 6));
  EXPECT_THROW(run("chain SPY261332C00500000"), velkit::ValueError);  // no date
}

// The template of a stock or future asks for its options (the underlying's id dropped); a
// continuous future, which only a row holds, is reported unknown and fetched as it stands.
TEST_F(ChainTest, TemplatesAskForTheUnderlyingsOptions) {
  Contract es = Future("ES", "20260618", "CME");
  es.conId = 30;
  Contract nq = ContFuture("NQ", "CME");
  nq.conId = 40;
  addRow(stock("AAPL", 265598));
  addRow(es);
  addRow(nq);
  struct Case {
    const char* line;
    const char* key;
    ContractKind kind;
    const char* secType;
    long long conId;
    bool unknownKind;
  } cases[] = {
      {"chain MSFT", "MSFT", ContractKind::Stock, "OPT", 0, false},
      {"chain /CL", "/CL", ContractKind::Future, "FOP", 0, false},
      {"chain :0", "AAPL", ContractKind::Stock, "OPT", 0, false},
      {"chain :1", "/ES", ContractKind::Future, "FOP", 0, false},
      {"chain :2", "/NQ", ContractKind::ContFuture, "CONTFUT", 40, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    sink->lines.clear();
    scripted->fetchCalls.clear();
    EXPECT_EQ(run(c.line), Value({{c.key, answer}}));
    ASSERT_EQ(fetches(), 1u);
    const Contract& tmpl = scripted->fetchCalls[0].first;
    EXPECT_EQ(tmpl.kind, c.kind);
    EXPECT_EQ(tmpl.secType, c.secType);
    EXPECT_EQ(tmpl.conId, c.conId);
    EXPECT_EQ(sink->lines.at(0).rfind("error|Unknown contract type requested for chain? Got: ", 0) == 0,
              c.unknownKind);
  }
}

TEST_F(ChainTest, IndexesAreQualifiedFirst) {
  Contract spx = Index("SPX", "CBOE");
  spx.conId = 416904;
  broker->known.push_back(spx);
  EXPECT_EQ(run("chain I:SPX"), Value({{"I:SPX", answer}}));
  ASSERT_EQ(fetches(), 1u);
  EXPECT_EQ(scripted->fetchCalls[0].first, spx);

  // An index the broker does not know: nothing to fetch with, reported like a failed fetch.
  EXPECT_EQ(run("chain I:NOPE"), Value::object());
  EXPECT_TRUE(sink->contains("error|[I:NOPE] Error while fetching contract details..."));
}

TEST_F(ChainTest, FetchTimeOutAndFailureAnswerTheEmptyMap) {
  chainFetchTimeout = std::chrono::milliseconds(20);
  scripted->fetch = [](Contract, std::vector<std::string>) -> asio::awaitable<Value> {
    co_await velkit::sleepFor(std::chrono::hours(1));
    co_return Value::object();
  };
  EXPECT_EQ(run("chain SPY"), Value::object());
  EXPECT_TRUE(sink->contains("error|[SPY] Error while fetching contract details..."));
  EXPECT_TRUE(sink->contains("info|Strikes: {}"));
  EXPECT_FALSE(stored("SPY"));

  // A failing fetch is reported at once with its own error, not as a time-out: with a limit
  // of days, waiting for it would hang the run.
  sink->lines.clear();
  chainFetchTimeout = std::chrono::hours(24 * 7);
  scripted->fetch = [](Contract, std::vector<std::string>) -> asio::awaitable<Value> {
    throw velkit::ValueError("no security definition");
    co_return Value();
  };
  EXPECT_EQ(runNet("chain SPY"), Value::object());
  EXPECT_TRUE(sink->contains("no security definition"));
  EXPECT_FALSE(sink->contains("timed out"));
}

TEST_F(ChainTest, CancellingTheRunPropagates) {
  scripted->fetch = [](Contract, std::vector<std::string>) -> asio::awaitable<Value> {
    co_await velkit::sleepFor(std::chrono::hours(1));
    co_return Value::object();
  };
  asio::cancellation_signal cancel;
  auto fut = asio::co_spawn(ioc, core->buildAndRun("chain SPY"),
                            asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  ioc.restart();
  while (scripted->fetchCalls.empty() && ioc.run_one()) {
  }
  ASSERT_EQ(fetches(), 1u);
  cancel.emit(asio::cancellation_type::terminal);
  ioc.run();
  try {
    fut.get();
    ADD_FAILURE() << "the run answered";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
  EXPECT_FALSE(sink->contains("Error while fetching"));
  EXPECT_FALSE(sink->contains("Strikes:"));
}

// A stored chain lives until 17:00 US/Eastern ten days later, keeping the fetch's seconds.
TEST_F(ChainTest, StoredChainExpiresAtFiveOnTheTenthDay) {
  using std::chrono::milliseconds;
  struct Case {
    std::chrono::system_clock::time_point fetchedAt, expiresAt;
  } cases[] = {
      {eastern(2026, 4, 10, 9, 30, 15) + milliseconds(250), eastern(2026, 4, 20, 17, 0, 15) + milliseconds(250)},
      {eastern(2026, 4, 10, 18, 0), eastern(2026, 4, 20, 17, 0)},
      {eastern(2026, 3, 5, 9, 0), eastern(2026, 3, 15, 17, 0)},  // across the change to daylight time
  };
  EXPECT_EQ(cases[1].expiresAt - cases[1].fetchedAt, std::chrono::hours(10 * 24 - 1));
  EXPECT_EQ(cases[2].expiresAt - cases[2].fetchedAt, std::chrono::hours(10 * 24 + 7));
  for (const auto& c : cases) {
    SCOPED_TRACE(date::format("%F %T", c.fetchedAt));
    core->cache().del({"chains", "SPY"});
    scripted->fetchCalls.clear();
    clock->set(c.fetchedAt);
    run("chain SPY");
    clock->set(c.expiresAt - milliseconds(1));
    EXPECT_TRUE(stored("SPY"));
    run("chain SPY");
    EXPECT_EQ(fetches(), 1u);
    clock->set(c.expiresAt + milliseconds(1));
    EXPECT_FALSE(stored("SPY"));
    run("chain SPY");
    EXPECT_EQ(fetches(), 2u);
  }
}

// Expirations before today are never answered, from the store or from a fetch; the store keeps
// the chain whole, and a stored chain with nothing left to come is fetched again.
TEST_F(ChainTest, PastExpirationsAreNeverAnswered) {
  run("chain SPY");  // Friday 2026-04-10: kept until 2026-04-20 17:00
  clock->set(eastern(2026, 4, 16, 10, 0));
  const Value coming = Value::parse(R"({"20260417":[500.0,510.0],"20260515":[400.0],"20270115":[300.0],)"
                                    R"("20270410":[350.0]})");
  EXPECT_EQ(run("chain SPY"), Value({{"SPY", coming}}));
  EXPECT_EQ(run("chain SPY 20260410"), Value::parse(R"({"SPY":{}})"));
  EXPECT_EQ(run("chain SPY 04-10"), Value::parse(R"({"SPY":{"20270410":[350.0]}})"));
  EXPECT_EQ(stored("SPY"), answer);
  EXPECT_EQ(fetches(), 1u);

  core->cache().del({"chains", "SPY"});
  EXPECT_EQ(run("chain SPY"), Value({{"SPY", coming}}));  // the broker still lists 2026-04-10
  EXPECT_EQ(stored("SPY"), answer);
  EXPECT_EQ(fetches(), 2u);

  core->cache().del({"chains", "SPY"});
  answer = Value::parse(R"({"20260417":[500.0]})");
  run("chain SPY");
  clock->set(eastern(2026, 4, 20, 10, 0));  // stored, but its one expiration has passed
  ASSERT_TRUE(stored("SPY"));
  answer = Value::parse(kChain);
  EXPECT_EQ(run("chain SPY"), Value::parse(R"({"SPY":{"20260515":[400.0],"20270115":[300.0],"20270410":[350.0]}})"));
  EXPECT_EQ(fetches(), 4u);
}

// An expiration is over once its last session has closed (13:00 on an early close): from then
// on it is left out, whether the chain comes from the store or from a fetch.
TEST_F(ChainTest, AnExpirationIsOverAfterItsClose) {
  struct Case {
    TimePoint before, after;
    const char* chain;
    const char* coming;
  } cases[] = {
      {eastern(2026, 7, 17, 15, 59), eastern(2026, 7, 17, 16, 5), R"({"20260717":[630.0],"20260724":[640.0]})",
       R"({"20260724":[640.0]})"},
      {eastern(2026, 11, 27, 12, 59), eastern(2026, 11, 27, 13, 0), R"({"20261127":[630.0],"20261204":[640.0]})",
       R"({"20261204":[640.0]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chain);
    core->cache().del({"chains", "SPY"});
    answer = Value::parse(c.chain);
    clock->set(c.before);
    EXPECT_EQ(run("chain SPY"), Value({{"SPY", answer}}));
    clock->set(c.after);
    const auto fetched = fetches();
    EXPECT_EQ(run("chain SPY"), Value({{"SPY", Value::parse(c.coming)}}));  // from the store
    EXPECT_EQ(fetches(), fetched);
    core->cache().del({"chains", "SPY"});
    EXPECT_EQ(run("chain SPY"), Value({{"SPY", Value::parse(c.coming)}}));  // fetched anew
    EXPECT_EQ(stored("SPY"), answer);
  }
}

// A chain stored on a later day than today, as a simulated clock set back finds it, is stale:
// fetched again and stored anew.
TEST_F(ChainTest, AChainStoredOnALaterDayIsFetchedAgain) {
  clock->set(eastern(2027, 3, 1, 11, 0));
  answer = Value::parse(R"({"20270301":[600.0],"20270305":[610.0]})");
  run("chain SPY");
  clock->set(eastern(2026, 7, 15, 11, 0));
  answer = Value::parse(R"({"20260715":[620.0],"20260717":[630.0]})");
  EXPECT_EQ(run("chain SPY"), Value({{"SPY", answer}}));
  EXPECT_EQ(stored("SPY"), answer);
  EXPECT_EQ(fetches(), 2u);
  EXPECT_EQ(scripted->fetchCalls[1].second, (std::vector<std::string>{"202607", "202608", "202609"}));
  clock->set(eastern(2026, 7, 16, 11, 0));
  run("chain SPY");
  EXPECT_EQ(fetches(), 2u);
}

}  // namespace qtest
