// The live-view commands over the real core and the simulated broker, as the console runs them.
#include <fmt/format.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <cmath>

#include "sim_fixture.hpp"
#include "quorvane/cmds/quote_wait.hpp"
#include "quorvane/core/session_values.hpp"
#include "support/scratch_dir.hpp"

namespace qtest {

class SimRoadTest : public SimCmdTest {
 protected:
  // What a line failed with: the message it threw, else the error lines it logged; "answered"
  // and its result when it did neither.
  std::string failureOf(const std::string& line) {
    sink->lines.clear();
    Value result;
    try {
      result = run(line);
    } catch (const std::exception& e) {
      return e.what();
    }
    std::string errors;
    for (const auto& l : sink->lines)
      if (l.rfind("error|", 0) == 0) errors += l + "\n";
    return errors.empty() ? "answered " + result.dump() : errors;
  }
};

namespace road {

// Every trade the broker holds, with its status, quantities, limit and event count.
std::string tradesText(SimBroker& sim) {
  std::string out;
  for (const auto& t : sim.trades())
    out += fmt::format("{} {} {} {} {} {}\n", t->order.orderId, t->orderStatus.status, t->order.totalQuantity,
                       t->order.lmtPrice.value_or(0), t->orderStatus.filled, t->log.size());
  return out;
}

}  // namespace road

// Stocks, indexes and futures each answer their chain: expirations in order, every one with
// strikes; the daily classes list the next days, the others their weeks.
TEST_F(SimRoadTest, ChainsOfEveryKindOfUnderlying) {
  struct Case {
    const char* line;
    const char* symbol;
    const char* firstThree;  // the first three expirations
  } cases[] = {
      {"chain SPY", "SPY", "20260410 20260413 20260414"},
      {"chain QQQ", "QQQ", "20260410 20260413 20260414"},
      {"chain I:SPX", "I:SPX", "20260410 20260413 20260414"},
      {"chain SPXW", "SPX", "20260410 20260413 20260414"},
      {"chain AAPL", "AAPL", "20260410 20260417 20260424"},
      {"chain /ES", "/ES", "20260410 20260417 20260424"},
      {"chain :0", "AAPL", "20260410 20260417 20260424"},
      {"chain :1", "SPX", "20260410 20260413 20260414"},
      {"chain :2", "/ES", "20260410 20260417 20260424"},
  };
  run("add AAPL I:SPX /ES");  // rows :0 :1 :2, qualified
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    core->cache().del({"chains", c.symbol});  // fetched every time
    Value r = run(c.line);
    ASSERT_TRUE(r.contains(c.symbol)) << r.dump();
    const Value& chain = r[c.symbol];
    ASSERT_GE(chain.size(), 3u);
    std::string first, last;
    int n = 0;
    for (const auto& [exp, strikes] : chain.items()) {
      if (n++ < 3) first += (first.empty() ? "" : " ") + exp;
      EXPECT_GT(exp, last);
      last = exp;
      EXPECT_FALSE(strikes.empty()) << exp;
    }
    EXPECT_EQ(first, c.firstThree);
    EXPECT_TRUE(core->cache().get({"chains", c.symbol}));
  }
}

// The acceptance road: add, the resting orders, the aligned spreads, all saved as the snapshot.
TEST_F(SimRoadTest, AddOrdpinAndAlignFillTheViewAndTheSnapshot) {
  EXPECT_EQ(run("add AAPL MSFT NVDA"), Value::parse(R"({"added":["AAPL","MSFT","NVDA"],"failed":[]})"));
  run("ordpin");
  std::vector<std::string> afterOrders = rowKeys();
  run("align SPY");
  std::vector<std::string> spreads;
  for (const auto& [key, rec] : core->quotes().quoteState)
    if (rec->contract.isBag()) spreads.push_back(key);
  // The resting orders: the stock is already live, the option and the spread are new.
  ASSERT_EQ(afterOrders.size(), 5u);
  EXPECT_TRUE(core->quotes().quoteState.at(afterOrders[3])->contract.isOptionKind());
  EXPECT_EQ(spreads.size(), 5u);  // the resting spread and the four aligned ones
  EXPECT_TRUE(core->quotes().quoteExists("SPY"));
  for (const auto& k : spreads) EXPECT_EQ(core->quotes().quoteState.at(k)->contract.comboLegs.size(), 2u) << k;
  auto snap = core->cache().get(core->quotes().clientSnapshotKey());
  ASSERT_TRUE(snap);
  EXPECT_EQ((*snap)["contracts"].size(), core->quotes().quoteState.size());
}

