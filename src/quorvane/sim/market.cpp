#include "quorvane/sim/market.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quorvane/sim/pricing.hpp"
#include "quorvane/sim/products.hpp"

namespace quorvane::sim {

using namespace date;
using K = ContractKind;

namespace {
constexpr double kTradingSecondsPerYear = 252 * 6.5 * 3600;
constexpr std::uint64_t kStartSalt = 0x5741525400000001ULL, kPathSalt = 0x5041544800000002ULL,
                        kRangeSalt = 0x52414E4745000004ULL, kSizeSalt = 0x53495A4500000005ULL,
                        kVolSalt = 0x564F4C5500000006ULL;

double baseVolume(const Product& s) {
  return s.kind == K::Stock ? 2.0e7 : s.kind == K::Future ? 4.0e5 : 0.0;
}

// An index trades nothing: its VWAP is the mean of its levels, each step weighing one and the
// session before the start weighing this many.
constexpr double kIndexSessionWeight = 100;

// The trading clock counts weekdays; a session runs the last part of its day, the move from the
// close before to its open (the overnight share) coming at once at the open.
constexpr double kOvernightShare = 0.2;
// The path is a sum of octaves of interpolated noise, from about a minute of session to about
// four years, each as strong as the square root of its span: a random walk at every scale
// below the longest, held near the reference prices over decades.
constexpr int kOctaves = 20;
constexpr double kFinestSpan = 1.0 / 512;  // of a trading day
constexpr double kNoiseGain = 0.43;        // brings the path's variance to the volatility's

// The reference prices are the levels of this moment.
TimePoint anchorMoment(const BrokerCalendar& cal) {
  return cal.momentAt(2026_y / 4 / 10, std::chrono::hours(9) + std::chrono::minutes(30));
}

// Weekdays from Monday 1969-12-29 to `d`.
long long weekdayIndex(date::year_month_day d) {
  long long n = date::sys_days{d}.time_since_epoch().count() + 3;
  long long weeks = n >= 0 ? n / 7 : -((-n + 6) / 7);
  return weeks * 5 + std::min(n - weeks * 7, 5LL);
}

double secs(TimePoint::duration d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

Market::Market(BrokerCalendar calendar, std::uint64_t seed, std::chrono::milliseconds tickInterval, TimePoint start)
    : calendar_(std::move(calendar)),
      seed_(seed),
      stepSd_(std::sqrt(std::chrono::duration<double>(tickInterval).count() / kTradingSecondsPerYear)),
      start_(start) {
  const double anchorClock = tradingClock(anchorMoment(calendar_));
  // The session under way at the start (the last one begun), and the one before it.
  auto dayBack = [&](date::year_month_day d) {
    return calendar_.tradingDayOnOrBefore(date::sys_days{d} - date::days{1});
  };
  auto day = calendar_.tradingDayOnOrBefore(calendar_.dateOf(start));
  if (calendar_.sessionOn(day)->open > start) day = dayBack(day);
  const auto today = *calendar_.sessionOn(day), before = *calendar_.sessionOn(dayBack(day));
  for (const auto& s : products()) {
    if (*s.driver) continue;
    auto id = static_cast<long long>(hashText(s.symbol));
    pathBase_[s.code] = std::log(s.refPrice) + 0.02 * gaussian(key(id, kStartSalt)) - noise(s, anchorClock);
    logLevel_[s.code] = startLog_[s.code] = pathLog(s, start);
    Session& ses = session_[s.code];
    ses.closeAt = before.close;
    ses.openAt = today.open;
    ses.close = std::exp(pathLog(s, before.close));
    ses.open = ses.high = ses.low = std::exp(pathLog(s, today.open));
    TimePoint last = std::min(start, today.close);
    for (TimePoint t = today.open; t <= last; t += std::chrono::minutes(15)) {
      double p = std::exp(pathLog(s, t));
      ses.high = std::max(ses.high, p);
      ses.low = std::min(ses.low, p);
    }
    ses.high = std::max(ses.high, std::exp(logLevel_[s.code]));
    ses.low = std::min(ses.low, std::exp(logLevel_[s.code]));
  }
  for (const auto& s : products()) {
    Flow& f = flow_[s.code];
    auto id = static_cast<long long>(hashText(s.symbol));
    f.volume = s.kind == K::Index ? kIndexSessionWeight
                                  : std::floor(baseVolume(s) * (0.2 + 0.3 * uniform01(key(id, kVolSalt))));
    const Session& ses = session_.at(root(s).code);
    f.notional = f.volume * (ses.open + ses.high + ses.low + level(s) / ratio(s)) / 4 * ratio(s);
  }
}

std::uint64_t Market::key(long long id, std::uint64_t salt) const {
  return mix(mix(seed_, static_cast<std::uint64_t>(id)), salt);
}

const Product& Market::root(const Product& s) const {
  if (*s.driver == 0) return s;
  return *productBySymbol(s.driver);
}

double Market::ratio(const Product& s) const { return s.refPrice / root(s).refPrice; }

double Market::tradingClock(TimePoint t) const {
  auto day = calendar_.dateOf(t);
  if (!clockDay_ || clockDay_->day != day) {
    auto before = calendar_.tradingDayOnOrBefore(date::sys_days{day} - date::days{1});
    clockDay_ = ClockDay{day, calendar_.sessionOn(day), static_cast<double>(weekdayIndex(before)) + 1};
  }
  const ClockDay& c = *clockDay_;
  if (!c.session || t < c.session->open) return c.sinceClose;
  if (t >= c.session->close) return static_cast<double>(weekdayIndex(day)) + 1;
  return static_cast<double>(weekdayIndex(day)) + kOvernightShare +
         (1 - kOvernightShare) * secs(t - c.session->open) / secs(c.session->close - c.session->open);
}

double Market::noise(const Product& r, double clock) const {
  const std::uint64_t base = key(static_cast<long long>(hashText(r.symbol)), kPathSalt);
  const double sdDay = r.vol / std::sqrt(252.0);
  double sum = 0, span = kFinestSpan;
  for (int k = 0; k < kOctaves; ++k, span *= 2) {
    double x = clock / span, cell = std::floor(x);
    auto j = static_cast<std::uint64_t>(static_cast<long long>(cell));
    std::uint64_t octave = mix(base, static_cast<std::uint64_t>(k));
    double a = gaussian(mix(octave, j)), b = gaussian(mix(octave, j + 1));
    sum += kNoiseGain * sdDay * std::sqrt(span) * (a + (b - a) * (x - cell));
  }
  return sum;
}

double Market::pathLog(const Product& r, TimePoint t) const { return pathBase_.at(r.code) + noise(r, tradingClock(t)); }

double Market::rootLogAt(const Product& r, TimePoint t) const {
  if (t < start_) return pathLog(r, t);
  auto after = std::upper_bound(walked_.begin(), walked_.end(), t,
                                [](TimePoint x, const auto& entry) { return x < entry.first; });
  return after == walked_.begin() ? startLog_.at(r.code) : std::prev(after)->second.at(r.code);
}

double Market::levelAt(const Product& s, TimePoint t) const { return std::exp(rootLogAt(root(s), t)) * ratio(s); }

double Market::level(const Product& s) const { return std::exp(logLevel_.at(root(s).code)) * ratio(s); }

void Market::step(TimePoint now) {
  ++steps_;
  for (const auto& s : products()) {
    if (*s.driver) continue;
    double& lg = logLevel_[s.code];
    auto id = static_cast<long long>(hashText(s.symbol));
    lg += s.vol * stepSd_ * gaussian(key(id, static_cast<std::uint64_t>(steps_)));
    Session& ses = session_[s.code];
    double p = std::exp(lg);
    ses.high = std::max(ses.high, p);
    ses.low = std::min(ses.low, p);
  }
  for (const auto& s : products()) {
    if (s.kind == K::Index) {
      Flow& f = flow_[s.code];
      f.volume += 1;
      f.notional += level(s);
      continue;
    }
    if (baseVolume(s) == 0) continue;
    auto id = static_cast<long long>(hashText(s.symbol));
    double size = s.kind == K::Stock ? 100.0 * (1 + std::floor(20 * uniform01(key(id, kSizeSalt + steps_))))
                                     : 1 + std::floor(10 * uniform01(key(id, kSizeSalt + steps_)));
    Flow& f = flow_[s.code];
    f.volume += size;
    f.notional += size * level(s);
  }
  // Steps of one minute keep the latest; a clock set back counts as the minute of the last.
  auto minute = [](TimePoint t) { return std::chrono::floor<std::chrono::minutes>(t); };
  if (walked_.empty() || minute(now) > minute(walked_.back().first)) walked_.emplace_back(now, logLevel_);
  else walked_.back().second = logLevel_;
}

double Market::carryFactor(const FutureDef& f, TimePoint now) const {
  double t = std::chrono::duration<double>(calendar_.expiryMoment(f.lastTrade) - now).count() /
             (365.0 * 86400);
  return std::exp(f.product->yield * std::max(t, 0.0));
}

double Market::futurePrice(const FutureDef& f, TimePoint now, std::optional<TimePoint> at) const {
  return (at ? levelAt(*f.product, *at) : level(*f.product)) * carryFactor(f, now);
}

double Market::impliedVol(const Product& s, double spot, double strike) const {
  double x = std::log(strike / spot);
  return s.vol * std::max(0.5, 1 + s.skew * x + 1.5 * x * x);
}

double Market::yearsToExpiry(const Universe& u, const Contract& c, TimePoint now) const {
  const Product* s = u.productOf(c);
  auto d = contractDate(c);
  // Monthly index options settle on the opening print.
  bool amSettled = s && s->options == OptStyle::Index && c.tradingClass == s->monthlyClass &&
                   std::string(s->monthlyClass) != s->weeklyClass;
  auto at = amSettled ? calendar_.momentAt(d, std::chrono::hours(9) + std::chrono::minutes(30))
                      : calendar_.expiryMoment(d);
  return std::chrono::duration<double>(at - now).count() / (365.0 * 86400);
}

std::optional<double> Market::mark(const Universe& u, const Contract& c, TimePoint now) const {
  auto q = quote(u, c, now);
  if (!q) return std::nullopt;
  return q->mark;
}

std::optional<Quote> Market::quote(const Universe& u, const Contract& c, TimePoint now) const {
  now = calendar_.heldAt(now);  // time stands still outside the session
  if (c.isBag()) return bagQuote(u, c, now);
  if (c.isOptionKind()) return optionQuote(u, c, now);
  return underlyingQuote(u, c, now);
}

std::optional<Quote> Market::underlyingQuote(const Universe& u, const Contract& c, TimePoint now) const {
  const Product* s = u.productOf(c);
  if (!s) return std::nullopt;
  double factor = ratio(*s);
  if (c.kind == K::Future || c.kind == K::ContFuture) {
    const FutureDef* f = u.futureById(c.conId);
    if (!f) return std::nullopt;
    factor *= carryFactor(*f, now);
  } else if (c.kind != s->kind) {
    return std::nullopt;
  }
  const Session& ses = session_.at(root(*s).code);
  const Flow& flow = flow_.at(s->code);
  double p = std::exp(logLevel_.at(root(*s).code)) * factor;
  Quote q;
  q.tick = s->tick;
  q.mark = p;
  q.open = roundTick(ses.open * factor, s->tick);
  q.high = roundTick(ses.high * factor, s->tick);
  q.low = roundTick(ses.low * factor, s->tick);
  q.close = roundTick(ses.close * factor, s->tick);
  if (s->options != OptStyle::None) q.impliedVolatility = impliedVol(*s, p, p);
  auto id = c.conId;
  std::uint64_t k = key(id, static_cast<std::uint64_t>(steps_));
  if (s->kind == K::Index) {
    q.last = roundTick(p, s->tick);
    q.vwap = flow.notional / flow.volume * (factor / ratio(*s));
    return q;
  }
  int spreadTicks = s->kind == K::Stock && p > 300 && (k & 3) == 0 ? 2 : 1;
  q.bid = floorTick(p, s->tick);
  q.ask = *q.bid + spreadTicks * s->tick;
  q.last = (k >> 8) & 1 ? *q.bid : *q.ask;
  double lot = s->kind == K::Stock ? 100 : 1;
  q.bidSize = lot * (1 + std::floor(30 * uniform01(k ^ kSizeSalt)));
  q.askSize = lot * (1 + std::floor(30 * uniform01(k ^ (kSizeSalt + 1))));
  q.lastSize = lot * (1 + std::floor(5 * uniform01(k ^ (kSizeSalt + 2))));
  q.volume = flow.volume;
  if (flow.volume > 0) q.vwap = flow.notional / flow.volume * (factor / ratio(*s));
  return q;
}

std::optional<Market::Valued> Market::valueOption(const Universe& u, const Contract& c, TimePoint t,
                                                   std::optional<TimePoint> at) const {
  auto k = u.optionKey(c.conId);
  if (!k) return std::nullopt;
  const Product& s = *k->product;
  bool fop = s.options == OptStyle::Futures;
  Valued out;
  if (fop) {
    const FutureDef* f = u.futureFor(s, k->expiry.date);
    if (!f) return std::nullopt;
    out.spot = futurePrice(*f, t, at);
  } else {
    out.spot = at ? levelAt(s, *at) : level(s);
  }
  double strike = static_cast<double>(k->strikeMilli) / 1000.0;
  out.iv = impliedVol(s, out.spot, strike);
  out.value = blackScholes(k->call, out.spot, strike, yearsToExpiry(u, c, t), kRate, fop ? kRate : s.yield, out.iv);
  return out;
}

std::optional<double> Market::markAt(const Universe& u, const Contract& c, TimePoint t) const {
  if (c.isBag()) {
    double sum = 0;
    for (const auto& leg : c.comboLegs) {
      auto lc = u.byConId(leg.conId);
      auto m = lc ? markAt(u, *lc, t) : std::nullopt;
      if (!m) return std::nullopt;
      sum += (leg.action == "SELL" ? -1 : 1) * leg.ratio * *m;
    }
    return sum;
  }
  if (c.isOptionKind()) {
    auto v = valueOption(u, c, t, t);
    if (!v) return std::nullopt;
    return v->value.price;
  }
  const Product* s = u.productOf(c);
  if (!s) return std::nullopt;
  double p = levelAt(*s, t);
  if (c.kind == K::Future || c.kind == K::ContFuture) {
    const FutureDef* f = u.futureById(c.conId);
    if (!f) return std::nullopt;
    p *= carryFactor(*f, t);
  }
  return p;
}

std::optional<Quote> Market::optionQuote(const Universe& u, const Contract& c, TimePoint now) const {
  auto valued = valueOption(u, c, now, std::nullopt);
  if (!valued) return std::nullopt;
  const Product& s = *u.optionKey(c.conId)->product;
  const Session& ses = session_.at(root(s).code);
  const OptionValue& v = valued->value;
  double closeValue = valueOption(u, c, ses.closeAt, ses.closeAt)->value.price;
  double openValue = valueOption(u, c, ses.openAt, ses.openAt)->value.price;

  Quote out;
  out.mark = v.price;
  double tick = tickAt(s.optRule, v.price);
  out.tick = tick;
  double half = std::max(tick, v.price * 0.015);
  if (v.price < tick / 2) {
    out.bid = 0.0;
    out.ask = tick;
  } else {
    out.bid = std::max(0.0, floorTick(v.price - half, tickAt(s.optRule, v.price - half)));
    out.ask = ceilTick(v.price + half, tickAt(s.optRule, v.price + half));
    if (*out.ask <= *out.bid) out.ask = *out.bid + tick;
  }
  out.last = roundTick(v.price, tick);
  out.close = roundTick(closeValue, tickAt(s.optRule, closeValue));
  out.open = roundTick(openValue, tickAt(s.optRule, openValue));
  out.high = std::max(*out.open, *out.last);
  out.low = std::min(*out.open, *out.last);
  std::uint64_t k = key(c.conId, static_cast<std::uint64_t>(steps_));
  out.bidSize = 1 + std::floor(100 * uniform01(k ^ kSizeSalt));
  out.askSize = 1 + std::floor(100 * uniform01(k ^ (kSizeSalt + 1)));
  out.lastSize = 1 + std::floor(10 * uniform01(k ^ (kSizeSalt + 2)));
  out.volume = std::floor(5000 * uniform01(key(c.conId, kVolSalt))) + static_cast<double>(steps_ / 4);
  Greeks g;
  g.impliedVol = valued->iv;
  g.delta = v.delta;
  g.gamma = v.gamma;
  g.theta = v.theta;
  g.vega = v.vega;
  g.optPrice = v.price;
  g.undPrice = valued->spot;
  out.greeks = g;
  out.impliedVolatility = valued->iv;
  return out;
}

std::optional<Quote> Market::bagQuote(const Universe& u, const Contract& c, TimePoint now) const {
  if (c.comboLegs.empty()) return std::nullopt;
  Quote out;
  double bid = 0, ask = 0, mark = 0, size = 1e18;
  for (const auto& leg : c.comboLegs) {
    auto lc = u.byConId(leg.conId);
    if (!lc) return std::nullopt;
    auto q = quote(u, *lc, now);
    if (!q || !q->bid || !q->ask) return std::nullopt;
    double r = leg.ratio;
    if (leg.action == "SELL") {
      bid -= r * *q->ask;
      ask -= r * *q->bid;
      mark -= r * q->mark;
    } else {
      bid += r * *q->bid;
      ask += r * *q->ask;
      mark += r * q->mark;
    }
    size = std::min({size, q->bidSize / r, q->askSize / r});
  }
  out.bid = roundTick(bid, 0.01);
  out.ask = roundTick(ask, 0.01);
  out.mark = mark;
  out.last = roundTick(mark, 0.01);
  out.bidSize = out.askSize = std::max(1.0, std::floor(size));
  out.lastSize = 1;
  return out;
}

}  // namespace quorvane::sim
