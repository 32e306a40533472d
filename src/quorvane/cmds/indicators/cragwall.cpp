/*
 * Answers the gamma exposure of one options expiration, by side and by strike. The run takes spot
 * price and implied volatility from the live quote, fetches the option chain from the service, and
 * hands both to gammaExposure, then rounds the totals into the answer. Bad usage and missing data
 * mostly end the run early with an answer that explains them, while an unreadable expiration or a
 * quote record without a ticker throws. The live quote is checked before the chain is requested,
 * so a symbol without a price costs no service call.
 */
#include <date/tz.h>

#include "quorvane/core/host_date.hpp"
#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/indicators/exposure.hpp"
#include "quorvane/cmds/indicators/expiration.hpp"
#include "quorvane/cmds/indicators/underlying.hpp"
#include "quorvane/cmds/service_reply.hpp"
#include "quorvane/cmds/usage_answer.hpp"
#include "velkit/clock.hpp"
#include "velkit/datetext/daterange.hpp"
#include "velkit/datetext/isodate.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

struct IOpCRAGWALL : IOp {
  static constexpr const char* doc = R"(Calculate Dealer Gamma Exposure (CRAGWALL) for an options expiration.

CRAGWALL = Gamma × OpenInterest × SpotPrice × 100
Gamma is computed via Black-Scholes using ATM implied volatility from IBKR.
OI comes from Tradier.

Usage:
    cragwall <SYMBOL> <EXPIRATION>

Arguments:
    symbol: Underlying symbol (e.g., AAPL, NVDA, SPY)
    expiration: Expiration date (e.g., 04-17, 2026-04-17)

Requirements:
    Symbol must be added via 'add <symbol>' first (for IBKR live quote + IV)
    TRADIER_KEY env var set (for OI data)

Examples:
    cragwall AAPL 04-17
    cragwall NVDA 05-01)";

  std::vector<std::string> args;

  // All words land in one list, so run() checks their number itself; it reads the first two and
  // ignores the rest.
  std::vector<DArg> argmap() override { return {velkit::arg("*args", args)}; }

  // Years from today's local date to an ISO expiration date: at least 1/365, 30/365 when the
  // date cannot be read.
  static double yearsToExpiry(const clients::ChainRecord& rec) {
    auto expiry = velkit::readIsoDate(rec.expiration);
    if (!expiry || !velkit::supportedDay(*expiry)) return 30 / 365.0;
    date::local_days today = hostMidnight();
    double t = (date::local_days{*expiry} - today).count() / 365.0;
    // An expiration today gives 0 days and a past one a negative count. Both become one day,
    // because gammaExposure answers zero exposure for a time that is not positive. An expiration
    // 73 days ahead gives 73 / 365 = 0.2.
    return t <= 0 ? 1 / 365.0 : t;
  }

  // Keeps the order it is given, which finishSide has already set to largest absolute exposure
  // first.
  static Value topList(const std::vector<indicators::StrikeExposure>& top) {
    Value out = Value::array();
    for (const auto& e : top) out.push_back(Value{{"strike", e.strike}, {"cragwall", velkit::pyRound(e.exposure, 0)}});
    return out;
  }

  // A side on which no strike was counted answers a plain 0.
  static Value sideTotal(const indicators::GammaSide& side) {
    return side.byStrike.empty() ? Value(0) : Value(velkit::pyRound(side.total, 0));
  }

  asio::awaitable<Value> run() override {
    auto services = serviceRun(*state);
    if (args.size() < 2) co_return cmds::usageAnswer("cragwall <SYMBOL> <EXPIRATION> (e.g., cragwall AAPL 04-17)");
    auto name = indicators::underlyingName(args[0]);
    const std::string& symbol = name.symbol;
    // Two texts of the same day: the option date goes into the answer and the log, the service
    // date into the chain request. The flag lets a year typed with four digits keep them in the
    // option date.
    auto dates = indicators::expirationDates(args[1], true);
    spdlog::info("[cragwall] Symbol: {}, Expiration: {} (Tradier: {})", symbol, dates.optionDate, dates.serviceDate);

    auto record = co_await indicators::liveUnderlying(*state, name);
    // Absence has two levels here: an empty outer value is answered as an unknown contract, an
    // empty inner one as a symbol that still has to be added.
    if (!record) co_return Value{{"error", "Could not find contract for " + symbol}};
    if (!*record) co_return Value{{"error", "Symbol " + symbol + " not found. Add it first with 'add " + symbol + "'."}};
    const auto& ticker = (*record)->ticker;
    if (!ticker) throw velkit::ValueError("live quote of " + symbol + " has no ticker");
    // Zero and non-finite quotes count as absent, so neither reaches the logarithm and divisions
    // of the gamma formula. The price is tested first, so its message is the one given when both
    // are missing.
    auto spot = indicators::nonZeroPrice(ticker->last);
    auto iv = indicators::nonZeroPrice(ticker->impliedVolatility);
    if (!spot) co_return indicators::noLivePriceAnswer(symbol);
    if (!iv) co_return Value{{"error", "No implied volatility for " + symbol + ". Add with 'add " + symbol + "' first."}};
    spdlog::info("[cragwall] Spot: ${}, IV: {}", velkit::pyFormat(*spot, ".2f"), velkit::pyFormat(*iv, ".2%"));

    // Without a token the answer says the chain could not be had; other failures fail the command.
    auto fetch = clients::fetchChain(services, name.serviceSymbol, dates.serviceDate);
    auto notConfigured = [](const clients::ServiceError& e) { return e.kind == clients::ServiceFailure::NotConfigured; };
    auto asking = askService(std::move(fetch), notConfigured);
    auto reply = co_await std::move(asking);
    const auto& chain = reply.value;
    // A chain that could not be had, or is marked empty, is answered here; a chain that arrived
    // without option records gets its own message below.
    if (!chain || chain->empty)
      co_return Value{{"error", "Could not fetch OI from Tradier for " + symbol + " " + dates.serviceDate + "."}};
    const auto& records = chain->records;
    if (records.empty())
      co_return Value{{"error", "No options returned from Tradier for " + symbol + " " + dates.serviceDate + "."}};
    // The request was for a single date, so the first record that carries an expiration gives the
    // time for the whole chain.
    auto withDate = std::find_if(records.begin(), records.end(), [](const auto& r) { return r.hasExpiration; });
    if (withDate == records.end())
      co_return Value{{"error", "No expiration_date in Tradier response for " + symbol + "."}};

    double years = yearsToExpiry(*withDate);
    spdlog::info("[cragwall] T = {} years, {} contracts in chain", velkit::pyFormat(years, ".4f"), records.size());

    // The underlying's one implied volatility is applied to every strike, so differences between
    // strikes come only from their distance to spot and their open interest.
    auto gex = indicators::gammaExposure(records, *spot, *iv, years);
    // Put exposure is computed with the same sign as call exposure and turns negative only in this
    // difference: calls of 5,000,000 and puts of 3,000,000 give a net of 2,000,000.
    double net = gex.call.total - gex.put.total;
    spdlog::info("[cragwall] Done. Call CRAGWALL: {}, Put CRAGWALL: {}, Net: {}", velkit::pyFormat(gex.call.total, ",.0f"),
                 velkit::pyFormat(gex.put.total, ",.0f"), velkit::pyFormat(net, ",.0f"));
    // A side without strikes has no wall and answers null.
    auto wall = [](const indicators::GammaSide& s) { return s.wall ? Value(*s.wall) : Value(nullptr); };
    spdlog::info("[cragwall] Gamma wall - Call: {}, Put: {}", velkit::pyStr(wall(gex.call)), velkit::pyStr(wall(gex.put)));

    co_return Value{{"symbol", symbol},
                    {"expiration", dates.optionDate},
                    {"tradier_expiration", dates.serviceDate},
                    {"underlying_price", velkit::pyRound(*spot, 2)},
                    {"implied_volatility", velkit::pyRound(*iv, 4)},
                    {"time_to_expiry_years", velkit::pyRound(years, 4)},
                    {"total_call_cragwall", sideTotal(gex.call)},
                    {"total_put_cragwall", sideTotal(gex.put)},
                    {"net_cragwall", velkit::pyRound(net, 0)},
                    {"total_call_oi", indicators::wholeOrReal(gex.call.openInterest)},
                    {"total_put_oi", indicators::wholeOrReal(gex.put.openInterest)},
                    {"gamma_wall_call", wall(gex.call)},
                    {"gamma_wall_put", wall(gex.put)},
                    {"call_cragwall_by_strike", topList(gex.call.top)},
                    {"put_cragwall_by_strike", topList(gex.put.top)}};
  }
};

}  // namespace quorvane

// Must stay outside the namespace above, because the macro opens quorvane::cmds itself.
QUORVANE_COMMAND(indicators, cragwall, IOpCRAGWALL, "cragwall")