// remove drops rows by reference, contract id or key; the id 0 that every spread shares drops none.
TEST_F(SimRoadTest, RemoveDropsNamedRowsButNeverEverySpread) {
  run("add AAPL MSFT NVDA");
  run("align SPY");
  const auto spreadCount = [&] {
    int n = 0;
    for (const auto& [key, rec] : core->quotes().quoteState) n += rec->contract.isBag();
    return n;
  };
  const int spreads = spreadCount();
  ASSERT_GT(spreads, 1);
  EXPECT_EQ(run("rm 0"), Value::array());
  EXPECT_EQ(spreadCount(), spreads);

  const long long msftId = core->quotes().quoteState.at("MSFT")->contract.conId;
  EXPECT_EQ(run("rm :0 " + std::to_string(msftId) + " nvda"), Value::parse(R"(["AAPL","MSFT","NVDA"])"));
  EXPECT_FALSE(core->quotes().quoteExists("AAPL") || core->quotes().quoteExists("MSFT") || core->quotes().quoteExists("NVDA"));
}

// The view left by add and rm is the view of the next start over the same store.
TEST_F(SimRoadTest, RemovedRowsStayRemovedAfterARestart) {
  testsupport::ScratchDir dir;
  auto start = [&] {
    auto b = std::make_unique<SimBroker>(ioc.get_executor(), marketBrokerCalendar(), 42);
    sim = b.get();
    AppCore::Options opts{0, (dir / "store.sqlite").string()};
    core.reset();
    core = std::make_unique<AppCore>(ioc.get_executor(), std::move(b), opts);
    cmds::attach(*core, *dispatch);
    await(sim->connect(0));
    await(core->quotes().restoreClientSnapshot());
  };
  start();
  run("add AAPL MSFT");
  run("rm :0");
  start();
  EXPECT_EQ(rowKeys(), std::vector<std::string>{"MSFT"});
}

// A fresh console paper-trades at the live midpoint: the quote is added for its price.
TEST_F(SimRoadTest, PaperTradesAtTheLivePriceOfAQuoteItAdds) {
  ASSERT_FALSE(core->quotes().quoteExists("MSFT"));
  EXPECT_TRUE(run("paper MSFT 10").is_null());
  const auto& trades = core->session().paperLog("MSFT").trades();
  ASSERT_EQ(trades.size(), 1u);
  auto sides = core->quotes().currentQuote("MSFT");
  ASSERT_TRUE(sides && sides->first && sides->second);
  EXPECT_EQ(trades[0].qty, 10);
  EXPECT_DOUBLE_EQ(trades[0].price, (*sides->first + *sides->second) / 2);
}

