/*
 * Places quick orders in two forms. When the second word means call or put, the command reads the
 * words into one option request, gets the underlying's price and its option chain, picks a listed
 * expiration and then a strike on it, and works out a limit if asked. The result is written back
 * as an order text, so both forms end in the same text-order path. The reading and picking helpers
 * work on their arguments alone, while the command waits on quotes and logs what could not be
 * found.
 */
#include "quorvane/cmds/orders/fast.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>

#include "quorvane/cmds/market_time.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "quorvane/cmds/orders/order_entry.hpp"
#include "quorvane/cmds/quote_wait.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/instruments.hpp"
#include "quorvane/core/quote_view.hpp"
#include "velkit/dispatch.hpp"
#include "velkit/numeric/numeric.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

namespace fast {

namespace {

// ":N" as N (signed, at most six digits); nothing for any other word.
std::optional<int> steps(const std::string& w) {
  if (w.size() < 2 || w[0] != ':') return std::nullopt;
  std::string_view n = std::string_view(w).substr(1);
  bool negative = n[0] == '-';
  if (negative || n[0] == '+') n.remove_prefix(1);
  // The sign is gone by now, and the six-digit cap keeps the value well inside int: ":-2" gives
  // -2.
  auto v = velkit::digitsValue(n, 999'999);
  if (!v) return std::nullopt;
  return negative ? -static_cast<int>(*v) : static_cast<int>(*v);
}

double positiveNumber(const std::string& w, const char* what) {
  // A failed parse leaves v at 0, so unreadable text, zero, negatives, NaN and infinities all end
  // in the one error below.
  double v = 0;
  try {
    v = velkit::pyFloat(w);
  } catch (const std::exception&) {
  }
  if (!std::isfinite(v) || v <= 0) throw velkit::ValueError(fmt::format("Not a {}: {}", what, w));
  return v;
}

void readStrike(OptionWords& o, const std::string& w) {
  if (w[0] == ':') {
    o.strikeSteps = steps(w);
    if (!o.strikeSteps) throw velkit::ValueError("Not a strike selector (:N or a strike price): " + w);
    return;
  }
  o.strike = positiveNumber(w, "strike (:N or a strike price)");
}

void readExpiration(OptionWords& o, const std::string& w) {
  std::string digits = w;
  // Dashes are dropped only for the date test, so 2025-01-17 reads as 20250117; the day count
  // below still uses the word as typed.
  std::erase(digits, '-');
  if (digits.size() == 8 && velkit::plainDigits(digits)) {
    parseYyyymmdd(digits);  // throws for a date that does not exist
    o.date = digits;
    return;
  }
  auto days = velkit::digitsValue(w, 9999);
  if (!days) throw velkit::ValueError("Not an expiration (days to expiration or YYYYMMDD): " + w);
  o.days = static_cast<int>(*days);
}

void readPrice(OptionWords& o, std::string w) {
  // A price word replaces the adaptive default: "4.50" is a plain limit, "4.50*" an adaptive one,
  // and "*" alone is adaptive with no limit.
  o.adaptive = !w.empty() && w.back() == '*';
  if (o.adaptive) w.pop_back();
  if (w.empty()) return;  // "*": an adaptive market order
  if (w[0] == ':') {
    o.priceSteps = steps(w);
    if (!o.priceSteps) throw velkit::ValueError("Not a price selector (:N, a price or *): " + w);
    return;
  }
  o.limit = positiveNumber(w, "price (:N, a price or *)");
}

void readQuantity(OptionWords& o, const std::string& w) {
  double q = 0;
  try {
    q = velkit::pyFloat(w);
  } catch (const std::exception&) {
  }
  // q stays 0 when parsing fails, so one test refuses unreadable text along with 0 and fractions.
  if (!std::isfinite(q) || q == 0 || q != std::trunc(q))
    throw velkit::ValueError("Not a whole number of contracts: " + w);
  o.quantity = q;
}

}  // namespace

bool isOptionOrder(const std::vector<std::string>& words) {
  if (words.size() < 2) return false;
  std::string r = velkit::upper(words[1]);
  return r == "C" || r == "P" || r == "CALL" || r == "PUT";
}

OptionWords readOptionWords(const std::vector<std::string>& words) {
  if (words.size() < 4) throw velkit::ValueError("An option order needs an underlying, c or p, a strike and an expiration");
  OptionWords o;
  o.underlying = words[0];
  o.right = velkit::upper(words[1]).substr(0, 1);
  readStrike(o, words[2]);
  readExpiration(o, words[3]);
  std::vector<std::string> rest(words.begin() + 4, words.end());
  // Preview is taken off the end first, so it is not read as a price or quantity when those are
  // left out.
  if (!rest.empty() && velkit::upper(rest.back()) == "PREVIEW") {
    o.preview = true;
    rest.pop_back();
  }
  if (rest.size() > 2) throw velkit::ValueError("Unknown word in option order: " + rest[2]);
  if (rest.size() > 0) readPrice(o, rest[0]);
  // The price word comes first, so a quantity can be given only after one; "*" keeps the adaptive
  // market default.
  if (rest.size() > 1) readQuantity(o, rest[1]);
  return o;
}

std::optional<std::string> pickExpiration(const OptionWords& o, const std::vector<std::string>& expirations,
                                          date::year_month_day firstDay) {
  if (o.date) {
    // Text order equals date order for YYYYMMDD, which makes both searches valid as long as the
    // list is sorted. A typed date must itself be listed; no later one is put in its place.
    if (std::binary_search(expirations.begin(), expirations.end(), *o.date)) return o.date;
    return std::nullopt;
  }
  // With firstDay 20250110 and 7 days, start is 20250117; among 20250110, 20250116 and 20250124
  // the pick is 20250124.
  std::string start = yyyymmdd(date::sys_days{firstDay} + date::days(o.days));
  auto it = std::lower_bound(expirations.begin(), expirations.end(), start);
  if (it == expirations.end()) return std::nullopt;
  return *it;
}

std::optional<double> pickStrike(const OptionWords& o, const std::vector<double>& strikes, double price) {
  if (strikes.empty()) return std::nullopt;
  if (!o.strikeSteps) {
    // The tolerance allows for typed and listed strikes that differ only in their last
    // floating-point bits; the listed one is returned.
    for (double s : strikes)
      if (std::fabs(s - o.strike) < 1e-9) return s;
    return std::nullopt;
  }
  // Out of the money is up the list for calls and down for puts. With strikes 95, 100, 105 and 110
  // and a price of 101, the nearest is 100, so :1 gives 105 for a call and 95 for a put. The
  // signed type lets a step below the first strike show as negative.
  long long i = find_nearest(strikes, price) + (o.right == "C" ? *o.strikeSteps : -*o.strikeSteps);
  if (i < 0 || i >= static_cast<long long>(strikes.size())) return std::nullopt;
  return strikes[static_cast<std::size_t>(i)];
}

double stepLimit(double bid, double ask, int steps, double step, bool buy) {
  double target = (bid + ask) / 2 + (buy ? steps : -steps) * step;
  // Rounding up the negated target is rounding down, which a sale needs. With bid 1.00, ask 1.05,
  // step 0.05 and 2 steps, a buy aims at 1.125 and gets 1.15; a sale aims at 0.925 and gets 0.90.
  double onStep = buy ? velkit::roundnear(step, target, true) : -velkit::roundnear(step, -target, true);
  // A sale many steps below a low midpoint could reach zero or less; one step is the lowest limit
  // given.
  return std::max(step, onStep);
}

}  // namespace fast

struct IOpOrderFast : IOp {
  static constexpr const char* doc = R"(Place an order at once (adaptive unless priced): an instrument by name, or an option chosen by strike and expiration.

Usage:
    fast <symbol> <quantity | $amount> [kind] [@ price | price] [preview]
    fast <underlying> <c | p> <strike> <expiration> [price] [quantity] [preview]

Arguments:
    * symbol: Instrument name or row reference
    * quantity: Positive to buy, negative to sell; or a dollar amount such as $5000
    * kind: AF (default), AS, MKT, LMT, MIDPRICE, PRTMKT, REL, MOO or MOC, as for buy
    * price: A limit price, with or without "@"

Option orders:
    * underlying: A stock or an index (an index trades its weekly class: SPX as SPXW), or a row
      reference
    * c | p: Call or put
    * strike: :N for N listed strikes out of the money from the strike nearest the underlying's
      price (:0 at the money, :-1 one strike in the money); or a listed strike such as 5800
    * expiration: Days to expiration: 0 for the nearest expiration (today's when one trades today;
      from 16:00 the next day's), N for the first one at least N days later; or a date YYYYMMDD
    * price: :N for the option's midpoint plus N price steps of its market (minus for a sale; :0
      is the midpoint), moved onto a step toward the side that trades; or a limit price; or *
      for an adaptive market order (the default).
      A trailing * (:2*, 4.50*) has the adaptive algorithm work the limit order.
    * quantity: Contracts, positive to buy, negative to sell (default: 1)

Examples:
    fast AAPL 100
    fast :3 -2 1.25

