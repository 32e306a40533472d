/*
 * Watches live quotes for crossings of armed price levels and announces each one in the log and by
 * voice. Arming stores an alert set in the quote's record and indexes that record by its ticker's
 * address. A ticker update then finds the record, feeds its current price to each of its sets, and
 * announces the levels that the sets report. The index holds records weakly, so arming a quote
 * does not keep it alive, and stale entries are dropped when they are met or at the next arming.
 */
#include "quorvane/core/price_levels.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cmath>

#include "quorvane/core/quote_record.hpp"
#include "quorvane/core/tasks.hpp"
#include "velkit/numeric/numeric.hpp"
#include "voxbell/voxbell.hpp"

namespace quorvane {

namespace {

// The phrase is the coroutine's own copy: the closure that starts it is gone before it runs.
boost::asio::awaitable<void> speakPhrase(voxbell::VoxbellClient& speak, std::string phrase) {
  co_await speak.say(voxbell::kDefaultVoice, std::move(phrase));
}

}  // namespace

std::string convert_time(long long seconds) {
  static constexpr std::pair<long long, const char*> units[] = {
      {604800, "week"}, {86400, "day"}, {3600, "hour"}, {60, "minute"}};
  // Units run from largest to smallest and the first exact fit wins: 5400 is no whole number of
  // hours, so it becomes "90 minutes". Zero falls through to "0 seconds".
  for (auto [size, name] : units) {
    if (seconds >= size && seconds % size == 0) {
      long long n = seconds / size;
      return fmt::format("{} {}{}", n, name, n == 1 ? "" : "s");
    }
  }
  return fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s");
}

velkit::Value LevelLevels::toValue() const {
  return velkit::Value{{"label", label}, {"lookback", lookback}, {"lookbackText", lookbackText}, {"price", price}};
}

LevelBreacher::LevelBreacher(long long barSeconds, std::vector<LevelLevels> levels) : barSeconds_(barSeconds) {
  alerts_.reserve(levels.size());
  for (auto& l : levels) alerts_.push_back({std::move(l), false});
}

std::vector<LevelLevels> LevelBreacher::check(double price) {
  std::vector<LevelLevels> crossed;
  if (!std::isfinite(price)) return crossed;
  if (last_) {
    // The range covers moves both ways. From 99 to 101 a level at 100 fires; from 100 to 101 it
    // does not, because the price already stood on it.
    double lo = std::min(*last_, price), hi = std::max(*last_, price);
    for (auto& a : alerts_) {
      if (a.fired || a.level.price == *last_) continue;  // a level the price stood on is not crossed by leaving it
      if (a.level.price >= lo && a.level.price <= hi) {
        a.fired = true;
        crossed.push_back(a.level);
      }
    }
  }
  // The price is remembered even when nothing fired, so the next call tests only the step from
  // here.
  last_ = price;
  return crossed;
}

velkit::Value LevelBreacher::toValue() const {
  velkit::Value levels = velkit::Value::array();
  for (const auto& a : alerts_) {
    auto v = a.level.toValue();
    v["fired"] = a.fired;
    levels.push_back(std::move(v));
  }
  return velkit::Value{{"barSeconds", barSeconds_}, {"levels", std::move(levels)}};
}

PriceLevelAlerts::PriceLevelAlerts(Tasks& tasks, voxbell::VoxbellClient& speak) : tasks_(tasks), speak_(speak) {}

void PriceLevelAlerts::arm(const std::string& quoteKey, const std::shared_ptr<QuoteRecord>& record,
                           LevelBreacher alerts) {
  if (!record) return;
  long long seconds = alerts.barSeconds();
  record->levels.insert_or_assign(seconds, std::move(alerts));
  // A set that has had no price yet only takes its starting point here, so levels on either side
  // wait for a real move. The result is dropped: arming announces nothing.
  if (auto price = record->current()) record->levels.at(seconds).check(*price);  // where the price stands now
  watches_.eraseIf([](const Watch& w) { return w.record.expired(); });
  if (!record->ticker) return;
  watches_.assign(record->ticker.get(), Watch{quoteKey, record});
}

// Most updates are of quotes with no levels: they end here, the checks kept out of this frame.
void PriceLevelAlerts::quoteUpdated(const Ticker& ticker) {
  if (Watch* watch = watches_.find(&ticker)) checkLevels(ticker, *watch);
}

void PriceLevelAlerts::checkLevels(const Ticker& ticker, Watch& watch) {
  // The lock keeps the record alive through the loop below. A record that now holds another ticker
  // no longer belongs to this address, so the entry goes.
  auto record = watch.record.lock();
  if (!record || record->ticker.get() != &ticker) {
    watches_.erase(&ticker);
    return;
  }
  auto price = record->current();
  if (!price) return;
  std::string key = watch.quoteKey;
  for (auto& [seconds, set] : record->levels)
    for (const auto& level : set.check(*price)) announce(key, set, level, *price);
}

void PriceLevelAlerts::announce(const std::string& quoteKey, const LevelBreacher& set, const LevelLevels& level,
                                double price) {
  ++firings_;
  spdlog::warn("[{}] Level crossed: {} ({}) {} at {} (bar {})", quoteKey, level.label, level.lookbackText,
               velkit::fmtPrice(level.price), velkit::fmtPrice(price), convert_time(set.barSeconds()));
  std::string phrase = fmt::format("{} crossed {} {}", quoteKey, level.label, velkit::fmtPrice(level.price));
  // The task may run after this call returns, so the phrase is captured by value. The voice client
  // is captured by reference and must outlive the tasks started here.
  tasks_.task_create("level alert " + quoteKey, [&speak = speak_, phrase] { return speakPhrase(speak, phrase); });
}

}  // namespace quorvane
