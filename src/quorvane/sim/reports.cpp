// Historical bars of the simulated broker.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <regex>

#include "quorvane/sim/broker.hpp"
#include "quorvane/sim/market.hpp"
#include "quorvane/sim/pricing.hpp"
#include "quorvane/sim/products.hpp"
#include "quorvane/sim/universe.hpp"
#include "velkit/datetext/daterange.hpp"
#include "velkit/datetext/isodate.hpp"
#include "velkit/dispatch.hpp"
#include "velkit/errors.hpp"

namespace quorvane {

namespace asio = boost::asio;
using std::chrono::duration_cast;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using K = ContractKind;

namespace {

constexpr std::size_t kMaxBars = 200000;

struct Duration {
  seconds span;
  char unit;        // 'S', 'D', 'W', 'M' or 'Y'
  long long count;  // of units
};

// "N S|D|W|M|Y", its span in seconds; a duration longer than the supported dates is refused.
Duration parseDuration(const std::string& text) {
  static const std::regex re(R"(\s*(\d+)\s*([SDWMY])\s*)");
  std::smatch m;
  if (!std::regex_match(text, m, re)) throw velkit::ValueError("invalid duration: " + text);
  long long unit = 0;
  switch (m[2].str()[0]) {
    case 'S': unit = 1; break;
    case 'D': unit = 86400; break;
    case 'W': unit = 7 * 86400; break;
    case 'M': unit = 30 * 86400; break;
    default: unit = 365 * 86400; break;
  }
  const long long most = velkit::supportedSpanDays() * 86400 / unit;
  long long n = 0;
  try {
    n = velkit::toWhole<long long>(m[1], 0, most);
  } catch (const velkit::ValueError&) {
    throw velkit::ValueError("duration " + text + " is longer than the supported dates " +
                             velkit::supportedDaysText() + " (at most " + std::to_string(most) + " " + m[2].str() + ")");
  }
  return {seconds(n * unit), m[2].str()[0], n};
}

// Bar sizes ("5 secs", "1 min", "4 hours", "1 day", "1 week", "1 month") in seconds; days and
// longer count as multiples of one trading day (86400). A bar longer than the supported dates
// is refused.
long long parseBarSize(const std::string& text) {
  static const std::regex re(R"(\s*(\d+)\s*(secs?|mins?|hours?|days?|weeks?|months?)\s*)");
  std::smatch m;
  if (!std::regex_match(text, m, re)) throw velkit::ValueError("invalid bar size: " + text);
  long long unit = 0;
  switch (m[2].str()[0]) {
    case 's': unit = 1; break;
    case 'm': unit = m[2].str().rfind("mo", 0) == 0 ? 86400 * 21 : 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    default: unit = 86400 * 5; break;
  }
  try {
    return unit * velkit::toWhole<long long>(m[1], 1, velkit::supportedSpanDays() * 86400 / unit);
  } catch (const velkit::ValueError&) {
    throw velkit::ValueError("invalid bar size: " + text);
  }
}

// "" (now), "YYYYMMDD", "YYYY-MM-DD", "YYYYMMDD HH:MM:SS[ zone]" (US/Eastern unless the zone is
// UTC) or "YYYYMMDD-HH:MM:SS" (UTC).
TimePoint parseEnd(const BrokerCalendar& cal, const std::string& text, TimePoint now) {
  if (text.empty()) return now;
  static const std::regex dateOnly(R"(\d{4}-?\d{2}-?\d{2})");
  static const std::regex dateTime(R"(\d{8}([ -])\d{2}:\d{2}:\d{2}(?:\s+(\S+))?)");
  std::smatch m;
  // The eight date digits, dashes left out, as a supported date.
  auto day = [&](std::string digits) {
    std::erase(digits, '-');
    auto d = velkit::readCompactDate(digits);
    if (!d) throw velkit::ValueError("invalid end date: " + text);
    velkit::requireSupportedDay(*d, "end date");
    return *d;
  };
  if (std::regex_match(text, dateOnly))
    return std::min(now, cal.momentAt(day(text), hours(23) + minutes(59) + seconds(59)));
  if (std::regex_match(text, m, dateTime)) {
    auto d = day(text.substr(0, 8));
    auto tod = velkit::readTimeOfDay(std::string_view(text).substr(9, 8));
    if (!tod) throw velkit::ValueError("invalid end time: " + text);
    bool utc = m[1] == "-" || m[2] == "UTC" || m[2] == "GMT";
    TimePoint t = utc ? TimePoint(date::sys_days{d} + *tod) : cal.momentAt(d, *tod);
    return std::min(now, t);
  }
  throw velkit::ValueError("invalid end date and time: " + text);
}

struct Window {
  TimePoint from, to;  // the session inside the asked span
  TimePoint open;      // the session's own start
};

// A duration in days counts trading sessions: the start of the `days`-th session back from the
// last one begun by `end` (that one counted), held at the supported dates.
TimePoint sessionsBack(const BrokerCalendar& cal, TimePoint end, long long days) {
  const date::sys_days floor = date::sys_days{velkit::kFirstSupportedDay} + date::days{7};
  auto before = [&](date::year_month_day d) { return cal.tradingDayOnOrBefore(date::sys_days{d} - date::days{1}); };
  auto day = cal.tradingDayOnOrBefore(cal.dateOf(end));
  if (cal.sessionOn(day)->open >= end) day = before(day);
  for (long long i = 1; i < days && date::sys_days{day} > floor; ++i) day = before(day);
  return cal.sessionOn(day)->open;
}

// The regular sessions, the only hours the market trades, that overlap [start, end).
std::vector<Window> sessions(const BrokerCalendar& cal, TimePoint start, TimePoint end) {
  std::vector<Window> out;
  auto first = date::sys_days{cal.dateOf(start)} - date::days{1};
  auto last = date::sys_days{cal.dateOf(end)};
  for (auto d = first; d <= last; d += date::days{1}) {
    date::year_month_day ymd{d};
    auto s = cal.sessionOn(ymd);
    if (!s) continue;
    Window w{std::max(s->open, start), std::min(s->close, end), s->open};
    if (w.from < w.to) out.push_back(w);
  }
  return out;
}

// Bar start times over [start, end): every bar of the sessions for intraday sizes; for daily
// and longer sizes the first trading day of each day, Monday-to-Friday week or calendar month.
std::vector<TimePoint> barStarts(const BrokerCalendar& cal, TimePoint start, TimePoint end, const std::string& barSize,
                                 long long barSecs) {
  std::vector<TimePoint> starts;
  if (barSecs < 86400) {
    // Bars lie on the grid of their session's open; a bar partly inside the window counts.
    for (const auto& w : sessions(cal, start - seconds(barSecs), end)) {
      for (TimePoint t = w.open; t < w.to; t += seconds(barSecs)) {
        if (t + seconds(barSecs) <= start) continue;
        starts.push_back(t);
        if (starts.size() > kMaxBars) throw velkit::ValueError("Historical data request too large");
      }
    }
    return starts;
  }
  bool weekly = barSize.find("week") != std::string::npos;
  bool monthly = barSize.find("month") != std::string::npos;
  long long daysPerBar = weekly || monthly ? 1 : barSecs / 86400;
  auto bucketOf = [&](date::sys_days d) -> long long {
    if (weekly) return (d - (date::weekday{d} - date::Monday)).time_since_epoch().count();
    if (monthly) {
      date::year_month_day ymd{d};
      return int(ymd.year()) * 12 + static_cast<int>(unsigned(ymd.month()));
    }
    return d.time_since_epoch().count();
  };
  long long n = 0;
  std::optional<long long> lastBucket;
  const auto lastDay = date::sys_days{cal.dateOf(end)};
  for (auto d = date::sys_days{cal.dateOf(start)}; d <= lastDay; d += date::days{1}) {
    date::year_month_day ymd{d};
    if (!cal.isTradingDay(ymd)) continue;
    long long bucket = bucketOf(d);
    if (bucket == lastBucket) continue;
    lastBucket = bucket;
    if (n++ % daysPerBar == 0) starts.push_back(cal.momentAt(ymd, seconds(0)));
  }
  return starts;
}

}  // namespace

// Bars are read off the instrument's one history, which meets the model price now: a bar of a
// given start and size is the same whatever request asks for it, its regular-hours flag too
// (nothing trades outside the regular session).
asio::awaitable<std::vector<BarData>> SimBroker::reqHistoricalDataAsync(Contract c, std::string endDateTime,
                                                                        std::string durationStr,
                                                                        std::string barSizeSetting, std::string,
                                                                        bool, bool keepUpToDate, double) {
  co_await requestBegins();
  // The answer is computed at once, well within any time limit.
  if (keepUpToDate) throw velkit::ValueError("keepUpToDate is not supported by the simulated broker");
  auto resolved = resolve(c);
  if (!resolved) throw velkit::ValueError("No security definition has been found for the request");
  const sim::Product* product = universe_->productOf(*resolved);
  if (!product) co_return std::vector<BarData>{};
  TimePoint nowTp = now();
  TimePoint end = parseEnd(calendar_, endDateTime, nowTp);
  Duration duration = parseDuration(durationStr);
  seconds span = duration.span;
  long long barSecs = parseBarSize(barSizeSetting);
  // Intraday bars over days take whole sessions, as an exchange counts days.
  bool sessionDays = duration.unit == 'D' && duration.count > 0 && barSecs < 86400;
  TimePoint start =
      sessionDays ? sessionsBack(calendar_, end, duration.count) : velkit::backFrom(end, span);
  std::vector<TimePoint> starts = barStarts(calendar_, start, end, barSizeSetting, barSecs);
  // A request ending on a closed day (a weekend, a holiday) covers the whole last trading day,
  // and one whose window holds no session (before the open) the trading day before it.
  auto endDay = calendar_.dateOf(end);
  bool closedDay = !calendar_.isTradingDay(endDay);
  if (span > seconds(0) && (closedDay || starts.empty())) {
    auto last = calendar_.tradingDayOnOrBefore(
        closedDay ? endDay : date::year_month_day{date::sys_days{endDay} - date::days{1}});
    TimePoint from = calendar_.momentAt(last, seconds(0));
    if (from < start) starts = barStarts(calendar_, from, end, barSizeSetting, barSecs);
  }
  if (starts.empty()) co_return std::vector<BarData>{};

  const auto& increments = sim::marketRule(universe_->marketRuleId(*resolved));
  auto onTick = [&](double x) { return sim::roundTick(x, sim::tickAt(increments, x)); };
  // A week's or a month's bar ends where the next one begins.
  const bool weekly = barSizeSetting.find("week") != std::string::npos;
  const bool monthly = barSizeSetting.find("month") != std::string::npos;
  auto endOf = [&](TimePoint from) {
    if (!weekly && !monthly) return from + seconds(barSecs);
    auto day = date::sys_days{calendar_.dateOf(from)};
    if (weekly) {
      date::days ahead = date::Monday - date::weekday{day};
      return calendar_.momentAt(day + (ahead.count() ? ahead : date::days{7}), seconds(0));
    }
    date::year_month_day d{day};
    return calendar_.momentAt((d.year() / d.month() + date::months{1}) / 1, seconds(0));
  };
  std::vector<BarData> bars;
  bars.reserve(starts.size());
  // Every bar aggregates what traded over its span up to now, whatever the request's end.
  for (TimePoint from : starts) {
    opts_.stop.throwIfStopped();  // a request of many bars takes a while
    auto traded = market_->bar(*universe_, *resolved, from, endOf(from), nowTp);
    if (!traded) continue;
    BarData b;
    b.date = from;
    b.daily = barSecs >= 86400;
    b.open = onTick(traded->open);
    b.close = onTick(traded->close);
    b.high = onTick(traded->high);
    b.low = std::max(0.0, onTick(traded->low));
    b.average = sim::roundHalfAway(traded->vwap * 1e4) / 1e4;
    b.volume = traded->volume;
    double lot = resolved->kind == K::Stock ? 100 : 1;
    b.barCount = static_cast<long long>(std::max(1.0, b.volume / (lot * 3)));
    bars.push_back(b);
  }
  co_return bars;
}

}  // namespace quorvane
