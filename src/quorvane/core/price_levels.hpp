#pragma once
// Price levels of an instrument and the alerts that fire once when the live price crosses one.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvane/core/ticker_slots.hpp"
#include "velkit/value.hpp"

namespace voxbell {
class VoxbellClient;
}

namespace quorvane {

struct Ticker;
struct QuoteRecord;
class Tasks;

// A length of time in words: "30 seconds", "5 minutes", "1 hour", "1 day", "1 week";
// lengths that are no whole count of a larger unit use the smaller one ("90 seconds").
std::string convert_time(long long seconds);

// One price level: what it is (label), the look-back it was computed over (a length and its
// text) and its price.
struct LevelLevels {
  LevelLevels(std::string label, long long lookback, std::string lookbackText, double price)
      : label(std::move(label)), lookback(lookback), lookbackText(std::move(lookbackText)), price(price) {}

  std::string label;
  long long lookback;
  std::string lookbackText;
  double price;

  velkit::Value toValue() const;
};

// One level's alert: the level, and whether it has fired.
struct LevelAlert {
  LevelLevels level;
  bool fired = false;
};

// The alert set of one bar size: its levels, each firing once when the price crosses it.
class LevelBreacher {
 public:
  LevelBreacher(long long barSeconds, std::vector<LevelLevels> levels);

  long long barSeconds() const { return barSeconds_; }
  const std::vector<LevelAlert>& alerts() const { return alerts_; }

  // Feeds one price: answers the levels not fired yet that lie between the previous price and
  // this one (a price reaching a level exactly counts as crossing it; leaving a level the price
  // stood on does not) and marks them fired. The first price only sets where the price stands;
  // a non-finite price is ignored.
  std::vector<LevelLevels> check(double price);

  // The bar size and the levels in order, with their fired marks.
  velkit::Value toValue() const;

 private:
  long long barSeconds_;
  std::vector<LevelAlert> alerts_;
  std::optional<double> last_;
};

// The core's level alerts: arms alert sets on live quote records and, on every update of an
// armed quote, fires the levels the price crossed: each firing is logged at warning level and
// spoken.
class PriceLevelAlerts {
 public:
  PriceLevelAlerts(Tasks& tasks, voxbell::VoxbellClient& speak);
  PriceLevelAlerts(const PriceLevelAlerts&) = delete;
  PriceLevelAlerts& operator=(const PriceLevelAlerts&) = delete;

  // Stores the set in the record's `levels` under its bar seconds, replacing a set of the
  // same bar size (the sets of other sizes stay); the record's quote is watched from now on.
  void arm(const std::string& quoteKey, const std::shared_ptr<QuoteRecord>& record, LevelBreacher alerts);

  // Checks the armed sets of this ticker's quote against its current price; any other ticker
  // costs one lookup.
  void quoteUpdated(const Ticker& ticker);

  // Firings since the start.
  std::size_t firings() const { return firings_; }

 private:
  struct Watch {
    std::string quoteKey;
    std::weak_ptr<QuoteRecord> record;
  };
  // Checks the armed sets of a watched ticker's quote.
  void checkLevels(const Ticker& ticker, Watch& watch);
  void announce(const std::string& quoteKey, const LevelBreacher& set, const LevelLevels& level, double price);

  Tasks& tasks_;
  voxbell::VoxbellClient& speak_;
  TickerIndex<Watch> watches_;
  std::size_t firings_ = 0;
};

}  // namespace quorvane
