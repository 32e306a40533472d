// Command: straddle
// Category: Order Management
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <set>

#include "quorvane/cmds/orders/straddle.hpp"

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/market_time.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/instruments.hpp"
#include "quorvane/core/quote_view.hpp"
#include "quorvane/core/session_values.hpp"
#include "velkit/datetext/daterange.hpp"
#include "velkit/numeric/numeric.hpp"
#include "velkit/pyfmt/pyfmt.hpp"
#include "velkit/words.hpp"

namespace quorvane {

namespace straddle {

namespace {

// Turns width words into option legs around the at-the-money price and adds the resulting spread
// as a quote; it places no order. The functions in the straddle namespace choose price, expiration
// and strikes from plain values, while the command fetches what they need. Control runs from the
// underlying to its live quote, its chain, the price, the expiration and the legs, and ends in the
// add command. The underlying must be resolved first, because that step rewrites the symbol the
// later steps report. Some failures are logged and answered with null or false, others throw.
bool onlyLetters(const std::string& w) {
  // isalpha is undefined for negative char values, hence the unsigned char. An empty word answers
  // false and so goes on to the number parse.
  return !w.empty() && std::all_of(w.begin(), w.end(), [](unsigned char c) { return std::isalpha(c); });
}

// A width or offset word: a finite number of points no larger than the price itself (a put
// further away would have to strike below zero).
double widthNumber(const std::string& w, double price) {
  double v = velkit::pyFloat(w);
  // A word like "-INF" is not all letters because of its sign, so the letter tests in read() let
  // it through and it has to be stopped here at the latest.
  if (!std::isfinite(v)) throw velkit::ValueError("Width is not a finite number: " + w);
  // With a price of 150, widths of 150 and -150 pass and 150.5 is refused. The price is taken as
  // an absolute value so that a negative one still gives a usable limit.
  if (std::fabs(v) > std::fabs(price))
    throw velkit::ValueError(fmt::format("Width {} is out of range: at most {} points from the price", w,
                                         velkit::pyRepr(std::fabs(price))));
  return v;
}

// Reads width words into legs around the money.
struct WidthInterpreter {
  // Borrowed from the caller, so a reader must not outlive the chain it was built on.
  const std::vector<double>& chain;
  double price;  // the at-the-money price: every offset is measured from it
  // The listed strike nearest to the price, not the price itself: with strikes 5 apart, a price of
  // 151.3 gives 150.
  double atm;

  // Starting as a straddle lets a line of bare numbers work without a mode word.
  std::string mode = "STRADDLE";
  std::string side;
  // True between the two legs of a vertical: the first has been bought and the next number sells.
  bool currentlyLong = false;
  // Strikes of the latest straddle width only; verticals leave them untouched.
  std::optional<double> put, call;
  std::vector<Leg> legs;

  // at() makes an index outside the chain throw instead of reading past its end.
  double nearest(double target) const { return chain.at(static_cast<std::size_t>(find_nearest(chain, target))); }

  static bool isStraddleMode(const std::string& m) { return m == "STRADDLE" || m == "STRANGLE" || m == "S"; }