    # One SPX call a strike out of the money expiring today, limit two steps over the midpoint,
    # worked by the adaptive algorithm (alias buy-spx)
    fast spx c :1 0 :2*

    # Sell two AAPL puts at the money, first expiration a week out or later, at the midpoint
    fast AAPL p :0 7 :0 -2)";

  std::vector<std::string> words;

  std::vector<DArg> argmap() override { return {velkit::arg("*words", words)}; }

  asio::awaitable<Value> run() override {
    if (!fast::isOptionOrder(words)) co_return co_await placeFromText(*this, orderTextOf(words), "AF");
    co_return co_await placeOption(fast::readOptionWords(words));
  }

 private:
  // Chooses the option, prices it, and places it through the order language.
  asio::awaitable<Value> placeOption(fast::OptionWords o) {
    std::string name = velkit::upper(o.underlying);
    // A row reference is kept as typed. Otherwise SPXW is first brought back to SPX, and a root
    // whose weekly class has another name gets the "I:" prefix to ask for the index itself.
    if (!rowNumber(name)) {
      name = indexRootOf(name);  // a weekly class names its index
      if (weeklyClassOf(name) != name) name = "I:" + name;
    }
    auto [found, underlying] = co_await state->quotes().positionalQuoteRepopulate(name);
    if (!underlying || (underlying->kind != ContractKind::Stock && underlying->kind != ContractKind::Index)) {
      spdlog::error("[{}] Option orders need a stock or index underlying", name);
      co_return Value(false);
    }
    const Contract& und = *underlying;
    // The quote is added before polling, as referencePrice can read only what is held under this
    // key.
    std::string key = state->quotes().addQuoteFromContract(und);
    auto price = co_await pollFor([&] { return referencePrice(key); });
    if (!price) {
      spdlog::error("[{}] No price for the underlying within {}", key, quoteWaitText());
      co_return Value(false);
    }

    Value chain = co_await runoplive("chain", velkit::quoteWord(und.symbol));
    if (!chain.is_object() || !chain.contains(und.symbol) || !chain[und.symbol].is_object() ||
        chain[und.symbol].empty()) {
      spdlog::error("[{}] No option chain", und.symbol);
      co_return Value(false);
    }
    // A reference into chain, which must therefore outlive it. Its keys are expiration dates and
    // its values lists of strikes.
    const Value& byDate = chain[und.symbol];
    std::vector<std::string> exps;
    for (const auto& [exp, list] : byDate.items()) exps.push_back(exp);
    std::sort(exps.begin(), exps.end());
    // From 16:00 Eastern the count starts at the next day, so 0 no longer picks an expiration
    // dated today.
    auto exp = fast::pickExpiration(o, exps, optionTradingDay(easternNow().get_local_time()));
    if (!exp) {
      spdlog::error("[{}] No expiration {} among {}", und.symbol,
                    o.date ? *o.date : fmt::format("{} or more days out", o.days), fmt::join(exps, ", "));
      co_return Value(false);
    }
    std::vector<double> strikes;
    for (const auto& s : byDate[*exp]) strikes.push_back(s.get<double>());
    // pickStrike moves by position in the list, so the strikes must be ascending.
    std::sort(strikes.begin(), strikes.end());
    auto strike = fast::pickStrike(o, strikes, *price);
    if (!strike) {
      spdlog::error("[{}] No strike {} on {} (underlying at {}; strikes {} to {})", und.symbol,
                    o.strikeSteps ? fmt::format(":{}", *o.strikeSteps) : velkit::pyRepr(o.strike), *exp,
                    velkit::pyRepr(*price), velkit::pyRepr(strikes.front()), velkit::pyRepr(strikes.back()));
      co_return Value(false);
    }
    // Options on an index are named by its weekly class, so SPX gives an SPXW contract; a stock
    // uses its own symbol.
    std::string root = und.kind == ContractKind::Index ? weeklyClassOf(und.symbol) : und.symbol;
    std::string option = occName(root, *exp, o.right, *strike);
    spdlog::info("[{}] Option {}: strike {} expiring {}, underlying at {}", und.symbol, option, velkit::pyRepr(*strike),
                 *exp, velkit::pyRepr(*price));

    std::optional<double> limit = o.limit;
    if (o.priceSteps) {
      limit = co_await stepLimit(option, *o.priceSteps, o.buy());
      if (!limit) co_return Value(false);
    }
    // A trailing star chooses AF and a bare price LMT. With no price word adaptive is still true
    // and no limit is added, which leaves a market order worked by AF.
    std::string text = fmt::format("{} {} {}", option, velkit::pyRepr(o.quantity), o.adaptive ? "AF" : "LMT");
    if (limit) text += " @ " + velkit::pyRepr(*limit);
    if (o.preview) text += " preview";
    co_return co_await placeFromText(*this, text, "AF");
  }

