// calendar: argument forms and date checks, the trading days of the exchange calendars, and
// the economic, earnings and IPO modes against a local calendar service.
#include <gmock/gmock.h>

#include <cstdlib>

#include "quorvane/clients/finnhub_calendar.hpp"
#include "service_fixture.hpp"

namespace qtest {

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Expected entry for a session day, compared as a whole map, so a surplus or missing key fails the
// test. It fixes has_break to false, so a day with a midday break has to be spelled out by hand.
Value tradingDay(const char* date, const char* open = "09:30", const char* close = "16:00") {
  return Value{{"date", date}, {"is_trading_day", true}, {"market_open", open}, {"market_close", close}, {"has_break", false}};
}
// A weekend day carries no is_holiday key at all, which is what tells it apart from holiday()
// under map equality.
Value closedDay(const char* date) { return Value{{"date", date}, {"is_trading_day", false}}; }
Value holiday(const char* date) { return Value{{"date", date}, {"is_trading_day", false}, {"is_holiday", true}}; }

}  // namespace

// Trading mode is answered without any request, while econ, earnings and ipo go to the local
// service. Tests steer its answer through body, status and delay before running a line, then read
// back what was asked with seen().
class CalendarTest : public ServiceTest {
 protected:
  // The base set-up comes first because core and service are used right after it. One route
  // pattern covers the three service modes, and the key set here is the token value expected in
  // the request parameters.
  void SetUp() override {
    ServiceTest::SetUp();  // the clock stands at 2026-04-10 10:00 New York
    serve("/api/v1/calendar/(economic|earnings|ipo)");
    core->services.finnhubKey = "test-token";
    core->services.finnhubUrl = service.url();
  }

