// Prices, tickers, Greeks and depth of the simulated broker.
#include <cmath>

#include "fixture.hpp"
#include "quorvane/sim/market.hpp"
#include "support/loop_until.hpp"

using namespace simtest;

namespace {
// Holds copies of three ticker prices, since the broker rewrites a ticker in place and a held
// pointer would show only the newest values. The defaulted comparison works on the optionals: two
// empty prices are equal, and an empty one differs from any number.
struct Snapshot {
  std::optional<double> bid, ask, last;
  bool operator==(const Snapshot&) const = default;
};
Snapshot snap(const Ticker& t) { return {t.bid, t.ask, t.last}; }
}  // namespace

TEST_F(SimTest, SameSeedSameMarket) {
  // Each run builds a fresh broker on the fixture's pinned clock, so the seed is the only input
  // that changes between runs.
  auto run = [&](std::uint64_t seed) {
    connected(seed);
    std::vector<Contract> cs = {q(Stock("AAPL")), q(Future("ES")), q(Option("SPY", "20260515", 600, "C")),
                                q(FuturesOption("CL", "20260515", 65, "P")), q(Index("SPX"))};
    std::vector<std::shared_ptr<Ticker>> ts;
    // Subscribing before the steps matters: these same ticker objects are updated by the 200 steps
    // and read afterwards.
    for (const auto& c : cs) ts.push_back(broker->reqMktData(c));
    broker->step(200);
    std::vector<Snapshot> out;
    for (const auto& t : ts) out.push_back(snap(*t));
    return out;
  };
  auto a = run(7);
  EXPECT_EQ(run(7), a);
  auto b = run(8);
  EXPECT_NE(b, a);
  // The check on whole vectors would pass if a single contract differed; this one pins the stock's
  // last price in particular.
  EXPECT_NE(b[0].last, a[0].last);
}

TEST_F(SimTest, ReferencePricesAreRealistic) {
  // Reference prices are answered by a broker that is built but not connected, unlike market data
  // requests.
  make();
  struct Case {
    Contract c;
    double ref;
  } cases[] = {{Stock("AAPL"), 230}, {Stock("SPY"), 600}, {Index("SPX"), 6000}, {Future("ES"), 6000},
               {Future("CL"), 65},   {Future("GC"), 3400}, {Index("VIX"), 17}};
  for (const auto& c : cases) {
    auto p = broker->referencePrice(c.c);
    ASSERT_TRUE(p) << c.c.symbol;
    // The band is 10% either side, so AAPL at 230 may lie between 207 and 253.
    EXPECT_NEAR(*p, c.ref, c.ref * 0.1) << c.c.symbol;
  }
  // SPY and ES follow the index.
  double spx = *broker->referencePrice(Index("SPX"));
  EXPECT_NEAR(*broker->referencePrice(Stock("SPY")), spx / 10, 1e-9);
  EXPECT_GT(*broker->referencePrice(Future("ES", "202612")), *broker->referencePrice(Future("ES", "202606")));
}

TEST_F(SimTest, TickersUpdateInPlaceOnEachStep) {
  connected();
  auto aapl = broker->reqMktData(Stock("AAPL"));
  // Compares the shared pointers, so it is the same object that must come back, not merely equal
  // prices.
  EXPECT_EQ(broker->reqMktData(Stock("AAPL")), aapl);  // one ticker per contract
  ASSERT_TRUE(aapl->bid && aapl->ask && aapl->last);
  EXPECT_LT(*aapl->bid, *aapl->ask);
  // Allows a spread of up to 0.0251, so one or two cents pass and three do not. The check above
  // rules out a zero or crossed spread, which this tolerance alone would let through.
  EXPECT_NEAR(*aapl->ask - *aapl->bid, 0.01, 0.0151);
  for (auto v : {aapl->bidSize, aapl->askSize, aapl->volume, aapl->close, aapl->open, aapl->high, aapl->low, aapl->vwap})
    EXPECT_TRUE(v && *v > 0);
  EXPECT_LE(*aapl->low, *aapl->high);
  EXPECT_EQ(aapl->time, clock->now());

  auto before = snap(*aapl);
  double volume = *aapl->volume;
  // Time passes only when the test moves the pinned clock, so it goes forward before the step that
  // should trade.
  clock->set(clock->now() + std::chrono::seconds(30));
  broker->step();
  EXPECT_NE(snap(*aapl), before);
  EXPECT_GT(*aapl->volume, volume);
  EXPECT_LE(*aapl->low, *aapl->last);
  EXPECT_GE(*aapl->high, *aapl->last);

  broker->cancelMktData(Stock("AAPL"));
  // The ticker outlives its subscription because the test shares ownership of it; after the cancel
  // a step must leave its prices alone.
  auto frozen = snap(*aapl);
  clock->set(clock->now() + std::chrono::seconds(30));
  broker->step();
  EXPECT_EQ(snap(*aapl), frozen);

  // An index has a last price, no quote and no volume, and a VWAP near its level (the mean of
  // its levels); an unknown contract stays empty.
  auto spx = broker->reqMktData(Index("SPX"));
  EXPECT_TRUE(spx->last);
  EXPECT_FALSE(spx->bid);
  EXPECT_FALSE(spx->volume);
  ASSERT_TRUE(spx->vwap);
  // Taken as a ratio so that 0.05 means 5% of the level, whatever the level is.
  EXPECT_NEAR(*spx->vwap / *spx->last, 1.0, 0.05);
  EXPECT_FALSE(broker->reqMktData(Stock("NOPE"))->last);
}