  // Takes one word at a time, and its meaning depends on the words before it. "V", "C", "0", "10"
  // sets the mode, sets the side, buys a call at the price and sells one 10 points above.
  void read(const std::string& w) {
    static const std::set<std::string> modes = {"STRADDLE", "STRANGLE", "S", "VERTICAL", "VERT", "V"};
    static const std::set<std::string> sides = {"PUT", "CALL", "P", "C", "PS", "CS"};
    if (modes.count(w)) {
      mode = w;
      // A side belongs to one mode word, so a new vertical has to name its side again.
      side.clear();
      return;
    }
    if (isStraddleMode(mode)) {
      if (onlyLetters(w)) throw velkit::ValueError("Unknown width word: " + w);
      double width = widthNumber(w, price);
      // signbit rather than `< 0`, because a width of -0 must still sell: it is the short straddle
      // at the money.
      std::string action = std::signbit(width) ? "SELL" : "BUY";
      double d = std::fabs(width);
      // Both strikes are measured from the price and then moved to listed ones. At 151.3 with
      // strikes 5 apart, width 10 aims at 141.3 and 161.3 and takes 140 and 160.
      put = nearest(price - d);
      call = nearest(price + d);
      // Equality is allowed because width 0 puts both legs on the at-the-money strike.
      if (!(*put <= atm && atm <= *call))
        throw velkit::ValueError(fmt::format("Strikes out of order: put {} atm {} call {}", *put, atm, *call));
      legs.emplace_back(action, "P", *put);
      legs.emplace_back(action, "C", *call);
      side.clear();
      currentlyLong = false;
      return;
    }
    // The word after a vertical's mode word must be its side; numbers are read only once it is
    // known.
    if (side.empty()) {
      if (!sides.count(w)) throw velkit::ValueError("A vertical needs a side (c or p) first, got: " + w);
      side = w;
      return;
    }
    // The side is already set here, so a second side word is refused as well; changing sides takes
    // a new mode word.
    if (onlyLetters(w)) throw velkit::ValueError("Unknown vertical word: " + w);
    // In a vertical the sign only says above or below the price. Buying or selling follows from
    // the position in the pair, unlike in a straddle.
    double offset = widthNumber(w, price);
    // The first letter is the option right: "PUT" and "PS" give P, "CALL" and "CS" give C.
    std::string right = side.substr(0, 1);
    // At a price of 150, "V P -5 -10" buys the put nearest 145 and sells the one nearest 140.
    legs.emplace_back(currentlyLong ? "SELL" : "BUY", right, nearest(price + offset));
    // PS and CS sell a third leg along with the second, further out. A second offset of -10 adds a
    // put at -20 for PS, and 10 adds a call at 15 for CS. The test needs currentlyLong as it was
    // before the flip below.
    if (currentlyLong && (side == "PS" || side == "CS"))
      legs.emplace_back("SELL", right, nearest(price + offset * (side == "PS" ? 2.0 : 1.5)));
    // Flipping after each number pairs them up, so four offsets make two verticals on the same
    // side.
    currentlyLong = !currentlyLong;
  }
};

}  // namespace

// Expects the expirations in ascending order as yyyymmdd text, where text order equals date order.
// Without that, the binary search could miss a valid one.
ExpirationChoice chooseExpiration(const std::vector<std::string>& expirations,
                                  date::local_time<std::chrono::system_clock::duration> easternNow, long long dte) {
  auto day = date::sys_days{optionTradingDay(easternNow)};
  ExpirationChoice choice{date::year_month_day{day + date::days(dte)}, std::nullopt};
  // Picks the first expiration on or after the start day: with some 3 and 10 days out, a dte of 5
  // takes the one at 10. If none is left, the choice stays empty and the caller must handle that.
  auto it = std::lower_bound(expirations.begin(), expirations.end(), yyyymmdd(choice.start));
  if (it != expirations.end()) choice.expiration = *it;
  return choice;
}

// Tries the sources in order: a non-zero override, the midpoint when both sides are set, then the
// last price. A bid of 1.00 and an ask of 1.20 give 1.10. The flag is true only for the last
// price, so the caller can warn about it.
std::optional<AtmPrice> atmPrice(double overridePrice, std::optional<double> bid, std::optional<double> ask,
                                 std::optional<double> last) {
  if (overridePrice != 0) return AtmPrice{overridePrice, false};
  if (isset(bid) && isset(ask)) return AtmPrice{(*bid + *ask) / 2, false};
  if (isset(last)) return AtmPrice{*last, true};
  return std::nullopt;
}

double roundedAtm(double price, bool isFuture, const Value* roundto) {
  // The null test comes first because an unset session variable arrives as a null pointer. Stocks,
  // indexes and futures at 1000 or below keep their exact price.
  if (roundto && truthy(*roundto) && isFuture && price > 1000)
    return velkit::roundnear(static_cast<double>(wholeNumber(*roundto, "roundto")), price);
  return price;
}

long long wholeNumber(const Value& v, const std::string& name, long long lo, long long hi) {
  return velkit::wholeValue(name, v, lo, hi);
}

// The chain must not be empty. Words are read strictly in the order given, since each may change
// how the next is understood.
WidthLegs legsForWidths(const std::vector<std::string>& widths, const std::vector<double>& chain, double price) {
  double atm = chain.at(static_cast<std::size_t>(find_nearest(chain, price)));
  WidthInterpreter reader{chain, price, atm};
  for (const auto& w : widths) reader.read(w);
  // The legs come out in Leg's own order, not in the order typed.
  std::sort(reader.legs.begin(), reader.legs.end());
  return WidthLegs{atm, reader.mode, reader.put, reader.call, std::move(reader.legs)};
}

// Each leg gets a ratio of 1; a leg that occurs twice is written twice rather than merged.
std::string spreadText(const std::vector<Leg>& legs, const std::string& root, const std::string& expiration,
                       const std::string& classSuffix) {
  std::vector<std::string> texts;
  for (const auto& [action, right, strike] : legs)
    texts.push_back(fmt::format("{} 1 {}{}", action, occName(root, expiration, right, strike), classSuffix));
  return fmt::format("{}", fmt::join(texts, " "));
}

}  // namespace straddle

namespace {

std::string legsReport(const std::vector<straddle::Leg>& legs) {
  std::vector<std::string> tuples;
  for (const auto& [action, right, strike] : legs)
    tuples.push_back(velkit::pyTupleRepr({Value(action), Value(right), Value(strike)}));
  return fmt::format("[{}]", fmt::join(tuples, ", "));
}

std::string contractText(const Contract& c) { return toValue(c).dump(); }

}  // namespace

// A run rewrites both `symbol` and `widths`, so after it they no longer hold what was typed.
struct IOpStraddleQuote : IOp {
  static constexpr const char* doc = R"(Generate straddle/strangle quotes for a symbol. ONLY adds quotes, does NOT place orders.

Usage:
    straddle <symbol> <widths...>
    straddle <symbol> vertical [call|put] <strike1> <strike2>
    straddle <symbol> v [c|p] <offset1> <offset2>

Arguments:
    * symbol: Symbol to quote (stock, future, or option chain)
    * widths: Strike widths from ATM. 0 = ATM straddle. Negative = short (sell) side.
    * vertical: Use vertical spread mode
    * call/put: Call or put side for vertical
    * v c / v p: Shorthand for vertical call/put

Examples:
    # ATM straddle
    straddle AAPL 0