  // The message of what a line raises.
  std::string raised(const std::string& line) {
    // A line that raises nothing yields a marker text instead of failing here, so the caller's
    // substring check fails and prints what happened.
    try {
      runNet(line);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(nothing raised)";
  }
};

// ---------------------------------------------------------------- trading days

TEST_F(CalendarTest, TradingRangeWithTheIndependenceDayHoliday) {
  // July 4, 2026 is a Saturday, so the exchange holiday falls on Friday the 3rd. The 4th and 5th
  // are plain weekend days without the holiday flag.
  Value days = Value::array({tradingDay("2026-07-01"), tradingDay("2026-07-02"), holiday("2026-07-03"),
                             closedDay("2026-07-04"), closedDay("2026-07-05"), tradingDay("2026-07-06"),
                             tradingDay("2026-07-07"), tradingDay("2026-07-08"), tradingDay("2026-07-09"),
                             tradingDay("2026-07-10")});
  Value want = Value::object();
  want["mode"] = "trading";
  want["exchange"] = "NYSE";
  want["timezone"] = "America/New_York";
  want["timezone_user"] = "America/New_York";
  want["from"] = "2026-07-01";
  want["to"] = "2026-07-10";
  want["days"] = days;
  // next_holiday is counted from the clock's today, not from the start of the range: April 10 to
  // May 25 is 20 + 25 = 45 days. It can therefore lie before the first day asked for, whereas
  // holidays lists just those inside the range.
  want["next_holiday"] = Value{{"date", "2026-05-25"}, {"name", "May 25"}, {"days_until", 45}};
  want["holidays"] = Value::array({Value{{"date", "2026-07-03"}, {"name", "July 03"}}});
  EXPECT_EQ(runNet("calendar 2026-07-01 2026-07-10"), want);
  EXPECT_EQ(runNet("calendar trading 2026-07-01 2026-07-10"), want);
  EXPECT_TRUE(sink->contains("info|[calendar] mode=trading, symbol=None, from=2026-07-01, to=2026-07-10"));
  EXPECT_TRUE(seen().empty());
}

TEST_F(CalendarTest, EarlyClosesAndAYearWithoutHolidaysInRange) {
  // The range starts on a Monday, so index 3 is Thanksgiving Thursday and index 4 the Friday with
  // its 13:00 close.
  auto r = runNet("calendar 2026-11-23 2026-11-29");
  EXPECT_EQ(r["days"][3], holiday("2026-11-26"));
  EXPECT_EQ(r["days"][4], tradingDay("2026-11-27", "09:30", "13:00"));
  auto quiet = runNet("calendar 2026-04-13 2026-04-17");
  // With no holiday in the range the key is left out, not set to an empty list.
  EXPECT_FALSE(quiet.contains("holidays"));
  EXPECT_EQ(quiet["days"].size(), 5u);
}

TEST_F(CalendarTest, ArgumentFormsSettleTheRange) {
  struct Case {
    const char* line;
    const char* from;
    const char* to;
  };
  // Without dates the range runs from today to seven days later; a single date is both first and
  // last day. Mode words are matched in any case.
  const Case cases[] = {
      {"calendar", "2026-04-10", "2026-04-17"},
      {"calendar trading", "2026-04-10", "2026-04-17"},
      {"calendar TRADING", "2026-04-10", "2026-04-17"},
      {"calendar 2026-05-01", "2026-05-01", "2026-05-01"},
      {"calendar 2026-05-01 2026-05-01", "2026-05-01", "2026-05-01"},
      {"calendar trading 2026-05-10", "2026-05-10", "2026-05-10"},  // a date in second place is the first day
      {"calendar trading 2026-05-01 2026-05-10", "2026-05-01", "2026-05-10"},
      {"calendar trading 2028-02-29", "2028-02-29", "2028-02-29"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = runNet(c.line);
    EXPECT_EQ(r["from"], c.from);
    EXPECT_EQ(r["to"], c.to);
  }
  // Both ends count: April 10 to April 17 is 8 days.
  EXPECT_EQ(runNet("calendar")["days"].size(), 8u);
}

TEST_F(CalendarTest, BadDatesAndModesAnswerAnErrorMap) {
  struct Case {
    const char* line;
    const char* error;
  };
  // These faults come back as a map with one error key, not as exceptions. Dates need the full
  // zero-padded form and must exist, so February 29 fails in 2027. Length counts both ends:
  // 2027-01-01 to 2028-01-02 is 365 + 2 = 367 days. It is checked before calendar coverage, which
  // is why the range from year 1 to 9999 reports its length. An unknown mode is echoed in lower
  // case.
  const Case cases[] = {
      {"calendar 2026-05-10 2026-05-01", "Invalid date range: 'from' must be before 'to'"},
      {"calendar econ high 2026-02-30", "Invalid date: 2026-02-30. Use YYYY-MM-DD."},
      {"calendar trading 2026-05-01 2026-5-10", "Invalid date: 2026-5-10. Use YYYY-MM-DD."},
      {"calendar trading 2026-05-01 2026-05-10x", "Invalid date: 2026-05-10x. Use YYYY-MM-DD."},
      {"calendar 2027-02-29", "Invalid date: 2027-02-29. Use YYYY-MM-DD."},
      {"calendar 2026-02-30", "Invalid date: 2026-02-30. Use YYYY-MM-DD."},
      {"calendar 2026-05-01 2026-13-01", "Invalid date: 2026-13-01. Use YYYY-MM-DD."},
      {"calendar trading 2026-13-01", "Invalid date: 2026-13-01. Use YYYY-MM-DD."},
      {"calendar Weekly", "Unknown mode: weekly. Use: trading, econ, earnings, ipo"},
      {"calendar 0001-01-01 9999-12-31", "Date range too long: 3652059 days; at most 366"},
      {"calendar 2027-01-01 2028-01-02", "Date range too long: 367 days; at most 366"},
      {"calendar econ high 2026-01-01 2027-01-02", "Date range too long: 367 days; at most 366"},
      {"calendar 1999-12-31", "Dates outside the NYSE calendar: it covers 2000-01-01 to 2099-12-31"},
      {"calendar 2099-12-01 2100-01-01", "Dates outside the NYSE calendar: it covers 2000-01-01 to 2099-12-31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(runNet(c.line), (Value{{"error", c.error}}));
  }
  EXPECT_EQ(runNet("calendar 2028-01-01 2028-12-31")["days"].size(), 366u);  // a leap year is the most
  // The sink keeps the lines of the whole loop. An unknown mode is logged before it is turned
  // down, unlike a bad date.
  EXPECT_TRUE(sink->contains("info|[calendar] mode=weekly, symbol=None"));
  EXPECT_FALSE(sink->contains("2026-02-30"));  // date faults leave no log line
  EXPECT_TRUE(seen().empty());
}

// Words that no form of the command reads are refused with the usage, never dropped.
TEST_F(CalendarTest, WordsNoFormReadsAreRefused) {
  // Unlike bad dates, stray words are refused outright. A symbol is read by earnings alone, so
  // AAPL is stray for trading and ipo. The command takes at most four words: in the last case the
  // fifth is refused with a different message, before the mode looks at the others.
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"calendar econ nonsense", "unexpected words for calendar econ: nonsense"},
      {"calendar trading AAPL", "unexpected words for calendar trading: AAPL"},
      {"calendar ipo AAPL 2026-05-01", "unexpected words for calendar ipo: AAPL"},
      {"calendar 2026-05-01 2026-05-10 junk", "unexpected words for calendar trading: junk"},
      {"calendar 2026-05-01 AAPL", "unexpected words for calendar trading: AAPL"},
      {"calendar trading 2026-05-01 2026-05-10 junk", "unexpected words for calendar trading: junk"},
      {"calendar econ nonsense and extra words", "unexpected extra words: words"},
  };
  for (const auto& c : cases) expectRefused(c.line, c.error);
  EXPECT_TRUE(seen().empty());
  // The refusal comes before the mode line is logged.
  EXPECT_FALSE(sink->contains("[calendar] mode="));
}

TEST_F(CalendarTest, UserZoneAddsUserTimesOrAnswersAnError) {
  core->services.userTimezone = "Europe/London";
  auto r = runNet("calendar 2026-07-01");
  // In July London is five hours ahead of New York, so 09:30 becomes 14:30 and 16:00 becomes
  // 21:00. On March 9 the gap is four hours, giving 13:30, so the offset has to be worked out per
  // date.
  EXPECT_EQ(r["timezone_user"], "Europe/London");
  EXPECT_EQ(r["days"][0]["market_open_user"], "14:30");
  EXPECT_EQ(r["days"][0]["market_close_user"], "21:00");
  auto winter = runNet("calendar 2026-03-09");  // New York already on summer time, London not
  EXPECT_EQ(winter["days"][0]["market_open_user"], "13:30");
  core->services.userTimezone = "US/Eastern";  // another name for the same rules
  // The user times appear although both zones agree on the hour: it is the zone's name that
  // differs from the exchange's, and the same name adds no such keys.
  EXPECT_EQ(runNet("calendar 2026-07-01")["days"][0]["market_open_user"], "09:30");
  for (const char* zone : {"Mars/Olympus", ""}) {
    core->services.userTimezone = zone;
    EXPECT_EQ(runNet("calendar 2026-07-01"), (Value{{"error", std::string("Unknown time zone: ") + zone}}));
  }
}

TEST_F(CalendarTest, ExchangeWithABreakAndUnknownExchanges) {
  core->services.calendarExchange = "BREAK-TEST";
  // The user zone is set to the exchange's own, so no user times are added and the exact map below
  // holds.
  core->services.userTimezone = "Asia/Tokyo";
  auto r = runNet("calendar 2026-12-30 2027-01-04");
  EXPECT_EQ(r["timezone"], "Asia/Tokyo");
  EXPECT_EQ(r["days"][0], (Value{{"date", "2026-12-30"}, {"is_trading_day", true}, {"market_open", "09:00"},
                                 {"market_close", "15:00"}, {"has_break", true}, {"break_start", "11:30"},
                                 {"break_end", "12:30"}}));
  EXPECT_EQ(r["days"][1]["has_break"], false);  // the half day
  // A day without a break has has_break false and lacks the break keys altogether.
  EXPECT_FALSE(r["days"][1].contains("break_start"));
  EXPECT_EQ(r["days"][2], holiday("2027-01-01"));
  core->services.calendarExchange = "XXXX";
  EXPECT_EQ(runNet("calendar"),
            (Value{{"error", "Unknown exchange: XXXX. no trading calendar is registered under the name 'XXXX'"}}));
}

// ---------------------------------------------------------------- calendar service

TEST_F(CalendarTest, EconFiltersByImpactAndAddsLocalTimes) {
  // The entries cover a match, the same impact in capitals, another impact, no impact, and an item
  // that is not a map. The filter compares case exactly, so "HIGH" is dropped.
  body = R"({"economicCalendar": [
      {"country": "US", "event": "Payrolls", "impact": "high", "time": "2026-05-01 12:30:00", "actual": null},
      {"event": "Claims", "impact": "HIGH", "time": "2026-05-01 12:30:00"},
      {"event": "Sales", "impact": "low", "time": "2026-05-04 14:00:00"},
      {"event": "No impact", "time": ""},
      "not a map"], "note": 1})";
  auto r = runNet("calendar econ high 2026-05-01 2026-05-10");
  Value want = Value::object();
  // The service's time is taken as UTC and marked with a Z; 12:30 UTC is 08:30 in New York at
  // -0400. Null fields and unrelated top-level keys such as note are kept.
  want["economicCalendar"] = Value::array({Value{{"country", "US"}, {"event", "Payrolls"}, {"impact", "high"},
                                                 {"time", "2026-05-01 12:30:00Z"}, {"actual", nullptr},
                                                 {"timeLocal", "2026-05-01T08:30:00-0400"}}});
  want["note"] = 1;
  want["impactFilter"] = "high";
  EXPECT_EQ(r, want);
  auto reqs = seen();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/api/v1/calendar/economic");
  // The impact is not sent to the service; filtering happens on the answer.
  EXPECT_EQ(reqs[0].params, (Params{{"from", "2026-05-01"}, {"to", "2026-05-10"}, {"token", "test-token"}}));

  core->services.userTimezone = "UTC";
  auto all = runNet("calendar econ");
  EXPECT_EQ(all["impactFilter"], nullptr);
  // Without a filter all four maps stay, even the one lacking an impact; the item that is not a
  // map is still dropped.
  ASSERT_EQ(all["economicCalendar"].size(), 4u);
  EXPECT_EQ(all["economicCalendar"][2]["timeLocal"], "2026-05-04T14:00:00+0000");
  EXPECT_EQ(all["economicCalendar"][3]["time"], "Z");
  // A time that cannot be converted does not raise: timeLocal repeats the marked text.
  EXPECT_EQ(all["economicCalendar"][3]["timeLocal"], "Z");
  EXPECT_EQ(seen()[1].params[0], (std::pair<std::string, std::string>{"from", "2026-04-10"}));

  body = R"({"other": []})";
  // Without an economicCalendar key the answer is returned untouched, with no impactFilter added.
  EXPECT_EQ(runNet("calendar econ high"), (Value{{"other", Value::array()}}));
}