// "alias buy-spx" buys one SPX weekly call one listed strike above the strike nearest the index,
// expiring today, limited two price steps over its midpoint and worked by the adaptive algorithm.
TEST_F(SimRoadTest, AliasBuySpxPlacesTheQuickOptionOrderItsHelpDescribes) {
  Value r = run("alias buy-spx");
  ASSERT_EQ(r["results"].size(), 1u) << r.dump();
  const Value& placed = r["results"][0];
  ASSERT_TRUE(placed.is_object()) << r.dump();

  std::shared_ptr<Trade> trade;
  for (const auto& t : sim->trades())
    if (t->order.orderId == placed["orderId"].get<long long>()) trade = t;
  ASSERT_TRUE(trade);
  const Contract& c = trade->contract;
  EXPECT_EQ(c.symbol, "SPX");
  EXPECT_EQ(c.tradingClass, "SPXW");
  EXPECT_EQ(c.right, "C");
  EXPECT_EQ(c.lastTradeDateOrContractMonth, "20260410");

  double spx = *core->quotes().quoteState.at("SPX")->current();
  std::vector<double> strikes;
  Value chain = run("chain SPX");
  for (const auto& s : chain["SPX"]["20260410"]) strikes.push_back(s.get<double>());
  std::size_t atm = static_cast<std::size_t>(find_nearest(strikes, spx));
  ASSERT_LT(atm + 1, strikes.size());
  EXPECT_EQ(c.strike, strikes[atm + 1]);
  EXPECT_GT(c.strike, spx);

  auto sides = twoSidedQuote(core->quotes(), placed["symbol"].get<std::string>());
  ASSERT_TRUE(sides);
  double mid = (sides->first + sides->second) / 2, step = mid >= 3 ? 0.10 : 0.05;
  const Order& o = trade->order;
  EXPECT_EQ(o.action, "BUY");
  EXPECT_EQ(o.totalQuantity, 1);
  EXPECT_EQ(o.orderType, "LMT");
  EXPECT_EQ(o.algoStrategy, "Adaptive");
  ASSERT_TRUE(o.lmtPrice);
  EXPECT_NEAR(*o.lmtPrice, mid + 2 * step, step / 2 + 1e-9);
  EXPECT_NEAR(std::remainder(*o.lmtPrice, step), 0, 1e-9);
}

// Option orders that cannot be made place nothing and say why.
TEST_F(SimRoadTest, QuickOptionOrdersThatCannotBeMadePlaceNothing) {
  struct Case {
    const char* line;
    const char* log;
  } cases[] = {
      {"fast spx c :500 0", "[SPX] No strike :500 on 20260410"},
      {"fast spx p 1 20260411", "[SPX] No expiration 20260411 among 20260410, 20260413"},
      {"fast /ES c :0 0", "[/ES] Option orders need a stock or index underlying"},
      {"fast ZZZZ c :0 0", "[ZZZZ] Option orders need a stock or index underlying"},
  };
  const auto before = sim->trades().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    sink->lines.clear();
    EXPECT_EQ(run(c.line), Value(false));
    EXPECT_TRUE(sink->contains(c.log)) << ::testing::PrintToString(sink->lines);
  }
  EXPECT_EQ(sim->trades().size(), before);
  Value preview = run("fast AAPL p :0 7 :0 -2 preview");
  EXPECT_EQ(preview["status"], "Preview");
  EXPECT_EQ(preview["action"], "SELL");
  EXPECT_EQ(sim->trades().size(), before);
}

// straddle VIX on the simulator: the index's weekly class (VIXW) lists the chosen expiration,
// so the spread qualifies and its row is live.
TEST_F(SimRoadTest, StraddleVixQuotesTheWeeklyClass) {
  Value r = run("straddle VIX");
  ASSERT_TRUE(r.is_object()) << r.dump();
  ASSERT_EQ(r["added"].size(), 1u) << r.dump();
  EXPECT_TRUE(r["failed"].empty());
  // Friday 2026-04-10: the next expiration is Wednesday 2026-04-15; VIX stands near 17.
  const std::string spread = r["added"][0];
  EXPECT_EQ(spread.rfind("BUY 1 VIXW260415C000", 0), 0u) << spread;
  EXPECT_NE(spread.find(" BUY 1 VIXW260415P000"), std::string::npos) << spread;
  int bags = 0;
  for (const auto& [key, rec] : core->quotes().quoteState)
    if (rec->contract.isBag()) {
      ++bags;
      for (const auto& leg : rec->contract.comboLegs) EXPECT_TRUE(core->contracts().cached(leg.conId)) << leg.conId;
    }
  EXPECT_EQ(bags, 1);
}

