// Fiscal quarters of reporting periods and the labels of the statement's period columns.
#include <date/date.h>

#include <cmath>

#include "quorvane/clients/sec_xbrl_model.hpp"
#include "velkit/datetext/isodate.hpp"
#include "velkit/dispatch.hpp"

namespace quorvane::clients::sec::xbrlread {

namespace {

constexpr double kDaysPerQuarter = 365.2425 / 4;

int daysOf(date::year_month_day ymd) { return date::sys_days(ymd).time_since_epoch().count(); }

// The fiscal year end falling in calendar year `year` (the day clamped to the month).
int yearEndIn(int year, FiscalYearEnd fye) {
  date::year_month_day_last last{date::year{year}, date::month_day_last{date::month{fye.month}}};
  unsigned day = std::min(fye.day, static_cast<unsigned>(last.day()));
  return daysOf(date::year{year} / date::month{fye.month} / date::day{day});
}

std::optional<FiscalYearEnd> monthDay(std::string_view text) {
  // "--09-28" (gMonthDay) or a full date.
  while (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.size() >= 10) text = text.substr(5);
  if (text.size() < 5 || text[2] != '-') return std::nullopt;
  auto m = velkit::digitsValue(text.substr(0, 2), 12), d = velkit::digitsValue(text.substr(3, 2), 31);
  if (!m || !d || *m < 1 || *d < 1) return std::nullopt;
  return FiscalYearEnd{static_cast<unsigned>(*m), static_cast<unsigned>(*d)};
}

}  // namespace

std::optional<int> parseDay(std::string_view text) {
  // A zone or time of day after the date is ignored.
  auto ymd = velkit::readIsoDate(text.substr(0, 10));
  if (!ymd) return std::nullopt;
  return daysOf(*ymd);
}

std::string dayText(int days) { return velkit::isoDateText(date::year_month_day{date::sys_days{date::days{days}}}); }

FiscalYearEnd fiscalYearEnd(const Instance& instance) {
  auto find = [&](std::string_view name) -> std::string_view {
    auto it = instance.dei.find(name);
    return it == instance.dei.end() ? std::string_view{} : std::string_view(it->second);
  };
  if (auto fye = monthDay(find("CurrentFiscalYearEndDate"))) return *fye;
  // Lacking it, step back from the period end by the focus period's quarters.
  auto end = parseDay(find("DocumentPeriodEndDate"));
  std::string_view focus = find("DocumentFiscalPeriodFocus");
  if (end) {
    int quarters = 0;
    if (focus == "FY") quarters = 0;
    else if (focus.size() == 2 && focus[0] == 'Q' && focus[1] >= '1' && focus[1] <= '4') quarters = focus[1] - '0';
    else return {};
    date::year_month_day ymd{date::sys_days{date::days{*end - static_cast<int>(std::lround(quarters * kDaysPerQuarter))}}};
    return FiscalYearEnd{static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
  }
  return {};
}

int fiscalQuarter(int end, FiscalYearEnd fye) {
  // The latest fiscal year end at least a few weeks before `end` (52/53-week years drift).
  int year = static_cast<int>(date::year_month_day{date::sys_days{date::days{end}}}.year());
  int previous = yearEndIn(year, fye);
  if (previous > end - 20) previous = yearEndIn(year - 1, fye);
  if (previous > end - 20) previous = yearEndIn(year - 2, fye);
  long q = std::lround((end - previous) / kDaysPerQuarter);
  return static_cast<int>(std::clamp(q, 1L, 4L));
}

std::optional<std::string> periodLabel(const Period& period, FiscalYearEnd fye) {
  std::string text = dayText(period.end);
  if (period.instant) return text;
  int days = period.end - period.start;
  if (days >= 80 && days <= 100) return text + " (Q" + std::to_string(fiscalQuarter(period.end, fye)) + ")";
  if (days >= 350 && days <= 380) return text + " (FY)";
  if (days > 100 && days < 350) return text + " (Q" + std::to_string(fiscalQuarter(period.end, fye)) + " YTD)";
  return std::nullopt;
}

bool columnBefore(const Period& a, const Period& b) {
  auto rank = [](const Period& p) { return p.instant ? 2 : (p.end - p.start <= 100 ? 0 : 1); };
  if (rank(a) != rank(b)) return rank(a) < rank(b);
  if (a.end != b.end) return a.end > b.end;
  return a.start > b.start;
}

}  // namespace quorvane::clients::sec::xbrlread
