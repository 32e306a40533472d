// The core's order services: the order language, the scale-in ladder, order changes and the
// positions to close.
#include "orders_fixture.hpp"
#include "quorvane/core/scale_in.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace qtest {

// Each row is one order text and the request it must read as; whatever the text leaves out stays
// empty, and an empty text gives a blank request instead of an error. The cases also pin the
// normalising: symbols and order words come out in upper case ("aapl", "lmt"), "lim" reads as LMT,
// and a limit may follow "@" or stand bare after the quantity.
TEST(RequestLang, ReadsOrders) {
  struct Case {
    const char* text;
    const char* symbol;
    // The sign gives the side. A dollar figure fills amount and leaves qty empty, so "-$500" is
    // amount -500 with no quantity.
    std::optional<double> qty, amount, limit;
    const char* algo;
    bool preview;
    // Keys are stored in lower case and numeric values as numbers: "TickHigh=1" is found under
    // "tickhigh" as 1, while "note=x" stays text.
    Value config;
  } cases[] = {
      {"AAPL 100 MKT", "AAPL", 100.0, {}, {}, "MKT", false, Value::object()},
      {"aapl -100 lmt @ 150.00", "AAPL", -100.0, {}, 150.0, "LMT", false, Value::object()},
      {"AAPL 100 @150.5 preview", "AAPL", 100.0, {}, 150.5, "", true, Value::object()},
      {"AAPL 100 149.5", "AAPL", 100.0, {}, 149.5, "", false, Value::object()},
      {"MSFT $5,000 AF", "MSFT", {}, 5000.0, {}, "AF", false, Value::object()},
      {"MSFT -$500 lim", "MSFT", {}, -500.0, {}, "LMT", false, Value::object()},
      {"AAPL 10 ticklow=0.10 TickHigh=1 rungs=3 note=x", "AAPL", 10.0, {}, {}, "", false,
       Value{{"ticklow", 0.1}, {"tickhigh", 1}, {"rungs", 3}, {"note", "x"}}},
      {"'BUY 1 A SELL 1 B' 2 LMT @ 1.25", "BUY 1 A SELL 1 B", 2.0, {}, 1.25, "LMT", false, Value::object()},
      {"", "", {}, {}, {}, "", false, Value::object()},
      {"AAPL", "AAPL", {}, {}, {}, "", false, Value::object()},
  };
  // One parser reads every case, so anything it carried over from an earlier text would show up in
  // a later row.
  RequestLang lang;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    OrderRequest r = lang.parse(c.text);
    EXPECT_EQ(r.symbol, c.symbol);
    EXPECT_EQ(r.qty, c.qty);
    EXPECT_EQ(r.amount, c.amount);
    EXPECT_EQ(r.limit, c.limit);
    EXPECT_EQ(r.algo, c.algo);
    EXPECT_EQ(r.preview, c.preview);
    EXPECT_EQ(r.config, c.config);
  }
  // A key the text did not set gives back the caller's default.
  EXPECT_EQ(lang.parse("AAPL 10").get("ticklow", 0.25), Value(0.25));
  // These fail on an unknown order word, an "@" with no price, a price that is no number, an
  // unclosed quote and a second bare price.
  for (const char* bad : {"AAPL 100 FOO", "AAPL 100 @", "AAPL 100 @ x", "'AAPL 100", "AAPL 100 1 2"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(lang.parse(bad), velkit::ValueError);
  }
}

