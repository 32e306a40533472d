#pragma once
// US equity market dates (the NYSE calendar of the exchange-calendar registry) and US/Eastern
// local time helpers.
#include <chrono>
#include <date/date.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace date {
class time_zone;
}

namespace quorvane {

struct BrokerCalendar;

using TimePoint = std::chrono::system_clock::time_point;

// The zone every market date and time is read in.
inline constexpr const char* kMarketZone = "America/New_York";

// The NYSE closure falling on `d` ("Good Friday", "Christmas Day", an unscheduled closing, ...),
// or the empty text. Observed dates count: a Saturday holiday closes the Friday before, a Sunday
// holiday the Monday after, except New Year's Day on a Saturday, which closes no day.
std::string holidayName(date::year_month_day d);

bool isTradingDay(date::year_month_day d);

// The next `count` trading days starting at `from` (inclusive when it is a trading day).
std::vector<date::year_month_day> nextTradingDays(date::year_month_day from, int count);

// The last trading day on or before `d`.
date::year_month_day tradingDayOnOrBefore(date::year_month_day d);

// US/Eastern wall-clock time of a moment, and back; a wall-clock time on a day outside the
// supported dates (velkit/datetext/daterange.hpp) is refused with a velkit::ValueError.
date::local_seconds easternLocal(TimePoint t);
TimePoint fromEastern(date::local_seconds t);
date::year_month_day easternToday(TimePoint t);
// A moment at the given US/Eastern date and time of day.
TimePoint easternAt(date::year_month_day d, std::chrono::seconds timeOfDay);

// The US/Eastern zone of the time-zone database.
const date::time_zone* easternZone();
// A US/Eastern wall-clock time as a moment, read the "compatible" way: a time the spring change
// skips moves forward by the gap (02:30 becomes 03:30 daylight time); a time the autumn change
// repeats is its earlier occurrence (daylight time).
TimePoint fromEasternCompatible(date::local_time<std::chrono::microseconds> t);
// A freely written US/Eastern date and time (see velkit::readDateTime); the parts it leaves out
// come from the US/Eastern date of `now`. Throws velkit::ValueError when unreadable.
TimePoint readEasternDateTime(std::string_view text, TimePoint now);

// The regular session's open and close on a trading day (09:30 to 16:00, 13:00 on an early close).
std::pair<std::chrono::seconds, std::chrono::seconds> regularHours(date::year_month_day d);
// True while the regular session of the market runs.
bool isMarketOpen(TimePoint t);

// The calendar above (trading days, hours, US/Eastern dates and times) as a broker is given it.
BrokerCalendar marketBrokerCalendar();

// Dates as YYYYMMDD text and back (throws velkit::ValueError on a malformed text).
std::string yyyymmdd(date::year_month_day d);
date::year_month_day parseYyyymmdd(const std::string& s);

}  // namespace quorvane
