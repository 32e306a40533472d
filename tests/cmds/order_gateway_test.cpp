// Every command that places or changes an order passes the same checks before anything reaches
// the broker, and values an order at the price it would fill at now.
#include <fmt/format.h>

#include <cmath>

#include "quorvane/core/quote_view.hpp"
#include "sim_fixture.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace qtest {

class OrderGatewayTest : public SimCmdTest {
 protected:
  // What a line failed with: the message it raised and the lines it logged.
  std::string outcomeOf(const std::string& line) {
    sink->lines.clear();
    std::string out;
    try {
      out = run(line).dump() + "\n";
      runTasksToEnd();
    } catch (const std::exception& e) {
      out = std::string("raised ") + e.what() + "\n";
    }
    for (const auto& l : sink->lines) out += l + "\n";
    return out;
  }

  // Every trade the broker holds, with its limit.
  std::string tradesText() const {
    std::string out;
    for (const auto& t : sim->trades())
      out += fmt::format("{} {} {} {}\n", t->order.orderId, t->orderStatus.status, t->order.totalQuantity,
                         velkit::pyRepr(t->order.lmtPrice.value_or(0)));
    return out;
  }

  // The live bid and ask of an instrument, added to the view.
  std::pair<double, double> touchOf(const std::string& name) {
    auto [key, contract] = await(core->quotes().positionalQuoteRepopulate(name));
    EXPECT_TRUE(contract) << name;
    const auto& rec = *core->quotes().quoteState.at(key);
    EXPECT_TRUE(rec.bid() && rec.ask()) << name;
    return {rec.bid().value_or(0), rec.ask().value_or(0)};
  }
};

// Each road that places or changes an order, over each check it must pass before the broker
// hears of it: the session's limits and the instrument's tick. A refused line names the reason
// and the broker's trades stay as they were.
TEST_F(OrderGatewayTest, EveryOrderRoadPassesTheChecksBeforeTheBroker) {
  run("add AAPL");
  const auto [bid, ask] = touchOf("AAPL");
  Value resting = run(fmt::format("buy AAPL 1 LMT @ {:.2f}", std::floor(bid) - 5));
  ASSERT_EQ(resting["status"], "Submitted") << resting.dump();
  const long long id = resting["orderId"].get<long long>();
  const std::string near = fmt::format("{:.2f}", std::floor(bid) - 1);
  const std::string offTick = fmt::format("{:.3f}", std::floor(bid) - 1 + 0.005);

  // A road writes an order of `qty` at `price`.
  using Road = std::function<std::string(const std::string& qty, const std::string& price)>;
  struct RoadCase {
    const char* name;
    Road line;
  } roads[] = {
      {"buy", [](auto q, auto p) { return "buy AAPL " + q + " LMT @ " + p; }},
      {"buy preview", [](auto q, auto p) { return "buy AAPL " + q + " LMT @ " + p + " preview"; }},
      {"sell", [](auto q, auto p) { return "buy AAPL -" + q + " LMT @ " + p; }},
      {"fast", [](auto q, auto p) { return "fast AAPL " + q + " " + p; }},
      {"scale", [](auto q, auto p) { return "scale AAPL " + q + " LMT @ " + p; }},
      {"scale preview", [](auto q, auto p) { return "scale AAPL " + q + " LMT @ " + p + " preview"; }},
      {"modify", [id](auto q, auto p) { return fmt::format("modify {} @ {} {}", id, p, q); }},
      {"expand", [](auto q, auto p) { return "expand buy {AAPL,MSFT} " + q + " LMT @ " + p; }},
  };
  struct Check {
    const char* set;  // the session's setting first, if any
    std::string qty, price;
    std::string why;
  } checks[] = {
      {"set maxquantity 50", "60", near, "the quantity 60 is beyond maxquantity (50)"},
      {"set maxordervalue 1000", "10", near, "is beyond maxordervalue (1,000.00)"},
      {"", "10", offTick, "the limit price " + offTick + " is not a multiple of the price increment 0.01"},
  };
  for (const auto& check : checks)
    for (const auto& road : roads) {
      const std::string line = road.line(check.qty, check.price);
      SCOPED_TRACE(line + (*check.set ? std::string(" after ") + check.set : ""));
      run("unset maxquantity");
      run("unset maxordervalue");
      if (*check.set) run(check.set);
      const std::string before = tradesText();
      const std::string outcome = outcomeOf(line);
      EXPECT_NE(outcome.find(check.why), std::string::npos) << outcome;
      EXPECT_EQ(outcome.find("Submitting order update"), std::string::npos) << outcome;
      EXPECT_EQ(outcome.find("Task failed"), std::string::npos) << "refused by the line itself: " << outcome;
      EXPECT_EQ(tradesText(), before);
    }
}