  // The midpoint of a two-sided quote, else a usable last price.
  std::optional<double> referencePrice(const std::string& key) const {
    if (auto sides = twoSidedQuote(state->quotes(), key)) return (sides->first + sides->second) / 2;
    auto* rec = state->quotes().quoteState.find(key);
    auto last = rec ? (*rec)->last() : std::nullopt;
    // Zero or below is not taken as a price, so the poll goes on until a positive one shows.
    if (isset(last) && *last > 0) return last;
    return std::nullopt;
  }

  // The limit `steps` price steps from the option's live midpoint (its quote added when missing),
  // in steps of its price increment at the midpoint (else of its decimals); nothing (logged)
  // without a two-sided quote.
  asio::awaitable<std::optional<double>> stepLimit(const std::string& option, int steps, bool buy) {
    auto [found, contract] = co_await state->quotes().positionalQuoteRepopulate(option);
    if (!contract) {
      if (namesExpiredContract(option))
        spdlog::error("[{}] The contract has expired", option);
      else
        spdlog::error("[{}] Contract not found", option);
      co_return std::nullopt;
    }
    std::string key = state->quotes().addQuoteFromContract(*contract);
    auto sides = co_await pollFor([&] { return twoSidedQuote(state->quotes(), key); });
    if (!sides) {
      spdlog::error("[{}] No bid and ask within {}", key, quoteWaitText());
      co_return std::nullopt;
    }
    // The step of its market at the midpoint, as the contract book learns it.
    Contracts& book = state->contracts();
    // The rules are learned before priceIncrement is asked for the step at this midpoint. When it
    // has none, the step comes from the decimals: 2 gives 0.01.
    co_await book.learnRules(*contract);
    double mid = (sides->first + sides->second) / 2;
    double step = book.priceIncrement(*contract, mid).value_or(std::pow(10.0, -book.decimals(*contract)));
    co_return fast::stepLimit(sides->first, sides->second, steps, step, buy);
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(orders, fast, IOpOrderFast, "fast")