TEST_F(SimTest, TimerStepsOnTheExecutor) {
  SimBroker::Options opts;
  // The interval runs in real time on the executor, apart from the pinned clock that the handler
  // below moves.
  opts.tickInterval = std::chrono::milliseconds(2);
  connected(42, opts);
  auto t = broker->reqMktData(Stock("NVDA"));
  double volume = *t->volume;
  // Each tick moves the clock on a second, as the wall clock would.
  auto ticking =
      broker->onTickerUpdate.subscribe([&](const Ticker&) { clock->set(clock->now() + std::chrono::seconds(1)); });
  broker->start();
  EXPECT_TRUE(testsupport::runUntil(io, [&] { return *t->volume > volume; }));  // every tick trades
  broker->stop();
  double after = *t->volume;
  // A stopped io_context would return from run_for at once, so it is restarted first. Twenty
  // milliseconds spans ten tick intervals, enough for a timer still running to show in the volume.
  io.restart();
  io.run_for(std::chrono::milliseconds(20));
  EXPECT_EQ(*t->volume, after);
}

TEST_F(SimTest, OptionGreeksAndQuotes) {
  connected();
  for (const char* sym : {"SPY", "AAPL", "SPX"}) {
    std::string tc = std::string(sym) == "SPX" ? "SPX" : "";
    std::vector<double> ivs;
    // Ascending order matters: the skew checks after the loop read ivs[0] as the lowest strike and
    // ivs[2] as the highest.
    for (double k : {0.9, 1.0, 1.1}) {
      double spot = *broker->referencePrice(std::string(sym) == "SPX" ? Index(sym) : Stock(sym));
      auto chain = details(Option(sym, "20260515", 0, "C", "SMART", tc));
      // The listed strike nearest to k × spot.
      double strike = chain.front().contract.strike;
      for (const auto& d : chain)
        if (std::fabs(d.contract.strike - k * spot) < std::fabs(strike - k * spot)) strike = d.contract.strike;
      auto call = broker->reqMktData(Option(sym, "20260515", strike, "C", "SMART", tc));
      auto put = broker->reqMktData(Option(sym, "20260515", strike, "P", "SMART", tc));
      ASSERT_TRUE(call->modelGreeks && put->modelGreeks) << sym << " " << strike;
      const Greeks& c = *call->modelGreeks;
      const Greeks& p = *put->modelGreeks;
      SCOPED_TRACE(std::string(sym) + " " + std::to_string(strike));
      EXPECT_GT(*c.delta, 0);
      EXPECT_LT(*c.delta, 1);
      EXPECT_LT(*p.delta, 0);
      EXPECT_GT(*p.delta, -1);
      EXPECT_GT(*c.gamma, 0);
      EXPECT_GT(*c.vega, 0);
      EXPECT_LT(*c.theta, 0);
      EXPECT_NEAR(*c.undPrice, spot, 1e-9);
      EXPECT_GT(*c.impliedVol, 0.05);
      EXPECT_LT(*c.impliedVol, 1.0);
      // The two deltas differ by the dividend discount factor, which is close to 1 over five
      // weeks; the tolerance leaves room for it.
      EXPECT_NEAR(*c.delta - *p.delta, 1, 0.01);
      ivs.push_back(*c.impliedVol);
      for (const auto& t : {call, put}) {
        EXPECT_LT(*t->bid, *t->ask);
        EXPECT_LE(*t->bid, *t->modelGreeks->optPrice);
        EXPECT_GE(*t->ask, *t->modelGreeks->optPrice);
      }
      // Put-call parity holds to within the carry of the underlying.
      EXPECT_NEAR(*c.optPrice - *p.optPrice, spot - strike, spot * 0.01);
    }
    // Equity skew: lower strikes carry higher volatility.
    EXPECT_GT(ivs[0], ivs[1]) << sym;
    EXPECT_GT(ivs[1], ivs[2]) << sym;
  }
}