// maxordervalue values an order at what it would cost now: a buy at the ask, a sale at the bid,
// a midpoint order at the midpoint, a resting limit at its limit, each leg of a spread at its
// own, plus the commission as the broker charges it (a spread's legs share one minimum),
// whatever the order's type.
TEST_F(OrderGatewayTest, MaxOrderValueIsTheFillPricePlusCommission) {
  std::vector<double> strikes;
  const Value chain = run("chain SPY");
  for (const auto& s : chain["SPY"]["20260417"]) strikes.push_back(s.get<double>());
  ASSERT_FALSE(strikes.empty()) << chain.dump().substr(0, 300);
  auto callAt = [&](std::size_t i) {
    return fmt::format("SPY260417C{:08d}", static_cast<long long>(strikes[i] * 1000 + 0.5));
  };
  const std::string spyCall = callAt(strikes.size() / 2), spyHigher = callAt(strikes.size() / 2 + 1);
  const std::string spread = "\"bto 1 " + spyCall + " sto 1 " + spyHigher + "\"";
  run("add AAPL " + spyCall + " " + spyHigher + " /ES " + spread);
  const auto [aBid, aAsk] = touchOf("AAPL");
  const auto [oBid, oAsk] = touchOf(spyCall);
  const auto [fBid, fAsk] = touchOf("/ES");
  const auto [hBid, hAsk] = touchOf(spyHigher);
  const double stock = std::max(1.0, 0.005 * 100);  // 100 shares: the order minimum
  struct Case {
    std::string line;
    double value;
  } cases[] = {
      {"buy AAPL 100 MKT", 100 * aAsk + stock},
      {"buy AAPL 100 AF", 100 * aAsk + stock},
      {"buy AAPL 100 AS", 100 * aAsk + stock},
      {"buy AAPL 100 MOC", 100 * aAsk + stock},
      {"buy AAPL 100 MOO", 100 * aAsk + stock},
      {"buy AAPL 100 REL", 100 * aAsk + stock},
      {"buy AAPL 100 MIDPRICE", 100 * (aBid + aAsk) / 2 + stock},
      {"buy AAPL -100 MIDPRICE", 100 * (aBid + aAsk) / 2 + stock},
      {"buy AAPL -100 MKT", 100 * aBid + stock},
      {"fast AAPL 100", 100 * aAsk + stock},
      {fmt::format("buy AAPL 100 LMT @ {:.2f}", std::ceil(aAsk) + 5), 100 * aAsk + stock},  // marketable
      {fmt::format("buy AAPL 100 LMT @ {:.2f}", std::floor(aBid) - 5), 100 * (std::floor(aBid) - 5) + stock},
      {fmt::format("buy AAPL -100 LMT @ {:.2f}", std::floor(aBid) - 5), 100 * aBid + stock},  // marketable
      {"buy " + spyCall + " 10 MKT", 10 * 100 * oAsk + 6.5},
      {"buy " + spyCall + " -10 MKT", 10 * 100 * oBid + 6.5},
      {"buy /ES 2 MKT", 2 * 50 * fAsk + 4.5},
      {"buy /ES -2 MKT", 2 * 50 * fBid + 4.5},
      // Two legs at $0.65 each share the order's $1.00 minimum: $1.30, not a minimum each.
      {"buy " + spread + " 1 MKT", 100 * (oAsk - hBid) + 1.3},
      {"buy " + spread + " -1 MKT", 100 * std::fabs(oBid - hAsk) + 1.3},
      {"buy " + spread + " 2 MKT", 2 * 100 * (oAsk - hBid) + 2.6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    run("set maxordervalue 1");
    const std::string outcome = outcomeOf(c.line);
    EXPECT_NE(outcome.find(fmt::format("the order value {} is beyond", velkit::pyFormat(c.value, ",.2f"))),
              std::string::npos)
        << outcome;
  }
}

// An order is placed as typed or refused with the reason: a kind that takes no price refuses one,
// naming the kind, and a price off the instrument's tick is refused on every road, a spread's
// change included, before anything is sent.
TEST_F(OrderGatewayTest, APriceOffTheTickOrForAKindWithoutOneIsRefused) {
  std::vector<double> strikes;
  const Value chain = run("chain AAPL");
  for (const auto& s : chain["AAPL"]["20260417"]) strikes.push_back(s.get<double>());
  ASSERT_GE(strikes.size(), 2u) << chain.dump().substr(0, 300);
  auto call = [](double strike) {
    return fmt::format("AAPL260417C{:08d}", static_cast<long long>(strike * 1000 + 0.5));
  };
  const std::string spread =
      "\"bto 1 " + call(strikes[strikes.size() / 2]) + " sto 1 " + call(strikes[strikes.size() / 2 + 1]) + "\"";
  run("add AAPL /ES " + spread);
  const auto [bid, ask] = touchOf("AAPL");
  const std::string price = fmt::format("{:.2f}", std::floor(bid) - 1);
  const std::string offTick = fmt::format("{:.3f}", std::floor(bid) - 1 + 0.005);
  Value resting = run("buy " + spread + " 1 LMT @ 0.50");
  ASSERT_TRUE(resting.contains("orderId")) << resting.dump();
  const long long spreadId = resting["orderId"].get<long long>();
  struct Case {
    std::string line;
    std::string why;
  } cases[] = {
      {"buy AAPL 10 MOC @ " + price, "A MOC order takes no price: " + velkit::pyRepr(std::floor(bid) - 1) + " was given"},
      {"buy AAPL 10 MOO @ " + price, "A MOO order takes no price"},
      {"buy AAPL 10 MKT @ " + price, "A MKT order takes no price"},
      {"buy AAPL 10 PRTMKT @ " + price, "A PRTMKT order takes no price"},
      {"buy AAPL 10 REL @ " + price, "A REL order takes no price"},
      {"buy AAPL -10 MID @ " + price, "A MIDPRICE order takes no price"},
      {"fast AAPL 10 MKT @ " + price, "A MKT order takes no price"},
      {"buy AAPL 10 LMT @ " + offTick, "the limit price " + offTick + " is not a multiple of the price increment 0.01"},
      {"buy AAPL 10 AF @ " + offTick, "is not a multiple of the price increment 0.01"},
      {"buy AAPL -10 AS @ " + offTick, "is not a multiple of the price increment 0.01"},
      {"fast AAPL -10 " + offTick, "is not a multiple of the price increment 0.01"},
      {"scale AAPL 10 LMT @ " + offTick, "is not a multiple of the price increment 0.01"},
      {"scale AAPL -10 LMT @ " + offTick + " preview", "is not a multiple of the price increment 0.01"},
      {"buy /ES 1 LMT @ 1000.10", "the limit price 1000.1 is not a multiple of the price increment 0.25"},
      {"buy " + spread + " 1 LMT @ 0.255", "the limit price 0.255 is not a multiple of the price increment 0.01"},
      {fmt::format("modify {} @ 0.255", spreadId), "the limit price 0.255 is not a multiple of the price increment 0.01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string before = tradesText();
    const std::string outcome = outcomeOf(c.line);
    EXPECT_NE(outcome.find(c.why), std::string::npos) << outcome;
    EXPECT_EQ(outcome.find("Submitting order update"), std::string::npos) << outcome;
    EXPECT_EQ(outcome.find("Task failed"), std::string::npos) << "refused by the line itself: " << outcome;
    EXPECT_EQ(tradesText(), before);
  }
}

// The tick test is exact for every price up to the one ceiling on prices, and a price beyond it is
// out of range: the same on every road that carries a typed price.
TEST_F(OrderGatewayTest, PricesAreOnTheTickExactlyUpToTheOneCeiling) {
  run("add AAPL");
  const auto [bid, ask] = touchOf("AAPL");
  using Road = std::function<std::string(const std::string& price)>;
  struct RoadCase {
    const char* name;
    Road line;
  } roads[] = {
      {"buy", [](auto p) { return "buy AAPL 1 LMT @ " + p; }},
      {"scale", [](auto p) { return "scale AAPL 1 LMT @ " + p; }},
      {"modify", [&, bid = bid](auto p) {
         Value resting = run(fmt::format("buy AAPL 1 LMT @ {:.2f}", std::floor(bid) - 5));
         return fmt::format("modify {} @ {}", resting["orderId"].get<long long>(), p);
       }},
  };
  struct Case {
    std::string price;
    std::string why;  // empty: taken
  } cases[] = {
      {"999999999.99", ""},
      {"1000000000", ""},
      {"123456789.01", ""},
      {"999999999.995", "the limit price 999999999.995 is not a multiple of the price increment 0.01"},
      {"1000000000.01", "the limit price 1000000000.01 is out of range (prices go up to 1,000,000,000)"},
      {"1e12", "the limit price 1000000000000.0 is out of range (prices go up to 1,000,000,000)"},
      {"9223372036854775808", "the limit price 9.223372036854776e+18 is out of range (prices go up to 1,000,000,000)"},
  };
  for (const auto& c : cases)
    for (const auto& road : roads) {
      const std::string line = road.line(c.price);
      SCOPED_TRACE(line);
      const std::size_t before = sim->fills().size();
      const std::string trades = tradesText();
      const std::string outcome = outcomeOf(line);
      if (c.why.empty()) {
        EXPECT_EQ(outcome.find("refused"), std::string::npos) << outcome;
        EXPECT_EQ(sim->fills().size(), before + 1) << "a buy at that limit trades at the ask: " << outcome;
      } else {
        EXPECT_NE(outcome.find(c.why), std::string::npos) << outcome;
        EXPECT_EQ(tradesText(), trades);
      }
    }
}

// A ladder is placed whole or not at all: one whose rungs fall to or below zero is refused on its
// line, and nothing of it reaches the broker.
TEST_F(OrderGatewayTest, ALadderWithARungAtOrBelowZeroIsRefusedWhole) {
  run("add AAPL");
  const std::string before = tradesText();
  const std::string outcome = outcomeOf("scale AAPL 100 LMT @ 250 ticklow=1000");
  EXPECT_NE(outcome.find("Scale-In refused: order 2 of 4: the limit price -750.0 is not a positive price"),
            std::string::npos)
      << outcome;
  EXPECT_EQ(outcome.find("Task failed"), std::string::npos) << "refused by the line itself: " << outcome;
  EXPECT_EQ(tradesText(), before);
}

// A scale-in's rungs lie on the tick, a buy's never above its typed limit, a sale's never below,
// however fine the steps between them.
TEST_F(OrderGatewayTest, ScaleRungsStayOnTheTickAndInsideTheLimit) {
  run("add AAPL");
  const auto [bid, ask] = touchOf("AAPL");
  const double limit = std::floor(bid) - 1;
  for (int side : {1, -1}) {
    SCOPED_TRACE(side);
    const std::string outcome = outcomeOf(fmt::format("scale AAPL {} LMT @ {:.2f} preview rungs=5 ticklow=0.003 tickhigh=0.017",
                                                      10 * side, limit));
    int rungs = 0;
    for (std::size_t at = outcome.find(" @ "); at != std::string::npos; at = outcome.find(" @ ", at + 1)) {
      if (outcome.rfind("Scale-In preview", at) == std::string::npos) continue;
      const double p = std::stod(outcome.substr(at + 3));
      ++rungs;
      EXPECT_NEAR(std::remainder(p, 0.01), 0, 1e-9) << p;
      if (side > 0) EXPECT_LE(p, limit + 1e-9);
      else EXPECT_GE(p, limit - 1e-9);
    }
    EXPECT_EQ(rungs, 5) << outcome;
  }
}

}  // namespace qtest
