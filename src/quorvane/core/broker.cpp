#include "quorvane/core/broker.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <sstream>

#include "velkit/async.hpp"
#include "velkit/datetext/isodate.hpp"
#include "velkit/errors.hpp"
#include "velkit/log_origin.hpp"
#include "velkit/words.hpp"

namespace quorvane {

namespace {
constexpr double kPowersOfTen[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
}  // namespace

boost::asio::awaitable<void> BrokerLink::requestBegins() const {
  requireConnected();
  co_await velkit::throwIfCancelled();
}

bool onIncrement(double price, double tick) {
  if (!std::isfinite(price) || !(tick > 0) || !std::isfinite(tick)) return false;
  // The increment as m / 10^d with m whole (ticks are short decimals or binary fractions).
  int d = 0;
  double m = tick;
  while (d < 6 && std::fabs(m - std::round(m)) > 1e-9 * m) m = tick * kPowersOfTen[++d];
  m = std::round(m);
  const double k = std::round(price / tick);
  constexpr double kExact = 9007199254740992.0;  // 2^53: whole numbers a double holds exactly
  if (std::fabs(m - tick * kPowersOfTen[d]) > 1e-9 * m || std::fabs(k) * m + m >= kExact)
    return std::fabs(std::remainder(price, tick)) <= tick * 1e-6;
  // A whole number of units over a power of ten at most 10^22 divides to the double nearest
  // that decimal exactly: the price is on the increment when it is that double (as a typed
  // multiple reads), or a neighbour of it (as a multiple computed in binary may land).
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (double j = k - 1; j <= k + 1; ++j) {
    const double multiple = j * m / kPowersOfTen[d];
    if (price == multiple || price == std::nextafter(multiple, kInf) || price == std::nextafter(multiple, -kInf))
      return true;
  }
  return false;
}

std::shared_ptr<Trade> Broker::newTrade() {
  auto t = std::make_shared<Trade>();
  t->placer = velkit::heldLogOrigin();
  return t;
}

namespace {
constexpr std::array<const char*, 3> kDone = {"Filled", "Cancelled", "ApiCancelled"};
constexpr std::array<const char*, 4> kActive = {"PendingSubmit", "ApiPending", "PreSubmitted", "Submitted"};

// "YYYYMMDD:HHMM" as "YYYY-MM-DDTHH:MM:00".
std::string sessionTime(const std::string& t, const std::string& whole) {
  bool ok = t.size() == 13 && t[8] == ':' &&
            std::all_of(t.begin(), t.end(), [](char c) { return c == ':' || (c >= '0' && c <= '9'); });
  if (!ok) throw velkit::ValueError("Malformed trading hours: " + whole);
  return t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) + "T" + t.substr(9, 2) + ":" + t.substr(11, 2) +
         ":00";
}
}  // namespace

date::year_month_day BrokerCalendar::tradingDayOnOrBefore(date::year_month_day d) const {
  date::sys_days day{d};
  for (int back = 0; back <= 366; ++back, day -= date::days{1})
    if (isTradingDay(date::year_month_day{day})) return date::year_month_day{day};
  throw velkit::ValueError("no trading day in the year up to " + velkit::isoDateText(d));
}

std::optional<BrokerCalendar::Session> BrokerCalendar::sessionOn(date::year_month_day d) const {
  if (!isTradingDay(d)) return std::nullopt;
  auto [open, close] = hoursOf(d);
  return Session{momentAt(d, open), momentAt(d, close)};
}

bool BrokerCalendar::isOpen(TimePoint t) const {
  auto s = sessionOn(dateOf(t));
  return s && s->open <= t && t < s->close;
}

namespace {
// The first session from the day of `t` on (a year at most) where `pick` of it is after `t`.
template <class Pick>
TimePoint firstAfter(const BrokerCalendar& cal, TimePoint t, Pick pick) {
  date::sys_days day{cal.dateOf(t)};
  for (int ahead = 0; ahead <= 366; ++ahead, day += date::days{1})
    if (auto s = cal.sessionOn(date::year_month_day{day}); s && pick(*s) > t) return pick(*s);
  throw velkit::ValueError("no trading day in the year from " + velkit::isoDateText(cal.dateOf(t)));
}
}  // namespace

TimePoint BrokerCalendar::nextOpen(TimePoint t) const {
  return firstAfter(*this, t, [](const Session& s) { return s.open; });
}

TimePoint BrokerCalendar::nextClose(TimePoint t) const {
  return firstAfter(*this, t, [](const Session& s) { return s.close; });
}

TimePoint BrokerCalendar::lastClose(TimePoint t) const {
  auto day = tradingDayOnOrBefore(dateOf(t));
  auto s = sessionOn(day);
  if (s->close <= t) return s->close;
  return sessionOn(tradingDayOnOrBefore(date::year_month_day{date::sys_days{day} - date::days{1}}))->close;
}

TimePoint BrokerCalendar::expiryMoment(date::year_month_day d) const {
  auto s = sessionOn(d);
  return s ? s->close : momentAt(d, std::chrono::hours(16));
}

bool isMarketOnOpen(const Order& o) { return velkit::upper(o.orderType) == "MKT" && velkit::upper(o.tif) == "OPG"; }

std::vector<TradingSession> ContractDetails::tradingSessions() const {
  std::vector<TradingSession> out;
  std::istringstream in(tradingHours);
  for (std::string entry; std::getline(in, entry, ';');) {
    if (entry.empty() || entry.ends_with(":CLOSED")) continue;
    auto dash = entry.find('-');
    if (dash == std::string::npos) throw velkit::ValueError("Malformed trading hours: " + entry);
    out.push_back({sessionTime(entry.substr(0, dash), entry), sessionTime(entry.substr(dash + 1), entry)});
  }
  return out;
}

bool Trade::isDone() const {
  return std::any_of(kDone.begin(), kDone.end(), [&](const char* s) { return orderStatus.status == s; });
}

bool Trade::isActive() const {
  return std::any_of(kActive.begin(), kActive.end(), [&](const char* s) { return orderStatus.status == s; });
}

}  // namespace quorvane
