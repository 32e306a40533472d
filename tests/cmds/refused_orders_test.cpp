// Orders refused on the simulated broker, by the session's order checks or by the broker: the
// broker's error is logged at error level, and the line, rule, scheduled event or expansion that
// placed the order fails with the reason while the answer stays the trade. A line that fails by
// an error it logs fails its runner with that error.
#include <fmt/format.h>

#include "quorvane/core/failure_answer.hpp"
#include "quorvane/core/whenrule_runtime.hpp"
#include "sim_fixture.hpp"
#include "velkit/error_tally.hpp"

namespace qtest {

namespace {

constexpr const char* kOffTick = "The price does not conform to the minimum price variation for this contract";

// The OCC name of a listed option.
std::string optionName(const std::string& root, const std::string& expiration, char right, double strike) {
  return fmt::format("{}{}{}{:08d}", root, expiration.substr(2), right, static_cast<long long>(strike * 1000 + 0.5));
}

}  // namespace

class RefusedOrderTest : public SimCmdTest {
 protected:
  void SetUp() override {
    SimCmdTest::SetUp();
    spdlog::default_logger()->sinks().push_back(velkit::errorTally());  // lines tell the errors they log
  }

  // The open trade of an order id; null when none.
  std::shared_ptr<Trade> openTrade(long long id) {
    for (const auto& t : sim->openTrades())
      if (t->order.orderId == id) return t;
    return nullptr;
  }

  // The log lines holding `needle`.
  std::vector<std::string> logged(const std::string& needle) const {
    std::vector<std::string> out;
    for (const auto& l : sink->lines)
      if (l.find(needle) != std::string::npos) out.push_back(l);
    return out;
  }

  // The strikes of a listed expiration, ascending.
  std::vector<double> strikesOf(const std::string& symbol, const std::string& expiration) {
    Value chain = run("chain " + symbol);
    std::vector<double> out;
    for (const auto& s : chain[symbol][expiration]) out.push_back(s.get<double>());
    return out;
  }

