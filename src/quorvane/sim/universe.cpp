/*
 * Builds the simulated broker's contract list for one day and answers lookups against it. The
 * constructor turns the product table into stored stocks, indexes and futures, plus the
 * expirations and strikes of each product with options. Option contracts are not stored: they are
 * assembled on request, and their id packs enough to rebuild them. A template goes through match,
 * which returns all fits, or qualify, which wants a single one; details then describes a contract.
 * The lookups are const and lean on the order the constructor leaves in its lists, as several use
 * binary search.
 */
#include "quorvane/sim/universe.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <set>

#include "quorvane/sim/pricing.hpp"
#include "velkit/datetext/isodate.hpp"
#include "velkit/datetext/monthdays.hpp"
#include "velkit/dispatch.hpp"
#include "velkit/errors.hpp"

namespace quorvane::sim {

using namespace date;
using K = ContractKind;

namespace {

// Indexed by month minus one: January is F, March is H, December is Z.
constexpr const char* kMonthCodes = "FGHJKMNQUVXZ";

// Option contract ids pack the option's identity: flag | product code | class | expiry (days since
// 2020-01-01) | strike in grid units | call. They stay below 2^37: exact as doubles, and apart
// from the nine-digit ids of the other instruments.
constexpr int kRightBits = 1, kStrikeBits = 14, kDayBits = 14, kClsBits = 1, kCodeBits = 6;
// This puts the call flag at bit 0, the strike at 1, the days at 15, the class at 29 and the
// product code at 30. Changing a width moves the fields above it and so changes the option ids.
constexpr int kStrikeShift = kRightBits, kDayShift = kStrikeShift + kStrikeBits, kClsShift = kDayShift + kDayBits,
              kCodeShift = kClsShift + kClsBits;
// Bit 36, just above the product code, is set in each option id, so these ids run from 2^36 up to
// 2^37.
constexpr long long kOptionFlag = 1LL << (kCodeShift + kCodeBits);
constexpr int kEpochDays = 18262;  // 2020-01-01

// Reads back one packed field: shifts it down to bit 0 and masks off what lies above.
long long field(long long id, int shift, int bits) { return (id >> shift) & ((1LL << bits) - 1); }

// The unit every strike of a product's grid is a multiple of, in thousandths.
long long strikeUnit(const Product& s) {
  // Steps of 2.5 and 5 give 2500, steps of 1 and 5 give 1000. The steps must not both round to
  // zero, as encodeOption divides by this. A changed step can change the unit, and with it the ids
  // of the product's options.
  return std::gcd(std::llround(s.innerStep * 1000), std::llround(s.outerStep * 1000));
}

// Packs an option into its id, or gives nothing when a part does not fit its bits, since it would
// spill into the next field. With a unit of 1000, strike 450 is stored as 450 and the highest
// strike is 16383. The strike is not tested for being positive here; optionIdOnExpiry does that
// first.
std::optional<long long> encodeOption(const Product& s, int cls, date::year_month_day d, long long strikeMilli,
                                      bool call) {
  long long unit = strikeUnit(s);
  long long days = sys_days{d}.time_since_epoch().count() - kEpochDays;
  long long index = strikeMilli / unit;
  if (strikeMilli % unit || index >= (1LL << kStrikeBits) || days < 0 || days >= (1LL << kDayBits) ||
      s.code >= (1 << kCodeBits) || cls >= (1 << kClsBits))
    return std::nullopt;
  return kOptionFlag | static_cast<long long>(s.code) << kCodeShift | static_cast<long long>(cls) << kClsShift |
         days << kDayShift | index << kStrikeShift | (call ? 1 : 0);
}

long long baseConId(const std::string& identity) {
  // Yields 100000000 to 999999999. Two identities may hash to the same id, which the constructor
  // checks for.
  return 100000000 + static_cast<long long>(hashText(identity) % 900000000ULL);
}

// Drops spaces, so a local symbol padded to a fixed width equals the same one written without
// padding.
std::string compact(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}

// Other spellings, lower case included, come back empty, which the matching code takes as no wish
// for either side.
std::string normRight(const std::string& r) {
  if (r == "CALL" || r == "C") return "C";
  if (r == "PUT" || r == "P") return "P";
  return "";
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// A known secType wins over the kind field; an empty or unknown one falls back to it.
ContractKind effectiveKind(const Contract& c) {
  static const std::map<std::string, ContractKind> bySecType = {
      {"STK", K::Stock}, {"IND", K::Index},         {"FUT", K::Future},   {"CONTFUT", K::ContFuture},
      {"OPT", K::Option}, {"FOP", K::FuturesOption}, {"WAR", K::Warrant}, {"BAG", K::Bag}};
  auto it = bySecType.find(c.secType);
  return it != bySecType.end() ? it->second : c.kind;
}

// Each round first leaves the current day and then skips closed days, so d moves by exactly `back`
// trading days.
year_month_day stepTradingDays(const BrokerCalendar& cal, year_month_day d, int back) {
  for (int i = 0; i < back; ++i) d = cal.tradingDayOnOrBefore(year_month_day{sys_days{d} - days{1}});
  return d;
}

// The last trading day of a futures contract month.
year_month_day futureLastTrade(const BrokerCalendar& cal, const Product& s, year_month ym) {
  switch (s.cycle) {
    // For March 2024 the 25th of February is a Sunday, so the count starts at Friday the 23rd and
    // three steps back reach Tuesday the 20th.
    case FutCycle::Monthly: {  // three trading days before the 25th of the month before
      year_month_day d25 = (ym - months{1}) / 25;
      year_month_day anchor = cal.tradingDayOnOrBefore(d25);
      return stepTradingDays(cal, anchor, 3);
    }
    // The last trading day is itself the first of the three, hence only two steps.
    case FutCycle::Gold:  // third-last trading day of the contract month
      return stepTradingDays(cal, cal.tradingDayOnOrBefore(year_month_day{ym / last}), 2);
    default:
      return cal.tradingDayOnOrBefore(velkit::thirdFriday(ym.year(), ym.month()));
  }
}

// Tells whether the cycle has a contract in month m: quarterly takes 3, 6, 9 and 12, Gold the even
// months. A product without a cycle lists none.
bool listsMonth(const Product& s, unsigned m) {
  switch (s.cycle) {
    case FutCycle::Quarterly: return m % 3 == 0;
    case FutCycle::Gold: return m % 2 == 0;
    case FutCycle::Monthly: return true;
    default: return false;
  }
}

year_month_day monthlyExpiry(const BrokerCalendar& cal, const Product& s, year_month ym) {
  if (s.wednesdayMonthly) {
    // Thirty days are four weeks and two days, so a Friday leads to a Wednesday: for January 2024
    // the third Friday of February is the 16th, which gives January 17.
    year_month next = ym + months{1};
    return cal.tradingDayOnOrBefore(year_month_day{sys_days{velkit::thirdFriday(next.year(), next.month())} - days{30}});
  }
  return cal.tradingDayOnOrBefore(velkit::thirdFriday(ym.year(), ym.month()));
}

// The strikes around `centre`: the outer step across the product's range, the inner step near it.
std::vector<long long> strikeGrid(const Product& s, double centre) {
  // Written as a negated test so that NaN, too, falls back to the reference price.
  if (!(std::isfinite(centre) && centre > 0)) centre = s.refPrice;
  auto milli = [](double x) { return std::llround(x * 1000); };
  long long ref = milli(centre), inner = milli(s.innerStep), outer = milli(s.outerStep);
  long long lo = milli(centre * (1 - s.range)), hi = milli(centre * (1 + s.range));
  long long innerSpan = milli(centre * s.innerPct);
  // Each step gives an ascending run; the grid is their merge.
  auto run = [&](long long from, long long to, long long step) {
    std::vector<long long> ks;
    // Starts at the first multiple of the step at or above `from`: 82300 with step 5000 starts at
    // 85000. The bounds test keeps an inner span wider than the range from reaching past it.
    for (long long k = (from + step - 1) / step * step; k <= to; k += step)
      if (k > 0 && k >= lo && k <= hi) ks.push_back(k);
    return ks;
  };
  std::vector<long long> outerRun = run(lo, hi, outer), innerRun = run(ref - innerSpan, ref + innerSpan, inner);
  std::vector<long long> out(outerRun.size() + innerRun.size());
  // Strikes found in both runs end up adjacent and are reduced to one. The ascending order must
  // hold, as option and matchOptions search this list by bisection.
  std::merge(outerRun.begin(), outerRun.end(), innerRun.begin(), innerRun.end(), out.begin());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string futureLocalSymbol(const Product& s, year_month ym) {
  // Only the last digit of the year is used, so March 2027 ends in H7.
  return fmt::format("{}{}{}", s.symbol, kMonthCodes[static_cast<unsigned>(ym.month()) - 1],
                     static_cast<int>(ym.year()) % 10);
}

// A week of regular sessions from `today`, the only hours the market trades.
std::string hoursText(const BrokerCalendar& cal, year_month_day today) {
  auto text = velkit::compactDateText;
  // Takes seconds since midnight: 34200 becomes 0930.
  auto hhmm = [](std::chrono::seconds s) { return fmt::format("{:02}{:02}", s.count() / 3600, s.count() / 60 % 60); };
  std::string out;
  // Seven calendar days counting today, joined by semicolons; a closed day keeps its place as an
  // entry marked CLOSED.
  for (int i = 0; i < 7; ++i) {
    year_month_day d{sys_days{today} + days{i}};
    if (!out.empty()) out += ";";
    if (!cal.isTradingDay(d)) {
      out += text(d) + ":CLOSED";
      continue;
    }
    auto [from, to] = cal.hoursOf(d);
    out += fmt::format("{}:{}-{}:{}", text(d), hhmm(from), text(d), hhmm(to));
  }
  return out;
}

}  // namespace

date::year_month_day contractDate(const Contract& c) {
  // A full date is needed here; a text that does not read as one is an error for the caller, not
  // an empty result.
  if (auto d = velkit::readCompactDate(c.lastTradeDateOrContractMonth)) return *d;
  throw velkit::ValueError("not a YYYYMMDD date: " + c.lastTradeDateOrContractMonth);
}

year_month_day Universe::firstLiveDay(const BrokerCalendar& cal, TimePoint now) {
  year_month_day today = cal.dateOf(now);
  // Today counts until its expiry moment has passed. The next day may be a closed one, which does
  // no harm because the result serves only as a lower bound.
  return now < cal.expiryMoment(today) ? today : year_month_day{sys_days{today} + days{1}};
}

// Fills the lists for the day of `now`. Dates are generated from today on and those before
// firstLive_ dropped, so contracts that expired earlier today are left out. `centre` supplies the
// price around which a product's strikes are laid.
Universe::Universe(const BrokerCalendar& cal, TimePoint now, const StrikeCentre& centre)
    : today_(cal.dateOf(now)), firstLive_(firstLiveDay(cal, now)) {
  const year_month_day today = today_, from = firstLive_;
  for (const auto& s : products()) {
    if (s.kind != K::Future) {
      Contract c = s.kind == K::Stock ? Stock(s.symbol, "SMART") : Index(s.symbol, s.exchange);
      // The id comes from type and symbol, so the same symbol as a stock and as an index hashes
      // from different texts.
      c.conId = baseConId(fmt::format("{}|{}", c.secType, s.symbol));
      c.primaryExchange = s.primaryExchange;
      c.localSymbol = s.symbol;
      c.tradingClass = s.symbol;
      base_.push_back(c);
    } else {
      auto& list = futures_[s.code];
      year_month ym = today.year() / today.month();
      // Counts contracts actually listed, not months tried; the limit of 48 months ends the loop
      // when the cycle cannot supply enough.
      for (int i = 0; static_cast<int>(list.size()) < s.listed && i < 48; ++i, ym += months{1}) {
        if (!listsMonth(s, static_cast<unsigned>(ym.month()))) continue;
        year_month_day ltd = futureLastTrade(cal, s, ym);
        // On the monthly cycle the contract of the current month stopped trading in the month
        // before, so it is passed over here.
        if (ltd < from) continue;
        Contract c = Future(s.symbol, velkit::compactDateText(ltd), s.exchange);
        c.conId = baseConId(fmt::format("FUT|{}|{:04}{:02}", s.symbol, static_cast<int>(ym.year()),
                                        static_cast<unsigned>(ym.month())));
        c.multiplier = s.multiplier;
        c.localSymbol = futureLocalSymbol(s, ym);
        c.tradingClass = s.symbol;
        // Months are added in ascending order, which frontFuture and futureFor rely on. The entry
        // points into the product table rather than copying it.
        list.push_back({&s, ltd, ym, c});
        base_.push_back(c);
      }
    }
    if (s.options != OptStyle::None) {
      strikes_[s.code] = strikeGrid(s, centre(s));
      std::set<Expiry> exp;
      // Class 1 marks a short-dated series with a trading class of its own. Where both classes
      // share a name it is 0, so a weekly date falling on the monthly one merges with it in the
      // set instead of being listed twice.
      int shortCls = s.options == OptStyle::Futures || std::strcmp(s.monthlyClass, s.weeklyClass) != 0 ? 1 : 0;
      std::set<year_month_day> monthlies;
      if (s.monthly) {
        year_month ym = today.year() / today.month();
        // n advances only for dates still live, so twelve monthly expirations are listed even
        // after this month's has passed.
        for (int n = 0; n < 12; ym += months{1}) {
          year_month_day d = monthlyExpiry(cal, s, ym);
          if (d < from) continue;
          monthlies.insert(d);
          exp.insert({d, 0});
          // An index lists its weekly class on the monthly date too, beside the monthly class.
          if (s.options == OptStyle::Index && shortCls) exp.insert({d, shortCls});
          ++n;
        }
      }
      sys_days t{today};
      if (s.daily)
        for (int i = 0; i < 42; ++i)
          if (year_month_day d{t + days{i}}; d >= from && cal.isTradingDay(d)) exp.insert({d, shortCls});
      if (s.weekly)
        for (int i = 0; i < 56; ++i) {
          // Walks eight weeks of calendar days and keeps the product's weekday.
          sys_days d = t + days{i};
          if (weekday{d} != weekday{s.weeklyDay}) continue;
          // A weekly date on a holiday moves to the trading day before, which may already lie
          // behind `from` and is then dropped.
          year_month_day e = cal.tradingDayOnOrBefore(year_month_day{d});
          // Futures options list the monthly date under the monthly class only.
          if (e < from || (s.options == OptStyle::Futures && monthlies.count(e))) continue;
          exp.insert({e, shortCls});
        }
      // Copying from the set leaves the list sorted and free of duplicates, as the binary search
      // in optionIdOnExpiry requires. A futures option needs a listed future that trades until its
      // expiry; futures_ was filled above for this test.
      auto& list = expirations_[s.code];
      for (const auto& e : exp)
        if (s.options != OptStyle::Futures || futureFor(s, e.date)) list.push_back(e);
    }
  }
  regularHours_ = hoursText(cal, today);
  // Maps ids to positions in base_. A hash clash stops construction, since otherwise one of the
  // two contracts could not be reached by its id.
  for (std::size_t i = 0; i < base_.size(); ++i)
    if (!baseById_.emplace(base_[i].conId, i).second)
      throw velkit::AssertionFailure("duplicate contract id " + std::to_string(base_[i].conId));
}

// The returned pointer refers to the universe's own storage. For a futures product it is the front
// month; the future behind a particular option expiry comes from futureFor instead.
const Contract* Universe::underlyingContract(const Product& s) const {
  if (s.kind == K::Future) {
    const FutureDef* f = frontFuture(s);
    return f ? &f->contract : nullptr;
  }
  for (const auto& c : base_)
    if (c.symbol == s.symbol && c.kind == s.kind) return &c;
  return nullptr;
}

const std::vector<FutureDef>& Universe::futures(const Product& s) const {
  // A lasting empty list, so that a reference can be returned for a product without futures.
  static const std::vector<FutureDef> none;
  auto it = futures_.find(s.code);
  return it == futures_.end() ? none : it->second;
}

const FutureDef* Universe::frontFuture(const Product& s) const {
  const auto& list = futures(s);
  return list.empty() ? nullptr : &list.front();
}

const FutureDef* Universe::futureById(long long conId) const {
  for (const auto& [code, list] : futures_)
    for (const auto& f : list)
      if (f.contract.conId == conId) return &f;
  return nullptr;
}

// Takes the nearest future whose last trading day is on or after the expiry: with March and June
// listed, an April option belongs to June. Null when the expiry lies beyond the last one.
const FutureDef* Universe::futureFor(const Product& s, year_month_day expiry) const {
  for (const auto& f : futures(s))
    if (f.lastTrade >= expiry) return &f;
  return nullptr;
}

const std::vector<Expiry>& Universe::expirations(const Product& s) const {
  static const std::vector<Expiry> none;
  auto it = expirations_.find(s.code);
  return it == expirations_.end() ? none : it->second;
}

// Strikes are in thousandths, so 450 is 450000; whole numbers let them be compared exactly.
const std::vector<long long>& Universe::strikesMilli(const Product& s) const {
  static const std::vector<long long> none;
  auto it = strikes_.find(s.code);
  return it == strikes_.end() ? none : it->second;
}

std::string Universe::tradingClass(const Product& s, const Expiry& e) const {
  if (e.cls == 0) return s.monthlyClass;
  // Days 1 to 7 are week 1 and 15 to 21 week 3: the 19th gives 18 / 7 + 1 = 3.
  if (s.options == OptStyle::Futures)
    return fmt::format("{}{}", s.weeklyClass, (static_cast<unsigned>(e.date.day()) - 1) / 7 + 1);
  return s.weeklyClass;
}

// Accepts only strikes of today's grid, whereas optionOnExpiry takes any strike that fits the id.
std::optional<Contract> Universe::option(const Product& s, const Expiry& e, long long strikeMilli, bool call) const {
  const auto& grid = strikesMilli(s);
  if (!std::binary_search(grid.begin(), grid.end(), strikeMilli)) return std::nullopt;
  return optionOnExpiry(s, e, strikeMilli, call);
}

// The expiry must be listed under the same class, not just on the same date. The strike may lie
// off the grid as long as it is a positive multiple of the product's unit.
std::optional<long long> Universe::optionIdOnExpiry(const Product& s, const Expiry& e, long long strikeMilli,
                                                    bool call) const {
  const auto& exps = expirations(s);
  if (!std::binary_search(exps.begin(), exps.end(), e) || strikeMilli <= 0) return std::nullopt;
  return encodeOption(s, e.cls, e.date, strikeMilli, call);
}

std::optional<Contract> Universe::optionOnExpiry(const Product& s, const Expiry& e, long long strikeMilli,
                                                 bool call) const {
  auto id = optionIdOnExpiry(s, e, strikeMilli, call);
  if (!id) return std::nullopt;
  bool fop = s.options == OptStyle::Futures;
  std::string cls = tradingClass(s, e);
  std::string right = call ? "C" : "P";
  double strike = static_cast<double>(strikeMilli) / 1000.0;
  std::string expiry = velkit::compactDateText(e.date);
  Contract c = fop ? FuturesOption(s.symbol, expiry, strike, right, s.exchange, cls)
                   : Option(s.symbol, expiry, strike, right, s.optExchange, cls);
  c.conId = *id;
  c.multiplier = fop ? s.multiplier : "100";
  if (fop) {
    c.localSymbol = fmt::format("{}{}{} {}{}", cls, kMonthCodes[static_cast<unsigned>(e.date.month()) - 1],
                                static_cast<int>(e.date.year()) % 10, right, strike);
  } else {
    // The class is padded to six places and the strike written in thousandths: XYZ, January 19
    // 2024, call at 450 gives "XYZ   240119C00450000". matchOptions takes this layout apart again,
    // so the two must change together.
    c.localSymbol = fmt::format("{:<6}{:02}{:02}{:02}{}{:08}", cls, static_cast<int>(e.date.year()) % 100,
                                static_cast<unsigned>(e.date.month()), static_cast<unsigned>(e.date.day()), right,
                                strikeMilli);
  }
  return c;
}

std::optional<OptionKey> Universe::optionKey(long long conId) const {
  // Outside this range the flag bit is missing or higher bits are set, so it cannot be an option
  // id.
  if (conId < kOptionFlag || conId >= 2 * kOptionFlag) return std::nullopt;
  int code = static_cast<int>(field(conId, kCodeShift, kCodeBits));
  const Product* product = nullptr;
  for (const auto& s : products())
    if (s.code == code) product = &s;
  if (!product || product->options == OptStyle::None) return std::nullopt;
  OptionKey key;
  key.product = product;
  key.expiry.cls = static_cast<int>(field(conId, kClsShift, kClsBits));
  key.expiry.date = year_month_day{sys_days{days{field(conId, kDayShift, kDayBits) + kEpochDays}}};
  key.strikeMilli = field(conId, kStrikeShift, kStrikeBits) * strikeUnit(*product);
  key.call = (conId & 1) != 0;
  // Encoding the decoded parts again must give the same id. This turns away ids with an unlisted
  // expiry or a zero strike, for which no id comes back at all.
  if (optionIdOnExpiry(*product, key.expiry, key.strikeMilli, key.call) != conId) return std::nullopt;
  return key;
}

// Stored contracts are looked up, options rebuilt from the id itself. An option whose strike is no
// longer on the grid is therefore still found while its expiry is listed.
std::optional<Contract> Universe::byConId(long long conId) const {
  if (auto it = baseById_.find(conId); it != baseById_.end()) return base_[it->second];
  if (auto key = optionKey(conId)) return optionOnExpiry(*key->product, key->expiry, key->strikeMilli, key->call);
  return std::nullopt;
}

const Product* Universe::productOf(const Contract& c) const {
  // A combination belongs to the product of its first leg; its own symbol counts only when it has
  // no legs.
  if (c.isBag()) {
    if (c.comboLegs.empty()) return productBySymbol(c.symbol);
    auto leg = byConId(c.comboLegs.front().conId);
    return leg ? productBySymbol(leg->symbol) : nullptr;
  }
  if (!c.symbol.empty()) return productBySymbol(c.symbol);
  auto full = byConId(c.conId);
  return full ? productBySymbol(full->symbol) : nullptr;
}

namespace {

// Field-by-field template match; empty fields and a zero strike match anything.
bool fieldsMatch(const Contract& t, const Contract& c, const std::string& contractMonth) {
  // The exchange is not compared in this function, so a template's venue does not narrow the
  // result.
  if (!t.symbol.empty() && t.symbol != c.symbol) return false;
  if (!t.lastTradeDateOrContractMonth.empty()) {
    const auto& want = t.lastTradeDateOrContractMonth;
    // Six characters on a future name its contract month, which can differ from the month of its
    // last trading day. Options pass no contract month, so there "202403" is a prefix that fits
    // each date in March 2024.
    bool byMonth = !contractMonth.empty() && want.size() == 6;
    if (byMonth ? want != contractMonth : !startsWith(c.lastTradeDateOrContractMonth, want)) return false;
  }
  if (t.strike != 0 && std::fabs(t.strike - c.strike) > 1e-6) return false;
  std::string right = normRight(t.right);
  if (!right.empty() && right != c.right) return false;
  // Compared as numbers, so two spellings of the same multiplier agree.
  if (!t.multiplier.empty() && std::fabs(t.multiplierValue() - c.multiplierValue()) > 1e-9) return false;
  if (!t.currency.empty() && t.currency != c.currency) return false;
  if (!t.localSymbol.empty() && compact(t.localSymbol) != compact(c.localSymbol)) return false;
  if (!t.tradingClass.empty() && t.tradingClass != c.tradingClass) return false;
  return true;
}

}  // namespace

std::vector<Contract> Universe::matchBase(const Contract& t, ContractKind kind) const {
  // Continuous futures are not stored; they are searched as ordinary futures and narrowed to the
  // front month below.
  ContractKind want = kind == K::ContFuture ? K::Future : kind;
  std::vector<Contract> out;
  for (const auto& c : base_) {
    if (want != K::Plain && c.kind != want) continue;
    std::string month;
    if (c.kind == K::Future)
      if (const FutureDef* f = futureById(c.conId))
        month = fmt::format("{:04}{:02}", static_cast<int>(f->contractMonth.year()),
                            static_cast<unsigned>(f->contractMonth.month()));
    if (fieldsMatch(t, c, month)) out.push_back(c);
  }
  if (kind == K::ContFuture) {
    // A continuous future stands for the front month of its symbol.
    std::vector<Contract> fronts;
    for (const auto& c : out) {
      // Symbols in base_ were taken from the product table, so this lookup finds its product.
      const FutureDef* front = frontFuture(*productBySymbol(c.symbol));
      if (front && front->contract.conId == c.conId) {
        Contract cf = c;
        cf.kind = K::ContFuture;
        cf.secType = "CONTFUT";
        fronts.push_back(cf);
      }
    }
    return fronts;
  }
  return out;
}

std::vector<Contract> Universe::matchOptions(const Contract& t, ContractKind kind) const {
  OptStyle style = kind == K::FuturesOption ? OptStyle::Futures : OptStyle::None;
  std::string root, datePrefix = t.lastTradeDateOrContractMonth, right = normRight(t.right);
  long long strikeMilli = t.strike != 0 ? std::llround(t.strike * 1000) : 0;
  std::string local = compact(t.localSymbol);
  // More than 15 characters means that a root precedes the fixed tail. "XYZ240119C00450000" gives
  // root XYZ, date 20240119, right C and strike 450000, and these replace the template's own date,
  // right and strike.
  if (!local.empty() && kind == K::Option && local.size() > 15) {
    // The option name layout: root, YYMMDD, C or P, strike×1000 in eight digits.
    std::string tail = local.substr(local.size() - 15);
    auto strike = velkit::digitsValue(std::string_view(tail).substr(7));  // eight digits
    if ((tail[6] != 'C' && tail[6] != 'P') || !velkit::plainDigits(std::string_view(tail).substr(0, 6)) || !strike)
      return {};
    root = local.substr(0, local.size() - 15);
    datePrefix = "20" + tail.substr(0, 6);
    right = tail.substr(6, 1);
    strikeMilli = static_cast<long long>(*strike);
  }
  // A template that names no product, class or local symbol gets nothing, rather than the options
  // of the whole table.
  if (t.symbol.empty() && root.empty() && t.tradingClass.empty() && local.empty()) return {};
  std::vector<Contract> out;
  if (!strikeMilli) out.reserve(2 * 512);
  for (const auto& s : products()) {
    // Futures options and the other styles are kept apart: a product passes only if it is on the
    // same side as the kind asked for.
    if (s.options == OptStyle::None || (style == OptStyle::Futures) != (s.options == OptStyle::Futures)) continue;
    if (!t.symbol.empty() && t.symbol != s.symbol) continue;
    const auto& grid = strikesMilli(s);
    for (const auto& e : expirations(s)) {
      // Date and class are tested before any contract is built, which spares assembling a whole
      // grid for an expiry that cannot fit.
      if (!datePrefix.empty() && !startsWith(velkit::compactDateText(e.date), datePrefix)) continue;
      std::string cls = tradingClass(s, e);
      if ((!t.tradingClass.empty() && t.tradingClass != cls) || (!root.empty() && root != cls)) continue;
      auto addStrike = [&](long long k) {
        for (bool call : {true, false}) {
          if (!right.empty() && (right == "C") != call) continue;
          auto c = option(s, e, k, call);
          if (c && fieldsMatch(t, *c, "")) out.push_back(std::move(*c));
        }
      };
      // A wanted strike is tried alone, and only if it is on the grid; without one the whole grid
      // is listed.
      if (strikeMilli) {
        if (std::binary_search(grid.begin(), grid.end(), strikeMilli)) addStrike(strikeMilli);
      } else {
        for (long long k : grid) addStrike(k);
      }
    }
  }
  return out;
}

std::vector<Contract> Universe::match(const Contract& t) const {
  ContractKind kind = effectiveKind(t);
  // An id decides the contract, yet the other filled fields must agree with it; a contradiction
  // gives an empty result, not the contract.
  if (t.conId) {
    auto c = byConId(t.conId);
    if (!c) return {};
    bool kindOk = kind == K::Plain || kind == c->kind || (kind == K::ContFuture && c->kind == K::Future);
    if (!kindOk) return {};
    std::string month;
    if (const FutureDef* f = futureById(c->conId))
      month = fmt::format("{:04}{:02}", static_cast<int>(f->contractMonth.year()),
                          static_cast<unsigned>(f->contractMonth.month()));
    if (!fieldsMatch(t, *c, month)) return {};
    if (kind == K::ContFuture) {
      c->kind = K::ContFuture;
      c->secType = "CONTFUT";
    }
    return {*c};
  }
  switch (kind) {
    case K::Option:
    case K::FuturesOption:
      return matchOptions(t, kind);
    case K::Bag: {
      // qualify handles a combination without calling match, so the two do not call each other
      // endlessly.
      auto q = qualify(t);
      return q ? std::vector<Contract>{*q} : std::vector<Contract>{};
    }
    case K::Warrant:
      return {};
    default:
      return matchBase(t, kind);
  }
}

std::optional<Contract> Universe::qualify(const Contract& t) const {
  ContractKind kind = effectiveKind(t);
  if (kind == K::Bag) {
    if (t.comboLegs.empty()) return std::nullopt;
    Contract bag = t;
    // One leg with an unknown id or a ratio of zero or less refuses the whole combination. The
    // first leg lends its symbol when the combination has none.
    for (auto& leg : bag.comboLegs) {
      auto c = byConId(leg.conId);
      if (!c || leg.ratio <= 0) return std::nullopt;
      if (bag.symbol.empty()) bag.symbol = c->symbol;
      if (leg.exchange.empty()) leg.exchange = "SMART";
    }
    bag.kind = K::Bag;
    bag.secType = "BAG";
    if (bag.exchange.empty()) bag.exchange = "SMART";
    if (bag.currency.empty()) bag.currency = "USD";
    return bag;
  }
  auto found = match(t);
  // Several fits are ambiguous and give nothing, except for the undated future below.
  if (found.size() == 1) return found.front();
  // A future asked for without date or local symbol means the earliest one that fits, provided the
  // fits share one symbol. The dates are YYYYMMDD texts, so comparing them as text orders them by
  // time.
  bool undatedFuture = kind == K::Future && t.lastTradeDateOrContractMonth.empty() && t.localSymbol.empty();
  if (undatedFuture && !found.empty() &&
      std::all_of(found.begin(), found.end(), [&](const Contract& c) { return c.symbol == found[0].symbol; }))
    return *std::min_element(found.begin(), found.end(), [](const Contract& a, const Contract& b) {
      return a.lastTradeDateOrContractMonth < b.lastTradeDateOrContractMonth;
    });
  return std::nullopt;
}

std::vector<std::string> Universe::validExchanges(const Contract& c, const Product& s) {
  if (c.kind == K::Future || c.kind == K::ContFuture || c.kind == K::FuturesOption) return {s.exchange, "QBALGO"};
  if (c.kind == K::Index) return {s.exchange};
  if (c.isOptionKind()) {
    if (s.kind == K::Index) return {"SMART", s.optExchange};
    return {"SMART", "AMEX", "CBOE", "ISE", "PHLX", "BOX", "MIAX", "PEARL"};
  }
  return {"SMART", "AMEX", "NYSE", "CBOE", "ARCA", "ISLAND", "BATS", "IEX", "MEMX"};
}

// Options and combinations use the product's option rule. Without a product the answer is 26, the
// same default as Product::rule.
int Universe::marketRuleId(const Contract& c) const {
  const Product* s = productOf(c);
  if (!s) return 26;
  return c.isOptionKind() || c.isBag() ? s->optRule : s->rule;
}

ContractDetails Universe::details(Contract contract) const {
  ContractDetails d;
  d.contract = std::move(contract);
  // Refers to the contract now held in d, because the parameter has been moved from.
  const Contract& c = d.contract;
  const Product* s = productOf(c);
  if (!s) return d;
  int rule = marketRuleId(c);
  d.longName = s->longName;
  auto venues = validExchanges(c, *s);
  d.validExchanges = fmt::format("{}", fmt::join(venues, ","));
  // The rule id is repeated once per venue, so both lists line up by position: three venues under
  // rule 26 give "26,26,26".
  d.marketRuleIds = fmt::format("{}", fmt::join(std::vector<int>(venues.size(), rule), ","));
  auto incs = marketRule(rule);
  d.minTick = incs.empty() ? 0.01 : incs.front().increment;
  d.tradingHours = regularHours_;
  d.liquidHours = regularHours_;
  if (c.isOptionKind()) {
    d.underSymbol = s->symbol;
    if (c.kind == K::FuturesOption) {
      // The option's own expiry picks the future, which may be a later one than the front month
      // that underlyingContract would return.
      if (const FutureDef* f = futureFor(*s, contractDate(c)))
        d.underConId = f->contract.conId;
    } else if (const Contract* u = underlyingContract(*s)) {
      d.underConId = u->conId;
    }
  }
  return d;
}

}  // namespace quorvane::sim
