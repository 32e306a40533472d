/*
 * Works out, for any date, whether an exchange trades that day and at which UTC instants it opens,
 * breaks and closes. A rule function produces a year's closures and early closes; spanYear caches
 * them for the covered years with one bit per day, and withRules hands them to the queries.
 * session joins the day test, the early-close test and the exchange's local hours, and schedule
 * repeats it over a range. The caches fill lazily inside const methods, each guarded by its own
 * once_flag.
 */
#include "quorvane/core/trading_calendars.hpp"

#include <algorithm>

#include "quorvane/core/zone_offsets.hpp"
#include "velkit/errors.hpp"

namespace quorvane {

using namespace date;
using std::chrono::hours;
using std::chrono::minutes;

namespace {

// `n` counts from 1: the fourth Thursday of November 2024 is the 28th.
year_month_day nthWeekday(year y, month m, weekday wd, unsigned n) { return year_month_day{y / m / wd[n]}; }
year_month_day lastWeekday(year y, month m, weekday wd) { return year_month_day{y / m / wd[last]}; }
// The detour through a day count lets a shift cross month and year ends: January 1 shifted by -1
// is December 31 of the year before.
year_month_day shift(year_month_day d, int n) { return year_month_day{sys_days{d} + days{n}}; }
weekday weekdayOf(year_month_day d) { return weekday{sys_days{d}}; }
bool isWeekend(year_month_day d) {
  auto wd = weekdayOf(d);
  return wd == Saturday || wd == Sunday;
}

// Gregorian Easter Sunday (anonymous Gregorian algorithm).
year_month_day easterSunday(year y) {
  // For 2024: a=10, b=20, c=24, d=5, e=0, f=1, g=6, h=4, i=6, k=0, l=5, m=0, so mon is 123/31 = 3
  // and day_ is 123%31+1 = 31, March 31. All divisions must stay integer divisions.
  int Y = static_cast<int>(y);
  int a = Y % 19, b = Y / 100, c = Y % 100, d = b / 4, e = b % 4;
  int f = (b + 8) / 25, g = (b - f + 1) / 3;
  int h = (19 * a + b - d - g + 15) % 30;
  int i = c / 4, k = c % 4;
  // The 32 keeps the dividend from going negative, since h is at most 29 and k at most 3; a
  // negative remainder would spoil the month and day.
  int l = (32 + 2 * e + 2 * i - h - k) % 7;
  int m = (a + 11 * h + 22 * l) / 451;
  int mon = (h + l - 7 * m + 114) / 31;
  int day_ = ((h + l - 7 * m + 114) % 31) + 1;
  return y / mon / day_;
}

// A fixed-date holiday moved off the weekend: Saturday to the Friday before, Sunday to Monday.
year_month_day observed(year_month_day d) {
  // July 4, 2026 is a Saturday and gives July 3; July 4, 2027 is a Sunday and gives July 5.
  auto wd = weekdayOf(d);
  if (wd == Saturday) return shift(d, -1);
  if (wd == Sunday) return shift(d, 1);
  return d;
}

// Closings outside the holiday rules.
const ExchangeClosure kNyseUnscheduled[] = {
    {2001_y / September / 11, "September 11 attacks"},
    {2001_y / September / 12, "September 11 attacks"},
    {2001_y / September / 13, "September 11 attacks"},
    {2001_y / September / 14, "September 11 attacks"},
    {2004_y / June / 11, "Day of Mourning for President Reagan"},
    {2007_y / January / 2, "Day of Mourning for President Ford"},
    {2012_y / October / 29, "Hurricane Sandy"},
    {2012_y / October / 30, "Hurricane Sandy"},
    {2018_y / December / 5, "Day of Mourning for President George H. W. Bush"},
    {2025_y / January / 9, "Day of Mourning for President Carter"},
};

TradingCalendar::YearRules nyseRules(year y) {
  TradingCalendar::YearRules r;
  auto& c = r.closures;
  // New Year's Day on a Saturday is not observed on the Friday before.
  year_month_day ny = y / January / 1;
  // Moving a Saturday back would put the closure in the previous year, outside the year these
  // rules describe. A Sunday still moves: 2023 closes on January 2.
  if (weekdayOf(ny) != Saturday) c.emplace_back(observed(ny), "New Year's Day");
  c.emplace_back(nthWeekday(y, January, Monday, 3), "Martin Luther King Jr. Day");
  c.emplace_back(nthWeekday(y, February, Monday, 3), "Presidents' Day");
  c.emplace_back(shift(easterSunday(y), -2), "Good Friday");
  c.emplace_back(lastWeekday(y, May, Monday), "Memorial Day");
  // The year test keeps earlier years open on this day; in 2022 the 19th was a Sunday, so the
  // closure falls on June 20.
  if (y >= 2022_y) c.emplace_back(observed(y / June / 19), "Juneteenth");
  c.emplace_back(observed(y / July / 4), "Independence Day");
  c.emplace_back(nthWeekday(y, September, Monday, 1), "Labor Day");
  auto thanksgiving = nthWeekday(y, November, Thursday, 4);
  c.emplace_back(thanksgiving, "Thanksgiving Day");
  c.emplace_back(observed(y / December / 25), "Christmas Day");
  for (const auto& u : kNyseUnscheduled)
    if (u.day.year() == y) c.push_back(u);
  // Unscheduled closings were appended after the holidays, so the list is sorted to restore the
  // ascending order that YearRules promises and holidays() relies on.
  std::sort(c.begin(), c.end(), [](const auto& a, const auto& b) { return a.day < b.day; });

  // 13:00 closes: the eve of Independence Day and of Christmas when the holiday itself falls on
  // Tuesday to Friday, and the day after Thanksgiving.
  auto eve = [&](year_month_day holiday) {
    // A holiday on Tuesday to Friday has a weekday before it: December 25, 2024 is a Wednesday, so
    // the 24th closes early. For a Monday holiday the eve would be a Sunday.
    auto wd = weekdayOf(holiday);
    if (wd != Saturday && wd != Sunday && wd != Monday) r.earlyCloses.push_back(shift(holiday, -1));
  };
  // Until 2012, Independence Day on a Thursday moved its 13:00 close to the Friday after.
  year_month_day july4 = y / July / 4;
  // In 2002 July 4 was a Thursday, so the early close is Friday, July 5.
  if (y < 2013_y && weekdayOf(july4) == Thursday)
    r.earlyCloses.push_back(shift(july4, 1));
  else
    eve(july4);
  // July, Thanksgiving and Christmas are pushed in calendar order, which keeps earlyCloses
  // ascending without a sort.
  r.earlyCloses.push_back(shift(thanksgiving, 1));
  eve(y / December / 25);
  // A full closure wins over an early close on the same date, so no day is listed as both.
  std::erase_if(r.earlyCloses, [&](year_month_day d) {
    return std::any_of(c.begin(), c.end(), [&](const auto& h) { return h.day == d; });
  });
  return r;
}

// The break-test exchange: Jan 1–3 closed (weekdays), Dec 31 a half day without break.
TradingCalendar::YearRules breakTestRules(year y) {
  TradingCalendar::YearRules r;
  for (unsigned d = 1; d <= 3; ++d) {
    year_month_day day = y / January / d;
    if (!isWeekend(day)) r.closures.emplace_back(day, "New Year Holiday");
  }
  year_month_day eve = y / December / 31;
  if (!isWeekend(eve)) r.earlyCloses.push_back(eve);
  return r;
}

}  // namespace

// zone_ is looked up from the member zoneName_, because the parameter has been moved from by then;
// this needs zoneName_ declared before zone_. locate_zone throws for an unknown zone name.
TradingCalendar::TradingCalendar(std::string name, std::string zone, Hours hours, RuleFn rules)
    : name_(std::move(name)), zoneName_(std::move(zone)), zone_(locate_zone(zoneName_)), hours_(hours),
      rules_(rules) {}

const TradingCalendar::Year& TradingCalendar::spanYear(int yi) const {
  // `yi` must lie within kFirstYear to kLastYear, as the index is not checked here; callers test
  // the range first. If the rules throw, the flag stays unset and the next read tries again.
  const auto i = static_cast<std::size_t>(yi - kFirstYear);
  std::call_once(yearsBuilt_[i], [&] {
    Year& y = years_[i];
    y.rules = rules_(year{yi});
    // Its weekdays less its own closures: a day is then looked up.
    const sys_days first{year{yi} / January / 1};
    const auto n = static_cast<std::size_t>((sys_days{year{yi} / December / 31} - first).count() + 1);
    // c_encoding counts from Sunday as 0. The year 2000 begins on a Saturday, so wd runs 6, 0, 1
    // and the first set bit is January 3.
    unsigned wd = weekday{first}.c_encoding();
    for (std::size_t d = 0; d < n; ++d, wd = (wd + 1) % 7)
      y.sessions[d] = wd != Sunday.c_encoding() && wd != Saturday.c_encoding();
    // The year test guards the index: a closure dated in another year would give an offset outside
    // the bitset.
    for (const auto& c : y.rules.closures)
      if (c.day.year() == year{yi}) y.sessions[static_cast<std::size_t>((sys_days{c.day} - first).count())] = false;
  });
  return years_[i];
}

const std::vector<year_month_day>& TradingCalendar::holidays() const {
  // The first call builds all the years of the span. Walking them upward, each already sorted,
  // gives an ascending list.
  std::call_once(holidaysBuilt_, [&] {
    for (int y = kFirstYear; y <= kLastYear; ++y)
      for (const auto& c : spanYear(y).rules.closures) holidays_.push_back(c.day);
  });
  return holidays_;
}

bool TradingCalendar::covers(year_month_day d) const {
  return d.ok() && d.year() >= year{kFirstYear} && d.year() <= year{kLastYear};
}

std::string TradingCalendar::coveredDaysText() {
  return std::to_string(kFirstYear) + "-01-01 to " + std::to_string(kLastYear) + "-12-31";
}

TradingCalendar::YearRules TradingCalendar::rulesOf(year y) const {
  // The lambda returns a copy because, outside the span, withRules passes a temporary that is gone
  // once the call returns.
  return withRules(y, [](const YearRules& r) { return r; });
}

std::optional<ExchangeClosure> TradingCalendar::closure(year_month_day d) const {
  return withRules(d.year(), [&](const YearRules& r) -> std::optional<ExchangeClosure> {
    for (const auto& c : r.closures)
      if (c.day == d) return c;
    return std::nullopt;
  });
}

bool TradingCalendar::isEarlyClose(year_month_day d) const {
  return withRules(d.year(), [&](const YearRules& r) {
    return std::find(r.earlyCloses.begin(), r.earlyCloses.end(), d) != r.earlyCloses.end();
  });
}

bool TradingCalendar::isSessionDay(year_month_day d) const {
  if (covers(d)) {
    const int yi = static_cast<int>(d.year());
    // The bit index is the day's offset from January 1: March 1, 2024 is 31 + 29 = 60.
    return spanYear(yi).sessions[static_cast<std::size_t>((sys_days{d} - sys_days{year{yi} / January / 1}).count())];
  }
  return !isWeekend(d) && !closure(d);
}

std::optional<ExchangeSession> TradingCalendar::session(year_month_day d) const {
  if (!isSessionDay(d)) return std::nullopt;
  // Hours are wall-clock times of the exchange's zone, so the UTC instant follows daylight saving:
  // 09:30 in New York is 14:30 UTC in January and 13:30 in July.
  auto at = [&](minutes m) { return zoneMoment(zone_, local_days{d} + m); };
  bool early = isEarlyClose(d);
  ExchangeSession s{d, at(hours_.open), at(early ? hours_.earlyClose : hours_.close), std::nullopt, std::nullopt};
  // Early-close days carry no break; in BREAK-TEST the early close at 11:30 is the very moment the
  // break would start.
  if (hours_.breakStart && hours_.breakEnd && !early) {
    s.breakStart = at(*hours_.breakStart);
    s.breakEnd = at(*hours_.breakEnd);
  }
  return s;
}

std::vector<ExchangeSession> TradingCalendar::schedule(year_month_day first, year_month_day last) const {
  std::vector<ExchangeSession> out;
  // This test must precede the reserve, where a negative day count would turn into a huge size.
  if (sys_days{first} > sys_days{last}) return out;
  out.reserve(static_cast<std::size_t>((sys_days{last} - sys_days{first}).count() + 1));
  for (sys_days d{first}; d <= sys_days{last}; d += days{1})
    if (auto s = session(year_month_day{d})) out.push_back(*s);
  return out;
}

TradingCalendars::TradingCalendars() {
  // Calendars are held by pointer because their once_flags can be neither copied nor moved;
  // references given out by get() also stay valid as the vector grows.
  calendars_.push_back(std::make_unique<TradingCalendar>(
      "NYSE", "America/New_York", TradingCalendar::Hours{hours(9) + minutes(30), hours(16), hours(13), {}, {}},
      &nyseRules));
  calendars_.push_back(std::make_unique<TradingCalendar>(
      "BREAK-TEST", "Asia/Tokyo",
      TradingCalendar::Hours{hours(9), hours(15), hours(11) + minutes(30), hours(11) + minutes(30),
                              hours(12) + minutes(30)},
      &breakTestRules));
}

const TradingCalendar& TradingCalendars::get(const std::string& name) const {
  for (const auto& c : calendars_)
    if (c->name() == name) return *c;
  throw velkit::ValueError("no trading calendar is registered under the name '" + name + "'");
}

std::vector<std::string> TradingCalendars::names() const {
  std::vector<std::string> out;
  for (const auto& c : calendars_) out.push_back(c->name());
  return out;
}

const TradingCalendars& TradingCalendars::shared() {
  static const TradingCalendars registry;
  return registry;
}

}  // namespace quorvane
