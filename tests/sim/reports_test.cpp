// Historical bars, fundamental reports and market rules of the simulated broker.
#include <pugixml.hpp>

#include <set>
#include <tuple>

#include "fixture.hpp"
#include "velkit/errors.hpp"

using namespace simtest;
using namespace std::chrono;

namespace {
std::vector<BarData> bars(boost::asio::io_context& io, SimBroker& b, const Contract& c, std::string end,
                          std::string duration, std::string size, bool rth = false) {
  return runSync(io, b.reqHistoricalDataAsync(c, end, duration, size, "TRADES", rth));
}
}  // namespace

TEST_F(SimTest, IntradayBarsCoverTheSessions) {
  auto& b = connected();
  auto aapl = q(Stock("AAPL"));
  // One day at Friday 10:00 is Friday's session so far: 09:30-10:00, the only hours traded
  // whatever the regular-hours flag asks.
  auto all = bars(io, b, aapl, "", "1 D", "1 min");
  ASSERT_EQ(all.size(), 30u);
  EXPECT_EQ(all.front().date, eastern(2026_y / 4 / 10, 9, 30));
  EXPECT_EQ(all.back().date, eastern(2026_y / 4 / 10, 9, 59));
  EXPECT_NEAR(all.back().close, *b.referencePrice(aapl), 0.006);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& bar = all[i];
    EXPECT_GE(bar.high, std::max(bar.open, bar.close));
    EXPECT_LE(bar.low, std::min(bar.open, bar.close));
    EXPECT_GT(bar.low, 0);
    EXPECT_GT(bar.volume, 0);
    if (i) {
      EXPECT_GT(bar.date, all[i - 1].date);
    }
  }
  // Regular hours only: Friday 09:30-10:00 in 5-minute bars; two days add Thursday 09:30-16:00,
  // and Good Friday's closing is skipped.
  auto rth = bars(io, b, aapl, "", "1 D", "5 mins", true);
  EXPECT_EQ(rth.size(), 6u);
  EXPECT_EQ(bars(io, b, aapl, "", "2 D", "5 mins", true).size(), 78u + 6u);
  auto overHoliday = bars(io, b, aapl, "20260406 10:00:00", "2 D", "1 hour", true);
  ASSERT_FALSE(overHoliday.empty());
  EXPECT_EQ(overHoliday.front().date, eastern(2026_y / 4 / 2, 9, 30));
  // The same request answers the same bars.
  auto again = bars(io, b, aapl, "", "1 D", "1 min");
  EXPECT_EQ(again.back().close, all.back().close);
  EXPECT_EQ(again[20].open, all[20].open);
}

TEST_F(SimTest, DailyBarsAndOtherInstruments) {
  auto& b = connected();
  // March 11 to April 10 holds 22 trading days (Good Friday closed).
  auto daily = bars(io, b, Stock("SPY"), "", "30 D", "1 day");
  ASSERT_EQ(daily.size(), 22u);
  for (const auto& bar : daily) EXPECT_TRUE(isTradingDay(easternToday(bar.date)));
  EXPECT_EQ(bars(io, b, Stock("SPY"), "20260320", "5 D", "1 day").back().date, eastern(2026_y / 3 / 20, 0));

  // Futures trade in the regular session too; continuous futures and options price from the
  // same path.
  auto es = q(Future("ES"));
  Contract cont = es;
  cont.secType = "CONTFUT";
  auto fut = bars(io, b, cont, "", "2 D", "1 hour");
  // Two sessions: Thursday 09:30-16:00 and Friday 09:30-10:00.
  EXPECT_EQ(fut.size(), 7u + 1u);
  auto opt = bars(io, b, Option("SPY", "20260515", 600, "C"), "", "1 D", "30 mins", true);
  ASSERT_FALSE(opt.empty());
  EXPECT_NEAR(opt.back().close, *b.referencePrice(Option("SPY", "20260515", 600, "C")), 0.026);  // 0.05 ticks

  EXPECT_THROW(bars(io, b, Stock("SPY"), "", "1 X", "1 min"), velkit::ValueError);
  EXPECT_THROW(bars(io, b, Stock("SPY"), "", "1 D", "7 fortnights"), velkit::ValueError);
  EXPECT_THROW(bars(io, b, Stock("SPY"), "", "10 Y", "1 secs"), velkit::ValueError);
  EXPECT_THROW(bars(io, b, Stock("NOPE"), "", "1 D", "1 min"), velkit::ValueError);
}

