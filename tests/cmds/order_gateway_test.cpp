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
      EXPECT_EQ(tradesText(), before);
    }
}

// maxordervalue values an order at what it would cost now: a buy at the ask, a sale at the bid,
// a resting limit at its limit, plus the broker's commission, whatever the order's type.
TEST_F(OrderGatewayTest, MaxOrderValueIsTheFillPricePlusCommission) {
  std::vector<double> strikes;
  const Value chain = run("chain SPY");
  for (const auto& s : chain["SPY"]["20260417"]) strikes.push_back(s.get<double>());
  ASSERT_FALSE(strikes.empty()) << chain.dump().substr(0, 300);
  const std::string spyCall =
      fmt::format("SPY260417C{:08d}", static_cast<long long>(strikes[strikes.size() / 2] * 1000 + 0.5));
  run("add AAPL " + spyCall + " /ES");
  const auto [aBid, aAsk] = touchOf("AAPL");
  const auto [oBid, oAsk] = touchOf(spyCall);
  const auto [fBid, fAsk] = touchOf("/ES");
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
      {"buy AAPL 100 MIDPRICE", 100 * aAsk + stock},
      {"buy AAPL -100 MKT", 100 * aBid + stock},
      {"fast AAPL 100", 100 * aAsk + stock},
      {fmt::format("buy AAPL 100 LMT @ {:.2f}", std::ceil(aAsk) + 5), 100 * aAsk + stock},  // marketable
      {fmt::format("buy AAPL 100 LMT @ {:.2f}", std::floor(aBid) - 5), 100 * (std::floor(aBid) - 5) + stock},
      {fmt::format("buy AAPL -100 LMT @ {:.2f}", std::floor(aBid) - 5), 100 * aBid + stock},  // marketable
      {"buy " + spyCall + " 10 MKT", 10 * 100 * oAsk + 6.5},
      {"buy " + spyCall + " -10 MKT", 10 * 100 * oBid + 6.5},
      {"buy /ES 2 MKT", 2 * 50 * fAsk + 4.5},
      {"buy /ES -2 MKT", 2 * 50 * fBid + 4.5},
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

}  // namespace qtest