    # Iron condor (0 at ATM, -10 short both sides)
    straddle AAPL 0 -10

    # Vertical call spread
    straddle AAPL vertical call 0 10

    # Shorthand vertical put spread
    straddle AAPL v p -5 -10)";

  std::string symbol;
  std::vector<std::string> widths;
  std::optional<std::string> tradingClass;  // declared only
  double overrideATM = 0.0;

  std::vector<DArg> argmap() override {
    return {
        velkit::arg("symbol", symbol, velkit::upper,
                    {.verify = [](const std::string& s) { return s.find(' ') == std::string::npos && !velkit::plainDigits(s); },
                     .desc = "Underlying for contracts to use for ATM quote and leg choices (we auto-convert "
                             "SPX->SPXW and NDX->NDXP)",
                     .expected = "a symbol without blanks that is not all digits"}),
        velkit::arg("*widths", widths,
                    {.deflt = std::vector<std::string>{"0"},
                     .desc = "How many points apart to place your legs (can be 0 to just to strangle P/C ATM). "
                             "Multiple widths can be defined. Positive widths are long and negative widths are "
                             "short (all widths are priced in points away from ATM)."}),
    };
  }

  asio::awaitable<Value> run() override {
    // Without a width there would be no legs, so an empty list also means the at-the-money
    // straddle.
    if (widths.empty()) widths = {"0"};
    // The word sets in WidthInterpreter hold capitals only, so "v c" would be refused without
    // this.
    for (auto& w : widths) w = velkit::upper(w);

    Underlying u = co_await underlying();
    // Refers into `u`, which lives in the coroutine until run() ends and so stays valid across the
    // awaits.
    const Contract& contract = u.contract;
    bool isFuture = contract.kind == ContractKind::Future;
    bool isIndex = contract.kind == ContractKind::Index;
    // Checked before any quote is added, so an unsupported kind leaves no new row behind.
    if (contract.kind != ContractKind::Stock && !isFuture && !isIndex) {
      spdlog::error("Spreads are only supported on stocks and futures and index options, but you tried to run a "
                    "spread on: {}",
                    contractText(contract));
      co_return nullptr;
    }

    // An index trades its weekly class; a future its "/" root.
    std::string tradeSymbol = weeklyClassOf(contract.symbol);
    std::string quotesym = state->contracts().lookupKey(contract);
    // Only a root that the weekly class mapping left unchanged gets the slash.
    if (tradeSymbol == contract.symbol && isFuture) tradeSymbol = "/" + tradeSymbol;

    auto quote = co_await liveQuote(contract, tradeSymbol, quotesym);
    if (!quote) co_return false;

    // Must follow liveQuote, which finds the row under its lookup key; the chain of a future is
    // asked for by its root instead.
    if (isFuture) quotesym = "/" + contract.symbol;
    Value strikes = co_await chainOf(quotesym);
    if (!strikes.is_object() || strikes.empty()) {
      spdlog::error("[{} :: {}] No strikes found?", symbol, quotesym);
      co_return nullptr;
    }

    // The price at the money.
    auto price = straddle::atmPrice(overrideATM, quote->bid(), quote->ask(), quote->last());
    if (!price) {
      spdlog::error("No prices are populated, so we can't find a market price!");
      co_return nullptr;
    }
    // An index may be priced from its last value without a warning.
    if (price->fromLast && !isIndex) spdlog::warn("[{}] Quotes aren't populated, so using LAST price", contract.symbol);
    double currentPrice = straddle::roundedAtm(price->price, isFuture, findVar("roundto"));
    spdlog::info("[{}] Using ATM price: {}", symbol, velkit::pyFormat(currentPrice, ",.2f"));

    // The expiration.
    std::vector<std::string> exps;
    for (const auto& [exp, list] : strikes.items()) exps.push_back(exp);
    // chooseExpiration searches by halves and relies on this order.
    std::sort(exps.begin(), exps.end());
    spdlog::info("Expiration dates ({}): {}", exps.size(), fmt::join(exps, ", "));
    long long dte = 0;
    // Days either way, and the start date they give, stay within the supported dates.
    const long long span = velkit::supportedSpanDays();
    // Unset means 0, which starts at the current option trading day; a negative value starts
    // before it.
    if (auto* v = findVar("dte")) dte = straddle::wholeNumber(*v, "dte", -span, span);
    auto choice = straddle::chooseExpiration(exps, easternNow().get_local_time(), dte);
    velkit::requireSupportedDay(choice.start, "start date");
    std::string startText = yyyymmdd(choice.start);
    if (!choice.expiration)
      throw velkit::ValueError("No expiration on or after " + startText + " for " + quotesym);
    const std::string& useExp = *choice.expiration;
    spdlog::info("Using start date {} to discover nearest expiration ({} DTE): {}",
                 startText.substr(0, 4) + "-" + startText.substr(4, 2) + "-" + startText.substr(6, 2), dte, useExp);
    std::vector<double> useChain;
    for (const auto& s : strikes.at(useExp)) useChain.push_back(s.get<double>());
    // Has to come before legsForWidths, which would fail on an empty chain without naming the
    // symbol or the expiration.
    if (useChain.empty()) throw velkit::ValueError("No strikes for " + quotesym + " on " + useExp);

    // The legs.
    auto legs = straddle::legsForWidths(widths, useChain, currentPrice);
    // This summary describes exactly one put and one call. With several widths, put and call would
    // belong to the last one only.
    if (legs.mode == "STRADDLE" && legs.legs.size() == 2 && legs.put && legs.call)
      spdlog::info("[{} :: {}] USING SPREAD: [put {}] <-(${} wide)-> [atm {}] <-(${} wide)-> [call {}]", symbol,
                   tradeSymbol, velkit::pyFormat(*legs.put, ".2f"), velkit::pyFormat(legs.atm - *legs.put, ",.2f"),
                   velkit::pyFormat(legs.atm, ".2f"), velkit::pyFormat(*legs.call - legs.atm, ",.2f"),
                   velkit::pyFormat(*legs.call, ".2f"));
    spdlog::info("Legs Report: {}", legsReport(legs.legs));
    // Reached when the words hold no number, such as "v c", which sets a mode and a side but makes
    // no leg.
    if (legs.legs.empty()) {
      spdlog::error("No legs generated? What went wrong?");
      co_return nullptr;
    }
    // The quotes keep the spread, which contains blanks, together as one argument. The answer of
    // the add command becomes the answer of this one.
    co_return co_await runoplive("add", "\"" + straddle::spreadText(legs.legs, tradeSymbol, useExp, u.classExt) + "\"");
  }

