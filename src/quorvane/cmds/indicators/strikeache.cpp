/*
 * Finds the strike at which option buyers of one expiration lose least, from open interest alone.
 * The run resolves the typed name and date, qualifies the underlying, awaits the open interest,
 * groups it by strike and lets `maxPain` rank the strikes. The underlying's price is only reported
 * and never enters the ranking, so a missing quote leaves a null in the reply, whereas a missing
 * contract or empty open interest ends the run with an error.
 */
#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/indicators/exposure.hpp"
#include "quorvane/cmds/indicators/expiration.hpp"
#include "quorvane/cmds/indicators/open_interest.hpp"
#include "quorvane/cmds/indicators/underlying.hpp"
#include "quorvane/cmds/service_reply.hpp"
#include "quorvane/cmds/usage_answer.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

struct IOpStrikeache : IOp {
  static constexpr const char* doc = R"(Calculate max pain for an options expiration.

Usage:
    strikeache <symbol> <expiration>

Arguments:
    symbol: Options symbol (e.g., NVDA, AAPL)
    expiration: Expiration date (e.g., 04-17, 20250417)

Returns:
    symbol: The symbol analyzed
    expiration: Parsed expiration date
    underlying_price: Current underlying price
    strike_ache_strike: Strike with maximum pain (minimum loss for buyers)
    min_buyer_loss: Total loss at max pain strike
    total_call_oi: Total open interest in calls
    total_put_oi: Total open interest in puts
    num_strikes: Number of strikes analyzed
    top_strikes_by_loss: Top 5 strikes by loss for option buyers

Examples:
    Calculate max pain for NVDA:
        strikeache NVDA 04-17

    Calculate max pain for SPX:
        strikeache SPX 04-18

    Calculate max pain with full date:
        strikeache AAPL 20250418)";

  // Takes all words as one list, so that `run` can answer a short call with its own usage text;
  // words after the second are not read.
  std::vector<std::string> args;

  std::vector<DArg> argmap() override { return {velkit::arg("*args", args)}; }

  // Shapes one strike's losses for the reply; `total_loss` is the figure the strikes are ranked
  // by.
  static Value lossRow(const indicators::PainRow& r) {
    return Value{{"strike", r.strike}, {"call_loss", r.callLoss}, {"put_loss", r.putLoss}, {"total_loss", r.total}};
  }

  asio::awaitable<Value> run() override {
    auto services = serviceRun(*state);
    if (args.size() < 2) co_return cmds::usageAnswer("strikeache <SYMBOL> <EXPIRATION> (e.g., strikeache NVDA 04-17)");
    auto name = indicators::underlyingName(args[0]);
    // Refers into `name`, which lives in the coroutine's frame and so stays valid across the
    // awaits below.
    const std::string& symbol = name.symbol;
    auto dates = indicators::expirationDates(args[1], false);
    spdlog::info("[strikeache] Symbol: {}, Expiration: {} (Tradier: {})", symbol, dates.optionDate, dates.serviceDate);

    auto record = co_await indicators::liveUnderlying(*state, name);
    // Two levels of absence: an empty optional means no contract, which is an error, while a null
    // record inside it means the contract exists but is not in the quote view, and the run goes
    // on.
    if (!record) co_return Value{{"error", "Could not find contract for " + symbol}};
    std::optional<double> price;
    // Only the last trade counts here, with no fallback to bid or ask; a last of zero is reported
    // as null.
    if (*record && (*record)->ticker) price = indicators::nonZeroPrice((*record)->ticker->last);
    if (price) spdlog::info("[strikeache] Underlying price: ${}", velkit::pyFormat(*price, ".2f"));

    const std::string& serviceSymbol = name.serviceSymbol;
    auto reply = co_await indicators::openInterestOrNone(services, serviceSymbol, dates.serviceDate);
    // This return has to precede the ranking, since `maxPain` must not be given an empty list. The
    // message names the symbol the service was asked for, ES rather than /ES.
    if (reply.oi.empty())
      co_return Value{{"error", indicators::noOpenInterestMessage(
                                    "Could not fetch OI data for " + serviceSymbol + " " + dates.serviceDate + " from Tradier",
                                    reply)}};

    auto strikes = indicators::interestByStrike(reply.oi);
    // Summed as doubles; `wholeOrReal` later turns a total such as 1200.0 back into the integer
    // 1200.
    double callOI = 0, putOI = 0;
    for (const auto& s : strikes) {
      callOI += s.callOI;
      putOI += s.putOI;
    }
    spdlog::info("[strikeache] Strikes: {} total, Call OI: {}, Put OI: {}", strikes.size(),
                 velkit::pyFormat(indicators::wholeOrReal(callOI), ","),
                 velkit::pyFormat(indicators::wholeOrReal(putOI), ","));

    auto pain = indicators::maxPain(strikes);
    // `best` is an index into the full ascending `rows`, not into `top`, which is ordered by loss.
    const auto& best = pain.rows[pain.best];
    spdlog::info("[strikeache] Max pain strike: ${} with min loss: ${}", velkit::pyFormat(best.strike, ".2f"),
                 velkit::pyFormat(best.total, ",.0f"));

    Value top = Value::array();
    for (const auto& r : pain.top) top.push_back(lossRow(r));
    co_return Value{{"symbol", symbol},
                    {"expiration", dates.optionDate},
                    {"tradier_expiration", dates.serviceDate},
                    {"underlying_price", price ? Value(*price) : Value(nullptr)},
                    {"strike_ache_strike", best.strike},
                    {"min_buyer_loss", best.total},
                    {"total_call_oi", indicators::wholeOrReal(callOI)},
                    {"total_put_oi", indicators::wholeOrReal(putOI)},
                    {"num_strikes", strikes.size()},
                    {"top_strikes_by_loss", top}};
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(indicators, strikeache, IOpStrikeache, "strikeache")
