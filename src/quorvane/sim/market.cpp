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
constexpr std::uint64_t kStartSalt = 0x5741525400000001ULL, kCloseSalt = 0x434C4F5345000002ULL,
                        kOpenSalt = 0x4F50454E00000003ULL, kRangeSalt = 0x52414E4745000004ULL,
                        kSizeSalt = 0x53495A4500000005ULL, kVolSalt = 0x564F4C5500000006ULL;

double baseVolume(const Product& s) {
  return s.kind == K::Stock ? 2.0e7 : s.kind == K::Future ? 4.0e5 : 0.0;
}

// An index trades nothing: its VWAP is the mean of its levels, each step weighing one and the
// session before the start weighing this many.
constexpr double kIndexSessionWeight = 100;
}  // namespace

Market::Market(BrokerCalendar calendar, std::uint64_t seed, std::chrono::milliseconds tickInterval)
    : calendar_(std::move(calendar)),
      seed_(seed),
      stepSd_(std::sqrt(std::chrono::duration<double>(tickInterval).count() / kTradingSecondsPerYear)) {
  for (const auto& s : products()) {
    auto id = static_cast<long long>(hashText(s.symbol));
    if (*s.driver == 0) {
      double p0 = s.refPrice * std::exp(0.02 * gaussian(key(id, kStartSalt)));
      logLevel_[s.code] = std::log(p0);
      Session& ses = session_[s.code];
      ses.close = p0 * std::exp(0.012 * gaussian(key(id, kCloseSalt)));
      ses.open = ses.close * std::exp(0.004 * gaussian(key(id, kOpenSalt)));
      ses.high = std::max(ses.open, p0) * (1 + 0.003 * std::fabs(gaussian(key(id, kRangeSalt))));
      ses.low = std::min(ses.open, p0) * (1 - 0.003 * std::fabs(gaussian(key(id, kRangeSalt + 1))));
    }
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

double Market::level(const Product& s) const { return std::exp(logLevel_.at(root(s).code)) * ratio(s); }

void Market::step() {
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
}

double Market::carryFactor(const FutureDef& f, TimePoint now) const {
  double t = std::chrono::duration<double>(calendar_.momentAt(f.lastTrade, std::chrono::hours(16)) - now).count() /
             (365.0 * 86400);
  return std::exp(f.product->yield * std::max(t, 0.0));
}

double Market::futurePrice(const FutureDef& f, TimePoint now) const { return level(*f.product) * carryFactor(f, now); }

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
  auto at = calendar_.momentAt(d, amSettled ? std::chrono::hours(9) + std::chrono::minutes(30) : std::chrono::hours(16));
  return std::chrono::duration<double>(at - now).count() / (365.0 * 86400);
}

std::optional<double> Market::mark(const Universe& u, const Contract& c, TimePoint now) const {
  auto q = quote(u, c, now);
  if (!q) return std::nullopt;
  return q->mark;
}

std::optional<Quote> Market::quote(const Universe& u, const Contract& c, TimePoint now) const {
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
                                                   double scale) const {
  auto k = u.optionKey(c.conId);
  if (!k) return std::nullopt;
  const Product& s = *k->product;
  bool fop = s.options == OptStyle::Futures;
  Valued out;
  if (fop) {
    const FutureDef* f = u.futureFor(s, k->expiry.date);
    if (!f) return std::nullopt;
    out.spot = futurePrice(*f, t) * scale;
  } else {
    out.spot = level(s) * scale;
  }
  double strike = static_cast<double>(k->strikeMilli) / 1000.0;
  out.iv = impliedVol(s, out.spot, strike);
  out.value = blackScholes(k->call, out.spot, strike, yearsToExpiry(u, c, t), kRate, fop ? kRate : s.yield, out.iv);
  return out;
}

std::optional<double> Market::markAt(const Universe& u, const Contract& c, TimePoint t, double scale) const {
  if (c.isBag()) {
    double sum = 0;
    for (const auto& leg : c.comboLegs) {
      auto lc = u.byConId(leg.conId);
      auto m = lc ? markAt(u, *lc, t, scale) : std::nullopt;
      if (!m) return std::nullopt;
      sum += (leg.action == "SELL" ? -1 : 1) * leg.ratio * *m;
    }
    return sum;
  }
  if (c.isOptionKind()) {
    auto v = valueOption(u, c, t, scale);
    if (!v) return std::nullopt;
    return v->value.price;
  }
  const Product* s = u.productOf(c);
  if (!s) return std::nullopt;
  double p = level(*s) * scale;
  if (c.kind == K::Future || c.kind == K::ContFuture) {
    const FutureDef* f = u.futureById(c.conId);
    if (!f) return std::nullopt;
    p *= carryFactor(*f, t);
  }
  return p;
}

std::optional<Quote> Market::optionQuote(const Universe& u, const Contract& c, TimePoint now) const {
  auto valued = valueOption(u, c, now, 1.0);
  if (!valued) return std::nullopt;
  const Product& s = *u.optionKey(c.conId)->product;
  const Session& ses = session_.at(root(s).code);
  double rootLevel = std::exp(logLevel_.at(root(s).code));
  const OptionValue& v = valued->value;
  auto day = std::chrono::hours(24);
  double closeValue = valueOption(u, c, now - day, ses.close / rootLevel)->value.price;
  double openValue = valueOption(u, c, now - day / 2, ses.open / rootLevel)->value.price;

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
