// Command: advice
// Category: Utilities
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <sstream>

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/utils.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/instruments.hpp"
#include "quorvane/core/quote_view.hpp"
#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

namespace {

// A quote value, NaN while the broker has not sent it.
double orNan(const std::optional<double>& v) { return v.value_or(std::numeric_limits<double>::quiet_NaN()); }

// (value - base) / base; a zero base fails like a division by zero.
double distance(double value, double base) {
  // Floating-point division would give infinity or NaN here instead of failing, so the zero is
  // tested by hand. A NaN base passes the test and gives a NaN distance.
  if (base == 0) throw velkit::ValueError("float division by zero");
  return (value - base) / base;
}

// Looks up one EMA by its exact length in seconds. A length the record does not hold is an error,
// never a default value.
double emaAt(const QuoteRecord& r, double seconds) {
  auto it = r.ema.find(seconds);
  if (it == r.ema.end()) throw velkit::ValueError(fmt::format("no {} EMA for {}", velkit::pyRepr(seconds),
                                                              r.contract.localSymbol));
  return it->second;
}

// Takes a fraction, not a percentage: 0.0123 becomes "1.23 %".
std::string percentText(double fraction) { return velkit::pyFormat(fraction * 100, ",.2f") + " %"; }

// Sorts its own copy, so the caller's order survives. The list must not be empty; {1, 2, 4, 9}
// gives (2 + 4) / 2 = 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

// Adds an SPX straddle, logs how far its legs and VIX stand from their VWAPs, then scores three
// futures from their live quote records. The figures go to the log only; the command itself
// answers null.
struct IOpAdviceMode : IOp {
  static constexpr const char* doc = R"(Generate a market strength score based on active data metrics.

    Usage:
        advice [symbol ...]

    Arguments:
        * symbol: Optional symbols to run stats for (defaults to include default futures)

    Returns:
        Dictionary with market strength metrics including:
        - VWAP distances for calls and puts
        - VIX analysis
        - EMA crossovers for RTY, ES, NQ
        - Long/short signals

    Examples:
        # Run advice with defaults
        advice

        # Run advice for specific symbols
        advice SPX SPY
    )";

  std::vector<std::string> symbols;  // accepted; the scored instruments are always the three futures

  std::vector<DArg> argmap() override {
    return {velkit::arg("*symbols", symbols, {.desc = "Run stats for specific symbol(s) plus default futures"})};
  }

  asio::awaitable<Value> run() override {
    // Comes first because spxVwap reads the names of the added spreads out of this answer.
    Value addedContracts = co_await runoplive("straddle", "SPX");
    spxVwap(addedContracts);
    vixVwap();

    std::vector<Contract> futs;
    std::istringstream words("/RTY /ES /NQ");
    for (std::string w; words >> w;) {
      auto c = contractForName(w);
      if (!c) throw velkit::ValueError("Not an instrument name: " + w);
      futs.push_back(*c);
    }
    auto qualified = co_await state->contracts().qualify(futs);
    // The answers are matched to `futs` by position in the loop below, so a different count would
    // pair results with the wrong names or index past the end.
    if (qualified.size() != 3) throw velkit::ValueError(fmt::format("qualify answered {} contracts", qualified.size()));
    Value stats = Value::object();
    for (std::size_t i = 0; i < 3; ++i) {
      if (!qualified[i]) throw velkit::ValueError("Contract not found: " + nameForContract(futs[i]));
      std::string key = state->contracts().lookupKey(*qualified[i]);
      auto* rec = state->quotes().quoteState.find(key);
      // The futures are not subscribed here, unlike the option legs; one that is not live ends the
      // run before any score is logged.
      if (!rec || !*rec) throw velkit::ValueError(key + " is not live: add it first");
      stats[qualified[i]->localSymbol] = tickerScores(**rec);
    }
    spdlog::info("Result: {}", prettyValue(stats));
    co_return nullptr;
  }

  // 100 x (fast - slow) / slow, two decimals.
  static double emaCheck(const QuoteRecord& ticker, double fast, double slow) {
    // With a fast EMA of 101 and a slow one of 100 the result is 1.0, so a positive figure means
    // the shorter average is above the longer.
    double s = emaAt(ticker, slow);
    return velkit::pyRound(100 * (emaAt(ticker, fast) - s) / s, 2);
  }

