#include "quorvane/cmds/market_time.hpp"

#include "quorvane/core/market_calendar.hpp"
#include "velkit/clock.hpp"

namespace quorvane {

date::zoned_time<std::chrono::system_clock::duration> easternNow() {
  return date::zoned_time<std::chrono::system_clock::duration>(easternZone(), velkit::clock().now());
}

date::year_month_day optionTradingDay(date::local_time<std::chrono::system_clock::duration> now) {
  auto day = date::floor<date::days>(now);
  if (now - day >= std::chrono::hours(16)) day += date::days(1);
  return date::year_month_day{day};
}

}  // namespace quorvane
