#include "quorvane/sim/pricepath.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quorvane/sim/pricing.hpp"
#include "velkit/datetext/daterange.hpp"

namespace quorvane::sim {

using namespace date;
using K = ContractKind;

namespace {

constexpr std::uint64_t kBaseSalt = 0x5741525400000001ULL, kWalkSalt = 0x5041544800000002ULL,
                        kDaySalt = 0x4441590000000007ULL, kShapeSalt = 0x5348415000000008ULL,
                        kFlowSalt = 0x564F4C5500000006ULL;

// The move from one close to the next open (the overnight share of a day's variance) comes at
// once at the open; the rest spreads over the session's minutes.
constexpr double kOvernightShare = 0.2;
// The daily closes are a sum of octaves of interpolated noise from a day to about four years,
// each as strong as the square root of its span: a random walk at every scale below the
// longest, held near the reference prices over decades.
constexpr int kDayOctaves = 11;
constexpr double kWalkGain = 0.5;
// Highest of a minute above the higher of its open and close, in minute deviations at most.
constexpr double kWickScale = 0.8;

// The reference prices are the closes of this day.
constexpr year_month_day kAnchorDay = 2026_y / 4 / 9;

// Weekdays from Monday 1969-12-29 to `d`.
long long weekdayNumber(year_month_day d) {
  long long n = sys_days{d}.time_since_epoch().count() + 3;
  long long weeks = n >= 0 ? n / 7 : -((-n + 6) / 7);
  return weeks * 5 + std::min(n - weeks * 7, 5LL);
}

long long dayNumber(year_month_day d) { return sys_days{d}.time_since_epoch().count(); }

// A standard normal draw, close enough for the path's small steps: four 16-bit uniforms summed
// (one hash where Box-Muller takes two and a logarithm).
double quickNormal(std::uint64_t k) {
  double sum = 0;
  for (int i = 0; i < 4; ++i, k >>= 16) sum += static_cast<double>(k & 0xFFFF) + 0.5;
  return (sum / 65536.0 - 2.0) * std::sqrt(3.0);
}

double unitOf(std::uint64_t bits, int width) {
  return (static_cast<double>(bits & ((1ULL << width) - 1)) + 0.5) / static_cast<double>(1ULL << width);
}

double lotOf(const Product& s) { return s.kind == K::Stock ? 100 : 1; }

// Mean lots a minute of a stock or a future trades; an index trades nothing.
double minuteLots(const Product& s) { return s.kind == K::Stock ? 180 : s.kind == K::Future ? 360 : 0; }

const Product& rootOf(const Product& s) { return *s.driver ? *productBySymbol(s.driver) : s; }

}  // namespace

std::size_t PricePath::KeyHash::operator()(const Key& k) const noexcept {
  return static_cast<std::size_t>(mix(static_cast<std::uint64_t>(k.first), static_cast<std::uint64_t>(k.second)));
}

PricePath::PricePath(BrokerCalendar calendar, std::uint64_t seed) : calendar_(std::move(calendar)), seed_(seed) {}

double PricePath::noise(const Product& r, long long dayClock) const {
  const std::uint64_t walk = mix(mix(seed_, hashText(r.symbol)), kWalkSalt);
  const double sdDay = r.vol / std::sqrt(252.0);
  double sum = 0;
  for (int k = 0; k < kDayOctaves; ++k) {
    const long long span = 1LL << k;
    long long cell = dayClock >= 0 ? dayClock / span : -((-dayClock + span - 1) / span);
    double frac = static_cast<double>(dayClock - cell * span) / static_cast<double>(span);
    std::uint64_t octave = mix(walk, static_cast<std::uint64_t>(k));
    double a = gaussian(mix(octave, static_cast<std::uint64_t>(cell)));
    double b = gaussian(mix(octave, static_cast<std::uint64_t>(cell + 1)));
    sum += kWalkGain * sdDay * std::sqrt(static_cast<double>(span)) * (a + (b - a) * frac);
  }
  return sum;
}

double PricePath::base(const Product& r) {
  auto it = base_.find(r.code);
  if (it != base_.end()) return it->second;
  double b = std::log(r.refPrice) + 0.02 * gaussian(mix(mix(seed_, hashText(r.symbol)), kBaseSalt)) -
             noise(r, weekdayNumber(kAnchorDay));
  return base_.emplace(r.code, b).first->second;
}

double PricePath::closeLog(const Product& r, year_month_day d) { return base(r) + noise(r, weekdayNumber(d)); }

year_month_day PricePath::dayBefore(year_month_day d) const {
  return calendar_.tradingDayOnOrBefore(sys_days{d} - days{1});
}

year_month_day PricePath::dateOf(TimePoint t) {
  for (const auto& s : dates_)
    if (s.from <= t && t < s.to) return s.date;
  auto d = calendar_.dateOf(t);
  DateSpan span{calendar_.momentAt(d, std::chrono::seconds(0)),
                calendar_.momentAt(sys_days{d} + days{1}, std::chrono::seconds(0)), d};
  constexpr std::size_t kKept = 8;
  if (dates_.size() >= kKept) dates_.erase(dates_.begin());
  dates_.push_back(span);
  return d;
}

year_month_day PricePath::heldDay(const Product& s, TimePoint t) {
  auto d = dateOf(t);
  if (calendar_.isTradingDay(d) && t >= session(s, d).open) return d;
  return dayBefore(d);
}

const PricePath::Session& PricePath::session(const Product& s, year_month_day d) {
  Key key{s.code, dayNumber(d)};
  if (auto it = days_.find(key); it != days_.end()) {
    ages_.splice(ages_.begin(), ages_, it->second.age);
    return it->second.session;
  }
  Session built = build(s, d);
  if (days_.size() >= kCachedDays) {
    days_.erase(ages_.back());
    ages_.pop_back();
  }
  ages_.push_front(key);
  return days_.emplace(key, Slot{std::move(built), ages_.begin()}).first->second.session;
}

// The day's minutes: a bridge from the open (a gap from the close before) to the day's close,
// each minute widened by a seeded wick on either side and given a seeded volume.
PricePath::Session PricePath::build(const Product& s, year_month_day d) {
  const Product& r = rootOf(s);
  const double ratio = s.refPrice / r.refPrice;
  const auto hours = *calendar_.sessionOn(d);
  Session out;
  out.date = d;
  out.open = hours.open;
  out.close = hours.close;
  // The first supported days close after a weekday with no session of the calendar's.
  double prevLog = base(r) + noise(r, weekdayNumber(d) - 1);
  out.previousCloseAt = hours.open;
  if (sys_days{d} - days{7} > sys_days{velkit::kFirstSupportedDay}) {
    const auto before = dayBefore(d);
    prevLog = closeLog(r, before);
    out.previousCloseAt = calendar_.sessionOn(before)->close;
  }
  const double closeL = closeLog(r, d);
  out.previousClose = std::exp(prevLog) * ratio;
  const std::uint64_t dayKey = mix(mix(mix(seed_, hashText(r.symbol)), kDaySalt), static_cast<std::uint64_t>(dayNumber(d)));
  const double sdDay = r.vol / std::sqrt(252.0);
  const double openL = prevLog + sdDay * std::sqrt(kOvernightShare) * gaussian(dayKey);
  const auto n = static_cast<std::size_t>(std::max<long long>(
      1, std::chrono::duration_cast<std::chrono::minutes>(hours.close - hours.open).count()));
  const double sdMin = sdDay * std::sqrt((1 - kOvernightShare) / static_cast<double>(n));

  std::vector<double> walk(n + 1, 0.0);
  for (std::size_t i = 1; i <= n; ++i) walk[i] = walk[i - 1] + sdMin * quickNormal(mix(dayKey, i));
  const double miss = walk[n] - (closeL - openL);
  auto levelAt = [&](std::size_t i) {
    return std::exp(openL + walk[i] - miss * static_cast<double>(i) / static_cast<double>(n)) * ratio;
  };

  const bool index = s.kind == K::Index;
  const double lot = lotOf(s);
  const std::uint64_t flowKey = mix(mix(mix(seed_, hashText(s.symbol)), kFlowSalt), static_cast<std::uint64_t>(dayNumber(d)));
  const double lots = minuteLots(s) * (0.6 + 0.8 * uniform01(flowKey));
  out.minutes.reserve(n);
  double weight = 0, notional = 0, prev = levelAt(0);
  for (std::size_t i = 0; i < n; ++i) {
    const double next = levelAt(i + 1);
    const std::uint64_t shape = mix(dayKey ^ kShapeSalt, i);
    Minute m{};
    m.open = prev;
    m.close = next;
    m.high = std::max(prev, next) * std::exp(kWickScale * sdMin * unitOf(shape, 16));
    m.low = std::min(prev, next) * std::exp(-kWickScale * sdMin * unitOf(shape >> 16, 16));
    m.first = static_cast<float>(0.15 + 0.3 * unitOf(shape >> 32, 12));
    m.second = static_cast<float>(0.55 + 0.3 * unitOf(shape >> 44, 12));
    m.highFirst = (shape >> 63) != 0;
    m.volume = index ? 0.0F : static_cast<float>(lot * (1 + std::floor(2 * lots * uniform01(mix(flowKey, i)))));
    m.highBefore = i == 0 ? m.open : out.whole.high;
    m.lowBefore = i == 0 ? m.open : out.whole.low;
    m.volumeBefore = weight;
    m.notionalBefore = notional;
    const double w = index ? 1.0 : m.volume;
    weight += w;
    notional += w * (m.open + m.high + m.low + m.close) / 4;
    out.whole.high = i == 0 ? m.high : std::max(out.whole.high, m.high);
    out.whole.low = i == 0 ? m.low : std::min(out.whole.low, m.low);
    out.minutes.push_back(m);
    prev = next;
  }
  out.whole.open = out.minutes.front().open;
  out.whole.close = out.minutes.back().close;
  out.whole.volume = index ? 0 : weight;
  out.whole.vwap = notional / weight;
  return out;
}

// The minute's price runs straight from its open to its first extreme, to the other, to its close.
double PricePath::priceIn(const Minute& m, double f) {
  const double e1 = m.highFirst ? m.high : m.low, e2 = m.highFirst ? m.low : m.high;
  if (f <= m.first) return m.open + (e1 - m.open) * f / m.first;
  if (f <= m.second) return e1 + (e2 - e1) * (f - m.first) / (m.second - m.first);
  return e2 + (m.close - e2) * (f - m.second) / (1 - m.second);
}

double PricePath::volumeIn(const Minute& m, double f, double lot) {
  return f >= 1 ? m.volume : std::floor(m.volume * f / lot + 1e-9) * lot;
}

namespace {
struct Tally {
  std::optional<PathBar> bar;
  double weight = 0, notional = 0;
  void add(const PathBar& part, double w, double n) {
    if (!bar) {
      bar = part;
    } else {
      bar->high = std::max(bar->high, part.high);
      bar->low = std::min(bar->low, part.low);
      bar->close = part.close;
      bar->volume += part.volume;
    }
    weight += w;
    notional += n;
  }
};
}  // namespace

double PricePath::at(const Product& s, TimePoint t) {
  auto d = dateOf(t);
  if (calendar_.isTradingDay(d)) {
    const Session& ses = session(s, d);
    if (t >= ses.close) return ses.whole.close;
    if (t >= ses.open) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - ses.open).count();
      const auto i = std::min(static_cast<std::size_t>(ms / 60000), ses.minutes.size() - 1);
      return priceIn(ses.minutes[i], std::min(1.0, static_cast<double>(ms - static_cast<long long>(i) * 60000) / 60000));
    }
    return ses.previousClose;
  }
  return session(s, dayBefore(d)).whole.close;
}