// Buys step down from the start price and sells step up. Quantities are whole where possible, with
// the larger rungs first: 10 over 4 rungs is 3, 3, 2, 2. A total too small for the rungs asked
// shortens the ladder, and a fraction joins the last rung, as 2.5 becomes 1 and 1.5.
TEST(ScaleInLadder, SplitsTheQuantityAndWidensTheSteps) {
  using Rungs = std::vector<std::pair<double, double>>;
  struct Case {
    double total;
    int rungs;
    double start;
    bool buy;
    // The steps widen evenly from lo to hi. With 0.1 and 0.3 over four rungs they are 0.1, 0.2 and
    // 0.3, so a buy from 10 rests at 10, 9.9, 9.7 and 9.4. A two-rung ladder has a single step,
    // which is lo.
    double lo, hi;
    Rungs want;
  } cases[] = {
      {100, 4, 150, true, 0.25, 0.25, {{25, 150}, {25, 149.75}, {25, 149.5}, {25, 149.25}}},
      {10, 4, 150, false, 0.25, 0.25, {{3, 150}, {3, 150.25}, {2, 150.5}, {2, 150.75}}},
      {10, 4, 10, true, 0.1, 0.3, {{3, 10}, {3, 9.9}, {2, 9.7}, {2, 9.4}}},
      {3, 4, 5, true, 0.05, 0.05, {{1, 5}, {1, 4.95}, {1, 4.9}}},
      {2.5, 4, 5, true, 0.05, 0.05, {{1, 5}, {1.5, 4.95}}},
      {0.5, 4, 5, true, 0.05, 0.05, {{0.5, 5}}},
      {5, 2, 1.01, true, 0.01, 0.5, {{3, 1.01}, {2, 1.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    Rungs got;
    for (const auto& r : scaleInLadder(c.total, c.rungs, c.start, c.buy, c.lo, c.hi, 0.01))
      got.emplace_back(r.quantity, r.price);
    // The comparison is exact, so a price that kept floating-point drift from adding up the steps
    // would fail here.
    EXPECT_EQ(got, c.want);
  }
}

class SafeModifyTest : public OrdersTest {
 protected:
  Contract aapl;
  void SetUp() override {
    OrdersTest::SetUp();
    aapl = stock("AAPL", 1);
  }
  std::shared_ptr<const Order> modified(const std::shared_ptr<Trade>& t, OrderChanges ch) {
    // The pointer shares ownership with the trade but points at its order, so nothing is copied
    // and a test can tell by address whether the same order came back.
    return await(core->orders().safeModify(t->contract, std::shared_ptr<const Order>(t, &t->order), ch));
  }
};

TEST_F(SafeModifyTest, RefusesChangesThatDoNotFit) {
  auto lmt = trade(aapl, 5, "BUY", 100, "LMT", 150.0);
  auto mkt = trade(aapl, 6, "BUY", 100, "MKT", std::nullopt);
  auto stp = trade(aapl, 7, "SELL", 100, "STP", std::nullopt);
  stp->order.auxPrice = 140.0;
  // The filled part is the floor for a new quantity: 30 is refused below, 60 is accepted.
  lmt->orderStatus.filled = 40;
  auto gone = trade(aapl, 8, "BUY", 100, "LMT", 150.0, 7, {"Submitted", "Cancelled"});
  gone->orderStatus.status = "Cancelled";
  struct Case {
    std::shared_ptr<Trade> t;
    OrderChanges ch;
    const char* why;
  } cases[] = {
      {lmt, {.stop = 149.0}, "a LMT order has no stop price"},
      {mkt, {.lmtPrice = 151.0}, "a MKT order has no limit price"},
      {stp, {.lmtPrice = 139.0}, "a STP order has no limit price"},
      {lmt, {.lmtPrice = -1.0}, "the limit price -1.0 is not valid"},
      {lmt, {.lmtPrice = INFINITY}, "the limit price inf is not valid"},
      {lmt, {.totalQuantity = 30.0}, "40 are already filled"},
      {lmt, {.totalQuantity = 0.0}, "the quantity must be a positive number"},
      {gone, {.lmtPrice = 151.0}, "the order is no longer open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    sink->lines.clear();
    auto got = modified(c.t, c.ch);
    EXPECT_EQ(got.get(), &c.t->order);  // the very order given
    EXPECT_TRUE(sink->contains(c.why));
  }
  // Accepted changes give a new order at the instrument's decimals.
  auto got = modified(lmt, {.lmtPrice = 151.004, .totalQuantity = 60.0});
  EXPECT_NE(got.get(), &lmt->order);
  // The repr shows every digit, so "151.0" proves that 151.004 was really rounded.
  EXPECT_EQ(velkit::pyRepr(*got->lmtPrice), "151.0");
  EXPECT_EQ(got->totalQuantity, 60);
  EXPECT_EQ(got->orderId, 5);
  EXPECT_EQ(lmt->order.lmtPrice, 150.0);  // the trade's own order is untouched
  EXPECT_EQ(modified(stp, {.stop = 138.5})->auxPrice, 138.5);
}

TEST_F(SafeModifyTest, PositionsMatchByLocalSymbol) {
  Contract call = option("AAPL", "20260417", 230, "C", 101);
  Contract es = Future("ES", "20240621", "CME");
  es.localSymbol = "ESM4";
  hold(aapl, 100, 230);
  hold(call, -3, 2.5);
  hold(es, 2, 5000);
  hold(stock("MSFT", 2), 0, 400);  // flat positions are never answered
  auto syms = [&](const std::string& pattern, std::optional<double> qty) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& e : core->orders().contractsForPosition(pattern, qty)) out.emplace_back(e.contract.localSymbol, e.quantity);
    return out;
  };
  using Got = std::vector<std::pair<std::string, double>>;
  EXPECT_EQ(syms("AAPL", std::nullopt), (Got{{"AAPL", 100}}));
  // The quantity asked for is a size: the answer takes the position's own sign, so 2 gives -2 for
  // the short call, and it is capped at what is held, as 5 of ES* gives 2.
  EXPECT_EQ(syms("AAPL*", 2.0), (Got{{"AAPL", 2}, {"AAPL  260417C00230000", -2}}));
  // The padding blanks in the option's local symbol need not be typed in the pattern.
  EXPECT_EQ(syms("AAPL260417C*", std::nullopt), (Got{{"AAPL  260417C00230000", -3}}));
  // Without a star the whole local symbol must match, and the future's is ESM4.
  EXPECT_EQ(syms("ES", std::nullopt), Got{});
  EXPECT_EQ(syms("ES*", 5.0), (Got{{"ESM4", 2}}));
  EXPECT_EQ(syms("*", std::nullopt).size(), 3u);
  EXPECT_EQ(syms("msft", std::nullopt), Got{});
}

}  // namespace qtest
