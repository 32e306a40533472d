/*
 * Turns ticker updates into a current price, moving averages over several durations and a sample
 * flow. Each average has its own last-step time and start time in maps that share its key, so the
 * three entries are created and erased together.
 */
#include "quorvane/core/quote_record.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quorvane {

std::optional<double> currentPrice(const Ticker& t) {
  if (t.bid && t.ask) return (*t.bid + *t.ask) / 2;
  return t.last;
}

std::optional<double> QuoteRecord::current() const { return ticker ? currentPrice(*ticker) : std::nullopt; }

double QuoteRecord::age(TimePoint now) const {
  // A ticker that has no time yet is aged from the creation of the record.
  TimePoint t = ticker && ticker->time != TimePoint{} ? ticker->time : created;
  return std::chrono::duration<double>(now - t).count();
}

const std::vector<double>& QuoteRecord::trendSeconds() {
  static const std::vector<double> seconds = {30, 60, 120, 300, 900, 1800, 3600};
  return seconds;
}

void QuoteRecord::quoteUpdated(TimePoint now) {
  auto price = current();
  if (!price || !std::isfinite(*price)) return;
  for (double seconds : trendSeconds()) advanceEma(seconds, *price, now);
  quoteflow.update(now, *price);
}

void QuoteRecord::advanceEma(double seconds, double price, TimePoint now) {
  auto [t, freshTime] = emaTime_.try_emplace(seconds, now);
  auto [it, fresh] = ema.try_emplace(seconds, price);
  emaSince_.try_emplace(seconds, now);
  if (!fresh && !freshTime) {
    // The weight depends on elapsed time, so irregular updates average correctly: 30 seconds into
    // a 30-second average at 100, a price of 110 moves it by 1 - 1/e, about 0.632, to 106.32. A
    // time running backwards counts as zero and moves nothing.
    double dt = std::max(0.0, std::chrono::duration<double>(now - t->second).count());
    it->second += (1 - std::exp(-dt / seconds)) * (price - it->second);
  }
  t->second = std::max(t->second, now);
}

void QuoteRecord::startEma(double seconds, std::optional<double> price, TimePoint now) {
  const auto& keep = trendSeconds();
  // Trend averages advance with every priced update, so restarting one would throw away its
  // history.
  if (std::find(keep.begin(), keep.end(), seconds) != keep.end() && ema.count(seconds)) return;
  ema.erase(seconds);
  emaTime_.erase(seconds);
  emaSince_.erase(seconds);
  if (!price || !std::isfinite(*price)) return;
  ema[seconds] = *price;
  emaTime_[seconds] = now;
  emaSince_[seconds] = now;
}

std::optional<double> QuoteRecord::settledEma(double seconds, TimePoint now) const {
  auto it = ema.find(seconds);
  auto since = emaSince_.find(seconds);
  if (it == ema.end() || since == emaSince_.end()) return std::nullopt;
  // Age is counted from the first price, not the last step.
  if (std::chrono::duration<double>(now - since->second).count() < seconds) return std::nullopt;
  return it->second;
}

}  // namespace quorvane
