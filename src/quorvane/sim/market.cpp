/*
 * Quotes, marks and bars are worked out from seeded price paths: a stock or index reads its path
 * directly, a future scales it by a carry factor, an option is valued on it by Black-Scholes, and
 * a combination adds up its legs. A quote outside the session is first moved back to the last
 * close, then handed to the branch for its kind of contract. Sizes and option volumes are hashed
 * from seed, id and time, so a repeated question gets the same answer. Option day figures are kept
 * per contract and day, in the entry of a followed contract or else in a shared cache, and
 * extended as time moves on.
 */
#include "quorvane/sim/market.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quorvane/sim/pricing.hpp"
#include "quorvane/sim/products.hpp"
#include "quorvane/sim/settlement.hpp"

namespace quorvane::sim {

using namespace date;
using K = ContractKind;

namespace {
// Separate salts keep sizes and volumes from repeating each other's numbers; changing one changes
// every figure drawn with it.
constexpr std::uint64_t kSizeSalt = 0x53495A4500000005ULL, kVolSalt = 0x564F4C5500000006ULL;
}  // namespace

// The path is built from the member because the parameter has already been moved from. The class
// must therefore declare calendar_ before path_, as members are initialised in declaration order.
Market::Market(BrokerCalendar calendar, std::uint64_t seed, TimePoint start)
    : calendar_(std::move(calendar)), seed_(seed), now_(start), path_(calendar_, seed) {}

std::size_t Market::DayKeyHash::operator()(const std::pair<long long, long long>& k) const noexcept {
  return static_cast<std::size_t>(mix(static_cast<std::uint64_t>(k.first), static_cast<std::uint64_t>(k.second)));
}

std::uint64_t Market::key(long long id, std::uint64_t salt) const {
  return mix(mix(seed_, static_cast<std::uint64_t>(id)), salt);
}

std::uint64_t Market::momentKey(long long id, TimePoint t) const {
  // The time is cut to the whole second, so two quotes of one contract at 10:00:00.2 and
  // 10:00:00.9 show the same sizes.
  return key(id, static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count()));
}

double Market::levelAt(const Product& s, TimePoint t) const { return path_.at(s, t); }

double Market::level(const Product& s) const { return levelAt(s, now_); }

// Moves only the moment that level() reads; quotes and bars take their time as an argument.
void Market::step(TimePoint now) { now_ = now; }

// An entry already there is left as it is, so following a contract twice does not lose its kept
// figures.
void Market::follow(long long conId) { followed_.try_emplace(conId); }

void Market::forget(long long conId) { followed_.erase(conId); }

// Null for a contract not followed. An entry holds a single day: asking for another day replaces
// its figures, and going back to the earlier day means working them out again.
Market::Followed* Market::followedOn(long long conId, long long day) const {
  auto it = followed_.find(conId);
  if (it == followed_.end()) return nullptr;
  Followed& f = it->second;
  if (f.day != day) f = Followed{day, std::nullopt, std::make_shared<OptionFolds>()};
  return &f;
}

// A future's carry holds for a trading day: the years from the day to its last trading day.
double Market::carryOn(const FutureDef& f, date::year_month_day day) const {
  // With a yield of 0.04 and 73 days to go, t is 0.2 and the factor exp(0.008), about 1.008. After
  // the last trading day t is held at 0 and the factor stays 1.
  const double t = static_cast<double>((sys_days{f.lastTrade} - sys_days{day}).count()) / 365.0;
  return std::exp(f.product->yield * std::max(t, 0.0));
}

// Uses the date of the trading day that holds the moment, so the factor is constant within a
// session and changes between sessions.
double Market::carryFactor(const FutureDef& f, TimePoint now) const {
  return carryOn(f, path_.dayAt(*f.product, now).date);
}

double Market::futurePriceAt(const FutureDef& f, TimePoint t) const {
  return levelAt(*f.product, t) * carryFactor(f, t);
}

// Answers nothing for combinations, options and unknown contracts; the result points to the
// universe's own objects and does not own them.
std::optional<Market::Underlying> Market::underlyingOf(const Universe& u, const Contract& c) const {
  const Product* s = u.productOf(c);
  if (!s || c.isBag() || c.isOptionKind()) return std::nullopt;
  if (c.kind == K::Future || c.kind == K::ContFuture) {
    const FutureDef* f = u.futureById(c.conId);
    if (!f) return std::nullopt;
    return Underlying{s, f};
  }
  // A contract must be of its product's own kind here, since futures were handled above.
  if (c.kind != s->kind) return std::nullopt;
  return Underlying{s, nullptr};
}

