/*
 * Keeps one position at average cost from signed trades. Profit splits into a realised part,
 * booked when a trade reduces the position, and an open part worked out at whatever price the
 * caller passes. The log function checks its input before it touches any field, so a throw leaves
 * the position as it was. The multiplier is applied as profit is computed, so it has to be set
 * before the first reducing trade.
 */
#include "quorvane/core/paper_log.hpp"

#include <fmt/format.h>

#include <cmath>

#include "velkit/errors.hpp"

namespace quorvane {

namespace {
// Sums of doubles leave dust where a position closes exactly.
constexpr double kFlat = 1e-9;
}  // namespace

void PaperLog::log(double qty, std::optional<double> price) {
  if (!std::isfinite(qty) || qty == 0) throw velkit::ValueError(fmt::format("[{}] Invalid paper quantity: {}", key_, qty));
  if (!price) throw velkit::ValueError(fmt::format("[{}] No price for the paper trade of {}", key_, qty));
  if (!std::isfinite(*price))
    throw velkit::ValueError(fmt::format("[{}] Invalid paper price: {}", key_, *price));
  const double p = *price;
  if (position_ == 0 || (position_ > 0) == (qty > 0)) {
    // Adding to a side averages by quantity: long 2 at 10, then buying 1 at 13, gives (10 * 2 + 13
    // * 1) / 3 = 11.
    double held = std::abs(position_), added = std::abs(qty);
    // From flat the cost is the price itself: the weighted form leaves rounding dust in it.
    averageCost_ = held == 0 ? p : (averageCost_ * held + p * added) / (held + added);
    position_ += qty;
  } else {
    // Only the part that offsets the held quantity earns profit. Long 3 at 11 and selling 5 at 12
    // closes 3, realises 3 * (12 - 11) = 3 times the multiplier and leaves -2 at an average of 12.
    double closed = std::min(std::abs(qty), std::abs(position_));
    double side = position_ > 0 ? 1 : -1;
    realized_ += closed * (p - averageCost_) * side * multiplier;
    position_ += qty;
    if (std::abs(position_) < kFlat) {
      position_ = 0;
      averageCost_ = 0;
    } else if ((position_ > 0) != (side > 0)) {
      averageCost_ = p;  // the trade went through flat: the rest opens at its price
    }
  }
  trades_.push_back({qty, p});
}

std::optional<double> PaperLog::openProfit(std::optional<double> current) const {
  if (position_ == 0) return 0.0;
  if (!current || !std::isfinite(*current)) return std::nullopt;
  // The position keeps its sign, so a short gains when the price falls below its average.
  return (*current - averageCost_) * position_ * multiplier;
}

velkit::Value PaperLog::report(std::optional<double> current) const {
  using velkit::Value;
  auto num = [](std::optional<double> v) { return v ? Value(*v) : Value(nullptr); };
  auto open = openProfit(current);
  Value r = Value::object();
  r["key"] = key_;
  r["trades"] = trades_.size();
  r["position"] = position_;
  r["average_cost"] = position_ == 0 ? Value(nullptr) : Value(averageCost_);
  r["current_price"] = num(current && std::isfinite(*current) ? current : std::nullopt);
  r["realized"] = realized_;
  r["open"] = num(open);
  r["total"] = num(open ? std::optional<double>(realized_ + *open) : std::nullopt);
  return r;
}

}  // namespace quorvane
