#include <algorithm>
#include <set>

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/market_time.hpp"
#include "quorvane/cmds/quotes/chain.hpp"
#include "quorvane/cmds/usage_answer.hpp"
#include "quorvane/cmds/utils.hpp"
#include "quorvane/core/broker.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/instruments.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "quorvane/core/quote_view.hpp"
#include "velkit/async.hpp"
#include "velkit/clock.hpp"
#include "velkit/datetext/daterange.hpp"
#include "velkit/datetext/isodate.hpp"
#include "velkit/words.hpp"

namespace quorvane {

std::chrono::steady_clock::duration chainFetchTimeout = std::chrono::seconds(180);

namespace {

std::string withoutDashes(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
  return s;
}

// The expiration filter of a typed expiration, or "" for none. MM-DD completes with the
// current year, or the next one when that date has passed.
std::string expirationFilter(const std::string& typed) {
  std::string e = withoutDashes(typed);
  if (e.size() == 4) {
    auto today = date::year_month_day(date::floor<date::days>(easternNow().get_local_time()));
    int year = static_cast<int>(today.year());
    std::string filter = std::to_string(year) + e;
    if (velkit::plainDigits(e) && filter < yyyymmdd(today)) filter = std::to_string(year + 1) + e;
    return filter;
  }
  if (e.size() == 6 && velkit::plainDigits(e)) return "20" + e;
  if (e.size() == 8 && velkit::plainDigits(e)) return e;
  return "";
}

// The filter of a typed expiration; a date that names no calendar day ("13-45") is refused.
std::string checkedExpirationFilter(const std::string& typed) {
  std::string filter = expirationFilter(typed);
  if (filter.size() == 8 && velkit::plainDigits(filter)) try {
      parseYyyymmdd(filter);
    } catch (const velkit::ValueError&) {
      throw velkit::ValueError("Not a date: " + typed + " (an expiration is MM-DD, YYMMDD or YYYYMMDD)");
    }
  return filter;
}

// A stored chain keeps until 17:00 US/Eastern on the tenth day after its fetch.
constexpr date::days kKeepDays{10};

// Seconds from now until 17:00 US/Eastern ten days later (seconds and fraction of now kept).
double expireSeconds() {
  auto now = easternNow();
  auto local = now.get_local_time();
  auto day = date::floor<date::days>(local);
  auto tod = local - day;
  auto secsAndFraction = tod - date::floor<std::chrono::minutes>(tod);
  auto at = day + kKeepDays + std::chrono::hours(17) + secsAndFraction;
  auto expireAt = fromEasternCompatible(date::floor<std::chrono::microseconds>(at));
  return std::chrono::duration<double>(expireAt - now.get_sys_time()).count();
}

// The US/Eastern date a stored chain was fetched on, from the moment the store kept it; nothing
// for an entry without one (written before the store kept it) or off the supported dates.
std::optional<date::year_month_day> fetchDayOf(std::optional<double> storedAt) {
  using Seconds = std::chrono::duration<double>;
  const double first = Seconds(velkit::firstSupportedMoment().time_since_epoch()).count();
  const double last = Seconds(velkit::lastSupportedMoment().time_since_epoch()).count();
  if (!storedAt || !(*storedAt >= first && *storedAt <= last)) return std::nullopt;
  return easternToday(TimePoint{std::chrono::duration_cast<TimePoint::duration>(Seconds(*storedAt))});
}

// The chain without the expirations over at `now` (their last session has closed), the others in
// their order. Every chain a run answers, stored or fetched, passes through here.
Value comingExpirations(const Value& chain, TimePoint now) {
  const BrokerCalendar calendar = marketBrokerCalendar();
  const auto today = easternToday(now);
  Value coming = Value::object();
  for (const auto& [exp, strikes] : chain.items()) {
    std::string day = withoutDashes(exp);
    auto date = day.size() == 8 && velkit::plainDigits(day) ? velkit::readCompactDate(day) : std::nullopt;
    // A date off the supported dates has no hours: it is over once its day has passed.
    bool over = date && (velkit::supportedDay(*date) ? now >= calendar.expiryMoment(*date) : *date < today);
    if (!over) coming[exp] = strikes;
  }
  return coming;
}

// Whether a stored chain answers a run at `now`: it holds an expiration still to come, and it was
// fetched on a known day no later than today (a clock set back, as a simulated one may be, finds
// it stale, and so does an entry whose fetch day is unknown).
bool answersNow(const Value& stored, std::optional<double> storedAt, TimePoint now) {
  if (!stored.is_object() || comingExpirations(stored, now).empty()) return false;
  auto fetched = fetchDayOf(storedAt);
  return fetched && *fetched <= easternToday(now);
}

}  // namespace

struct IOpOptionChain : IOp {
  static constexpr const char* doc = R"(Print option chain for a symbol showing all strikes and expirations.

Usage:
    chain <symbol> [expiration]

Arguments:
    * symbol: Underlying symbol to show option chain
    * expiration: (optional) Specific expiration date (e.g., 04-17, 20260417)

Examples:
    # All expirations
    chain AAPL

    # One expiration
    chain AAPL 04-17)";

  std::vector<std::string> args;

  std::vector<DArg> argmap() override {
    return {velkit::arg("*args", args, [](const std::vector<std::string>& ws) {
      std::vector<std::string> out;
      for (const auto& w : ws) out.push_back(velkit::upper(w));
      return out;
    })};
  }