double Market::scaleOn(const Underlying& x, date::year_month_day day) const {
  return x.future ? carryOn(*x.future, day) : 1.0;
}

// The tick is looked up at the price itself because a market rule can set different ticks at
// different prices.
double Market::onTick(const Universe& u, const Contract& c, double price) {
  return roundTick(price, tickAt(u.marketRuleId(c), price));
}

// Scaled with the carry of the previous day and not today's, so that a future's close is the price
// it had then.
double Market::closeBefore(const Universe& u, const Contract& c, const Underlying& x, const PricePath::Day& day) const {
  return onTick(u, c, day.previousClose * scaleOn(x, day.previousDate));
}

// At the money x is 0 and the result is the product's own volatility. For x = 0.1, vol 0.2 and
// skew -0.5 the factor is 1 - 0.05 + 0.015, giving 0.193. The factor never drops below half, and
// both prices must be positive for the logarithm.
double Market::impliedVol(const Product& s, double spot, double strike) const {
  double x = std::log(strike / spot);
  return s.vol * std::max(0.5, 1 + s.skew * x + 1.5 * x * x);
}

bool Market::settlesAtOpen(const Universe& u, const Contract& c) {
  const Product* s = u.productOf(c);
  return s && amSettled(*s, c);
}

// Options settled at the open expire at 9:30 on the contract's date; the rest at the calendar's
// expiry moment for that date.
TimePoint Market::expiryAt(const Universe& u, const Contract& c) const {
  auto d = contractDate(c);
  return settlesAtOpen(u, c) ? calendar_.momentAt(d, std::chrono::hours(9) + std::chrono::minutes(30))
                             : calendar_.expiryMoment(d);
}

// Counts calendar time, nights and weekends included: 36.5 days make 0.1. The result is negative
// after expiry.
double Market::yearsToExpiry(const Universe& u, const Contract& c, TimePoint now) const {
  return std::chrono::duration<double>(expiryAt(u, c) - now).count() / (365.0 * 86400);
}

std::optional<double> Market::mark(const Universe& u, const Contract& c, TimePoint now) const {
  auto q = quote(u, c, now, QuoteScope::Touch);
  if (!q) return std::nullopt;
  return q->mark;
}

std::optional<Quote> Market::quote(const Universe& u, const Contract& c, TimePoint now, QuoteScope scope) const {
  const bool open = calendar_.isOpen(now);
  // Overwrites the argument itself, so price, time to expiry and sizes below all refer to the
  // close.
  if (!open) now = calendar_.lastClose(now);  // time stands still outside the session
  auto q = c.isBag()          ? bagQuote(u, c, now)
           : c.isOptionKind() ? optionQuote(u, c, now, scope)
                              : underlyingQuote(u, c, now, scope);
  // Outside the session the mark is the last price, on the tick.
  if (q && !open && q->last) q->mark = *q->last;
  return q;
}

std::optional<Quote> Market::underlyingQuote(const Universe& u, const Contract& c, TimePoint now,
                                             QuoteScope scope) const {
  const auto x = underlyingOf(u, c);
  if (!x) return std::nullopt;
  const Product* s = x->product;
  const double scale = x->future ? carryFactor(*x->future, now) : 1.0;
  double p = levelAt(*s, now) * scale;
  Quote q;
  q.tick = s->tick;
  // The mark keeps the exact price; only the last price is put on the tick.
  q.mark = p;
  if (scope == QuoteScope::Day) {
    // The day so far: its open, high, low and volume, and the close of the day before.
    const auto day = path_.dayAt(*s, now);
    q.close = closeBefore(u, c, *x, day);
    // With no piece of the day to show yet, the open, high and low stay empty.
    if (const auto sofar = path_.over(*s, day.open, day.close, now)) {
      q.open = roundTick(sofar->open * scale, s->tick);
      q.high = roundTick(sofar->high * scale, s->tick);
      q.low = roundTick(sofar->low * scale, s->tick);
      q.vwap = sofar->vwap * scale;
      if (s->kind != K::Index) q.volume = sofar->volume;
    }
  }
  // Strike and spot are equal here, so this is the volatility at the money.
  if (s->options != OptStyle::None) q.impliedVolatility = impliedVol(*s, p, p);
  auto id = c.conId;
  std::uint64_t k = momentKey(id, now);
  q.last = roundTick(p, s->tick);
  // An index is not traded, so it leaves before any bid, ask or size is set.
  if (s->kind == K::Index) return q;
  // The two low bits of the key are zero for about one second in four, and then a stock above 300
  // shows a spread of two ticks. Otherwise a price of 100.004 with a tick of 0.01 is quoted 100.00
  // to 100.01.
  int spreadTicks = s->kind == K::Stock && p > 300 && (k & 3) == 0 ? 2 : 1;
  q.bid = floorTick(p, s->tick);
  q.ask = *q.bid + spreadTicks * s->tick;
  double lot = s->kind == K::Stock ? 100 : 1;
  // From 1 to 30 lots: a value of 0.5 gives 16 lots, or 1600 shares of a stock. Each size flips
  // the key with its own salt, so the three differ though they share one moment.
  q.bidSize = lot * (1 + std::floor(30 * uniform01(k ^ kSizeSalt)));
  q.askSize = lot * (1 + std::floor(30 * uniform01(k ^ (kSizeSalt + 1))));
  q.lastSize = lot * (1 + std::floor(5 * uniform01(k ^ (kSizeSalt + 2))));
  return q;
}