PricePath::Day PricePath::dayAt(const Product& s, TimePoint t) {
  const Session& ses = session(s, heldDay(s, t));
  return {ses.date, ses.open, ses.close, ses.previousCloseAt, ses.previousClose};
}

std::optional<PathBar> PricePath::over(const Product& s, TimePoint from, TimePoint to, TimePoint now) {
  const TimePoint end = std::min(to, now);
  if (end <= from) return std::nullopt;
  const bool index = s.kind == K::Index;
  const double lot = lotOf(s);
  Tally tally;
  const auto last = sys_days{dateOf(end - std::chrono::milliseconds(1))};
  for (auto day = sys_days{dateOf(from)}; day <= last; day += days{1}) {
    const year_month_day d{day};
    if (!calendar_.isTradingDay(d)) continue;
    const Session& ses = session(s, d);
    const TimePoint a = std::max(from, ses.open), b = std::min(end, ses.close);
    if (a >= b) continue;
    if (a == ses.open && b == ses.close) {
      const Minute& m = ses.minutes.back();
      const double w = m.volumeBefore + (index ? 1.0 : m.volume);
      tally.add(ses.whole, w, ses.whole.vwap * w);
      continue;
    }
    auto offset = [&](TimePoint t) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(t - ses.open).count();
    };
    const long long ma = offset(a), mb = offset(b);
    const std::size_t most = ses.minutes.size() - 1;
    auto first = std::min(static_cast<std::size_t>(ma / 60000), most);
    const auto lastMinute = std::min(static_cast<std::size_t>((mb - 1) / 60000), most);
    if (a == ses.open && lastMinute > 0) {  // the whole minutes from the open at once
      const Minute& m = ses.minutes[lastMinute];
      PathBar before{ses.whole.open, m.highBefore, m.lowBefore, m.open, index ? 0 : m.volumeBefore, 0};
      tally.add(before, m.volumeBefore, m.notionalBefore);
      first = lastMinute;
    }
    for (std::size_t i = first; i <= lastMinute; ++i) {
      const Minute& m = ses.minutes[i];
      const auto start = static_cast<long long>(i) * 60000;
      const double f0 = i == first ? std::clamp(static_cast<double>(ma - start) / 60000, 0.0, 1.0) : 0.0;
      const double f1 = i == lastMinute && b < ses.close ? std::min(1.0, static_cast<double>(mb - start) / 60000) : 1.0;
      PathBar part;
      part.open = priceIn(m, f0);
      part.close = priceIn(m, f1);
      part.high = std::max(part.open, part.close);
      part.low = std::min(part.open, part.close);
      for (double f : {static_cast<double>(m.first), static_cast<double>(m.second)}) {
        if (f <= f0 || f >= f1) continue;
        part.high = std::max(part.high, priceIn(m, f));
        part.low = std::min(part.low, priceIn(m, f));
      }
      const double w = index ? f1 - f0 : volumeIn(m, f1, lot) - volumeIn(m, f0, lot);
      part.volume = index ? 0 : w;
      tally.add(part, w, w * (m.open + m.high + m.low + m.close) / 4);
    }
  }
  if (tally.bar) tally.bar->vwap = tally.weight > 0 ? tally.notional / tally.weight : tally.bar->close;
  return tally.bar;
}

}  // namespace quorvane::sim
