#include "quorvane/sim/pricepath.hpp"

#include <algorithm>
#include <array>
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

// e^x for the small exponents of a minute's wicks (a fraction of a percent), exact to the last
// digits there and a fraction of the cost of a call to exp.
double smallExp(double x) { return 1 + x * (1 + x / 2 * (1 + x / 3 * (1 + x / 4 * (1 + x / 5)))); }

// mix(key, i) for the index i of a minute, each of whose draws mixes it in: mix(i) is worked out
// once for the minutes of any session.
constexpr std::size_t kMixedMinutes = 2048;
constexpr auto kMinuteMix = [] {
  std::array<std::uint64_t, kMixedMinutes> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = mix(i);
  return out;
}();
std::uint64_t minuteDraw(std::uint64_t key, std::size_t i) {
  return mix(key ^ (i < kMixedMinutes ? kMinuteMix[i] : mix(i)));
}

constexpr std::size_t kLayOutAhead = 30;  // minutes laid out at least at once

double lotOf(const Product& s) { return s.kind == K::Stock ? 100 : 1; }

// Mean lots a minute of a stock or a future trades; an index, trading nothing, is as active as a
// future: its options trade in step with it.
double minuteLots(const Product& s) { return s.kind == K::Stock ? 180 : 360; }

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
  return base_.get(r.code, [&] {
    return std::log(r.refPrice) + 0.02 * gaussian(mix(mix(seed_, hashText(r.symbol)), kBaseSalt)) -
           noise(r, weekdayNumber(kAnchorDay));
  });
}

double PricePath::closeLog(const Product& r, year_month_day d) {
  return closes_.get({r.code, dayNumber(d)}, [&] { return base(r) + noise(r, weekdayNumber(d)); });
}

year_month_day PricePath::dayBefore(year_month_day d) const {
  return calendar_.tradingDayOnOrBefore(sys_days{d} - days{1});
}

year_month_day PricePath::dateOf(TimePoint t) {
  const auto quarter = std::chrono::floor<QuarterHours>(t).time_since_epoch().count();
  return dates_.get(quarter, [&] { return calendar_.dateOf(t); });
}

year_month_day PricePath::heldDay(const Product& s, TimePoint t) {
  auto d = dateOf(t);
  if (calendar_.isTradingDay(d) && t >= readFacts(s, d, [](const Facts& f) { return f.open; })) return d;
  return dayBefore(d);
}

PricePath::SessionPtr PricePath::session(const Product& s, year_month_day d) {
  return readSession(s, d, [](const SessionPtr& ses) { return ses; });
}

PricePath::Facts PricePath::facts(const Product& s, year_month_day d) {
  return readFacts(s, d, [](const Facts& f) { return f; });
}

// The day's average is its minutes': the notional of all of them over their weight.
PricePath::Whole PricePath::wholeDay(const Product& s, year_month_day d) {
  return wholes_.get({s.code, dayNumber(d)}, [&] {
    const Facts f = facts(s, d);
    Whole out{f.open, f.close, f.whole, f.weight};
    const SessionPtr ses = session(s, d);
    const Minute& last = ses->minute(f.minutes - 1);
    out.bar.vwap = (last.notionalBefore + last.notional) / f.weight;
    return out;
  });
}

