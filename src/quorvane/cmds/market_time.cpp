/*
 * Tells commands which contracts can still trade by the US/Eastern clock. The expiry check passes
 * the present Eastern time through the 16:00 rollover to get a trading day, then compares the
 * contract's date or month with it.
 */
#include "quorvane/cmds/market_time.hpp"

#include "quorvane/core/market_calendar.hpp"
#include "quorvane/core/instruments.hpp"
#include "velkit/clock.hpp"
#include "velkit/datetext/isodate.hpp"
#include "velkit/words.hpp"

namespace quorvane {

date::zoned_time<std::chrono::system_clock::duration> easternNow() {
  return date::zoned_time<std::chrono::system_clock::duration>(easternZone(), velkit::clock().now());
}

date::year_month_day optionTradingDay(date::local_time<std::chrono::system_clock::duration> now) {
  auto day = date::floor<date::days>(now);
  // At 15:59 on the 10th the day stays the 10th; at 16:00 exactly it becomes the 11th.
  if (now - day >= std::chrono::hours(16)) day += date::days(1);
  return date::year_month_day{day};
}

bool namesExpiredContract(const std::string& name) {
  auto c = contractForName(name);
  if (!c || !(c->isOptionKind() || c->kind == ContractKind::Future)) return false;
  const std::string& dated = c->lastTradeDateOrContractMonth;
  const date::year_month_day tradingDay = optionTradingDay(easternNow().get_local_time());
  // Strictly before: a contract dated today counts as expired only from 16:00, when the trading
  // day moves on.
  if (auto expiry = velkit::readCompactDate(dated)) return date::sys_days{*expiry} < date::sys_days{tradingDay};
  // A contract month: "YYYYMM".
  if (dated.size() != 6 || !velkit::plainDigits(dated)) return false;
  const date::year_month month{date::year{std::stoi(dated.substr(0, 4))}, date::month{unsigned(std::stoi(dated.substr(4)))}};
  return month.ok() && month < tradingDay.year() / tradingDay.month();
}

}  // namespace quorvane