 private:
  struct Underlying {
    Contract contract;
    std::string classExt;  // "-CLASS" typed after the symbol, or ""
  };

  // The underlying: a live row's contract, or the typed symbol (an index name without its
  // "I:") qualified. `symbol` becomes the row's key, or loses its "-CLASS".
  asio::awaitable<Underlying> underlying() {
    Underlying u;
    // A row reference already has its contract, so it skips the name lookup and carries no class
    // suffix.
    if (!symbol.empty() && symbol[0] == ':') {
      auto [found, c] = state->quotes().quoteResolve(symbol);
      if (!found || found->empty() || !c) throw velkit::ValueError("No quote row " + symbol);
      symbol = *found;
      u.contract = *c;
      co_return u;
    }
    if (auto dash = symbol.find('-'); dash != std::string::npos) {
      if (symbol.find('-', dash + 1) != std::string::npos)
        throw velkit::ValueError("At most one trading class may follow the symbol: " + symbol);
      // Cut out before `symbol` is shortened below. "ABC-XYZ" leaves the symbol "ABC" and the
      // suffix "-XYZ"; "ABC-" leaves no suffix.
      std::string cls = symbol.substr(dash + 1);
      if (dash == 0) throw velkit::ValueError("Not an instrument name: " + symbol);  // "-1" names nothing
      symbol = symbol.substr(0, dash);
      if (!cls.empty()) u.classExt = "-" + cls;
    }
    static const std::set<std::string> indexes = {"SPX", "NQ", "RTY", "VX", "VIX"};
    // The prefix serves the lookup and its messages, while `symbol` stays bare. A name typed with
    // a slash, like "/NQ", is not in the set and is looked up as it stands.
    std::string prefix = indexes.count(symbol) ? "I:" : "";
    auto named = contractForName(prefix + symbol);
    spdlog::info("[{}{}] Looking up: {}", prefix, symbol, named ? contractText(*named) : std::string("None"));
    if (!named) throw velkit::ValueError("Not an instrument name: " + prefix + symbol);
    std::vector<Contract> one{*named};
    auto qualified = co_await state->contracts().qualify(std::move(one));
    // One contract went in, so exactly one filled result must come back; an empty slot counts as
    // not found.
    if (qualified.size() != 1 || !qualified[0]) throw velkit::ValueError("Contract not found: " + prefix + symbol);
    u.contract = *qualified[0];
    u.contract.localSymbol = "";
    spdlog::info("[{}] Found contract: {}", symbol, contractText(u.contract));
    if (!u.contract.conId)
      throw velkit::ValueError("Why isn't contract qualified? contract=" + contractText(u.contract));
    co_return u;
  }

