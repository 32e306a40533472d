/*
 * Defines the delta exposure command as the shared load command set to delta; this type adds only
 * the help text, and its run comes from IOpLoad.
 */
#include "quorvane/cmds/indicators/load_run.hpp"

namespace quorvane {

struct IOpDeltaload : IOpLoad<indicators::Greek::Delta> {
  // Registration reads this text as T::doc, without an instance, so it has to stay a static member
  // of this name.
  static constexpr const char* doc = R"(Calculate delta exposure per strike for an options expiration.

Delta exposure = Delta × OpenInterest × SpotPrice × 100, calls plus puts.
OI comes from Tradier; each option's delta from its live quote.

Usage:
    deltaload <symbol> <expiration> [money]

Arguments:
    symbol: Underlying symbol (e.g., SPY, NVDA); its live quote gives the spot price, and
            without a live price the command refuses ('add' it first)
    expiration: Expiration date (e.g., 04-17, 20260417, 2026-04-17)
    money: Estimate the deltas of options that are not live instead of refusing

Requirements:
    Every option with open interest live in the view ('add' it), unless 'money' is given
    TRADIER_KEY env var set (for OI data)

Returns:
    deltaload: Net delta exposure (deltaload_by_call and deltaload_by_put: each side)
    total_call_oi, total_put_oi, num_strikes: Open interest totals and strike count
    deltaload_per_strike: The 20 strikes of largest absolute exposure

Examples:
    deltaload SPY 04-17
    deltaload NVDA 04-17 money)";
};

}  // namespace quorvane

// Defines register_indicators_deltaload; the macro opens its own namespace, so the line has to
// stand outside quorvane.
QUORVANE_COMMAND(indicators, deltaload, IOpDeltaload, "deltaload")
