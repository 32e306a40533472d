#include "quorvane/cmds/market_time.hpp"

#include "velkit/clock.hpp"
#include "velkit/datetext/isodate.hpp"
#include "velkit/errors.hpp"

namespace quorvane {

static const date::time_zone* eastern() {
  static const date::time_zone* z = date::locate_zone("America/New_York");
  return z;
}

date::zoned_time<std::chrono::system_clock::duration> easternNow() {
  return date::zoned_time<std::chrono::system_clock::duration>(eastern(), velkit::clock().now());
}

std::chrono::system_clock::time_point easternToSys(date::local_time<std::chrono::system_clock::duration> lt) {
  auto info = eastern()->get_info(lt);
  switch (info.result) {
    case date::local_info::unique:
    case date::local_info::ambiguous:
      return std::chrono::system_clock::time_point((lt - info.first.offset).time_since_epoch());
    case date::local_info::nonexistent:
      break;
  }
  // In a gap: read with the offset in force before the change, landing after the gap.
  return std::chrono::system_clock::time_point((lt - info.first.offset).time_since_epoch());
}

date::year_month_day optionTradingDay(date::local_time<std::chrono::system_clock::duration> now) {
  auto day = date::floor<date::days>(now);
  if (now - day >= std::chrono::hours(16)) day += date::days(1);
  return date::year_month_day{day};
}

date::year_month_day parseYmd(const std::string& text) {
  if (auto d = velkit::readCompactDate(text)) return *d;
  throw velkit::ValueError("time data '" + text + "' does not match format '%Y%m%d'");
}

std::string ymdText(date::year_month_day d) { return velkit::compactDateText(d); }

}  // namespace quorvane