// A day opens at a gap from the close before and closes on the walk of daily closes; its high
// and low lie a seeded distance beyond, reached in seeded minutes; its volume is fixed.
PricePath::Facts PricePath::fix(const Product& s, year_month_day d) {
  const Product& r = rootOf(s);
  const auto hours = *calendar_.sessionOn(d);
  Facts f;
  f.date = d;
  f.open = hours.open;
  f.close = hours.close;
  f.ratio = s.refPrice / r.refPrice;
  // The first supported days close after a weekday with no session of the calendar's.
  double prevLog = base(r) + noise(r, weekdayNumber(d) - 1);
  f.previousCloseAt = hours.open;
  f.previousDate = sys_days{d} - days{1};
  if (sys_days{d} - days{7} > sys_days{velkit::kFirstSupportedDay}) {
    f.previousDate = dayBefore(d);
    prevLog = closeLog(r, f.previousDate);
    f.previousCloseAt = calendar_.sessionOn(f.previousDate)->close;
  }
  f.previousClose = std::exp(prevLog) * f.ratio;
  f.dayKey = mix(mix(mix(seed_, hashText(r.symbol)), kDaySalt), static_cast<std::uint64_t>(dayNumber(d)));
  const double sdDay = r.vol / std::sqrt(252.0);
  f.openLog = prevLog + sdDay * std::sqrt(kOvernightShare) * gaussian(f.dayKey);
  f.closeLog = closeLog(r, d);
  const std::uint64_t reach = mix(f.dayKey, kShapeSalt);
  f.highLog = std::max(f.openLog, f.closeLog) + sdDay * (0.1 + 0.6 * unitOf(reach, 16));
  f.lowLog = std::min(f.openLog, f.closeLog) - sdDay * (0.1 + 0.6 * unitOf(reach >> 16, 16));
  f.minutes = static_cast<std::size_t>(std::max<long long>(
      1, std::chrono::duration_cast<std::chrono::minutes>(hours.close - hours.open).count()));
  f.highMinute = static_cast<std::size_t>((reach >> 32) & 0xFFFF) % f.minutes;
  f.lowMinute = static_cast<std::size_t>(reach >> 48) % f.minutes;
  if (f.lowMinute == f.highMinute) f.lowMinute = (f.lowMinute + f.minutes / 2) % f.minutes;

  const bool index = s.kind == K::Index;
  f.flowKey = mix(mix(mix(seed_, hashText(s.symbol)), kFlowSalt), static_cast<std::uint64_t>(dayNumber(d)));
  f.lots = std::floor(minuteLots(s) * (0.6 + 0.8 * uniform01(f.flowKey)));
  f.whole.open = std::exp(f.openLog) * f.ratio;
  f.whole.high = std::exp(f.highLog) * f.ratio;
  f.whole.low = std::exp(f.lowLog) * f.ratio;
  f.whole.close = std::exp(f.closeLog) * f.ratio;
  f.activity = lotOf(s) * f.lots * static_cast<double>(f.minutes);
  f.whole.volume = index ? 0 : f.activity;
  f.weight = index ? static_cast<double>(f.minutes) : f.whole.volume;
  return f;
}

const std::vector<double>& PricePath::flowShape(std::size_t n) {
  if (flowShape_.size() != n) {
    flowShape_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double x = (2 * static_cast<double>(i) + 1) / static_cast<double>(n) - 1;  // -1 at the open, 1 at the close
      const double x4 = x * x * x * x;
      // Midday trades about 0.55 of the mean minute, the first and last minutes about 2.75.
      constexpr double kMidday = 0.55, kEdgeRise = 2.2;
      flowShape_[i] = kMidday + kEdgeRise * x4;
    }
  }
  return flowShape_;
}

// The day's minutes: a bridge from the open to the close, its swings scaled to stay within the
// day's high and low, each minute widened by a seeded wick on either side (the high's and the
// low's minutes to those) and given its seeded share of the day's activity. The bridge and the
// shares are drawn for the whole day at once; the minutes are laid out as they are read.
PricePath::Session PricePath::build(const Product& s, year_month_day d) {
  Session out;
  out.facts = facts(s, d);
  const Facts& f = out.facts;
  const std::size_t n = f.minutes;
  auto layout = std::make_unique<Layout>();
  Layout& l = *layout;
  const double sdDay = rootOf(s).vol / std::sqrt(252.0);
  l.sdMin = sdDay * std::sqrt((1 - kOvernightShare) / static_cast<double>(n));

  l.swing = std::make_unique_for_overwrite<double[]>(n + 1);
  l.line = std::make_unique_for_overwrite<double[]>(n + 1);
  l.swing[0] = 0;
  for (std::size_t i = 1; i <= n; ++i) l.swing[i] = l.swing[i - 1] + l.sdMin * quickNormal(minuteDraw(f.dayKey, i));
  for (std::size_t i = 1; i < n; ++i) {
    l.line[i] = f.openLog + (f.closeLog - f.openLog) * static_cast<double>(i) / static_cast<double>(n);
    l.swing[i] -= l.swing[n] * static_cast<double>(i) / static_cast<double>(n);
    if (l.swing[i] > 0) l.scale = std::min(l.scale, (f.highLog - l.line[i]) / l.swing[i]);
    if (l.swing[i] < 0) l.scale = std::min(l.scale, (f.lowLog - l.line[i]) / l.swing[i]);
  }

  l.index = s.kind == K::Index;
  l.lot = lotOf(s);
  const std::vector<double>& shape = flowShape(n);
  l.flow = std::make_unique_for_overwrite<double[]>(n);
  for (std::size_t i = 0; i < n; ++i) {
    l.flow[i] = shape[i] * (0.5 + uniform01(minuteDraw(f.flowKey, i)));
    l.flowSum += l.flow[i];
  }
  out.laidOut.reserve(n);
  out.layout = std::move(layout);
  return out;
}