TEST_F(CalendarTest, EarningsAndIpoAnswersPassThrough) {
  body = R"({"earningsCalendar": [{"date": "2026-04-30", "hour": "amc", "symbol": "AAPL", "epsEstimate": 1.62, "quarter": 2, "year": 2026}]})";
  EXPECT_EQ(runNet("calendar earnings aapl"), Value::parse(body));
  body = R"({"ipoCalendar": [{"date": "2026-04-14", "name": "Example Holdings", "symbol": "EXH", "price": "18.00-20.00", "status": "expected"}]})";
  EXPECT_EQ(runNet("calendar ipo"), Value::parse(body));
  runNet("calendar earnings brk&b 2026-05-01 2026-05-10");  // query values are encoded
  runNet("calendar earnings 2026-05-01 2026-05-10");
  auto reqs = seen();
  ASSERT_EQ(reqs.size(), 4u);
  // The symbol is sent in upper case, and the default range is the same as for trading.
  EXPECT_EQ(reqs[0].params, (Params{{"from", "2026-04-10"}, {"to", "2026-04-17"}, {"symbol", "AAPL"}, {"token", "test-token"}}));
  EXPECT_EQ(reqs[1].path, "/api/v1/calendar/ipo");
  EXPECT_EQ(reqs[2].params, (Params{{"from", "2026-05-01"}, {"to", "2026-05-10"}, {"symbol", "BRK&B"}, {"token", "test-token"}}));
  // params holds decoded values, so the raw target is checked too: a bare & would end the symbol
  // at BRK.
  EXPECT_NE(reqs[2].target.find("symbol=BRK%26B"), std::string::npos);
  // A date directly after the mode is read as the first day, not as a symbol.
  EXPECT_EQ(reqs[3].params, (Params{{"from", "2026-05-01"}, {"to", "2026-05-10"}, {"token", "test-token"}}));
}