TEST_F(SimTest, PutCallParityAcrossStrikesAndFutures) {
  connected();
  using namespace std::chrono;
  // Years to the 16:00 Eastern expiration, on a 365-day year: from the pinned start that is 35.25
  // days, about 0.0966. The broker's model must count time the same way for the tight tolerances
  // below to hold.
  double t = duration<double>(eastern(2026_y / 5 / 15, 16) - clock->now()).count() / (365.0 * 86400);
  double discount = std::exp(-sim::kRate * t);
  // Answers the call's model price less the put's, with the underlying price the model used. Model
  // prices are used because quotes rounded to a tick could not meet a tolerance of 1e-6.
  auto cp = [&](const Contract& callTmpl, const Contract& putTmpl) {
    auto c = broker->reqMktData(callTmpl)->modelGreeks;
    auto p = broker->reqMktData(putTmpl)->modelGreeks;
    return std::pair{*c->optPrice - *p->optPrice, *c->undPrice};
  };
  // (C - P) at two strikes differs by the discounted strike difference, whatever the yield.
  auto [a, spot] = cp(Option("SPY", "20260515", 590, "C"), Option("SPY", "20260515", 590, "P"));
  auto [b, spot2] = cp(Option("SPY", "20260515", 610, "C"), Option("SPY", "20260515", 610, "P"));
  EXPECT_NEAR(a - b, 20 * discount, 1e-6);
  // Options on futures: C - P = (F - K) discounted.
  auto [f, fut] = cp(FuturesOption("ES", "20260515", 6000, "C"), FuturesOption("ES", "20260515", 6000, "P"));
  // With the future at 6050, for example, the difference would be 50 times the discount factor.
  EXPECT_NEAR(f, (fut - 6000) * discount, 1e-6);
  // The May option is priced off the June future, not off a May one.
  EXPECT_NEAR(fut, *broker->referencePrice(Future("ES", "202606")), 1e-6);
}

TEST_F(SimTest, SpreadQuotesNetTheirLegs) {
  connected();
  auto buy = q(Option("SPY", "20260515", 590, "P"));
  auto sell = q(Option("SPY", "20260515", 570, "P"));
  auto lb = broker->reqMktData(buy);
  auto ls = broker->reqMktData(sell);
  auto bag = broker->reqMktData(Bag("SPY", {{buy.conId, 1, "BUY", "SMART"}, {sell.conId, 1, "SELL", "SMART"}}));
  ASSERT_TRUE(bag->bid && bag->ask);
  // Selling the spread sells the bought leg at its bid and buys back the other at its ask. Legs
  // quoted 9.00/9.10 and 4.00/4.05 make a spread of 4.95 bid, 5.10 ask.
  EXPECT_NEAR(*bag->bid, *lb->bid - *ls->ask, 1e-9);
  EXPECT_NEAR(*bag->ask, *lb->ask - *ls->bid, 1e-9);
  EXPECT_LT(*bag->bid, *bag->ask);
}

TEST_F(SimTest, DepthBookAroundTheQuote) {
  connected();
  auto t = broker->reqMktData(Stock("AAPL"));
  auto book = broker->reqMktDepth(Stock("AAPL"), 12);
  ASSERT_EQ(book->bids.size(), 12u);
  ASSERT_EQ(book->asks.size(), 12u);
  EXPECT_EQ(book->bids.front().price, *t->bid);
  EXPECT_EQ(book->asks.front().price, *t->ask);
  for (std::size_t i = 1; i < 12; ++i) {
    // Equal neighbours are allowed, since several venues may stand at one price.
    EXPECT_LE(book->bids[i].price, book->bids[i - 1].price);
    EXPECT_GE(book->asks[i].price, book->asks[i - 1].price);
  }
  for (const auto& r : book->bids) {
    EXPECT_GT(r.size, 0);
    EXPECT_FALSE(r.marketMaker.empty());
  }
  // Venues at one price are distinct.
  for (std::size_t i = 1; i < book->bids.size(); ++i) {
    if (book->bids[i].price == book->bids[i - 1].price) {
      EXPECT_NE(book->bids[i].marketMaker, book->bids[i - 1].marketMaker);
    }
  }
  broker->step(30);
  // Both the book and the ticker were fetched before the steps, so this also shows that the two
  // move together.
  EXPECT_EQ(book->bids.front().price, *t->bid);  // kept current in place
  EXPECT_EQ(broker->openDepthSubscriptions(), 1u);
  broker->cancelMktDepth(Stock("AAPL"));
  EXPECT_EQ(broker->openDepthSubscriptions(), 0u);
  // An index has no quote to build a book around, yet the request still answers a book, with no
  // bids.
  EXPECT_TRUE(broker->reqMktDepth(Index("SPX"), 5)->bids.empty());
}
