// Where a fill of the simulated broker prices: inside what traded in its minute.
#include <algorithm>
#include <chrono>

#include "quorvane/sim/broker.hpp"
#include "quorvane/sim/market.hpp"
#include "quorvane/sim/pricing.hpp"

namespace quorvane {

// A fill at `touch` trades at it held within the low and high of the minute so far, as its bar
// shows them on the tick: the minute's bar then tells of every fill made in it. A minute just
// begun has traded its first price alone.
double SimBroker::fillPrice(const Contract& c, double touch) const {
  const TimePoint at = now();
  const TimePoint minute = std::chrono::floor<std::chrono::minutes>(at);
  const TimePoint seen = std::max(at, minute + std::chrono::milliseconds(1));
  auto traded = market_->bar(*universe_, c, minute, minute + std::chrono::minutes(1), seen);
  if (!traded) return touch;
  auto onTick = [&](double x) { return sim::roundTick(x, priceIncrement(c, x)); };
  const double low = std::max(0.0, onTick(traded->low));
  return std::clamp(touch, low, std::max(low, onTick(traded->high)));
}

}  // namespace quorvane