TEST_F(CalendarTest, ServiceFailuresBecomeErrorResults) {
  struct Case {
    int status;
    const char* error;
  };
  // Statuses without a message of their own report their number, and this includes 204, although
  // it is a success code.
  const Case cases[] = {{401, "Invalid API key"},   {403, "API access forbidden"}, {429, "Rate limited, try again later"},
                        {404, "API error: 404"},    {500, "API error: 500"},       {301, "API error: 301"},
                        {204, "API error: 204"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    status = c.status;
    EXPECT_EQ(runNet("calendar econ high"), (Value{{"error", c.error}}));
  }
  // One request per case also shows that no failure was retried.
  EXPECT_EQ(seen().size(), std::size(cases));  // the redirect was not followed

  status = 200;
  core->services.finnhubKey = "";
  for (const char* line : {"calendar econ", "calendar earnings", "calendar ipo"})
    EXPECT_EQ(runNet(line), (Value{{"error", "FINNHUB_KEY not configured"}}));
  // The count is unchanged: a missing key is reported before anything is sent.
  EXPECT_EQ(seen().size(), std::size(cases));
  core->services.finnhubKey = "test-token";

  core->services.finnhubUrl = "http://127.0.0.1:" + std::to_string(testsupport::closedPort());
  EXPECT_EQ(runNet("calendar ipo"), (Value{{"error", "Network error"}}));
  core->services.finnhubUrl = service.url();

  // The answer is held for 2.5 seconds against a limit of 1. This step stands last because the
  // delay stays set and would time out later requests too.
  core->services.finnhubPhaseTimeout = std::chrono::seconds(1);
  delay = std::chrono::milliseconds(2500);
  EXPECT_EQ(runNet("calendar ipo"), (Value{{"error", "Request timed out"}}));
}

TEST_F(CalendarTest, MalformedAnswersAreClearErrors) {
  struct Case {
    const char* line;
    const char* body;
    const char* message;
  };
  // A readable status with an unusable body raises an exception, whereas failed statuses give an
  // error map. The messages are matched in part only.
  const Case cases[] = {
      {"calendar ipo", "{\"ipoCalendar\": [", "is not JSON"},
      {"calendar earnings", "[1, 2]", "is not a map"},
      {"calendar econ", "null", "answered nothing"},
      {"calendar econ", R"({"economicCalendar": 3})", "is not a list"},
      {"calendar econ", R"({"economicCalendar": [{"time": 5}]})", "\"time\" is not a text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    body = c.body;
    EXPECT_THAT(raised(c.line), testing::HasSubstr(c.message));
  }
  body = "null";
  // ipo hands a null answer through as it is, while econ raises on it because it has to work on
  // the entries.
  EXPECT_EQ(runNet("calendar ipo"), nullptr);
  body = R"({"economicCalendar": {"a": 1}})";
  // A map in place of the list counts as an empty list, since none of its items is an entry map;
  // the number 3 above raises instead.
  EXPECT_EQ(runNet("calendar econ"), (Value{{"economicCalendar", Value::array()}, {"impactFilter", nullptr}}));
}

}  // namespace qtest
