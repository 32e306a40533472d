/*
 * Drives YahooTicker readings against a local HTTP server and compares the tables, maps and errors
 * they give with known figures. Most tests use the YahooServer fixture, which serves recorded or
 * canned answers and counts the requests that reach it. Three lifetimes matter throughout: a
 * ticker keeps the modules it has read, a service run remembers failures, and the cookie and crumb
 * session outlives both until resetYahooSession(). Tests therefore choose between one ticker, a
 * new run and a session reset to show which level answered. The later tests feed in failures,
 * out-of-range figures, unusable symbols, a silent server and a proxy.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>

#include "clients/yahoo_fixture.hpp"
#include "quorvane/clients/yahoo_ticker.hpp"
#include "velkit/async.hpp"
#include "velkit/errors.hpp"
#include "velkit/http_client.hpp"
#include "velkit/job_stop.hpp"

namespace yahoo_ticker_test {

using namespace quorvane::clients;
using velkit::Cell;
using yahootest::YahooServer;

// std::get throws when the cell holds another alternative, so a use of this also asserts that the
// figure is a double and not, say, an int64 count.
double real(const Cell& c) { return std::get<double>(c); }

const velkit::Record& rowOf(const std::vector<velkit::Record>& rows, std::size_t i) { return rows.at(i); }

// Finds the row by its label, then the cell by column name. A missing row throws with the label in
// the text, so the test fails with a reason instead of reading through an empty optional.
Cell cellOf(const velkit::Table& t, const std::string& label, const std::string& column) {
  auto row = t.findRow(Cell(label));
  if (!row) throw std::out_of_range("no row " + label);
  return t.at(*row, column);
}

TEST_F(YahooServer, EstimateTablesHoldTheRecordedFigures) {
  YahooTicker t(run(), "AAPL");
  auto earnings = t.earningsEstimate();
  EXPECT_EQ(earnings.labels(), (velkit::Column{"0q", "+1q", "0y", "+1y"}));
  EXPECT_EQ(earnings.columns(), (std::vector<std::string>{"avg", "low", "high", "yearAgoEps", "numberOfAnalysts", "growth"}));
  EXPECT_DOUBLE_EQ(real(cellOf(earnings, "0q", "avg")), 1.60796);
  // The analyst count is a double cell, unlike the revision counts below, which have to be int64
  // cells to compare equal.
  EXPECT_DOUBLE_EQ(real(cellOf(earnings, "0q", "numberOfAnalysts")), 27);
  EXPECT_DOUBLE_EQ(real(cellOf(t.revenueEstimate(), "0q", "avg")), 94076168920);
  auto trend = t.epsTrend();
  EXPECT_DOUBLE_EQ(real(cellOf(trend, "0q", "90daysAgo")), 1.68215);
  EXPECT_DOUBLE_EQ(real(cellOf(trend, "0q", "30daysAgo")), 1.67117);
  auto revisions = t.epsRevisions();
  EXPECT_EQ(cellOf(revisions, "0q", "downLast30days"), Cell(std::int64_t{20}));
  EXPECT_EQ(cellOf(revisions, "0q", "upLast7days"), Cell(std::int64_t{0}));
  EXPECT_EQ(summaryCalls.load(), 1) << "one request for the module behind four readings";
}

TEST_F(YahooServer, GrowthEstimatesJoinTheStockAndIndexTrends) {
  extra["indexTrend"] = {{"symbol", "SP5"}, {"estimates", {{{"period", "0q"}, {"growth", {{"raw", 0.1}}}},
                                                             {{"period", "+5y"}, {"growth", {{"raw", 0.11}}}}}}};
  YahooTicker t(run(), "AAPL");
  auto g = t.growthEstimates();
  EXPECT_EQ(g.labels(), (velkit::Column{"0q", "+1q", "0y", "+1y", "LTG"}));
  EXPECT_NEAR(real(cellOf(g, "0q", "stockTrend")), 0.0568, 1e-6);
  EXPECT_DOUBLE_EQ(real(cellOf(g, "0q", "indexTrend")), 0.1);
  EXPECT_TRUE(std::isnan(real(cellOf(g, "+1q", "indexTrend"))));
  EXPECT_TRUE(std::isnan(real(cellOf(g, "LTG", "stockTrend"))));
  // Both modules travel in one request, in this order.
  EXPECT_EQ(lastModules, "earningsTrend,indexTrend");
}

TEST_F(YahooServer, CalendarHistoryAndRecommendations) {
  YahooTicker t(run(), "AAPL");
  auto cal = t.calendar();
  // The dates in the calendar map are ISO texts, whereas the history below labels its rows with
  // calendar date cells.
  EXPECT_EQ(cal["Earnings Date"], (velkit::Value{"2025-04-30", "2025-05-05"}));
  EXPECT_DOUBLE_EQ(cal["Earnings Average"].get<double>(), 1.61696);
  EXPECT_DOUBLE_EQ(cal["Revenue High"].get<double>(), 95903397000.0);
  EXPECT_EQ(cal["Ex-Dividend Date"], "2025-02-10");

  auto hist = t.earningsHistory();
  ASSERT_EQ(hist.rowCount(), 4u);
  EXPECT_EQ(hist.label(0), Cell(date::year_month_day(date::year(2024) / 3 / 31)));
  EXPECT_DOUBLE_EQ(real(hist.at(0, "epsActual")), 1.53);
  EXPECT_DOUBLE_EQ(real(hist.at(0, "surprisePercent")), 0.020499999);

  auto rec = t.recommendations();
  auto rows = rec.records();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rowOf(rows, 0), (velkit::Record{{"period", "0m"}, {"strongBuy", std::int64_t{7}}, {"buy", std::int64_t{21}},
                                            {"hold", std::int64_t{14}}, {"sell", std::int64_t{2}}, {"strongSell", std::int64_t{2}}}));
  // Rows keep the order from the current month backwards: 0m is row 0, so -3m is row 3.
  EXPECT_EQ(rec.at(3, "period"), Cell("-3m"));
}

TEST_F(YahooServer, ProfileTargetsAndValuationComeFromOneRequestEach) {
  YahooTicker t(run(), "AAPL");
  auto info = t.info();
  // The profile is merged from six modules asked for in a single comma-separated parameter. The
  // order matters beyond the request, because the merged map lists its keys in it too.
  EXPECT_EQ(lastModules, "assetProfile,summaryDetail,defaultKeyStatistics,financialData,quoteType,price");
  EXPECT_EQ(info["sector"], "Technology");
  EXPECT_DOUBLE_EQ(info["targetMeanPrice"].get<double>(), 252.22575);
  EXPECT_FALSE(info.contains("maxAge"));
  // The recorded 0.0041 is a fraction; the reading answers the percentage, the other yields as sent.
  EXPECT_EQ(info["dividendYield"], 0.41);
  EXPECT_EQ(info["fiveYearAvgDividendYield"], 0.6);
  EXPECT_EQ(info["trailingAnnualDividendYield"], 0.0040271734);
  auto targets = t.analystPriceTargets();
  // These are the profile's target prices under shorter keys: mean is the 252.22575 that info()
  // gives as targetMeanPrice.
  EXPECT_EQ(targets, (velkit::Value{{"current", 245.55}, {"high", 325.0}, {"low", 197.0}, {"mean", 252.22575}, {"median", 257.5}}));
  auto valuation = t.valuation();
  EXPECT_TRUE(valuation.findRow(Cell("Market Cap")).has_value());
  EXPECT_TRUE(valuation.findRow(Cell("Forward P/E")).has_value());
  EXPECT_EQ(summaryCalls.load(), 1) << "later readings reuse the modules already read";
}

TEST_F(YahooServer, StatementsArePeriodColumnsOfLineItems) {
  YahooTicker t(run(), "AAPL");
  // Fetches the statement modules together, so the readings below find them in the ticker and the
  // request count stays at 1.
  t.prefetch(YahooTicker::statementModules());
  auto income = t.incomeStmt();
  // Column names come from the period end times: 1727654400 is midnight UTC of 2024-09-30, and
  // 1696032000 that of 2023-09-30.
  EXPECT_EQ(income.columns(), (std::vector<std::string>{"2024-09-30", "2023-09-30"}));
  // Line items stand in the order they first appear across the periods. The newer period has no
  // grossProfit, so that row follows netIncome although the older period names it second.
  EXPECT_EQ(income.labels(), (velkit::Column{"totalRevenue", "netIncome", "grossProfit"}));
  EXPECT_DOUBLE_EQ(real(cellOf(income, "netIncome", "2024-09-30")), 93736000000.0);
  // A line item one period lacks is NaN in that column; the row itself remains because the other
  // period has it.
  EXPECT_TRUE(std::isnan(real(cellOf(income, "netIncome", "2023-09-30"))));
  EXPECT_DOUBLE_EQ(real(cellOf(t.balanceSheet(), "cash", "2024-09-30")), 29943000000.0);
  EXPECT_TRUE(t.cashflow().empty());
  EXPECT_TRUE(t.incomeStmt(StatementFrequency::Quarterly).empty());
  EXPECT_EQ(summaryCalls.load(), 1) << "the six statements come in one request";
}

TEST_F(YahooServer, OwnershipTables) {
  YahooTicker t(run(), "AAPL");
  auto major = t.majorHolders();
  EXPECT_EQ(major.labels(), (velkit::Column{"insidersPercentHeld", "institutionsCount"}));
  EXPECT_EQ(cellOf(major, "institutionsCount", "Value"), Cell(std::int64_t{6853}));
  auto inst = t.institutionalHolders();
  ASSERT_EQ(inst.rowCount(), 1u);
  EXPECT_EQ(inst.at(0, "Holder"), Cell("Vanguard Group Inc"));
  // The hand-made reportDate 1735603200 is midnight UTC of 2024-12-31. Here the date is an
  // ordinary cell and not the row label.
  EXPECT_EQ(inst.at(0, "Date Reported"), Cell(date::year_month_day(date::year(2024) / 12 / 31)));
  // The hand-made pctChange has no figure in it, which a numeric column shows as NaN.
  EXPECT_TRUE(std::isnan(real(inst.at(0, "pctChange"))));
  EXPECT_TRUE(t.insiderTransactions().empty());
}

TEST_F(YahooServer, PriceHistoryIsZonedBarsInTimeOrder) {
  YahooTicker t(run(), "AAPL");
  auto bars = t.history("3mo", "1d");
  // Compares the whole query including its order. The crumb comes last, after the chart's own
  // parameters.
  EXPECT_EQ(lastChart, (std::vector<std::pair<std::string, std::string>>{
                           {"range", "3mo"}, {"interval", "1d"}, {"includePrePost", "false"}, {"events", "div,splits"}, {"crumb", "Zk3.crumb"}}));
  ASSERT_GT(bars.rowCount(), 40u);
  const auto first = std::get<velkit::Timestamp>(bars.label(0));
  // The label is exchange-local time: the session opens at 09:30, and the offset is -04:00 because
  // New York keeps daylight time in August.
  EXPECT_EQ(first.text(), "2020-08-31 09:30:00-04:00");
  EXPECT_EQ(first.zone()->name(), "America/New_York");
  EXPECT_DOUBLE_EQ(real(bars.at(0, "Close")), 129.0399932861328);
  EXPECT_DOUBLE_EQ(real(bars.at(0, "High")), 131);
  EXPECT_EQ(bars.at(0, "Volume"), Cell(std::int64_t{225702700}));
  // The strict comparison rules out repeated bar times as well as wrong order.
  for (std::size_t i = 1; i < bars.rowCount(); ++i) EXPECT_LT(bars.label(i - 1), bars.label(i));
  EXPECT_TRUE(t.history("1d", "1m").empty()) << "a day without bars";
}

TEST_F(YahooServer, ActionsAreTheChartsDividendsAndSplits) {
  YahooTicker t(run(), "AAPL");
  auto actions = t.actions();
  ASSERT_EQ(actions.rowCount(), 2u);
  EXPECT_EQ(std::get<velkit::Timestamp>(actions.label(0)).format("%F"), "2020-08-31");
  // An action row always fills both columns: the kind that did not happen that day is 0.0 and not
  // NaN, and a four-for-one split is the ratio 4.0.
  EXPECT_EQ(actions.records()[0], (velkit::Record{{"Dividends", 0.0}, {"Stock Splits", 4.0}}));
  EXPECT_EQ(actions.records()[1], (velkit::Record{{"Dividends", 0.205}, {"Stock Splits", 0.0}}));
}

TEST_F(YahooServer, NewsAndEarningsDates) {
  YahooTicker t(run(), "AAPL");
  auto news = t.news(5);
  // The count passed to news() is an upper bound: five were asked for, and the two that came are
  // returned without padding.
  ASSERT_EQ(news.size(), 2u);
  EXPECT_EQ(news[0]["id"], "n1");
  EXPECT_EQ(news[0]["content"]["title"], "Apple rises");
  EXPECT_EQ(news[0]["content"]["provider"]["displayName"], "Wire");
  EXPECT_EQ(news[0]["content"]["clickThroughUrl"]["url"], "https://example.test/1");
  // The sent 1739998801 seconds become a UTC text. The second item has no time at all, and its key
  // is still there with a null.
  EXPECT_EQ(news[0]["content"]["pubDate"], "2025-02-19T21:00:01Z");
  EXPECT_TRUE(news[1]["content"]["pubDate"].is_null());

  auto dates = t.earningsDates(4);
  EXPECT_NE(lastPost.find("\"AAPL\""), std::string::npos);
  ASSERT_EQ(dates.rowCount(), 2u);
  // The service sends 21:30 UTC, which is 16:30 in New York at the winter offset of -05:00.
  EXPECT_EQ(std::get<velkit::Timestamp>(dates.label(1)).text(), "2025-01-30 16:30:00-05:00");
  // The first event has null for its actual figure, so a date without a result still keeps its
  // row.
  EXPECT_TRUE(std::isnan(real(dates.at(0, "Reported EPS"))));
  EXPECT_DOUBLE_EQ(real(dates.at(1, "Surprise(%)")), 2.13);
}

TEST_F(YahooServer, CookieAndCrumbAreFetchedOnceAndRenewedOnRefusal) {
  YahooTicker(run(), "AAPL").calendar();
  // A second run and a second ticker share nothing with the first except the session, so a cookie
  // count of 1 shows that the session is kept outside both.
  YahooTicker(run(), "AAPL").recommendations();
  EXPECT_EQ(cookieCalls.load(), 1);
  // From here the held crumb gets a 401. The next reading must fetch a new cookie and crumb and
  // send its request again without the caller noticing: one refused request, a second cookie call
  // and a full table.
  rotateCrumb("next.crumb");
  auto rec = YahooTicker(run(), "AAPL").recommendations();
  EXPECT_EQ(rec.rowCount(), 4u);
  EXPECT_EQ(cookieCalls.load(), 2);
  EXPECT_EQ(unauthorised.load(), 1);
}

TEST_F(YahooServer, ConcurrentReadersShareOneSession) {
  // Each thread has its own run and ticker, leaving the session as the one thing they share. Six
  // readers of four rows each add up to the 24 checked below.
  std::vector<std::thread> readers;
  std::atomic<int> rows{0};
  for (int i = 0; i < 6; ++i)
    readers.emplace_back([&] { rows += static_cast<int>(YahooTicker(run(), "AAPL").recommendations().rowCount()); });
  for (auto& r : readers) r.join();
  EXPECT_EQ(rows.load(), 24);
  EXPECT_EQ(cookieCalls.load(), 1);
}

// Readers that need a session while another fetches one share that fetch's outcome: when it
// fails they all fail with it, and the cookie step is asked once, not once per reader in turn.
TEST(YahooSession, ReadersWaitingOnAFailingFetchShareItsFailure) {
  testsupport::LocalHttpServer server;
  // Holds back the cookie answer, so the first reader's fetch is still under way while the others
  // start.
  testsupport::Gate release;
  std::atomic<int> cookieCalls{0};
  server.Get("/", [&](const testsupport::Request&, testsupport::Response& res) {
    ++cookieCalls;
    release.wait(testsupport::hangGuard());
    res.setHeader("Set-Cookie", "A3=d=AQAB; Path=/");
  });
  server.Get("/v1/test/getcrumb", [](const testsupport::Request&, testsupport::Response& res) { res.status = 503; });
  server.start();
  // Drops any session an earlier test in this process left behind; with one in place the cookie
  // step would be skipped and the wait below would not end.
  resetYahooSession();
  auto settings = yahootest::yahooSettings(server.url(), testsupport::hangGuard());
  std::vector<std::string> failures(4);
  auto read = [&](std::size_t i) {
    try {
      // Every reader makes a run of its own, so a common failure cannot come from a service closed
      // in a shared run. It has to come from the shared fetch.
      yahooGet(*makeServiceRun(settings), "/v10/finance/quoteSummary/AAPL", {});
    } catch (const YahooError& e) {
      // Needs no lock: the vector already has its full size, and each thread writes its own
      // element.
      failures[i] = e.what();
    }
  };
  std::vector<std::thread> readers;
  // The first reader starts alone, and the loop below waits until its cookie request has arrived.
  // Later readers thus meet a fetch in progress and do not race to begin one.
  readers.emplace_back(read, 0);
  while (cookieCalls.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (std::size_t i = 1; i < failures.size(); ++i) readers.emplace_back(read, i);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the later readers reach the fetch
  release.open();
  for (auto& r : readers) r.join();
  for (const auto& f : failures) EXPECT_NE(f.find("gave no crumb (HTTP 503)"), std::string::npos) << f;
  // A reader that arrived after the fetch had failed would start another one, and this count would
  // rise above 1.
  EXPECT_EQ(cookieCalls.load(), 1);
  resetYahooSession();
}

// The service failure of one reading, and its kind; empty when it succeeded.
std::pair<std::string, std::optional<ServiceFailure>> failure(const std::function<void()>& read) {
  // Other exception types pass through on purpose, so a reading that fails with something other
  // than a ServiceError fails the test instead of looking like a success.
  try {
    read();
  } catch (const ServiceError& e) {
    return {e.what(), e.kind};
  }
  return {};
}

// A session fetch that fails, however it fails, fails every later reader of its run at once
// with the same failure: the cookie request goes out once a run, not once per reader in turn.
// A renewal after a refused crumb is such a fetch too. The next run asks again.
TEST_F(YahooServer, AFailedSessionFetchFailsTheRestOfItsRun) {
  using Fault = yahootest::YahooStandIn::Fault;
  const auto at = &yahootest::YahooStandIn::faultAt;
  auto endless = [](testsupport::Response& res) { res.setEndlessContent(std::string(4096, 'x'), "text/plain"); };
  auto refused = [](testsupport::Response& res) { res.status = 503; };
  struct Case {
    const char* what;
    Fault fault;
    bool renewal;  // the run starts with a session whose crumb the service no longer takes
    const char* message;
    ServiceFailure kind;
  } cases[] = {
      {"cookie body without end", at("/", endless), false,
       "Yahoo Finance cookie request: answer larger than the limit of 65536 bytes", ServiceFailure::Unreadable},
      {"crumb body without end", at("/v1/test/getcrumb", endless), false,
       "Yahoo Finance crumb request: answer larger than the limit of 65536 bytes", ServiceFailure::Unreadable},
      {"crumb refused", at("/v1/test/getcrumb", refused), false, "Yahoo Finance gave no crumb (HTTP 503)",
       ServiceFailure::Refused},
      {"renewal refused", at("/v1/test/getcrumb", refused), true, "Yahoo Finance gave no crumb (HTTP 503)",
       ServiceFailure::Refused},
  };
  auto settings = this->settings();
  // 64 << 10 is 65536, the figure the expected messages quote. A body that never ends passes it
  // quickly, so the test ends on the limit and not on the time-out.
  settings.bodyLimit = 64 << 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The session, the fault and the crumb all carry over between cases. They have to be put back
    // before a renewal case makes its healthy session, or that first calendar() would fail.
    resetYahooSession();
    failSessionWith(nullptr);
    rotateCrumb("Zk3.crumb");
    if (c.renewal) {
      // Obtains a valid session first; changing the crumb afterwards makes it stale, so the
      // failing fetch below is a renewal and not a first one.
      YahooTicker(makeServiceRun(settings), "AAPL").calendar();
      rotateCrumb("next.crumb");
    }
    failSessionWith(c.fault);
    // Taken after the preparation above, so the differences below leave out its requests.
    int cookies = cookieCalls.load(), data = dataCalls.load();
    auto run = makeServiceRun(settings);
    YahooTicker ticker(run, "AAPL");
    // The readers cover quote summaries, a chart and a POST: a failed session has to stop every
    // kind of data request, not just the path that met it first.
    const std::function<void()> readers[] = {
        [&] { ticker.calendar(); },
        [&] { ticker.recommendations(); },
        [&] { ticker.history("1mo", "1d"); },
        [&] { yahooPost(*run, "/v1/finance/visualization", {}, "{}"); },
    };
    for (const auto& read : readers) EXPECT_EQ(failure(read), std::pair(std::string(c.message), std::optional(c.kind)));
    EXPECT_EQ(cookieCalls.load() - cookies, 1);
    // Without a session no data request can be sent, hence 0. In the renewal case the stale crumb
    // lets one through, its 401 starts the renewal, and the remaining readers fail before sending
    // anything.
    EXPECT_EQ(dataCalls.load() - data, c.renewal ? 1 : 0) << "only the refused request reached the data paths";

    EXPECT_EQ(failure([&] { YahooTicker(makeServiceRun(settings), "AAPL").calendar(); }).first, c.message);
    EXPECT_EQ(cookieCalls.load() - cookies, 2) << "a new run asks again";
    failSessionWith(nullptr);
    // With the fault gone a further run succeeds, so the failure was kept in the run and not in
    // the session.
    EXPECT_EQ(YahooTicker(makeServiceRun(settings), "AAPL").recommendations().rowCount(), 4u);
  }
}

// A quote-summary request that failed on the service, however it failed, is sent once a run:
// every later reading of its modules (prefetch too) fails at once with that first failure. A
// module not asked yet is still asked, other paths still answer, and a new run asks again. A
// cancelled request is no failure of the service: the ticker asks again.
TEST_F(YahooServer, AFailedModuleRequestIsSentOnceARun) {
  const std::string path = "/v10/finance/quoteSummary/AAPL";
  // The fault matches this exact path, so chart requests are answered normally. It comes into play
  // after the cookie and crumb check, so the session itself stays healthy throughout the test.
  auto answering = [&](std::function<void(testsupport::Response&)> answer) { return faultAt(path, std::move(answer)); };
  struct Case {
    const char* what;
    Fault fault;
    const char* message;  // part of the failure
    ServiceFailure kind;
  } cases[] = {
      {"body without end",
       answering([](testsupport::Response& res) { res.setEndlessContent(std::string(4096, 'x'), "application/json"); }),
       "Yahoo Finance request /v10/finance/quoteSummary/AAPL: answer larger than the limit of 65536 bytes",
       ServiceFailure::Unreadable},
      {"error status", answering([](testsupport::Response& res) { res.status = 500; }),
       "Yahoo Finance answered HTTP 500 for /v10/finance/quoteSummary/AAPL", ServiceFailure::Refused},
      {"not JSON", answering([](testsupport::Response& res) { res.setContent("<html>nope</html>", "text/html"); }),
       "quote summary of AAPL answer is not JSON", ServiceFailure::Unreadable},
  };
  auto settings = this->settings();
  settings.bodyLimit = 64 << 10;
  // The readers below need no module outside these four. That lets the single failed prefetch
  // stand for all of them.
  const std::vector<std::string> previewModules{"calendarEvents", "earningsTrend", "indexTrend", "earningsHistory"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    failDataWith(c.fault);
    auto run = makeServiceRun(settings);
    YahooTicker ticker(run, "AAPL");
    int data = dataCalls.load();
    // Keeps the failure as text and kind, because the later readings must repeat exactly this one.
    auto first = failure([&] { ticker.prefetch(previewModules); });
    EXPECT_NE(first.first.find(c.message), std::string::npos) << first.first;
    EXPECT_EQ(first.second, c.kind);
    const std::function<void()> readers[] = {
        [&] { ticker.calendar(); },        [&] { ticker.earningsEstimate(); }, [&] { ticker.revenueEstimate(); },
        [&] { ticker.epsRevisions(); },    [&] { ticker.growthEstimates(); },  [&] { ticker.earningsHistory(); },
        [&] { ticker.prefetch(previewModules); },
    };
    for (const auto& read : readers) EXPECT_EQ(failure(read), first);
    EXPECT_EQ(dataCalls.load() - data, 1);

    // This reading needs a module outside the prefetched list, so it sends a request of its own.
    // The same fault answers it, which is why the failure is equal although it is a new one.
    EXPECT_EQ(failure([&] { ticker.recommendations(); }), first) << "a module not asked yet is asked";
    EXPECT_EQ(dataCalls.load() - data, 2);
    EXPECT_GT(ticker.history("1mo", "1d").rowCount(), 0u) << "the service stays open for other paths";
    EXPECT_EQ(failure([&] { YahooTicker(makeServiceRun(settings), "AAPL").calendar(); }), first);
    // The four are the prefetch, the recommendations, the chart and the new run's calendar; the
    // seven repeated readings added none.
    EXPECT_EQ(dataCalls.load() - data, 4) << "a new run asks again";
  }
  failDataWith(nullptr);
  EXPECT_EQ(YahooTicker(makeServiceRun(settings), "AAPL").recommendations().rowCount(), 4u);

  // A request stopped with its job fails with the stop, and the next reading asks again.
  YahooTicker ticker(makeServiceRun(settings), "AAPL");
  {
    // The stop is requested before the reading begins, so its request is cancelled at once. It
    // surfaces as boost's system_error and not as a ServiceError, which is what keeps it from
    // being remembered as a failure of the module.
    auto stop = std::make_shared<velkit::JobStop>();
    stop->request();
    // Applies until the end of this block, so the same ticker's next calendar() runs without a
    // stop.
    velkit::JobStopScope scope(stop);
    EXPECT_THROW(ticker.calendar(), boost::system::system_error);
  }
  EXPECT_FALSE(ticker.calendar().is_null());
}

TEST_F(YahooServer, ServiceFaultsAreClearErrorsNotCrashes) {
  // The first 700 characters of a real answer: it begins as valid JSON and breaks off, as a cut
  // connection would leave it.
  std::string truncated = yahootest::fixture("quoteSummary-earningsTrend-AAPL.json").substr(0, 700);
  // The cases go from refused statuses to answers with status 200 that are wrong one level deeper
  // each time: not JSON, not a map, no quoteSummary, a trend that is no list. The 401 is sent
  // whatever the crumb, so a renewed session cannot cure it and the reading has to end in an
  // error.
  struct Case {
    int status;
    std::string body;
    std::string message;  // part of the error text
  } cases[] = {
      {500, "Internal error", "HTTP 500"},
      {401, R"({"finance":{"result":null,"error":{"code":"Unauthorized","description":"Invalid Crumb"}}})",
       "HTTP 401: Invalid Crumb"},
      {429, "Too Many Requests", "HTTP 429"},
      {404, R"({"quoteSummary":{"result":null,"error":{"code":"Not Found","description":"Quote not found for symbol: ZZZZ"}}})",
       "Quote not found for symbol: ZZZZ"},
      {200, truncated, "not JSON"},
      {200, "<html>nope</html>", "not JSON"},
      {200, "[1,2]", "not a map"},
      {200, R"({"other":1})", "lacks \"quoteSummary\""},
      {200, R"({"quoteSummary":{"result":[{"earningsTrend":{"trend":7}}],"error":null}})", "is not a list"},
  };
  for (const auto& c : cases) {
    answerWith(c.status, c.body);
    // A new run for each case, since the 429 closes the service for the rest of its run and would
    // hide the cases after it.
    YahooTicker t(run(), "AAPL");
    try {
      t.earningsEstimate();
      ADD_FAILURE() << "no error for " << c.status << " " << c.body.substr(0, 30);
    } catch (const std::exception& e) {
      // Catches std::exception and compares the text, so the test fixes what the message says but
      // not which error type carries it.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST_F(YahooServer, NullsAndAbsentModulesGiveEmptyReadingsWithoutNaNInMaps) {
  // Covers the ways a figure can be absent: a plain null, an empty object and a raw that is null.
  // The two revenue-free halves of the calendar differ too, as the missing revenue keys show in
  // the result below.
  answerWith(200, R"({"quoteSummary":{"result":[{"calendarEvents":{"earnings":{"earningsDate":[],"earningsHigh":null,
    "earningsLow":{},"earningsAverage":{"raw":null}}},"earningsTrend":{"trend":[{"period":"0q","earningsEstimate":{"avg":null}}]}}],"error":null}})");
  YahooTicker t(run(), "AAPL");
  auto cal = t.calendar();
  // The earnings and revenue figures appear with null even when the answer lacks them, while the
  // dividend dates it lacks are left out of the map.
  EXPECT_EQ(cal, (velkit::Value{{"Earnings Date", velkit::Value::array()}, {"Earnings High", nullptr}, {"Earnings Low", nullptr},
                                {"Earnings Average", nullptr}, {"Revenue High", nullptr}, {"Revenue Low", nullptr},
                                {"Revenue Average", nullptr}}));
  // Tables mark a missing number with NaN, whereas maps use null, because NaN has no form in JSON.
  EXPECT_TRUE(std::isnan(real(cellOf(t.earningsEstimate(), "0q", "avg"))));
  EXPECT_TRUE(t.recommendations().empty());
  EXPECT_TRUE(t.earningsHistory().empty());
  EXPECT_EQ(t.analystPriceTargets(), velkit::Value::object());

  // A figure without a value is null wherever it sits in the profile.
  answerWith(200, R"({"quoteSummary":{"result":[{"financialData":{"targetMeanPrice":{},"targetHighPrice":{"fmt":"325.00"},
    "targetLowPrice":{"raw":197,"fmt":"197.00"}},"defaultKeyStatistics":{"forwardPE":{},"lastSplitFactor":"4:1"},
    "assetProfile":{"companyOfficers":[{"name":"A","totalPay":{},"age":{"raw":60}}],"other":{"kept":1}}}],"error":null}})");
  // Comparing the dump also fixes the key order, which follows the order the modules are asked in:
  // the answer has financialData first, the result has it last. A figure with just a fmt text
  // becomes null, {"raw":60} becomes 60 even inside a list, and a map that is no figure, such as
  // {"kept":1}, is left as it is.
  EXPECT_EQ(YahooTicker(run(), "AAPL").info().dump(),
            R"({"companyOfficers":[{"name":"A","totalPay":null,"age":60}],"other":{"kept":1},"forwardPE":null,)"
            R"("lastSplitFactor":"4:1","targetMeanPrice":null,"targetHighPrice":null,"targetLowPrice":197})");

  answerWith(200, R"({"quoteSummary":{"result":null,"error":null}})");
  // Needs a new ticker, as the earlier one keeps the modules it has read. With a null result the
  // calendar is null, but the profile is an empty map.
  YahooTicker none(run(), "AAPL");
  EXPECT_TRUE(none.calendar().is_null());
  EXPECT_EQ(none.info(), velkit::Value::object());

  answerWith(200, R"({"chart":{"result":[{"meta":{"exchangeTimezoneName":"America/New_York"},"timestamp":[1738593000,1738593060],
    "indicators":{"quote":[{"open":[1,2],"high":[null,3],"low":[1,1],"close":[1.5,null],"volume":[null,7]}]}}],"error":null}})");
  auto bars = YahooTicker(run(), "AAPL").history("1d", "1m");
  ASSERT_EQ(bars.rowCount(), 2u);
  EXPECT_TRUE(std::isnan(real(bars.at(0, "High"))));
  EXPECT_TRUE(std::isnan(real(bars.at(1, "Close"))));
  // A missing volume is an empty cell and not NaN, because volumes are integers; the missing
  // prices in the same bars are NaN.
  EXPECT_EQ(bars.at(0, "Volume"), Cell{});
  EXPECT_EQ(bars.at(1, "Volume"), Cell(std::int64_t{7}));
  EXPECT_EQ(std::get<velkit::Timestamp>(bars.label(0)).text(), "2025-02-03 09:30:00-05:00");
}

// Messages logged while `read` runs.
std::vector<std::string> logOf(const std::function<void()>& read) {
  // Keeps the last 16 messages, far more than the one warning a reading is expected to log.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  // Level and text alone, without time or logger name, so a line can be compared whole.
  sink->set_pattern("%l|%v");
  auto before = spdlog::default_logger();
  // The default logger is global to the process, so it must be put back on both ways out;
  // otherwise later tests would log into this sink.
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
  try {
    read();
  } catch (...) {
    spdlog::set_default_logger(before);
    throw;
  }
  spdlog::set_default_logger(before);
  auto lines = sink->last_formatted();
  // The formatter ends each message with a line break, which would spoil the comparison with the
  // expected text.
  for (auto& l : lines)
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
  return lines;
}

// One column's cells as texts joined by ",".
std::string column(const velkit::Table& t, const std::string& name) {
  // A missing cell adds empty text but keeps its comma, so two missing volumes read "," while a
  // table without rows reads "".
  std::string out;
  for (std::size_t r = 0; r < t.rowCount(); ++r) out += (r ? "," : "") + velkit::cellText(t.at(r, name));
  return out;
}

// Row labels in the same form as column(), so a dropped row shows as a shorter list and not as an
// empty place.
std::string labels(const velkit::Table& t) {
  std::string out;
  for (std::size_t r = 0; r < t.rowCount(); ++r) out += (r ? "," : "") + velkit::cellText(t.label(r));
  return out;
}

// Times and counts the service sends are range-checked before they become moments or integers:
// one outside its range is a missing value (the bar, period, row or event it keys is left out),
// each reading logs one warning counting them, and the rest of the reading stands.
TEST_F(YahooServer, FiguresPastWhatTheyStandForAreMissingNotWrapped) {
  // Takes times and volumes as raw JSON text, so a case can send 1e300 literally. The prices are
  // fixed, which leaves the volumes and times as the figures under test.
  auto chart = [](const std::string& times, const std::string& volumes) {
    return R"({"chart":{"result":[{"meta":{"exchangeTimezoneName":"America/New_York"},"timestamp":[)" + times +
           R"(],"indicators":{"quote":[{"open":[1,2],"high":[1,2],"low":[1,2],"close":[1,2],"volume":[)" + volumes +
           R"(]}]}}],"error":null}})";
  };
  auto summary = [](const std::string& modules) {
    return R"({"quoteSummary":{"result":[{)" + modules + R"(}],"error":null}})";
  };
  // Joins labels and volumes, so one text shows whether a bar was dropped or just its volume. When
  // both bars go, what remains is " | ".
  auto bars = [this] {
    auto t = YahooTicker(run(), "AAPL").history("1d", "1m");
    return labels(t) + " | " + column(t, "Volume");
  };
  struct Case {
    std::string body;
    std::function<std::string()> read;
    // For bars, a bad volume empties its cell and a bad time removes the bar. The time limit is
    // well below overflow: 7258118400 is the start of the year 2200 and is already refused.
    std::string want;
    // The middle part of the expected line, holding the name of the reading and its count, such as
    // 2 when both bar times are unusable.
    std::string warning;  // "" for none
  } cases[] = {
      {chart("1738593000,1738593060", "1e300,-1e300"), bars,
       "2025-02-03 09:30:00-05:00,2025-02-03 09:31:00-05:00 | ,", "chart of AAPL: 2 figure(s)"},
      {chart("1738593000,1e300", "1,2"), bars, "2025-02-03 09:30:00-05:00 | 1", "chart of AAPL: 1 figure(s)"},
      {chart("1e15,7258118400", "1,2"), bars, " | ", "chart of AAPL: 2 figure(s)"},
      {chart("1738593000,1738593060", "1,2"), bars, "2025-02-03 09:30:00-05:00,2025-02-03 09:31:00-05:00 | 1,2", ""},
      {R"({"chart":{"result":[{"events":{"dividends":{"x":{"date":-1e20,"amount":0.2},"y":{"date":1738593000,"amount":0.25}},
          "splits":{"z":{"date":1e300,"numerator":4,"denominator":1}}}}],"error":null}})",
       [this] {
         // A bad date removes its event whichever kind it is: one dividend and the split are
         // dropped and counted together, and the 0.25 dividend remains.
         auto t = YahooTicker(run(), "AAPL").actions();
         return labels(t) + " | " + column(t, "Dividends");
       },
       "2025-02-03 09:30:00-05:00 | 0.25", "actions of AAPL: 2 figure(s)"},
      {summary(R"("recommendationTrend":{"trend":[{"period":"0m","strongBuy":1e300,"buy":21,"hold":14,"sell":2,"strongSell":2},
          {"period":"-1m","strongBuy":7,"buy":-1e300,"hold":14,"sell":2,"strongSell":2}]})"),
       [this] {
         auto t = YahooTicker(run(), "AAPL").recommendations();
         return column(t, "strongBuy") + " | " + column(t, "buy") + " | " + column(t, "hold");
       },
       ",7 | 21, | 14,14", "recommendations: 2 figure(s)"},
      {summary(R"("earningsTrend":{"trend":[{"period":"0q","epsRevisions":{"upLast7days":1e300,"upLast30days":3,
          "downLast30days":1e19,"downLast7Days":0}}]})"),
       [this] {
         // 1e19 is a whole number but lies past the int64 maximum of about 9.22e18, so it is
         // missing just like 1e300. The 0 is a real count and stays.
         auto t = YahooTicker(run(), "AAPL").epsRevisions();
         return column(t, "upLast7days") + "," + column(t, "upLast30days") + "," + column(t, "downLast30days") + "," +
                column(t, "downLast7Days");
       },
       ",3,,0", "epsRevisions: 2 figure(s)"},
      {summary(R"("earningsHistory":{"history":[{"quarter":1e300,"epsActual":1.0},{"quarter":1735603200,"epsActual":2.4}]})"),
       [this] {
         // The quarter is the row label here, so an unusable one takes its epsActual of 1.0 with
         // it.
         auto t = YahooTicker(run(), "AAPL").earningsHistory();
         return labels(t) + " | " + column(t, "epsActual");
       },
       "2024-12-31 | 2.4", "earnings history: 1 figure(s)"},
      {summary(R"("calendarEvents":{"dividendDate":1e300,"earnings":{"earningsDate":[1e15,1738593000]}})"),
       [this] {
         // A single date becomes null under its key, whereas a bad date in a list is left out, so
         // the list shrinks to one entry.
         auto cal = YahooTicker(run(), "AAPL").calendar();
         return cal["Dividend Date"].dump() + " | " + cal["Earnings Date"].dump();
       },
       R"(null | ["2025-02-03"])", "calendar: 2 figure(s)"},
      {summary(R"("institutionOwnership":{"ownershipList":[{"reportDate":1e15,"organization":"V"},
          {"reportDate":1735603200,"organization":"W"}]})"),
       [this] {
         // The report date does not key the row, so holder V stays with an empty date.
         auto t = YahooTicker(run(), "AAPL").institutionalHolders();
         return column(t, "Date Reported") + " | " + column(t, "Holder");
       },
       ",2024-12-31 | V,W", "institutional holders: 1 figure(s)"},
      {summary(R"("incomeStatementHistory":{"incomeStatementHistory":[{"endDate":1e300,"netIncome":1.5},
          {"endDate":1727654400,"netIncome":2.5}]})"),
       [this] {
         // The end time names the column, so a bad one removes the whole period, including its
         // valid netIncome of 1.5.
         auto t = YahooTicker(run(), "AAPL").incomeStmt();
         std::string out;
         for (const auto& c : t.columns()) out += c + ":" + column(t, c);
         return out;
       },
       "2024-09-30:2.5", "incomeStatementHistory: 1 figure(s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 120));
    answerWith(200, c.body);
    std::string got;
    auto lines = logOf([&] { got = c.read(); });
    EXPECT_EQ(got, c.want);
    if (c.warning.empty()) {
      // The streamed text is evaluated when the check fails, and then there is a line, so front()
      // does not touch an empty list.
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      // Has to stop the test on failure, because the next line reads the first element.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], "warning|Yahoo Finance " + c.warning + " out of range taken as missing");
    }
  }

  // News: a publication time past the supported dates is no time.
  answerWith(200, R"({"news":[{"uuid":"n1","title":"T","providerPublishTime":1e300}]})");
  EXPECT_TRUE(YahooTicker(run(), "AAPL").news()[0]["content"]["pubDate"].is_null());
}

// A time text that names no moment is a clear error.
TEST_F(YahooServer, UnreadableTimeTextsAreRefused) {
  auto earningsDate = [](const std::string& when) {
    return R"({"finance":{"result":[{"documents":[{"columns":[{"id":"startdatetime"}],"rows":[[")" + when +
           R"("]]}]}],"error":null}})";
  };
  // The first text has the right shape but an hour of 24; the second has a five-digit year.
  // Neither may be rounded, shortened or taken as missing: the error repeats the text as it was
  // sent.
  for (std::string when : {"2025-01-30T24:30:00.000Z", "20250-01-30T21:30:00.000Z"}) {
    answerWith(200, earningsDate(when));
    try {
      YahooTicker(run(), "AAPL").earningsDates(4);
      ADD_FAILURE() << when;
    } catch (const ServiceError& e) {
      EXPECT_EQ(std::string(e.what()), "Yahoo Finance time is unreadable: " + when);
      EXPECT_EQ(e.kind, ServiceFailure::Unreadable);
    }
  }
}

TEST_F(YahooServer, UnusableSymbolsAndWordsFailBeforeAnyRequest) {
  // The symbol becomes part of the request path, so "../x" or "A?B" would change which address is
  // asked.
  for (std::string symbol : std::vector<std::string>{"", "AAPL MSFT", "../x", std::string(40, 'A'), "A?B"}) {
    EXPECT_THROW(YahooTicker(run(), symbol).calendar(), velkit::ValueError) << symbol;
    EXPECT_THROW(YahooTicker(run(), symbol).history("1d", "1m"), velkit::ValueError) << symbol;
  }
  // The range and the interval are checked against known words as well: "2w" is no range and "7m"
  // no interval, though both look plausible.
  EXPECT_THROW(YahooTicker(run(), "AAPL").history("2w", "1d"), velkit::ValueError);
  EXPECT_THROW(YahooTicker(run(), "AAPL").history("1d", "7m"), velkit::ValueError);
  // The cookie step comes before any data request, so a count of 0 shows that nothing at all was
  // sent.
  EXPECT_EQ(cookieCalls.load(), 0);
  EXPECT_TRUE(isUsableSymbol("BRK-B"));
  EXPECT_TRUE(isUsableSymbol("^GSPC"));
  EXPECT_TRUE(isUsableSymbol("aapl"));
}

TEST_F(YahooServer, ReadingsRunOnTheWorkerPool) {
  // The ticker is made and used inside the callable, so the whole reading, its blocking requests
  // included, runs where run_blocking puts it and the awaiting side gets just the row count.
  auto read = [this] {
    YahooTicker t(run(), "AAPL");
    return t.recommendations().rowCount();
  };
  EXPECT_EQ(testsupport::runWithDeadline(velkit::run_blocking(read)), 4u);
}

// A dead service fails at once (a failure, not a time-out); a silent one fails at the time
// limit. The silent service holds its answer for at most 10 s: far below the default limit, so
// a request that ignored the limit set here would get that answer instead of a time-out.
TEST(YahooTransport, DeadAndSilentServicesFailWithinTheTimeLimit) {
  // Declared before the server, so it is destroyed after it and a handler still waiting has a live
  // gate.
  testsupport::Gate gate;
  testsupport::LocalHttpServer silent;
  silent.Get(".*", [&](const testsupport::Request&, testsupport::Response&) { gate.wait(std::chrono::seconds(10)); });
  silent.start();
  // Keeps the reasoning above true if the default is ever lowered: at 10 s or less, a request that
  // ignored its own limit could time out as well and pass unnoticed.
  static_assert(quorvane::kYahooTimeout > std::chrono::seconds(10));
  struct Case {
    const char* what;
    std::string url;
    const char* message;
    ServiceFailure kind;
    std::chrono::milliseconds limit;  // a dead service's refusal never meets one meant to expire
  } cases[] = {
      {"dead", "http://127.0.0.1:" + std::to_string(testsupport::closedPort()), "Yahoo Finance cookie request failed: ",
       ServiceFailure::Transport, quorvane::kYahooTimeout},
      {"silent", silent.url(), "Yahoo Finance cookie request timed out after 200 ms", ServiceFailure::Timeout,
       std::chrono::milliseconds(200)},
  };
  for (const auto& c : cases) {
    // Without a session the cookie request is the first thing sent, and the expected messages name
    // that step.
    resetYahooSession();
    try {
      YahooTicker(makeServiceRun(yahootest::yahooSettings(c.url, c.limit)), "AAPL").calendar();
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const ServiceError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
      EXPECT_EQ(e.kind, c.kind) << c.what;
      EXPECT_EQ(e.service, "Yahoo Finance") << c.what;
      // Neither service ever answered, so there is no HTTP status to report.
      EXPECT_FALSE(e.status) << c.what;
    }
  }
  // Releases handlers that are still holding a request, so stopping the server need not wait out
  // their 10 s.
  gate.open();
  silent.stop();
  resetYahooSession();
}

TEST(YahooTransport, RequestsPassThroughTheProxy) {
  testsupport::LocalHttpServer proxy;
  std::vector<std::string> seen;
  std::mutex mu;
  proxy.route("*", ".*", [&](const testsupport::Request& req, testsupport::Response& res) {
    {
      std::lock_guard lock(mu);
      seen.push_back(req.target);
    }
    // The cookie request falls to the 404 at the end and gets no cookie, yet the session still
    // goes on to ask for the crumb.
    if (req.target.find("getcrumb") != std::string::npos) res.setContent("c1", "text/plain");
    else if (req.target.find("quoteSummary") != std::string::npos)
      res.setContent(R"({"quoteSummary":{"result":[{}],"error":null}})", "application/json");
    else res.status = 404;
  });
  proxy.start();
  // Names under .invalid never resolve, so the reading can succeed solely by way of the proxy.
  auto settings = yahootest::yahooSettings("http://yahoo.invalid", testsupport::hangGuard());
  settings.httpsProxy = proxy.url();
  resetYahooSession();
  EXPECT_TRUE(YahooTicker(makeServiceRun(settings), "AAPL").calendar().is_null());
  resetYahooSession();
  // Read without the lock, as the reading has returned and no request is left. The three are the
  // cookie, the crumb and the quote summary, in that order.
  ASSERT_EQ(seen.size(), 3u);
  // A client that speaks plain HTTP to a proxy puts the full URL in the request line, so the host
  // appears here and not just the path.
  EXPECT_EQ(seen[0], "http://yahoo.invalid/");
  // rfind with position 0 tests for a prefix, which leaves the query that follows open.
  EXPECT_EQ(seen[1].rfind("http://yahoo.invalid/v1/test/getcrumb", 0), 0u);
  EXPECT_EQ(seen[2].rfind("http://yahoo.invalid/v10/finance/quoteSummary/AAPL?", 0), 0u);
}

}  // namespace yahoo_ticker_test
