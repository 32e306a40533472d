/*
 * Registers the gamma form of the shared exposure command: arguments, run and reply come from the
 * `IOpLoad` base, which passes `Greek::Gamma` to `runLoad`, so a change to the computation belongs
 * there and reaches deltaload too.
 */
#include "quorvane/cmds/indicators/load_run.hpp"

namespace quorvane {

struct IOpGammaload : IOpLoad<indicators::Greek::Gamma> {
  // The reply keys described here are built in `runLoad` from the word "gammaload", so renaming
  // one means changing both places.
  static constexpr const char* doc = R"(Calculate gamma exposure per strike for an options expiration.

Gamma exposure = Gamma × OpenInterest × SpotPrice² × 0.01 × 100, calls minus puts.
OI comes from Tradier; each option's gamma from its live quote.

Usage:
    gammaload <symbol> <expiration> [money]

Arguments:
    symbol: Underlying symbol (e.g., SPY, NVDA); its live quote gives the spot price, and
            without a live price the command refuses ('add' it first)
    expiration: Expiration date (e.g., 04-17, 20260417, 2026-04-17)
    money: Estimate the gammas of options that are not live instead of refusing

Requirements:
    Every option with open interest live in the view ('add' it), unless 'money' is given
    TRADIER_KEY env var set (for OI data)

Returns:
    gammaload: Net gamma exposure (gammaload_by_call and gammaload_by_put: each side)
    total_call_oi, total_put_oi, num_strikes: Open interest totals and strike count
    gammaload_per_strike: The 20 strikes of largest absolute exposure

Examples:
    gammaload SPY 04-17
    gammaload NVDA 04-17 money)";
};

}  // namespace quorvane

QUORVANE_COMMAND(indicators, gammaload, IOpGammaload, "gammaload")