// Two months out only monthly dates are listed; each index's weekly class lists them beside the
// monthly class, so a straddle of the weekly class qualifies there.
TEST_F(SimRoadTest, StraddleTwoMonthsOutQuotesTheWeeklyClassOnAMonthlyDate) {
  struct Case {
    const char* index;
    const char* legs;  // the class and expiration every leg names
  } cases[] = {
      {"I:SPX", "SPXW260618"},  // the third Friday is a holiday: the Thursday before
      {"I:NDX", "NDXP260618"},
      {"I:RUT", "RUTW260618"},
      {"VIX", "VIXW260617"},  // 30 days before the next month's third Friday
  };
  run("set dte 60");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    Value r = run(std::string("straddle ") + c.index + " 0");
    ASSERT_TRUE(r.is_object()) << r.dump();
    ASSERT_EQ(r["added"].size(), 1u) << r.dump();
    EXPECT_TRUE(r["failed"].empty()) << r.dump();
    const std::string spread = r["added"][0];
    EXPECT_EQ(spread.rfind(std::string("BUY 1 ") + c.legs + "C", 0), 0u) << spread;
    EXPECT_NE(spread.find(std::string(" BUY 1 ") + c.legs + "P"), std::string::npos) << spread;
  }
}

// After "reconnect stop" the broker stays down, and what needs it is refused with "Not
// connected": a new order, a change, a cancel, a quote and the account each fail, and the
// orders, the live view and the account stay as they were.
TEST_F(SimRoadTest, WhileTheBrokerIsDownOrdersChangesAndQuotesAreRefused) {
  run("add AAPL");
  std::shared_ptr<Trade> resting;  // this client's seeded option order
  for (const auto& t : sim->openTrades())
    if (t->order.clientId == 0 && !t->contract.isBag()) resting = t;
  ASSERT_TRUE(resting);
  const std::string id = std::to_string(resting->order.orderId);
  const std::string orders = road::tradesText(*sim);
  const Value account = core->session().summary();
  const auto rows = rowKeys();

  run("reconnect stop");
  ASSERT_FALSE(sim->isConnected());
  const std::string lines[] = {"fast AAPL 1", "fast MSFT 1", "modify " + id + " @ 0.05", "cancel " + id, "add MSFT",
                               "balance"};
  for (const auto& line : lines) {
    std::string failure = failureOf(line);
    EXPECT_NE(failure.find("Not connected"), std::string::npos) << line << ": " << failure;
  }
  EXPECT_EQ(road::tradesText(*sim), orders);
  EXPECT_EQ(rowKeys(), rows);
  await(sim->connect(0));  // by hand: the connection keeper leaves it down
  EXPECT_EQ(core->session().summary(), account);
}

// A plain "reconnect" drops the connection for the connection keeper to make again: an order
// in between is refused, and once the keeper has connected an order is placed and fills.
TEST_F(SimRoadTest, AfterAPlainReconnectOrdersGoThroughOnceTheKeeperHasConnected) {
  run("add AAPL");
  run("reconnect");
  ASSERT_FALSE(sim->isConnected());
  EXPECT_EQ(failureOf("fast AAPL 1"), "Not connected");
  const std::string orders = road::tradesText(*sim);

  asio::cancellation_signal stopKeeper;
  asio::co_spawn(ioc, core->keepConnected(std::chrono::milliseconds(5)),
                 asio::bind_cancellation_slot(stopKeeper.slot(), asio::detached));
  ASSERT_TRUE(runUntil([this] { return sim->isConnected(); }));
  stopKeeper.emit(asio::cancellation_type::terminal);
  EXPECT_EQ(road::tradesText(*sim), orders);

  const auto held = sim->trades().size();
  Value placed = run("fast AAPL 1");
  EXPECT_EQ(placed["status"], "Filled") << placed.dump();
  EXPECT_EQ(sim->trades().size(), held + 1);
  EXPECT_EQ(sim->fills().size(), 1u);
}

}  // namespace qtest
