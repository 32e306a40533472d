#include "quorvane/cmds/market_time.hpp"

#include "quorvane/core/market_calendar.hpp"
#include "quorvane/core/instruments.hpp"
#include "velkit/clock.hpp"
#include "velkit/datetext/isodate.hpp"

namespace quorvane {

date::zoned_time<std::chrono::system_clock::duration> easternNow() {
  return date::zoned_time<std::chrono::system_clock::duration>(easternZone(), velkit::clock().now());
}

date::year_month_day optionTradingDay(date::local_time<std::chrono::system_clock::duration> now) {
  auto day = date::floor<date::days>(now);
  if (now - day >= std::chrono::hours(16)) day += date::days(1);
  return date::year_month_day{day};
}

bool namesExpiredOption(const std::string& name) {
  auto c = contractForName(name);
  if (!c || !c->isOptionKind()) return false;
  auto expiry = velkit::readCompactDate(c->lastTradeDateOrContractMonth);
  return expiry && date::sys_days{*expiry} < date::sys_days{optionTradingDay(easternNow().get_local_time())};
}

}  // namespace quorvane