// Daily and longer bars are dated; weeks start on their first trading day, months on theirs;
// a day asked for on a weekend is Friday's whole session.
TEST_F(SimTest, DatedBarsAndClosedWindows) {
  auto& b = connected();
  auto spy = Stock("SPY");
  auto weeks = bars(io, b, spy, "20260410", "30 D", "1 week");
  std::vector<date::year_month_day> starts;
  for (const auto& bar : weeks) {
    EXPECT_TRUE(bar.daily);
    starts.push_back(easternToday(bar.date));
  }
  // Good Friday closes April 3; the week of March 9 starts before the window.
  EXPECT_EQ(starts, (std::vector<date::year_month_day>{2026_y / 3 / 11, 2026_y / 3 / 16, 2026_y / 3 / 23,
                                                       2026_y / 3 / 30, 2026_y / 4 / 6}));
  auto months = bars(io, b, spy, "20260410", "100 D", "1 month");
  ASSERT_EQ(months.size(), 5u);  // from December 31
  EXPECT_EQ(easternToday(months[0].date), 2025_y / 12 / 31);
  EXPECT_EQ(easternToday(months[2].date), 2026_y / 2 / 2);
  EXPECT_EQ(easternToday(months[4].date), 2026_y / 4 / 1);
  EXPECT_FALSE(bars(io, b, spy, "", "1 D", "1 hour").front().daily);

  for (auto weekend : {eastern(2026_y / 4 / 11, 15), eastern(2026_y / 4 / 12, 12)}) {
    clock->set(weekend);
    auto friday = bars(io, b, spy, "", "1 D", "1 min", true);
    ASSERT_EQ(friday.size(), 390u);
    EXPECT_EQ(friday.front().date, eastern(2026_y / 4 / 10, 9, 30));
  }
  EXPECT_THROW(runSync(io, b.reqHistoricalDataAsync(spy, "", "1 D", "1 min", "TRADES", false, true)),
               velkit::ValueError);
}

// Requests reaching past the supported dates, or ending at a day or time of day that does not
// exist, are refused with the reason, or held at the first supported day; none wraps around the
// clock or rolls into the next day.
TEST_F(SimTest, HistoryRequestsStayWithinTheSupportedDates) {
  auto& b = connected();
  auto spy = q(Stock("SPY"));
  struct Refused {
    const char* end;
    const char* duration;
    const char* size;
    const char* why;
  } refused[] = {
      {"", "1000000000 D", "1 day", "duration 1000000000 D is longer than the supported dates 1900-01-01 to 2199-12-31"},
      {"", "99999999999999999999 Y", "1 day", "is longer than the supported dates"},
      {"", "9223372036854775807 S", "1 day", "is longer than the supported dates"},
      {"", "301 Y", "1 day", "(at most 300 Y)"},
      {"10000101", "1 D", "1 day", "end date 1000-01-01 is outside the supported dates 1900-01-01 to 2199-12-31"},
      {"99991231 10:00:00", "1 D", "1 day", "end date 9999-12-31 is outside the supported dates"},
      {"20260410 24:00:00", "1 D", "1 day", "invalid end time: 20260410 24:00:00"},
      {"20260410-12:99:00", "1 D", "1 day", "invalid end time: 20260410-12:99:00"},
      {"20260410 99:99:99 UTC", "1 D", "1 day", "invalid end time"},
      {"20260230", "1 D", "1 day", "invalid end date: 20260230"},
      {"", "1 D", "99999999999999999999 mins", "invalid bar size"},
      {"", "1 D", "9223372036854775807 months", "invalid bar size"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.end) + " / " + c.duration + " / " + c.size);
    try {
      bars(io, b, spy, c.end, c.duration, c.size);
      ADD_FAILURE() << "answered";
    } catch (const velkit::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
  // The longest span allowed starts at the first supported day: monthly bars from 1900 on.
  auto all = bars(io, b, spy, "", "300 Y", "1 month");
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(easternToday(all.front().date), 1900_y / 1 / 2);
  EXPECT_EQ(easternToday(all.back().date), 2026_y / 4 / 1);
}

// Each report kind is a well-formed document of its own layout, fixed by symbol and seed.
TEST_F(SimTest, FundamentalReports) {
  auto& b = connected();
  auto report = [&](SimBroker& broker, const char* sym, const char* type) {
    return runSync(io, broker.reqFundamentalDataAsync(qualify(broker, Stock(sym)).value(), type));
  };
  std::pair<const char*, const char*> kinds[] = {
      {"ReportsFinSummary", "FinancialSummary"}, {"ReportsOwnership", "OwnershipDetails"},
      {"ReportSnapshot", "ReportSnapshot"},      {"ReportsFinStatements", "ReportFinancialStatements"},
      {"RESC", "REPORT"},                        {"CalendarReport", "Calendar"},
  };
  SimBroker other(io.get_executor(), marketBrokerCalendar(), 7);
  runSync(io, other.connect(5));
  std::set<std::string> bodies;
  for (const auto& [type, root] : kinds) {
    auto xml = report(b, "AAPL", type);
    EXPECT_EQ(xml.rfind("<?xml", 0), 0u);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str())) << type;
    EXPECT_STREQ(doc.document_element().name(), root);
    EXPECT_TRUE(doc.select_node("//CoID[@Type='CompanyName'][text()='APPLE INC']")) << type;
    EXPECT_EQ(report(b, "AAPL", type), xml) << type;
    EXPECT_NE(report(b, "MSFT", type), xml) << type;
    EXPECT_NE(report(other, "AAPL", type), xml) << type;
    bodies.insert(xml);
  }
  EXPECT_EQ(bodies.size(), 6u);
  EXPECT_THROW(runSync(io, b.reqFundamentalDataAsync(q(Index("SPX")), "ReportSnapshot")), velkit::ValueError);
  EXPECT_THROW(runSync(io, b.reqFundamentalDataAsync(q(Future("ES")), "RESC")), velkit::ValueError);
  EXPECT_THROW(runSync(io, b.reqFundamentalDataAsync(q(Stock("AAPL")), "Gossip")), velkit::ValueError);
}

