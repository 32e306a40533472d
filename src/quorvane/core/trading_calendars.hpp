#pragma once
// Exchange trading calendars: sessions, breaks, holidays and early closes by exchange name.
#include <array>
#include <bitset>
#include <chrono>
#include <date/date.h>
#include <date/tz.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// One trading session; instants are UTC, convert them with the calendar's zone.
struct ExchangeSession {
  date::year_month_day day;
  date::sys_seconds open;
  date::sys_seconds close;
  std::optional<date::sys_seconds> breakStart;  // both set or both unset
  std::optional<date::sys_seconds> breakEnd;
};

// A closure of a weekday: a holiday or an unscheduled closing.
struct ExchangeClosure {
  date::year_month_day day;
  std::string name;
};

// The rules of one exchange. Holidays and early closes are worked out once per year of the
// covered span (2000–2099), the first time the year is read; other years are worked out when
// asked, from rules that may not have held then (use `covers` before showing such a day). Safe
// to read from several threads.
class TradingCalendar {
 public:
  struct Hours {
    std::chrono::minutes open;
    std::chrono::minutes close;
    std::chrono::minutes earlyClose;            // closing time of an early-close day
    std::optional<std::chrono::minutes> breakStart;  // a midday break on full days
    std::optional<std::chrono::minutes> breakEnd;
  };
  struct YearRules {
    std::vector<ExchangeClosure> closures;           // ascending, weekdays only
    std::vector<date::year_month_day> earlyCloses;   // ascending
  };
  using RuleFn = YearRules (*)(date::year);

  static constexpr int kFirstYear = 2000;
  static constexpr int kLastYear = 2099;

  TradingCalendar(std::string name, std::string zone, Hours hours, RuleFn rules);

  const std::string& name() const { return name_; }
  // IANA name of the exchange's zone.
  const std::string& zoneName() const { return zoneName_; }
  const date::time_zone* zone() const { return zone_; }
  // True when the exchange has a midday break (its schedule carries break fields).
  bool hasBreaks() const { return hours_.breakStart.has_value(); }

  // The closure falling on `d`, if any (weekends are no closures).
  std::optional<ExchangeClosure> closure(date::year_month_day d) const;
  bool isEarlyClose(date::year_month_day d) const;
  bool isSessionDay(date::year_month_day d) const;
  // The session of `d`, or nothing on a weekend or closure.
  std::optional<ExchangeSession> session(date::year_month_day d) const;
  // Sessions from `first` to `last`, both included; none when `first` is after `last`.
  std::vector<ExchangeSession> schedule(date::year_month_day first, date::year_month_day last) const;
  // Every closure date of the cached span, ascending.
  const std::vector<date::year_month_day>& holidays() const;
  // True for a day of the years whose closures the rules and the list of unscheduled closings
  // state (kFirstYear to kLastYear).
  bool covers(date::year_month_day d) const;
  // "2000-01-01 to 2099-12-31".
  static std::string coveredDaysText();
  // The closures and early closes of one year.
  YearRules rulesOf(date::year y) const;

 private:
  // A year of the span: its rules, and each of its days a session or not.
  struct Year {
    YearRules rules;
    std::bitset<366> sessions;
  };
  // Year `yi` of the span, worked out on its first read.
  const Year& spanYear(int yi) const;
  // Calls `f` with the year's rules: the cached ones inside the span, else worked out afresh.
  template <class F>
  auto withRules(date::year y, F&& f) const {
    int yi = static_cast<int>(y);
    if (yi >= kFirstYear && yi <= kLastYear) return f(spanYear(yi).rules);
    return f(rules_(y));
  }

  std::string name_;
  std::string zoneName_;
  const date::time_zone* zone_;
  Hours hours_;
  RuleFn rules_;
  static constexpr std::size_t kYears = kLastYear - kFirstYear + 1;
  mutable std::array<Year, kYears> years_;
  mutable std::array<std::once_flag, kYears> yearsBuilt_;
  mutable std::vector<date::year_month_day> holidays_;
  mutable std::once_flag holidaysBuilt_;
};

// The registry of known exchange calendars: "NYSE" (America/New_York, 09:30–16:00, early closes
// at 13:00) and "BREAK-TEST" (Asia/Tokyo, 09:00–15:00 with a break 11:30–12:30, a half day
// without break on Dec 31), the latter for exercising midday breaks.
class TradingCalendars {
 public:
  TradingCalendars();
  // The calendar of `name` (exact, case-sensitive). Throws velkit::ValueError for an unknown name.
  const TradingCalendar& get(const std::string& name) const;
  std::vector<std::string> names() const;

  // The process-wide registry, built on first use; the core and the market-date helpers share it.
  static const TradingCalendars& shared();

 private:
  std::vector<std::unique_ptr<TradingCalendar>> calendars_;
};

}  // namespace quorvane