void PricePath::Session::layOut(std::size_t upTo) const {
  Layout& l = *layout;
  const Facts& f = facts;
  const std::size_t n = f.minutes;
  // A few minutes ahead at once: bars read them one after another.
  upTo = std::max(upTo, laidOut.size() + kLayOutAhead);
  const double totalLots = f.lots * static_cast<double>(n);
  for (std::size_t i = laidOut.size(); i <= upTo && i < n; ++i) {
    const std::uint64_t shape = minuteDraw(f.dayKey ^ kShapeSalt, i);
    Minute m;
    m.open = i == 0 ? f.whole.open : laidOut.back().close;
    m.close = i + 1 == n ? f.whole.close : std::exp(l.line[i + 1] + l.scale * l.swing[i + 1]) * f.ratio;
    // The wicks reach beyond the higher and the lower of the open and the close, within the day's range.
    const double up = kWickScale * l.sdMin * unitOf(shape, 16), down = kWickScale * l.sdMin * unitOf(shape >> 16, 16);
    m.high = i == f.highMinute ? f.whole.high
                               : std::max({std::min(f.whole.high, std::max(m.open, m.close) * smallExp(up)), m.open, m.close});
    m.low = i == f.lowMinute ? f.whole.low
                             : std::min({std::max(f.whole.low, std::min(m.open, m.close) * smallExp(-down)), m.open, m.close});
    m.first = static_cast<float>(0.15 + 0.3 * unitOf(shape >> 32, 12));
    m.second = static_cast<float>(0.55 + 0.3 * unitOf(shape >> 44, 12));
    m.highFirst = (shape >> 63) != 0;
    // The shares are rounded on their running sum, so that the minutes trade the day's lots exactly.
    l.flowThrough += l.flow[i];
    const double placed = i + 1 == n ? totalLots : roundHalfAway(totalLots * l.flowThrough / l.flowSum);
    m.volume = static_cast<float>(l.lot * (placed - l.lotsPlaced));
    l.lotsPlaced = placed;
    m.highBefore = i == 0 ? m.open : l.high;
    m.lowBefore = i == 0 ? m.open : l.low;
    m.volumeBefore = l.weight;
    m.notionalBefore = l.notional;
    m.notional = wholeNotional(m, l.index, l.lot);
    l.weight += m.volume;
    l.notional += m.notional;
    l.high = i == 0 ? m.high : std::max(l.high, m.high);
    l.low = i == 0 ? m.low : std::min(l.low, m.low);
    laidOut.push_back(m);
  }
  if (laidOut.size() == n) layout.reset();
}

// The minute's price runs straight from its open to its first extreme, to the other, to its
// close, and passes through each of them exactly.
double PricePath::priceIn(const Minute& m, double f) {
  const double e1 = m.highFirst ? m.high : m.low, e2 = m.highFirst ? m.low : m.high;
  const double first = m.first, second = m.second;
  if (f <= first) return std::lerp(m.open, e1, f / first);
  if (f <= second) return std::lerp(e1, e2, (f - first) / (second - first));
  return std::lerp(e2, m.close, (f - second) / (1 - second));
}

double PricePath::lotsIn(const Minute& m, double f, double lot) {
  return f >= 1 ? m.volume / lot : std::floor(m.volume * f / lot + 1e-9);
}

double PricePath::volumeIn(const Minute& m, double f, double lot) { return f >= 1 ? m.volume : lotsIn(m, f, lot) * lot; }

