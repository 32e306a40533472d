/*
 * Words the log line for a moment when the market is closed. The calendar is asked first whether
 * it is open, which ends the matter with no line, then for its next opening; the gap up to that
 * opening is spelled out by waitText.
 */
#include "app/market_notice.hpp"

#include <fmt/format.h>

#include <chrono>

#include "quorvane/core/market_calendar.hpp"

namespace quorvane::app {

namespace {

// A wait as days, hours, minutes and seconds, the parts that are zero left out.
std::string waitText(std::chrono::seconds wait) {
  using namespace std::chrono;
  // Each part is cut from what the larger ones leave, so 5100 s gives 1 h, then 25 min, then
  // nothing.
  const auto d = duration_cast<days>(wait);
  const auto h = duration_cast<hours>(wait - d);
  const auto m = duration_cast<minutes>(wait - d - h);
  const auto s = wait - d - h - m;
  std::string out;
  auto add = [&out](long long n, const char* unit) {
    if (n == 0) return;
    if (!out.empty()) out += ' ';
    out += fmt::format("{} {}", n, unit);
  };
  add(d.count(), "d");
  add(h.count(), "h");
  add(m.count(), "min");
  add(s.count(), "s");
  return out.empty() ? "0 s" : out;
}

}  // namespace

std::optional<std::string> closedMarketNotice(const BrokerCalendar& calendar, TimePoint now) {
  if (calendar.isOpen(now)) return std::nullopt;
  const TimePoint opens = calendar.nextOpen(now);
  // Rounded up, so an opening 0.4 s away reads "1 s" and not "0 s".
  const auto wait = std::chrono::ceil<std::chrono::seconds>(opens - now);
  return fmt::format("The market is closed; it opens at {} US/Eastern (in {})",
                     date::format("%F %R", easternLocal(opens)), waitText(wait));
}

}  // namespace quorvane::app
