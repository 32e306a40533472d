/*
 * Answers an exposure command by joining one expiration's open interest with the Greeks of options
 * already in the quote view. `runLoad` resolves names and dates, takes the spot price, awaits the
 * open interest, then looks up a call and a put Greek for each strike and hands the aligned lists
 * to `loadExposure`. A missing spot price, empty open interest or a needed Greek that is absent
 * ends the run with an "error" value instead of a result.
 */
#include "quorvane/cmds/indicators/load_run.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "quorvane/cmds/indicators/expiration.hpp"
#include "quorvane/cmds/indicators/open_interest.hpp"
#include "quorvane/cmds/indicators/underlying.hpp"
#include "quorvane/cmds/service_reply.hpp"
#include "velkit/dispatch.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane::indicators {

namespace {

struct Names {
  const char* word;   // "deltaload"
  const char* title;  // "DELTALOAD"
  const char* greekKey;  // "delta"
  // Decimals kept in the reply's rows. Gammas are usually much smaller than deltas: 0.001234 would
  // shrink to 0.0012 at 4 digits but survives whole at 6.
  int greekDigits;
};

Names namesOf(Greek g) {
  return g == Greek::Delta ? Names{"deltaload", "DELTALOAD", "delta", 4} : Names{"gammaload", "GAMMALOAD", "gamma", 6};
}

bool wantsEstimates(const std::vector<std::string>& method) {
  for (auto w : method) {
    std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return std::tolower(c); });
    // A substring match on the lower-cased word, so "MONEY" and "--money" both switch estimates
    // on; other words are ignored.
    if (w.find("money") != std::string::npos) return true;
  }
  return false;
}

// The underlying's spot: the first of last, bid and ask that is set, finite and not zero.
double spotOf(const std::shared_ptr<QuoteRecord>& rec) {
  if (!rec || !rec->ticker) return 0.0;
  // With last unset, bid 0 and ask 5.1 the result is 5.1. Since a zero price is never accepted
  // here, the 0.0 returned below can only mean that no price was found.
  for (auto v : {rec->ticker->last, rec->ticker->bid, rec->ticker->ask})
    if (auto p = nonZeroPrice(v)) return *p;
  return 0.0;
}

// An option that is not live, one without model Greeks and one whose Greek is not finite all give
// nothing; `loadExposure` decides whether that absence matters.
std::optional<double> liveGreek(AppCore& state, const std::string& key, Greek g) {
  auto rec = liveRecord(state, key);
  if (!rec || !rec->ticker || !rec->ticker->modelGreeks) return std::nullopt;
  const auto& greeks = *rec->ticker->modelGreeks;
  return finite(g == Greek::Delta ? greeks.delta : greeks.gamma);
}

// NaN marks a Greek that was absent and not needed, and becomes null in the reply.
Value greekValue(double v, int digits) { return std::isnan(v) ? Value(nullptr) : Value(velkit::pyRound(v, digits)); }

}  // namespace

boost::asio::awaitable<Value> runLoad(AppCore& state, Greek greek, std::string symbol, const std::string& expiration,
                                      const std::vector<std::string>& method) {
  const Names n = namesOf(greek);
  auto services = serviceRun(state);
  auto name = underlyingName(symbol);
  symbol = name.symbol;
  bool estimates = wantsEstimates(method);
  auto dates = expirationDates(expiration, false);
  spdlog::info("[{}] Symbol: {}, Expiration: {} (Tradier: {})", n.word, symbol, dates.optionDate, dates.serviceDate);

  double spot = spotOf(liveRecord(state, name.quoteKey));
  // Checked before the open interest is requested, so a refusal costs no service call.
  if (spot == 0.0) co_return noLivePriceAnswer(symbol);  // every exposure would read zero
  spdlog::info("[{}] Spot price: ${}", n.word, velkit::pyRepr(spot));

  auto reply = co_await openInterestOrNone(services, name.serviceSymbol, dates.serviceDate);
  // Empty covers both a failed request and an answer without data; the message adds a reason only
  // for the failure.
  if (reply.oi.empty())
    co_return Value{{"error", noOpenInterestMessage(
                                  "Could not fetch OI data for " + symbol + " " + dates.serviceDate + " from Tradier", reply)}};

  auto strikes = interestByStrike(reply.oi);
  double callOI = 0, putOI = 0;
  for (const auto& s : strikes) {
    callOI += s.callOI;
    putOI += s.putOI;
  }
  spdlog::info("[{}] Strikes: {}, Call OI: {}, Put OI: {}", n.word, strikes.size(),
               velkit::pyFormat(wholeOrReal(callOI), ","), velkit::pyFormat(wholeOrReal(putOI), ","));

  // Entry i of both lists belongs to `strikes[i]`, so exactly one push per strike is required even
  // when the Greek is absent.
  std::vector<std::optional<double>> callGreek, putGreek;
  callGreek.reserve(strikes.size());
  putGreek.reserve(strikes.size());
  for (const auto& s : strikes) {
    // Quote keys take the option root and option date, whereas the service was asked with its own
    // symbol and date: a future is keyed under /ES but requested as ES.
    callGreek.push_back(liveGreek(state, optionQuoteKey(name.optionRoot, dates.optionDate, true, s.strike), greek));
    putGreek.push_back(liveGreek(state, optionQuoteKey(name.optionRoot, dates.optionDate, false, s.strike), greek));
  }
  auto load = loadExposure(greek, strikes, callGreek, putGreek, spot, estimates);

  // Filled only when estimates are off. The whole run is refused, because a total without these
  // contracts would look complete.
  if (!load.missing.empty()) {
    std::string list;
    for (const auto& [strike, side] : load.missing)
      list += (list.empty() ? "" : ", ") + fmt::format("({}, '{}')", velkit::pyRepr(strike), side);
    co_return Value{{"error", "Missing IBKR Greeks data for " + std::to_string(load.missing.size()) +
                                  " contracts. Use 'money' parameter for estimation. Full list: [" + list + "]"}};
  }

  spdlog::info("[{}] Total {}: {} (Call: {}, Put: {})", n.word, n.title, velkit::pyFormat(load.net, ",.0f"),
               velkit::pyFormat(load.call, ",.0f"), velkit::pyFormat(load.put, ",.0f"));

  Value rows = Value::array();
  for (const auto& r : load.rows)
    rows.push_back(Value{{"strike", r.strike},
                         {"call_oi", wholeOrReal(r.callOI)},
                         {"put_oi", wholeOrReal(r.putOI)},
                         {std::string("call_") + n.greekKey, greekValue(r.callGreek, n.greekDigits)},
                         {std::string("put_") + n.greekKey, greekValue(r.putGreek, n.greekDigits)},
                         {n.word, velkit::pyRound(r.net, 0)}});
  // A `std::string` is needed so that `+` can build keys such as "gammaload_by_call". The open
  // interest totals and `num_strikes` cover every strike, while the rows hold at most 20.
  std::string w = n.word;
  co_return Value{{"symbol", symbol},
                  {"expiration", dates.optionDate},
                  {"tradier_expiration", dates.serviceDate},
                  {w, velkit::pyRound(load.net, 0)},
                  {w + "_by_call", velkit::pyRound(load.call, 0)},
                  {w + "_by_put", velkit::pyRound(load.put, 0)},
                  {"total_call_oi", wholeOrReal(callOI)},
                  {"total_put_oi", wholeOrReal(putOI)},
                  {"num_strikes", strikes.size()},
                  {w + "_per_strike", rows}};
}

}  // namespace quorvane::indicators
