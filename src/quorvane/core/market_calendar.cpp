/*
 * Answers on which days and hours the US equity market trades, and converts between moments and
 * US/Eastern wall-clock time. Day and session questions go to the shared NYSE calendar,
 * conversions go through the market zone, and regularHours joins the two. tradingDayOnOrBefore and
 * isMarketOpen run on the pack of functions that marketBrokerCalendar builds. Conversions from
 * wall clock to moment check the day against the supported range first.
 */
#include "quorvane/core/market_calendar.hpp"

#include <date/tz.h>

#include "quorvane/core/broker.hpp"
#include "quorvane/core/trading_calendars.hpp"
#include "quorvane/core/zone_offsets.hpp"
#include "velkit/datetext/datetext.hpp"
#include "velkit/datetext/daterange.hpp"
#include "velkit/datetext/isodate.hpp"
#include "velkit/dispatch.hpp"
#include "velkit/errors.hpp"

namespace quorvane {

using namespace date;

namespace {

const time_zone* marketZone() {
  static const time_zone* tz = locate_zone(kMarketZone);
  return tz;
}

const TradingCalendar& nyse() {
  static const TradingCalendar& cal = TradingCalendars::shared().get("NYSE");
  return cal;
}

}  // namespace

std::string holidayName(year_month_day d) {
  auto c = nyse().closure(d);
  return c ? c->name : std::string();
}

bool isTradingDay(year_month_day d) { return nyse().isSessionDay(d); }

std::vector<year_month_day> nextTradingDays(year_month_day from, int count) {
  std::vector<year_month_day> out;
  if (count <= 0) return out;
  out.reserve(static_cast<std::size_t>(count));
  // Counts forward a calendar day at a time and keeps the session days, so a start on a closed day
  // is skipped and not counted.
  for (sys_days d{from}; static_cast<int>(out.size()) < count; d += days{1}) {
    year_month_day ymd{d};
    if (isTradingDay(ymd)) out.push_back(ymd);
  }
  return out;
}

year_month_day tradingDayOnOrBefore(year_month_day d) {
  static const BrokerCalendar market = marketBrokerCalendar();
  return market.tradingDayOnOrBefore(d);
}

local_seconds easternLocal(TimePoint t) {
  return zoneLocal(marketZone(), std::chrono::time_point_cast<std::chrono::seconds>(t));
}

TimePoint fromEastern(local_seconds t) {
  velkit::requireSupportedDay(year_month_day{floor<days>(t)});
  return zoneMoment(marketZone(), t);
}

const time_zone* easternZone() { return marketZone(); }

TimePoint fromEasternCompatible(local_time<std::chrono::microseconds> t) {
  // The offset in force before the change: a skipped time lands after the gap, a repeated one
  // on its first occurrence.
  velkit::requireSupportedDay(year_month_day{floor<days>(t)});
  local_info info = marketZone()->get_info(floor<std::chrono::seconds>(t));
  // For a skipped 02:30 in spring the first offset is -5 h, giving 07:30 UTC, which reads 03:30
  // daylight time. For a repeated 01:30 in autumn it is -4 h, giving 05:30 UTC. Subtracting from
  // the unfloored time keeps the microseconds.
  return TimePoint(t.time_since_epoch() - info.first.offset);
}

TimePoint readEasternDateTime(std::string_view text, TimePoint now) {
  return fromEasternCompatible(velkit::readDateTime(text, easternToday(now)));
}

year_month_day easternToday(TimePoint t) { return year_month_day{floor<days>(easternLocal(t))}; }

TimePoint easternAt(year_month_day d, std::chrono::seconds timeOfDay) {
  return fromEastern(local_days{d} + timeOfDay);
}

std::pair<std::chrono::seconds, std::chrono::seconds> regularHours(year_month_day d) {
  using std::chrono::hours, std::chrono::minutes;
  auto s = nyse().session(d);
  // A day without a session still gets the standard hours, so a caller must ask isTradingDay to
  // learn whether the market opens at all.
  if (!s) return {hours(9) + minutes(30), hours(16)};
  auto timeOfDay = [&](sys_seconds t) { return easternLocal(TimePoint(t)) - local_days{d}; };
  return {timeOfDay(s->open), timeOfDay(s->close)};
}

bool isMarketOpen(TimePoint t) {
  static const BrokerCalendar market = marketBrokerCalendar();
  return market.isOpen(t);
}

BrokerCalendar marketBrokerCalendar() { return {isTradingDay, easternToday, easternAt, regularHours}; }

std::string yyyymmdd(year_month_day d) { return velkit::compactDateText(d); }

year_month_day parseYyyymmdd(const std::string& s) {
  if (auto d = velkit::readCompactDate(s)) return *d;
  // Separates a text of the wrong shape from eight digits that name no day, such as 20260231.
  if (s.size() != 8 || !velkit::plainDigits(s)) throw velkit::ValueError("not a YYYYMMDD date: " + s);
  throw velkit::ValueError("not a valid date: " + s);
}

}  // namespace quorvane