  // The underlying's live quote, added when missing: an index once under its own name (its
  // option root names no quote), anything else by its trade symbol, in at most 100 turns.
  // Null (logged) when it does not come.
  asio::awaitable<std::shared_ptr<QuoteRecord>> liveQuote(Contract contract, std::string tradeSymbol,
                                                          std::string quotesym) {
    try {
      auto ex = co_await asio::this_coro::executor;
      bool indexAdded = false;
      for (int attempt = 0; attempt < 100; ++attempt) {
        // Tested before anything is added, so a quote that is already live returns on the first
        // turn.
        if (auto* rec = state->quotes().quoteState.find(quotesym)) co_return *rec;
        spdlog::info("[{} :: {}] Quote doesn't exist yet, adding quote...", tradeSymbol, quotesym);
        if (contract.kind != ContractKind::Index) {
          co_await runoplive("add", velkit::quoteWord(tradeSymbol));
        } else if (!indexAdded) {
          // Set before the await so the index is asked for once; the remaining turns only wait for
          // its row.
          indexAdded = true;
          co_await runoplive("add", velkit::quoteWord("I:" + contract.symbol));
        }
        // Gives the executor a turn so other work can run between checks; without it, the turns of
        // an index after its add would pass with nothing else running.
        co_await asio::post(ex, asio::use_awaitable);
      }
    } catch (const StoreRefused&) {
      // This handler must stay ahead of the general one, which would turn the refusal into a null
      // quote.
      throw;  // the row was not added: the line fails naming the store's reason
    } catch (const std::exception&) {
      // A cancelled command has to end as cancelled, not be logged as a missing quote.
      velkit::rethrowIfCancelled(std::current_exception());
      spdlog::error("Failed to find symbol for adding quotes! ({})", velkit::describe(std::current_exception()));
      co_return nullptr;
    }
    spdlog::error("Quote didn't work? Can't do this without a quote.");
    co_return nullptr;
  }

  // The strikes by expiration that the chain command answers for `quotesym`.
  asio::awaitable<Value> chainOf(std::string quotesym) {
    Value chainResult = co_await runoplive("chain", velkit::quoteWord(quotesym));
    // The answer is a map keyed by the name asked for, so the same spelling must serve for the
    // request and the lookup.
    if (!chainResult.is_object() || !chainResult.contains(quotesym))
      throw velkit::ValueError("No chain for " + quotesym + ": " + chainResult.dump());
    co_return chainResult.at(quotesym);
  }

  // The pointer leads into the session's own map, so use it at once and do not hold it across an
  // await, where the variable could be changed or removed.
  const Value* findVar(const std::string& name) const {
    auto it = state->session().localvars.find(name);
    return it == state->session().localvars.end() ? nullptr : &it->second;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(orders, straddle, IOpStraddleQuote, "straddle")
