/*
 * Builds four `straddle` command lines around the money for one symbol and runs them as a group,
 * followed by `grpfreeze`. The width is typed relative to the inner strike, but the lines need
 * distances from the money, so `strikeWidthOffset` adds the points to it first.
 */
#include <fmt/format.h>

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/utils.hpp"
#include "velkit/async.hpp"

namespace quorvane {

struct IOpQuotesAlign : IOp {
  static constexpr const char* doc = R"(Add a preset group of aligned quotes and spreads.

Adds ATM strangle, straddle, call spread, and put spread at specified widths.

Usage:
    align <symbol> [points] [width] [tradingClass]

Arguments:
    * symbol: Underlying symbol
    * points: Points from the money to the strangle strikes and the inner vertical strikes (default: 10)
    * width: Width of each vertical beyond its inner strike (default: 20)
    * tradingClass: If you need to disambiguate your contracts, you can add a custom trading class. Default: unused

Returns:
    Quotes added to live display. No return value.

Examples:
    align AAPL
    align AAPL 10)";

  std::string symbol;
  Value points = 10;
  Value width = 20;
  std::string tradingClass;

  // Two integers are summed as integers and anything else as doubles, so whole inputs stay whole
  // when written into the command text. The defaults give 10 + 20 = 30.
  Value strikeWidthOffset() const {
    if (width.is_number_integer() && points.is_number_integer())
      return width.get<long long>() + points.get<long long>();
    return width.get<double>() + points.get<double>();
  }

  std::vector<DArg> argmap() override {
    return {
        velkit::arg("symbol", symbol, velkit::upper),
        velkit::arg("points", points, velkit::toFloatValue, {.deflt = Value(10)}),
        velkit::arg("width", width, velkit::toFloatValue, {.deflt = Value(20)}),
        velkit::arg("tradingClass", tradingClass, {.deflt = std::string(),
                    .desc = "If you need to disambiguate your contracts, you can add a custom trading class. Default: unused"}),
    };
  }

  // The test is written as `!(value >= 0)` so that a NaN is refused too; zero is accepted.
  asio::awaitable<Value> run() override {
    // The straddles are written with these as distances from the money: never negative.
    for (const auto& [what, v] : {std::pair{"points", &points}, std::pair{"width", &width}})
      if (!(v->get<double>() >= 0))
        throw velkit::ValueError(fmt::format("The {} must not be negative: {:g}", what, v->get<double>()));
    Value offset = strikeWidthOffset();
    // Taking the points off again gives back the width, 30 - 10 = 20 with the defaults. The value
    // is used only in the log line.
    Value recomputed = offset.is_number_integer() && points.is_number_integer()
                           ? Value(offset.get<long long>() - points.get<long long>())
                           : Value(offset.get<double>() - points.get<double>());
    spdlog::info("[{}] Using ATM width: {} and strike width: {}", symbol, numberText(points), numberText(recomputed));
    // The trading class is joined to the symbol with a dash, and every line below carries it.
    std::string ext = tradingClass.empty() ? "" : "-" + tradingClass;
    std::string S = symbol + ext, P = numberText(points), W = numberText(offset);
    // With the defaults, `align AAPL` gives "AAPL 0", "AAPL 10", "AAPL v p -10 -30" and "AAPL v c
    // 10 30".
    std::vector<std::string> texts = {S + " 0", S + " " + P, S + " v p -" + P + " -" + W, S + " v c " + P + " " + W};
    std::vector<asio::awaitable<Value>> runs;
    for (const auto& t : texts) runs.push_back(runoplive("straddle", t));
    // All four runs are awaited before the freeze; an error thrown here skips `grpfreeze`.
    co_await velkit::gatherFirstError(std::move(runs));
    co_await runoplive("grpfreeze");
    co_return nullptr;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(quotes, align, IOpQuotesAlign, "align")