// `t` sets the time left to expiry and `at` the moment the underlying is read, which is `t` when
// left out.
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
    out.spot = futurePriceAt(*f, at.value_or(t));
  } else {
    out.spot = levelAt(s, at.value_or(t));
  }
  double strike = static_cast<double>(k->strikeMilli) / 1000.0;
  out.iv = impliedVol(s, out.spot, strike);
  // Passing the rate as the yield cancels the drift, which is right for an option on a future, as
  // its price is already a forward price.
  out.value = blackScholes(k->call, out.spot, strike, yearsToExpiry(u, c, t), kRate, fop ? kRate : s.yield, out.iv);
  return out;
}

// Values the exact moment asked, with no move back to the last close and no rounding, unlike
// quote().
std::optional<double> Market::markAt(const Universe& u, const Contract& c, TimePoint t) const {
  if (c.isBag()) {
    double sum = 0;
    for (const auto& leg : c.comboLegs) {
      auto lc = u.byConId(leg.conId);
      auto m = lc ? markAt(u, *lc, t) : std::nullopt;
      // A single leg without a value leaves the whole combination without one. Buying one at 5 and
      // selling two at 1.5 gives 5 - 3 = 2.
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
  const auto x = underlyingOf(u, c);
  if (!x) return std::nullopt;
  return levelAt(*x->product, t) * (x->future ? carryFactor(*x->future, t) : 1.0);
}

std::optional<PathBar> Market::bar(const Universe& u, const Contract& c, TimePoint from, TimePoint to,
                                    TimePoint now) const {
  if (c.isBag()) return std::nullopt;
  if (c.isOptionKind()) return optionBar(u, c, from, to, now);
  const auto x = underlyingOf(u, c);
  if (!x) return std::nullopt;
  PricePath::DayScale scale;
  // The scale is asked for by day, so a bar that spans several days carries each part at its own
  // day's factor. The underlying is copied into the function, which then does not depend on this
  // local.
  if (x->future) scale = [this, x = *x](date::year_month_day d) { return scaleOn(x, d); };
  return path_.over(*x->product, from, to, now, scale);
}

// An option's minutes are its underlying's valued at their own moments: at their first and last
// points and at the extremes they turn at. Its volume is the day's in step with its underlying's,
// and its average is weighted by it.
struct Market::OptionMinutes {
  // Borrowed, so this object must not outlive the market that made it.
  const Market* market;
  long long conId;
  OptionKey key;
  std::optional<Underlying> future;  // of a futures option
  double strike, yield;
  TimePoint expiry;
  // These three belong to the day last folded and are refreshed when a piece of another day
  // arrives.
  double carry = 1, dayVolume = 0;
  date::year_month_day day{};

  // The volatility is worked out again at each point's spot, so it moves with the price inside a
  // minute.
  double value(const PathPoint& at) const {
    const Product& s = *key.product;
    const double spot = at.price * carry;
    const double years = std::chrono::duration<double>(expiry - at.at).count() / (365.0 * 86400);
    return blackScholesPrice(key.call, spot, strike, years, kRate, yield, market->impliedVol(s, spot, strike));
  }

  // Adds the minute `p` to what the option traded before it.
  void fold(OptionFold& into, const PathPiece& p) {
    // The starting day matches no trading day, so the first piece always loads the carry and the
    // volume.
    if (p.day != day) {
      day = p.day;
      carry = future ? market->scaleOn(*future, day) : 1.0;
      dayVolume = market->optionDayVolume(conId, day);
    }
    PathBar m;
    auto& out = into.bar;
    // A minute opens where the one before it closed, on the same day.
    m.open = out && p.open.at == into.last.at && p.open.price == into.last.price ? out->close : value(p.open);
    m.close = value(p.close);
    // Remembered so that the next minute can reuse this close as its open without another
    // valuation.
    into.last = p.close;
    into.through = p.before + p.traded;
    m.high = std::max(m.open, m.close);
    m.low = std::min(m.open, m.close);
    for (int i = 0; i < p.turnCount; ++i) {
      const double v = value(p.turns[i]);
      m.high = std::max(m.high, v);
      m.low = std::min(m.low, v);
    }
    auto through = [&](double w) { return optionVolumeThrough(dayVolume, w, p.dayTotal); };
    // The difference of two rounded running totals, so the minutes add up to the day's volume with
    // no rounding drift. A day volume of 10 spread evenly over four minutes runs 2, 5, 7, 10,
    // which gives 2, 3, 2 and 3.
    m.volume = through(p.before + p.traded) - through(p.before);
    into.notional += m.volume * (m.open + m.high + m.low + m.close) / 4;
    // The first minute becomes the bar, which fixes its open; later ones only widen the range,
    // move the close and add volume.
    if (!out) {
      out = m;
      return;
    }
    out->high = std::max(out->high, m.high);
    out->low = std::min(out->low, m.low);
    out->close = m.close;
    out->volume += m.volume;
  }
};

// Works on a copy, so the fold can go on taking minutes afterwards. Without volume the average is
// the close, which avoids dividing by zero.
std::optional<PathBar> Market::OptionFold::result() const {
  auto out = bar;
  if (out) out->vwap = out->volume > 0 ? notional / out->volume : out->close;
  return out;
}

std::optional<Market::OptionMinutes> Market::optionMinutes(const Universe& u, const Contract& c) const {
  auto k = u.optionKey(c.conId);
  if (!k) return std::nullopt;
  const Product& s = *k->product;
  const bool fop = s.options == OptStyle::Futures;
  std::optional<Underlying> future;
  if (fop) {
    const FutureDef* f = u.futureFor(s, k->expiry.date);
    if (!f) return std::nullopt;
    future = Underlying{f->product, f};
  }
  return OptionMinutes{this, c.conId, *k, future, static_cast<double>(k->strikeMilli) / 1000.0, fop ? kRate : s.yield,
                       expiryAt(u, c)};
}

// Folds from scratch on every call; the kept minutes serve only the day figures of a quote.
std::optional<PathBar> Market::optionBar(const Universe& u, const Contract& c, TimePoint from, TimePoint to,
                                         TimePoint now) const {
  auto minutes = optionMinutes(u, c);
  if (!minutes) return std::nullopt;
  OptionFold fold;
  path_.eachPiece(*minutes->key.product, from, to, now, [&](const PathPiece& p) { minutes->fold(fold, p); });
  return fold.result();
}

// The option's day so far is the bar of its minutes from the open; the whole minutes' part is
// kept (at every kCheckpoint-th minute, and where it was last asked), so that a quote values only
// the minutes not yet folded.
std::optional<Market::OptionFold> Market::optionDaySoFar(const Universe& u, const Contract& c,
                                                        const PricePath::Day& day, TimePoint now) const {
  const auto dayCount = date::sys_days{day.date}.time_since_epoch().count();
  // A followed contract uses its own entry, any other the shared cache. Holding the folds by
  // shared pointer keeps them alive here even if their owner drops them.
  const Followed* followed = followedOn(c.conId, dayCount);
  auto kept = followed ? followed->folds
                       : optionFolds_.get({c.conId, dayCount}, [] { return std::make_shared<OptionFolds>(); });
  const TimePoint until = std::min(now, day.close);
  // Counts finished minutes since the open, so the moment must not lie before it: an open at 9:30
  // and a time of 10:17:20 give 47.
  const auto whole = static_cast<std::size_t>(std::chrono::floor<std::chrono::minutes>(until - day.open).count());
  const TimePoint wholeEnd = day.open + std::chrono::minutes(whole);
  // The minutes are valued only where some are to be folded.
  std::optional<OptionMinutes> minutes;
  // Answers false when the option or its future is not found, which ends the whole calculation
  // with nothing.
  auto foldOver = [&](OptionFold& fold, TimePoint from, TimePoint to, auto&& each) {
    if (!minutes) minutes = optionMinutes(u, c);
    if (!minutes) return false;
    path_.eachPiece(*minutes->key.product, from, to, until, [&](const PathPiece& p) {
      minutes->fold(fold, p);
      each();
    });
    return true;
  };
  // Fold from the furthest kept point at or before `whole`.
  std::size_t at = std::min(whole / kCheckpoint, kept->checkpoints.size() - 1) * kCheckpoint;
  // Entry n holds the fold after n * kCheckpoint minutes, so entry 0 must exist and be the empty
  // fold.
  OptionFold fold = kept->checkpoints[at / kCheckpoint];
  // The last place asked is better only if it is past the checkpoint and not past the minute
  // wanted. With it at 45 and 47 wanted, two minutes are folded; a question about an earlier time
  // falls back to the checkpoint.
  if (kept->minutes <= whole && kept->minutes > at) {
    at = kept->minutes;
    fold = kept->frontier;
  }
  if (at < whole && !foldOver(fold, day.open + std::chrono::minutes(at), wholeEnd, [&] {
        // Relies on one piece for each whole minute. A checkpoint is added only when it is the
        // next in line, so walking over old minutes again adds no duplicates.
        if (++at % kCheckpoint == 0 && at / kCheckpoint == kept->checkpoints.size())
          kept->checkpoints.push_back(fold);
      }))
    return std::nullopt;
  // Kept before the unfinished minute is added; otherwise the next call would count that minute
  // twice.
  kept->minutes = whole;
  kept->frontier = fold;
  if (wholeEnd < until && !foldOver(fold, wholeEnd, day.close, [] {})) return std::nullopt;
  return fold;
}

std::optional<Quote> Market::optionQuote(const Universe& u, const Contract& c, TimePoint now,
                                         QuoteScope scope) const {
  auto valued = valueOption(u, c, now, std::nullopt);
  if (!valued) return std::nullopt;
  const Product& s = *u.optionKey(c.conId)->product;
  const OptionValue& v = valued->value;
  Quote out;
  out.mark = v.price;
  double tick = tickAt(s.optRule, v.price);
  out.tick = tick;
  // Each side stands 1.5% of the price away, at least one tick: a price of 4.00 with a tick of
  // 0.01 is quoted near 3.94 to 4.06.
  double half = std::max(tick, v.price * 0.015);
  // An option worth less than half a tick is bid at zero, not left without a bid, and offered at
  // one tick.
  if (v.price < tick / 2) {
    out.bid = 0.0;
    out.ask = tick;
  } else {
    // The tick is looked up again for each side, as the two can fall in different price ranges of
    // the rule. The limit at zero keeps a cheap option from a negative bid.
    out.bid = std::max(0.0, floorTick(v.price - half, tickAt(s.optRule, v.price - half)));
    out.ask = ceilTick(v.price + half, tickAt(s.optRule, v.price + half));
    // Rounding must not leave the two sides equal or crossed.
    if (*out.ask <= *out.bid) out.ask = *out.bid + tick;
  }
  out.last = roundTick(v.price, tick);
  std::uint64_t k = momentKey(c.conId, now);
  out.bidSize = 1 + std::floor(100 * uniform01(k ^ kSizeSalt));
  out.askSize = 1 + std::floor(100 * uniform01(k ^ (kSizeSalt + 1)));
  out.lastSize = 1 + std::floor(10 * uniform01(k ^ (kSizeSalt + 2)));
  if (scope == QuoteScope::Day) optionDayFigures(u, c, s, now, v.price, out);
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

void Market::optionDayFigures(const Universe& u, const Contract& c, const Product& s, TimePoint now, double price,
                              Quote& out) const {
  const auto day = path_.dayAt(s, now);
  const auto fixed = optionDay(u, c, day);
  if (!fixed) return;
  const double openValue = fixed->open;
  out.close = onTick(u, c, fixed->close);  // the close of the trading day before, from the day at hand
  out.open = roundTick(openValue, tickAt(s.optRule, openValue));
  // The day's range so far is its day bar's.
  double high = std::max(openValue, price), low = std::min(openValue, price);
  // The fold also holds what the underlying did by now, which sets the share of the day's volume.
  double through = 0;
  if (const auto folded = optionDaySoFar(u, c, day, now)) {
    if (const auto bar = folded->result()) {
      high = bar->high;
      low = bar->low;
    }
    through = folded->through;
  }
  out.high = roundTick(high, tickAt(s.optRule, high));
  out.low = roundTick(low, tickAt(s.optRule, low));
  // The option has traded the same share of its day volume as its underlying: with a quarter of
  // the activity done, 4000 becomes 1000.
  out.volume = optionVolumeThrough(optionDayVolume(c.conId, day.date), through, day.activity);
}

// The previous close and the open are the day's, valued once for it.
std::optional<Market::OptionDay> Market::optionDay(const Universe& u, const Contract& c,
                                                   const PricePath::Day& day) const {
  const auto dayCount = date::sys_days{day.date}.time_since_epoch().count();
  auto make = [&]() -> std::optional<OptionDay> {
    const auto open = valueOption(u, c, day.open, day.open);
    // Valued at the previous close with the time to expiry it had then, so the time value lost
    // overnight shows in the day's change.
    const auto close = valueOption(u, c, day.previousCloseAt, day.previousCloseAt);
    if (!open || !close) return std::nullopt;
    return OptionDay{open->value.price, close->value.price};
  };
  if (Followed* followed = followedOn(c.conId, dayCount)) {
    // The outer optional tells whether the day was worked out, the inner one whether it has
    // figures. emplace() fills the outer one even when make() answers nothing, so a failure is not
    // tried again.
    if (!followed->fixed) followed->fixed.emplace(make());
    return *followed->fixed;
  }
  return optionDays_.get({c.conId, dayCount}, make);
}

double Market::optionDayVolume(long long id, date::year_month_day d) const {
  const auto n = static_cast<std::uint64_t>(sys_days{d}.time_since_epoch().count());
  return std::floor(5000 * uniform01(mix(key(id, kVolSalt), n)));
}

// A day without activity gives 0 instead of dividing by zero.
double Market::optionVolumeThrough(double dayVolume, double through, double total) {
  return total > 0 ? std::floor(dayVolume * through / total) : 0.0;
}

std::optional<Quote> Market::bagQuote(const Universe& u, const Contract& c, TimePoint now) const {
  if (c.comboLegs.empty()) return std::nullopt;
  Quote out;
  // Both sides start at zero, and once one is reset it stays empty, because the sums below need
  // the side itself as well as the leg's price.
  std::optional<double> bid = 0.0, ask = 0.0;
  double mark = 0, size = 1e18;
  for (const auto& leg : c.comboLegs) {
    auto lc = u.byConId(leg.conId);
    if (!lc) return std::nullopt;
    auto q = quote(u, *lc, now, QuoteScope::Touch);
    if (!q) return std::nullopt;
    // The spread is bought where its bought legs are bought and its sold legs sold, each at its
    // own touch, and sold the other way round; a leg with no price on its side leaves that
    // side of the spread empty.
    const double r = leg.ratio, side = leg.action == "SELL" ? -1 : 1;
    const bool bought = side > 0;
    const auto legBid = touchOf(*q, !bought), legAsk = touchOf(*q, bought);
    // Buying a leg quoted 5.00 to 5.10 and selling one quoted 2.00 to 2.08 gives a bid of 5.00 -
    // 2.08 = 2.92 and an ask of 5.10 - 2.00 = 3.10.
    if (bid && legBid) *bid += side * r * *legBid;
    else bid.reset();
    if (ask && legAsk) *ask += side * r * *legAsk;
    else ask.reset();
    mark += side * r * q->mark;
    // The number of whole spreads is set by the scarcest leg: 40 contracts at a ratio of 2 allow
    // 20. Both sides of each leg count, so one size serves bid and ask.
    size = std::min({size, q->bidSize / r, q->askSize / r});
  }
  if (bid) out.bid = roundTick(*bid, 0.01);
  if (ask) out.ask = roundTick(*ask, 0.01);
  out.mark = mark;
  out.last = roundTick(mark, 0.01);
  out.bidSize = out.askSize = std::max(1.0, std::floor(size));
  out.lastSize = 1;
  return out;
}

}  // namespace quorvane::sim