TEST_F(SimTest, MarketRules) {
  auto& b = connected();
  struct Case {
    Contract c;
    std::vector<std::pair<double, double>> increments;
  } cases[] = {
      {Stock("AAPL"), {{0, 0.01}}},
      {Option("SPY", "20260417", 600, "C"), {{0, 0.01}, {3, 0.05}}},
      {Option("SPX", "20260417", 6000, "C", "SMART", "SPXW"), {{0, 0.05}, {3, 0.10}}},
      {Future("ES"), {{0, 0.25}}},
  };
  for (const auto& c : cases) {
    auto d = runSync(io, b.reqContractDetailsAsync(q(c.c)));
    ASSERT_EQ(d.size(), 1u) << c.c.symbol;
    auto rule = runSync(io, b.reqMarketRuleAsync(std::stoi(d[0].marketRuleIds)));
    std::vector<std::pair<double, double>> got;
    for (const auto& r : rule) got.emplace_back(r.lowEdge, r.increment);
    EXPECT_EQ(got, c.increments) << c.c.symbol;
    EXPECT_EQ(d[0].minTick, c.increments.front().second) << c.c.symbol;
  }
  EXPECT_THROW(runSync(io, b.reqMarketRuleAsync(424242)), velkit::ValueError);
}

TEST_F(SimTest, ChainsRollWithTheClock) {
  auto& b = connected();
  auto today = q(Option("SPY", "20260410", 600, "C"));
  clock->set(eastern(2026_y / 4 / 13, 10));
  // Yesterday's expiry is gone (even by id); the new day's is listed.
  EXPECT_FALSE(qualify(b, makeContract(today.conId)));
  EXPECT_TRUE(qualify(b, Option("SPY", "20260413", 600, "C")));
  EXPECT_TRUE(qualify(b, Option("SPY", "20260522", 600, "C")));
}

// One history per instrument: a bar of a given start and size is the same whatever range,
// order of requests or session (a broker started at another moment) asks for it; the history
// meets the price now and yesterday's close is the quote's close. Another seed, another history.
TEST_F(SimTest, OneHistoryWhateverTheRequest) {
  auto& b = connected();
  auto aapl = q(Stock("AAPL"));
  using Shape = std::tuple<double, double, double, double, double>;
  auto at = [](const std::vector<BarData>& bs, TimePoint start) -> std::optional<Shape> {
    for (const auto& bar : bs)
      if (bar.date == start) return Shape{bar.open, bar.high, bar.low, bar.close, bar.volume};
    return std::nullopt;
  };
  const TimePoint day = eastern(2025_y / 1 / 2, 0), minute = eastern(2026_y / 4 / 8, 11, 7);
  auto ask = [&](SimBroker& b) {
    return std::vector<std::optional<Shape>>{
        at(bars(io, b, aapl, "20250110", "10 D", "1 day"), day),
        at(bars(io, b, aapl, "20251231", "1 Y", "1 day"), day),
        at(bars(io, b, aapl, "", "2 Y", "1 day"), day),
        at(bars(io, b, aapl, "20260408 12:00:00", "1 D", "1 min", true), minute),
        at(bars(io, b, aapl, "", "3 D", "1 min", true), minute),
    };
  };
  auto first = ask(b);
  for (const auto& shape : first) ASSERT_TRUE(shape);
  for (std::size_t i : {1, 2}) EXPECT_EQ(first[i], first[0]) << i;
  EXPECT_EQ(first[4], first[3]);

  // The walk since the start moves the present, not the past.
  b.step(200);
  EXPECT_EQ(ask(b), first);
  EXPECT_NEAR(bars(io, b, aapl, "", "1 D", "1 min").back().close, *b.referencePrice(aapl), 0.006);
  auto tk = b.reqMktData(aapl);
  auto thursday = at(bars(io, b, aapl, "", "5 D", "1 day"), eastern(2026_y / 4 / 9, 0));
  ASSERT_TRUE(thursday);
  EXPECT_EQ(*tk->close, std::get<3>(*thursday));

  // A session started months later: the requests with an end of their own see the same bars.
  clock->set(eastern(2026_y / 7 / 17, 11));
  auto& later = connected();
  auto again = ask(later);
  for (std::size_t i : {0, 1, 3}) EXPECT_EQ(again[i], first[i]) << i;
  auto& other = connected(7);
  EXPECT_NE(ask(other)[0], first[0]);
}