// The minute's path runs straight between its points: the open, its two extremes, the close.
PricePath::Leg PricePath::legOf(const Minute& m, int k) {
  const double e1 = m.highFirst ? m.high : m.low, e2 = m.highFirst ? m.low : m.high;
  const double first = m.first, second = m.second;
  switch (k) {
    case 0:
      return {0, first, m.open, e1};
    case 1:
      return {first, second, e1, e2};
    default:
      return {second, 1, e2, m.close};
  }
}

// A minute's lots trade evenly through it, lot k of n at fraction k/n, each at the price there:
// the notional of lots (a, b] sums them on each leg of the path. An index's average weighs the
// moments alike: the notional is the path's integral over [f0, f1].
double PricePath::notionalIn(const Minute& m, double f0, double f1, bool index, double lot) {
  if (index) return indexNotional(m, f0, f1);
  const double n = m.volume / lot;
  if (n <= 0) return 0;
  return lotsNotional(m, lotsIn(m, f0, lot), lotsIn(m, f1, lot), n, lot);
}

double PricePath::indexNotional(const Minute& m, double f0, double f1) {
  double sum = 0;
  for (int k = 0; k < 3; ++k) {
    const Leg g = legOf(m, k);
    const double a = std::max(f0, g.x0), b = std::min(f1, g.x1);
    if (b <= a) continue;
    auto price = [&](double x) { return g.p0 + (g.p1 - g.p0) * (x - g.x0) / (g.x1 - g.x0); };
    sum += (b - a) * (price(a) + price(b)) / 2;
  }
  return sum;
}

namespace {
// The whole lots in `x` lots (a count, never negative), without the library's floor.
inline double wholeLots(double x) { return static_cast<double>(static_cast<long long>(x)); }

// Lots lo..hi of a minute's n, on the leg of its path from (x0, p0) to (x1, p1): each lot at the
// price where it trades, so all of them at the price of their mean lot.
inline double legLotsNotional(double lo, double hi, double n, double x0, double x1, double p0, double p1) {
  const double count = hi - lo + 1, meanAt = (lo + hi) / 2 / n;
  return count * (p0 + (p1 - p0) * (meanAt - x0) / (x1 - x0));
}
}  // namespace

// The same over the whole minute: all its lots, none of them cut (lotsNotional's sum over
// (0, n], without its bounds).
double PricePath::wholeNotional(const Minute& m, bool index, double lot) {
  if (index) return indexNotional(m, 0, 1);
  const double n = m.volume / lot;
  if (n <= 0) return 0;
  const double e1 = m.highFirst ? m.high : m.low, e2 = m.highFirst ? m.low : m.high;
  const double x1 = m.first, x2 = m.second;
  const double c1 = wholeLots(x1 * n), c2 = wholeLots(x2 * n);
  double sum = 0;
  if (c1 >= 1) sum += legLotsNotional(1, c1, n, 0, x1, m.open, e1);
  if (c2 >= c1 + 1) sum += legLotsNotional(c1 + 1, c2, n, x1, x2, e1, e2);
  if (n >= c2 + 1) sum += legLotsNotional(c2 + 1, n, n, x2, 1, e2, m.close);
  return sum * lot;
}

double PricePath::lotsNotional(const Minute& m, double a, double b, double n, double lot) {
  const double e1 = m.highFirst ? m.high : m.low, e2 = m.highFirst ? m.low : m.high;
  const double x[4] = {0, m.first, m.second, 1};
  const double p[4] = {m.open, e1, e2, m.close};
  // The last lot of each leg but the last; a leg's lots are those past the one before it.
  const double cut[4] = {0, std::floor(x[1] * n), std::floor(x[2] * n), n};
  double sum = 0;
  for (int k = 0; k < 3; ++k) {
    const double lo = std::max(a, cut[k]) + 1, hi = std::min(b, cut[k + 1]);
    if (hi < lo) continue;
    sum += legLotsNotional(lo, hi, n, x[k], x[k + 1], p[k], p[k + 1]);
  }
  return sum * lot;
}

double PricePath::weightIn(const Minute& m, double f0, double f1, bool index, double lot) {
  return index ? f1 - f0 : volumeIn(m, f1, lot) - volumeIn(m, f0, lot);
}