  // Expects `answer` to be the refused trade: its order, cancelled, failing with the broker's
  // reason, which was logged as the broker's error.
  void expectRefused(const Value& answer, int code, const std::string& reason) {
    ASSERT_TRUE(answer.is_object()) << answer.dump();
    const long long id = answer["orderId"].get<long long>();
    EXPECT_EQ(answer["status"], "Cancelled");
    const std::string prefix = fmt::format("order {} refused: {}", id, reason);
    EXPECT_EQ(answer["error"].get<std::string>().rfind(prefix, 0), 0u) << answer.dump();
    EXPECT_EQ(logged(fmt::format("error|Error {}, order {}: {}", code, id, reason)).size(), 1u)
        << ::testing::PrintToString(sink->lines);
    EXPECT_TRUE(logged("] Placed: ").empty()) << ::testing::PrintToString(sink->lines);
  }
};

// Each road to a broker's refusal: an index, too little buying power, the quick order command,
// and an option after its expiration's close; a price off the tick, a spread's off the cent
// among them, is refused before the broker.
TEST_F(RefusedOrderTest, ARefusedOrderAnswersTheTradeAndFailsWithTheBrokersReason) {
  const auto strikes = strikesOf("AAPL", "20260417");
  ASSERT_GE(strikes.size(), 2u);
  const std::string low = optionName("AAPL", "20260417", 'C', strikes[strikes.size() / 2]);
  const std::string high = optionName("AAPL", "20260417", 'C', strikes[strikes.size() / 2 + 1]);
  run("set maxquantity 1000000");
  run("set maxordervalue 1000000000");
  struct Case {
    std::string line;
    int code;
    std::string reason;  // its beginning
  } cases[] = {
      {"buy I:SPX 1 LMT @ 10", 201, "Order rejected - reason:Index contracts cannot be traded"},
      {"buy AAPL 20000 LMT @ 300", 201, "Order rejected - reason:YOUR ORDER IS NOT ACCEPTED."},
      {"fast I:SPX 1 LMT @ 10", 201, "Order rejected - reason:Index contracts cannot be traded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    sink->lines.clear();
    expectRefused(run(c.line), c.code, c.reason);
  }
  // A price off the tick never reaches the broker: the session's checks refuse it first.
  const auto before = sim->trades().size();
  for (const std::string& line : {std::string("buy AAPL 10 LMT @ 228.001"), std::string("fast AAPL 10 LMT @ 228.001"),
                                 "buy \"bto 1 " + low + " sto 1 " + high + "\" 1 LMT @ 1.005"}) {
    SCOPED_TRACE(line);
    sink->lines.clear();
    EXPECT_EQ(run(line), Value(false));
    EXPECT_EQ(logged("is not a multiple of the price increment 0.01").size(), 1u) << ::testing::PrintToString(sink->lines);
  }
  EXPECT_EQ(sim->trades().size(), before);

  // An option known from before its expiration's close is refused after it; one first named
  // after it is no longer listed, and is said to have expired all the same.
  const auto spy = strikesOf("SPY", "20260410");
  ASSERT_FALSE(spy.empty());
  const std::string known = optionName("SPY", "20260410", 'C', spy[spy.size() / 2]);
  const std::string unknown = optionName("SPY", "20260410", 'C', spy[spy.size() / 2 + 1]);
  run("add " + known);
  clock->set(eastern(2026, 4, 10, 16, 5));
  sink->lines.clear();
  expectRefused(run("buy " + known + " 1 LMT @ 0.50"), 201, "Order rejected - reason:The contract has expired");
  sink->lines.clear();
  EXPECT_EQ(run("buy " + unknown + " 1 LMT @ 0.50"), Value(false));
  EXPECT_EQ(logged("error|[" + unknown + "] The contract has expired").size(), 1u)
      << ::testing::PrintToString(sink->lines);
  for (const std::string& line : {"fast " + unknown + " 1 LMT @ 0.50", "scale " + unknown + " 1 LMT @ 0.50"}) {
    SCOPED_TRACE(line);
    sink->lines.clear();
    run(line);
    EXPECT_EQ(logged("error|[" + unknown + "] The contract has expired").size(), 1u)
        << ::testing::PrintToString(sink->lines);
  }
  // A future is said to have expired by its date or its month the same way; a month never listed
  // that has not yet come is not found.
  struct FutureCase {
    const char* name;
    const char* answer;
  };
  for (const FutureCase& c : {FutureCase{"/ES 20260320", "The contract has expired"},
                              FutureCase{"/ES 202603", "The contract has expired"},
                              FutureCase{"/ES 202605", "Contract not found"}}) {
    SCOPED_TRACE(c.name);
    sink->lines.clear();
    EXPECT_EQ(run(fmt::format("buy '{}' 1 MKT", c.name)), Value(false));
    EXPECT_EQ(logged(fmt::format("error|[{}] {}", c.name, c.answer)).size(), 1u) << ::testing::PrintToString(sink->lines);
  }
}

// A preview asks the broker what it would answer: a refusal is the preview's failure, and nothing
// is placed either way.
TEST_F(RefusedOrderTest, APreviewAnswersTheRefusalTheBrokerWouldGive) {
  const auto before = sim->trades().size();
  Value refused = run("buy I:SPX 1 LMT @ 10 preview");
  EXPECT_EQ(refused["status"], "Preview");
  EXPECT_EQ(refused["error"], "order refused: Order rejected - reason:Index contracts cannot be traded");
  Value taken = run("buy AAPL 10 LMT @ 228.00 preview");
  EXPECT_EQ(taken["status"], "Preview");
  EXPECT_FALSE(taken.contains("error")) << taken.dump();
  EXPECT_EQ(sim->trades().size(), before);
}

// Run by an expansion, a rule or a scheduled line, a refused order fails that runner, which names
// the line and the broker's reason.
TEST_F(RefusedOrderTest, RunnersOfARefusedOrderFailWithItsReason) {
  const std::string reason = std::string(" refused: Order rejected - reason:Index contracts cannot be traded");

  Value expanded = run("expand buy {I:SPX,I:NDX} 1 LMT @ 10");
  ASSERT_EQ(expanded.size(), 2u);
  for (const auto& line : {"buy I:SPX 1 LMT @ 10: order ", "buy I:NDX 1 LMT @ 10: order "}) {
    auto failed = logged(std::string("error|Expanded command failed: ") + line);
    ASSERT_EQ(failed.size(), 1u) << line << ::testing::PrintToString(sink->lines);
    EXPECT_NE(failed[0].find(reason), std::string::npos) << failed[0];
  }

  sink->lines.clear();
  run("whenrule AAPL last > 1: buy I:SPX 1 LMT @ 10");
  for (int i = 0; i < 3 && logged("Predicate command failed").empty(); ++i) {
    clock->advance(std::chrono::seconds(1));
    sim->step();
    runTasksToEnd();
  }
  auto ruleFailed = logged("error|[1] Predicate command failed: buy I:SPX 1 LMT @ 10: order ");
  ASSERT_EQ(ruleFailed.size(), 1u) << ::testing::PrintToString(sink->lines);
  EXPECT_NE(ruleFailed[0].find(reason), std::string::npos) << ruleFailed[0];
  EXPECT_EQ(core->whenruleRuntime()[1]->counts.failures, 1u);

  sink->lines.clear();
  EXPECT_EQ(run(R"(plannew x "4/10/2026 10:00:05" "buy I:SPX 1 LMT @ 10")"), Value());
  clock->advance(std::chrono::seconds(10));
  ASSERT_TRUE(runUntil([&] { return !logged("[x] Removed scheduled event!").empty(); }));
  auto eventFailed = logged("error|[x :: buy I:SPX 1 LMT @ 10] Scheduled event failed? (order ");
  ASSERT_EQ(eventFailed.size(), 1u) << ::testing::PrintToString(sink->lines);
  EXPECT_NE(eventFailed[0].find(reason), std::string::npos) << eventFailed[0];
  EXPECT_TRUE(logged("Completed UR CMD!").empty());
}

// modify refuses a price off the instrument's tick before anything reaches the broker; a change
// the broker itself refuses later is logged as its error, and the order stays as it was.
TEST_F(RefusedOrderTest, AChangeOffTheTickIsRefused) {
  run("add /ES");
  Value placed = run("buy /ES 1 LMT @ 1000.25");
  ASSERT_EQ(placed["status"], "Submitted") << placed.dump();
  const long long id = placed["orderId"].get<long long>();

  EXPECT_EQ(run(fmt::format("modify {} @ 1000.10", id))["error"], fmt::format("Failed to modify order {}", id));
  EXPECT_EQ(logged("not a multiple of the price increment 0.25").size(), 2u) << ::testing::PrintToString(sink->lines);
  std::shared_ptr<Trade> trade;
  for (const auto& t : sim->openTrades())
    if (t->order.orderId == id) trade = t;
  ASSERT_TRUE(trade);
  EXPECT_EQ(trade->order.lmtPrice, 1000.25);

  EXPECT_EQ(run(fmt::format("modify {} @ 1000.50", id))["status"], "modified");
  EXPECT_EQ(trade->order.lmtPrice, 1000.50);

  sink->lines.clear();
  Order offTick = trade->order;
  offTick.lmtPrice = 1000.30;
  sim->placeOrder(trade->contract, offTick);
  EXPECT_EQ(logged(fmt::format("error|Error 110, order {}: {}", id, kOffTick)).size(), 1u)
      << ::testing::PrintToString(sink->lines);
  EXPECT_EQ(trade->order.lmtPrice, 1000.50);
}

}  // namespace qtest

namespace qtest {

// Every order command checks an order written without a price against the limits at the
// instrument's current price, whether the view holds a live quote of it or not; nothing refused
// reaches the broker.
TEST_F(RefusedOrderTest, EveryOrderCommandKeepsTheLimitsWithOrWithoutALiveQuote) {
  const auto strikes = strikesOf("AAPL", "20260417");
  ASSERT_GE(strikes.size(), 2u);
  const std::string low = optionName("AAPL", "20260417", 'C', strikes[strikes.size() / 2]);
  const std::string high = optionName("AAPL", "20260417", 'C', strikes[strikes.size() / 2 + 1]);
  const std::string spread = "\"bto 1 " + low + " sto 1 " + high + "\"";
  struct Case {
    std::string line;
    std::string live;  // what `add` makes live first
    bool raises;       // the refusal is raised (a ladder not laid out), else logged with a false answer
  } cases[] = {
      {"buy AAPL 5000 MKT", "AAPL", false},
      {"buy AAPL 5000 AS", "AAPL", false},
      {"buy AAPL $2000000 MKT", "AAPL", false},
      {"fast AAPL 5000", "AAPL", false},
      {"buy " + spread + " 5000 MKT", spread, false},
      {"buy " + low + " 3000 MKT", low, false},
      {"scale AAPL 5000 MKT preview", "AAPL", true},
  };
  struct Limit {
    const char* set;
    const char* why;
  } limits[] = {
      {"set maxordervalue 1000", "is beyond maxordervalue (1,000.00)"},
      {"set maxquantity 100", "is beyond maxquantity (100)"},
  };
  for (bool live : {false, true})
    for (const auto& limit : limits)
      for (const auto& c : cases) {
        SCOPED_TRACE(c.line + (live ? ", live, " : ", not live, ") + limit.set);
        startSim();  // a fresh session: nothing is live
        spdlog::default_logger()->sinks().push_back(velkit::errorTally());
        run(limit.set);
        if (live) run("add " + c.live);
        const auto before = sim->trades().size();
        sink->lines.clear();
        if (c.raises) {
          try {
            run(c.line);
            ADD_FAILURE() << "answered";
          } catch (const velkit::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(limit.why), std::string::npos) << e.what();
          }
        } else {
          EXPECT_EQ(run(c.line), Value(false));
          EXPECT_TRUE(sink->contains(limit.why)) << ::testing::PrintToString(sink->lines);
        }
        EXPECT_EQ(sim->trades().size(), before);
      }
}

// A change to a resting order is checked as a new order with its terms would be: by the broker
// for its buying power, and before it is sent for the instrument's tick, also for an instrument
// the view does not hold. A refused change leaves the order as it was.
TEST_F(RefusedOrderTest, AChangeIsCheckedAsANewOrderWithItsTermsWouldBe) {
  run("set maxquantity 1000000");
  run("set maxordervalue 1000000000");
  auto stock = openTrade(1);  // the seeded AAPL bid
  auto call = openTrade(2);   // the seeded SPY call bid, not live here
  ASSERT_TRUE(stock && call);
  ASSERT_EQ(stock->contract.symbol, "AAPL");
  ASSERT_TRUE(call->contract.isOptionKind());
  ASSERT_TRUE(core->quotes().quoteState.empty());
  const Order stockBefore = stock->order, callBefore = call->order;

  sink->lines.clear();
  Value answer = run("modify 2 900000");
  EXPECT_EQ(answer["error"], "Failed to modify order 2") << answer.dump();
  EXPECT_EQ(answer["reason"].get<std::string>().rfind("Order rejected - reason:YOUR ORDER IS NOT ACCEPTED.", 0), 0u)
      << answer.dump();
  EXPECT_EQ(logged("error|Error 201, order 2: Order rejected - reason:YOUR ORDER IS NOT ACCEPTED.").size(), 1u)
      << ::testing::PrintToString(sink->lines);
  EXPECT_EQ(call->order.totalQuantity, callBefore.totalQuantity);
  EXPECT_EQ(call->orderStatus.status, "Submitted");

  // The line fails with the reason; the answer keeps its text.
  sink->lines.clear();
  const std::string offTick = "the limit price 3.01 is not a multiple of the price increment 0.05";
  answer = run("modify 2 @ 3.01");
  EXPECT_EQ(answer, (Value{{"success", false}, {"error", "Failed to modify order 2"}, {"reason", offTick}}));
  EXPECT_EQ(answerFailure(answer), "Failed to modify order 2: " + offTick);
  EXPECT_EQ(logged(offTick).size(), 2u) << ::testing::PrintToString(sink->lines);  // the warning, the error
  EXPECT_TRUE(logged("Error 110").empty()) << ::testing::PrintToString(sink->lines);
  EXPECT_EQ(call->order.lmtPrice, callBefore.lmtPrice);
  EXPECT_EQ(call->orderStatus.status, "Submitted");

  // Order 1 is another client's: the broker refuses to change it, as `cancel` leaves it.
  sink->lines.clear();
  answer = run("modify 1 @ 100");
  EXPECT_EQ(answer, (Value{{"success", false},
                           {"error", "Failed to modify order 1"},
                           {"reason", "Order rejected - reason:The order belongs to another client"}}));
  EXPECT_EQ(stock->order.lmtPrice, stockBefore.lmtPrice);
  EXPECT_EQ(stock->order.totalQuantity, stockBefore.totalQuantity);
  EXPECT_EQ(stock->orderStatus.status, "Submitted");
}

// A line that answers no failure but logs an error fails the rule, scheduled event or expansion
// that ran it, with the first error it logged; the answers stay as they are.
TEST_F(RefusedOrderTest, ALineThatLogsAnErrorFailsItsRunnerWithThatError) {
  EXPECT_EQ(run("expand buy {SPX,ZZZZ} 1 MKT"), Value::array({false, false}));
  for (const char* name : {"SPX", "ZZZZ"}) {
    EXPECT_EQ(logged(fmt::format("error|Expanded command failed: buy {} 1 MKT: [{}] Contract not found", name, name))
                  .size(),
              1u)
        << ::testing::PrintToString(sink->lines);
  }

  sink->lines.clear();
  run("whenrule AAPL last > 1: buy SPX 1 MKT");
  for (int i = 0; i < 3 && logged("Predicate command failed").empty(); ++i) {
    clock->advance(std::chrono::seconds(1));
    sim->step();
    runTasksToEnd();
  }
  EXPECT_EQ(logged("error|[1] Predicate command failed: buy SPX 1 MKT: [SPX] Contract not found").size(), 1u)
      << ::testing::PrintToString(sink->lines);
  EXPECT_EQ(core->whenruleRuntime()[1]->counts.failures, 1u);
  run("ruledrop 1");

  sink->lines.clear();
  EXPECT_EQ(run(R"(plannew x "4/10/2026 10:00:05" "buy SPX 1 MKT")"), Value());
  clock->advance(std::chrono::seconds(10));
  ASSERT_TRUE(runUntil([&] { return !logged("[x] Removed scheduled event!").empty(); }));
  EXPECT_EQ(logged("error|[x :: buy SPX 1 MKT] Scheduled event failed? ([SPX] Contract not found)").size(), 1u)
      << ::testing::PrintToString(sink->lines);
  EXPECT_TRUE(logged("Completed UR CMD!").empty());
}

// An order the broker ends because its contract expired, an option's or a spread's legs', is
// said as a DAY order's end is: an info line with the reason, failing nothing.
TEST_F(RefusedOrderTest, AnOrderEndedByItsContractsExpiryIsSaid) {
  const auto strikes = strikesOf("SPY", "20260410");
  ASSERT_GE(strikes.size(), 2u);
  auto legs = await(sim->qualifyContractsAsync({Option("SPY", "20260410", strikes[strikes.size() / 2], "C"),
                                                Option("SPY", "20260410", strikes[strikes.size() / 2 + 1], "C")}));
  ASSERT_TRUE(legs[0] && legs[1]);
  Order gtc;
  gtc.action = "BUY";
  gtc.totalQuantity = 1;
  gtc.orderType = "LMT";
  gtc.lmtPrice = 0.01;
  gtc.tif = "GTC";
  auto single = sim->placeOrder(*legs[0], gtc);
  auto spread = sim->placeOrder(Bag("SPY", {{legs[0]->conId, 1, "BUY", "SMART"}, {legs[1]->conId, 1, "SELL", "SMART"}}),
                                gtc);
  ASSERT_EQ(single->orderStatus.status, "Submitted");
  ASSERT_EQ(spread->orderStatus.status, "Submitted");

  sink->lines.clear();
  clock->set(eastern(2026, 4, 10, 16, 30));
  sim->step();
  for (const auto& t : {single, spread}) {
    EXPECT_EQ(t->orderStatus.status, "Cancelled");
    EXPECT_EQ(logged(fmt::format("info|Error 202, order {}: Order cancelled - reason:The contract has expired",
                                 t->order.orderId))
                  .size(),
              1u)
        << ::testing::PrintToString(sink->lines);
  }
  EXPECT_TRUE(logged("error|").empty()) << ::testing::PrintToString(sink->lines);
}

}  // namespace qtest

namespace qtest {

// The quote an order line adds to price its order goes again when the order is refused, by the
// order checks or by the broker; an order that goes out keeps it, and a row live before stays.
TEST_F(RefusedOrderTest, ARefusedOrderAddsNoRow) {
  run("set maxquantity 10");
  for (const char* line : {"buy AAPL 99999999", "buy I:SPX 1"}) {
    SCOPED_TRACE(line);
    try {
      run(line);
    } catch (const velkit::ValueError&) {
    }
    EXPECT_TRUE(core->quotes().quoteState.empty());
  }
  run("add AAPL");
  try {
    run("buy AAPL 99999999");
  } catch (const velkit::ValueError&) {
  }
  EXPECT_TRUE(core->quotes().quoteExists("AAPL"));
  EXPECT_EQ(run("buy MSFT 1")["status"], "Submitted");
  EXPECT_TRUE(core->quotes().quoteExists("MSFT"));
}

}  // namespace qtest
