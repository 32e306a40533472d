#pragma once
// A paper trading log: simulated trades of one instrument with position, average cost and
// realised and open profit.
#include <optional>
#include <string>
#include <vector>

#include "velkit/value.hpp"

namespace quorvane {

struct PaperTrade {
  double qty = 0;    // positive buys, negative sells
  double price = 0;  // per unit
};

class PaperLog {
 public:
  explicit PaperLog(std::string key = "") : key_(std::move(key)) {}

  // Records one trade. Throws ValueError, recording nothing, for a zero or non-finite
  // quantity, or a price that is missing or non-finite (spreads may trade below zero).
  void log(double qty, std::optional<double> price);

  // Profit report at the current price (nothing: open profit unknown). Keys: "key",
  // "trades", "position", "average_cost" (null when flat), "current_price", "realized",
  // "open" and "total" (null when open profit is unknown and a position is held).
  velkit::Value report(std::optional<double> current) const;

  // Profit per unit of price change per unit held (100 for a standard option).
  double multiplier = 1;

  const std::string& key() const { return key_; }
  const std::vector<PaperTrade>& trades() const { return trades_; }
  double position() const { return position_; }
  double averageCost() const { return averageCost_; }
  double realized() const { return realized_; }
  // Open profit at `current`; nothing when no price is known and a position is held.
  std::optional<double> openProfit(std::optional<double> current) const;

 private:
  std::string key_;
  std::vector<PaperTrade> trades_;
  double position_ = 0;
  double averageCost_ = 0;  // per unit, of the open position
  double realized_ = 0;
};

}  // namespace quorvane