PricePath::Covered PricePath::covered(const Session& ses, TimePoint a, TimePoint b) {
  auto offset = [&](TimePoint t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - ses.facts.open).count();
  };
  const std::size_t most = ses.facts.minutes - 1;
  Covered out;
  out.ma = offset(a);
  out.mb = offset(b);
  out.toClose = b >= ses.facts.close;
  out.first = std::min(static_cast<std::size_t>(out.ma / 60000), most);
  out.last = std::min(static_cast<std::size_t>((out.mb - 1) / 60000), most);
  return out;
}

double PricePath::Covered::from(std::size_t i) const {
  const auto start = static_cast<long long>(i) * 60000;
  return i == first ? std::clamp(static_cast<double>(ma - start) / 60000, 0.0, 1.0) : 0.0;
}

double PricePath::Covered::to(std::size_t i) const {
  const auto start = static_cast<long long>(i) * 60000;
  return i == last && !toClose ? std::min(1.0, static_cast<double>(mb - start) / 60000) : 1.0;
}

namespace {
// Consecutive parts of a bar, each part's prices scaled by its day's factor.
struct Tally {
  std::optional<PathBar> bar;
  double weight = 0, notional = 0;
  void add(PathBar part, double w, double n, double scale) {
    part.open *= scale;
    part.high *= scale;
    part.low *= scale;
    part.close *= scale;
    if (!bar) {
      bar = part;
    } else {
      bar->high = std::max(bar->high, part.high);
      bar->low = std::min(bar->low, part.low);
      bar->close = part.close;
      bar->volume += part.volume;
    }
    weight += w;
    notional += n * scale;
  }
};
}  // namespace

double PricePath::at(const Product& s, TimePoint t) {
  auto d = dateOf(t);
  if (!calendar_.isTradingDay(d)) return readFacts(s, dayBefore(d), [](const Facts& f) { return f.whole.close; });
  struct {
    TimePoint open, close;
    double previousClose, lastClose;
  } day = readFacts(s, d, [](const Facts& f) {
    return decltype(day){f.open, f.close, f.previousClose, f.whole.close};
  });
  if (t >= day.close) return day.lastClose;
  if (t < day.open) return day.previousClose;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - day.open).count();
  return readSession(s, d, [&](const SessionPtr& ses) {
    const auto i = std::min(static_cast<std::size_t>(ms / 60000), ses->facts.minutes - 1);
    return priceIn(ses->minute(i), std::min(1.0, static_cast<double>(ms - static_cast<long long>(i) * 60000) / 60000));
  });
}

PricePath::Day PricePath::dayAt(const Product& s, TimePoint t) {
  return readFacts(s, heldDay(s, t), [](const Facts& f) {
    return Day{f.date, f.open, f.close, f.previousCloseAt, f.previousDate, f.previousClose, f.activity};
  });
}