  static Value tickerScores(const QuoteRecord& ticker) {
    // The record must hold the 120, 300 and 1800 second EMAs; a missing one throws from emaAt and
    // ends the whole run.
    double medium = emaCheck(ticker, 120, 300);
    double longer = emaCheck(ticker, 300, 1800);
    auto current = ticker.current();
    Value vwap;
    // Without a current price, or with a price of zero, the score keeps its default Value. A price
    // without a VWAP gives NaN through orNan, while a VWAP of exactly zero throws.
    if (current && *current != 0) vwap = distance(*current, orNan(ticker.vwap()));

    std::vector<double> durations;
    for (const auto& [seconds, value] : ticker.ema) durations.push_back(seconds);
    // The loop below drops the first and last duration, so three are needed to leave at least one
    // value for the median, the mean, front() and back().
    if (durations.size() < 3) throw velkit::ValueError("too few EMA durations for " + ticker.contract.localSymbol);
    std::vector<double> e;
    for (std::size_t i = 1; i + 1 < durations.size(); ++i) e.push_back(emaAt(ticker, durations[i]));
    double mean = std::accumulate(e.begin(), e.end(), 0.0) / static_cast<double>(e.size());
    // The base lies midway between median and mean. For e = {20, 10, 18} the median is 18 and the
    // mean 16, so the base is 17.
    double base = (median(e) + mean) / 2;
    double e0 = e.front(), e1 = e.back();

    Value scores = Value::object();
    scores["vwap"] = vwap;
    scores["medium"] = medium;
    scores["long"] = longer;
    // Compares the base with the two end values only. With ends 20 and 18 and a base of 17, "butt"
    // is true, "crown" is false, "buttscore" is (3 + 1) / 2 = 2 and "crownscore" is -2. When all
    // values are equal, both flags are true.
    scores["butt"] = base <= e0 && base <= e1;
    scores["crown"] = base >= e0 && base >= e1;
    scores["buttscore"] = velkit::pyRound(((e0 - base) + (e1 - base)) / 2, 2);
    scores["crownscore"] = velkit::pyRound(((base - e0) + (base - e1)) / 2, 2);
    scores["quoteflow"] = ticker.quoteflow.analyze();
    return scores;
  }

 private:
  // The option records of the spread `straddle` added: its legs, each added to the view when
  // not live yet.
  std::vector<std::shared_ptr<QuoteRecord>> spxRecords(const Value& added) {
    if (!added.is_object() || !added.contains("added") || !added["added"].is_array())
      throw velkit::ValueError("straddle added nothing");
    std::vector<std::shared_ptr<QuoteRecord>> out;
    auto& view = state->quotes();
    for (const auto& name : added["added"]) {
      if (!name.is_string()) continue;
      auto* spread = view.quoteState.find(name.get<std::string>());
      if (!spread || !*spread) throw velkit::ValueError("no live spread " + name.get<std::string>());
      // Legs are resolved through the contract cache by their id; a leg that is not cached, or is
      // not an option, is passed over without an error.
      for (const auto& leg : (*spread)->contract.comboLegs) {
        auto c = state->contracts().cached(leg.conId);
        if (!c || c->kind != ContractKind::Option) continue;
        auto* rec = view.quoteState.find(view.addQuoteFromContract(*c));
        if (rec && *rec) out.push_back(*rec);
      }
    }
    return out;
  }

  void spxVwap(const Value& added) {
    // Both start at zero, so a side without a leg is logged as 0.00 %. When several legs share a
    // side, the last one read sets the figure.
    double callVWAPDistance = 0, putVWAPDistance = 0;
    try {
      for (const auto& t : spxRecords(added)) {
        const std::string& right = t->contract.right;
        if (right != "C" && right != "P") continue;
        auto bid = t->bid(), vwap = t->vwap();
        if (!bid || !vwap) throw velkit::ValueError("a leg without bid or VWAP");
        // A bid of 4.50 against a VWAP of 5.00 gives -0.1, logged as -10.00 %.
        double d = distance(*bid, *vwap);
        (right == "C" ? callVWAPDistance : putVWAPDistance) = d;
      }
      spdlog::info("SPX Call VWAP: {}", percentText(callVWAPDistance));
      spdlog::info("SPX Put VWAP: {}", percentText(putVWAPDistance));
    } catch (const StoreRefused&) {
      // This handler must stand before the general one, which would otherwise turn the refusal
      // into a mere warning.
      throw;  // a leg's row was not added: the line fails naming the store's reason
    } catch (const std::exception&) {
      // A cancellation also arrives as an exception and has to leave the command; other failures
      // only log a warning, and run() goes on to VIX.
      velkit::rethrowIfCancelled(std::current_exception());
      spdlog::warn("SPX Strikes VWAP not populated yet... try again soon.");
    }
  }

  // VIX must be live with a VWAP; without one the run fails.
  void vixVwap() {
    auto* v = state->quotes().quoteState.find("VIX");
    if (!v || !*v) throw velkit::ValueError("VIX is not live: add I:VIX first");
    auto vwap = (*v)->vwap();
    if (!vwap || *vwap == 0) throw velkit::ValueError("VIX VWAP not populated yet... try again soon.");
    // A missing last price shows as NaN and does not fail the run. A last of 19 against a VWAP of
    // 20 logs -5.00 %.
    spdlog::info("VIX vwap: {}", percentText(distance(orNan((*v)->last()), *vwap)));
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(utilities, advice, IOpAdviceMode, "advice")