  asio::awaitable<Value> run() override {
    bool preview = !args.empty() && args.back() == "PREVIEW";
    std::vector<std::string> words;
    for (const auto& a : args)
      if (a != "PREVIEW" && a != "REFRESH") words.push_back(a);
    if (words.empty()) co_return cmds::usageAnswer("chain <SYMBOL> [EXPIRATION] (e.g., chain NVDA 04-17)");

    std::string symbol = words[0];
    std::string filter = words.size() > 1 ? checkedExpirationFilter(words[1]) : "";
    symbol = indexRootOf(symbol);  // a weekly class reads its index's chain

    std::optional<Contract> found;
    if (!symbol.empty() && symbol[0] == ':') {
      auto [sym, c] = state->quotes().quoteResolve(symbol);
      if (!sym || sym->empty()) throw velkit::ArgumentError("No quote row " + symbol);
      symbol = *sym;
      found = c;  // a copy: the live row keeps its contract
    }

    Value result = Value::object();
    CacheKey cacheKey{"chains", symbol};
    const auto now = velkit::clock().now();
    auto stored = cache->get(cacheKey);
    if (stored && answersNow(*stored, cache->storedAt(cacheKey), now)) {
      if (preview) spdlog::info("[{}] Already cached: {}", symbol, prettyValue(*stored));
      result[symbol] = *stored;
    } else {
      result = co_await fetch(symbol, found, cacheKey);
    }
    // The store keeps the chain whole; past expirations are never answered.
    if (result.contains(symbol) && result[symbol].is_object())
      result[symbol] = comingExpirations(result[symbol], now);

    if (!filter.empty() && result.contains(symbol) && result[symbol].is_object()) {
      Value only = Value::object();
      for (const auto& [exp, strikes] : result[symbol].items())
        if (withoutDashes(exp) == filter) {
          only[exp] = strikes;
          break;
        }
      result[symbol] = only;
    }
    co_return result;
  }

 private:
  asio::awaitable<Value> fetch(const std::string& symbol, std::optional<Contract> found, const CacheKey& cacheKey) {
    Value result = Value::object();
    std::optional<Contract> contract = found ? found : contractForName(symbol);
    std::optional<Contract> tmpl = contract;
    // A stock or future asks for its options by their secType; an index is qualified instead. A
    // continuous future (only a row holds one) is reported unknown and fetched as it stands.
    std::optional<ContractKind> optionKind = contract ? optionKindOf(contract->kind) : std::nullopt;
    if (contract && contract->kind == ContractKind::Index) {
      std::vector<Contract> one(1, *contract);
      auto q = co_await state->contracts().qualify(std::move(one));
      tmpl = q.empty() ? std::nullopt : q[0];
    } else if (optionKind && contract->kind != ContractKind::ContFuture) {
      tmpl->secType = defaultSecType(*optionKind);
      tmpl->conId = 0;
    } else {
      spdlog::error("Unknown contract type requested for chain? Got: {}",
                    contract ? toValue(*contract).dump() : std::string("None"));
    }
    spdlog::info("[chains] Fetching for {} using {}", symbol, tmpl ? toValue(*tmpl).dump() : std::string("None"));

    std::vector<date::year_month_day> useDates;
    if (tmpl && tmpl->isOptionKind()) {
      tmpl->strike = 0.0;
      std::string d = symbol.size() >= 15 ? "20" + symbol.substr(symbol.size() - 15, 6) : "";
      useDates.push_back(parseYyyymmdd(d));
    } else {
      useDates = nextTradingDays(easternToday(velkit::clock().now()), 40);
    }
    std::set<std::string> monthSet;
    for (const auto& d : useDates) monthSet.insert(yyyymmdd(d).substr(0, 6));
    std::vector<std::string> fetchDates(monthSet.begin(), monthSet.end());
    Value shown = Value(fetchDates);
    spdlog::info("Fetching for dates: {}", shown.dump());
    spdlog::info("[{}{}] Fetching strikes...", symbol, shown.dump());

    Value strikes;
    try {
      if (!tmpl) throw velkit::ValueError("no contract to fetch a chain for");
      strikes =
          co_await velkit::withTimeout(state->contracts().fetchContractExpirations(*tmpl, fetchDates), chainFetchTimeout);
    } catch (const std::exception&) {
      velkit::rethrowIfCancelled(std::current_exception());
      spdlog::error("[{}] Error while fetching contract details... ({})", symbol,
                    velkit::describe(std::current_exception()));
      spdlog::info("Strikes: {}", prettyValue(result));
      co_return result;
    }
    bool complete = strikes.is_object() && !strikes.empty();
    if (complete)
      for (const auto& [exp, list] : strikes.items())
        if (!list.is_array() || list.empty()) complete = false;
    // A fetch that answered as its line was stopped stores nothing: the stop keeps the stores as they were.
    co_await velkit::throwIfCancelled();
    // A store that refuses the chain fails the line with its reason: the chain was not kept.
    if (complete) cache->set(cacheKey, strikes, expireSeconds());
    result[symbol] = strikes;
    spdlog::info("Strikes: {}", prettyValue(result));
    co_return result;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(quotes, chain, IOpOptionChain, "chain")