std::optional<PathBar> PricePath::over(const Product& s, TimePoint from, TimePoint to, TimePoint now,
                                       const DayScale& scale) {
  const TimePoint end = std::min(to, now);
  if (end <= from) return std::nullopt;
  const bool index = s.kind == K::Index;
  const double lot = lotOf(s);
  auto factor = [&](year_month_day d) { return scale ? scale(d) : 1.0; };
  Tally tally;
  // What traded over [a, b), a part of the session `ses` short of all of it.
  auto partOf = [&](const Session& ses, TimePoint a, TimePoint b) {
    const Facts& f = ses.facts;
    const double k = factor(f.date);
    const Covered span = covered(ses, a, b);
    std::size_t first = span.first;
    const std::size_t lastMinute = span.last;
    if (a == f.open && lastMinute > 0) {  // the whole minutes from the open at once
      const Minute& m = ses.minute(lastMinute);
      PathBar before{f.whole.open, m.highBefore, m.lowBefore, m.open, index ? 0 : m.volumeBefore, 0};
      tally.add(before, index ? static_cast<double>(lastMinute) : m.volumeBefore, m.notionalBefore, k);
      first = lastMinute;
    }
    for (std::size_t i = first; i <= lastMinute; ++i) {
      const Minute& m = ses.minute(i);
      const double f0 = span.from(i), f1 = span.to(i);
      if (f0 <= 0 && f1 >= 1) {  // a whole minute: its own prices and sums
        const double w = index ? 1.0 : m.volume;
        tally.add(PathBar{m.open, std::max({m.open, m.close, m.high, m.low}),
                          std::min({m.open, m.close, m.high, m.low}), m.close, index ? 0 : w, 0},
                  w, m.notional, k);
        continue;
      }
      PathBar part;
      part.open = priceIn(m, f0);
      part.close = priceIn(m, f1);
      part.high = std::max(part.open, part.close);
      part.low = std::min(part.open, part.close);
      for (double x : {static_cast<double>(m.first), static_cast<double>(m.second)}) {
        if (x <= f0 || x >= f1) continue;
        part.high = std::max(part.high, priceIn(m, x));
        part.low = std::min(part.low, priceIn(m, x));
      }
      const double w = weightIn(m, f0, f1, index, lot);
      part.volume = index ? 0 : w;
      tally.add(part, w, notionalIn(m, f0, f1, index, lot), k);
    }
  };
  // A span inside the session last read in part (every bar of a day's intraday bars after its
  // first) needs no calendar.
  const Session* recent = recent_.code == s.code ? recent_.session.get() : nullptr;
  if (recent && recent->facts.open <= from && end <= recent->facts.close &&
      !(from == recent->facts.open && end == recent->facts.close)) {
    partOf(*recent, from, end);
  } else {
    const auto last = sys_days{dateOf(end - std::chrono::milliseconds(1))};
    for (auto day = sys_days{dateOf(from)}; day <= last; day += days{1}) {
      const year_month_day d{day};
      if (!calendar_.isTradingDay(d)) continue;
      const Whole whole = wholeDay(s, d);
      const TimePoint a = std::max(from, whole.open), b = std::min(end, whole.close);
      if (a >= b) continue;
      if (a == whole.open && b == whole.close) {
        tally.add(whole.bar, whole.weight, whole.bar.vwap * whole.weight, factor(d));
        continue;
      }
      recent_ = {s.code, session(s, d)};
      partOf(*recent_.session, a, b);
    }
  }
  if (tally.bar) tally.bar->vwap = tally.weight > 0 ? tally.notional / tally.weight : tally.bar->close;
  return tally.bar;
}

void PricePath::eachPiece(const Product& s, TimePoint from, TimePoint to, TimePoint now,
                          const std::function<void(const PathPiece&)>& visit) {
  const TimePoint end = std::min(to, now);
  if (end <= from) return;
  const double lot = lotOf(s);
  const auto last = sys_days{dateOf(end - std::chrono::milliseconds(1))};
  for (auto day = sys_days{dateOf(from)}; day <= last; day += days{1}) {
    const year_month_day d{day};
    if (!calendar_.isTradingDay(d)) continue;
    const SessionPtr ses = session(s, d);
    const Facts& f = ses->facts;
    const TimePoint a = std::max(from, f.open), b = std::min(end, f.close);
    if (a >= b) continue;
    const Covered span = covered(*ses, a, b);
    for (std::size_t i = span.first; i <= span.last; ++i) {
      const Minute& m = ses->minute(i);
      const auto start = static_cast<long long>(i) * 60000;
      const double f0 = span.from(i), f1 = span.to(i);
      auto point = [&](double x) {
        const auto ms = std::chrono::milliseconds(start + std::llround(x * 60000));
        return PathPoint{f.open + ms, priceIn(m, x)};
      };
      PathPiece piece;
      piece.day = d;
      piece.open = point(f0);
      piece.close = i + 1 == f.minutes && f1 >= 1 ? PathPoint{f.close, m.close} : point(f1);
      for (double x : {static_cast<double>(m.first), static_cast<double>(m.second)})
        if (x > f0 && x < f1) piece.turns[piece.turnCount++] = point(x);
      piece.before = m.volumeBefore + volumeIn(m, f0, lot);
      piece.traded = volumeIn(m, f1, lot) - volumeIn(m, f0, lot);
      piece.dayTotal = f.activity;
      visit(piece);
    }
  }
}

}  // namespace quorvane::sim
