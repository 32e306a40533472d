/*
 * Keeps a bounded queue of price samples and summarises it on request. Each new sample past the
 * limit pushes out the oldest, so the figures describe only the samples still held.
 */
#include "quorvane/core/quote_flow.hpp"

#include <cmath>

namespace quorvane {

void QuoteFlow::update(TimePoint t, double price) {
  if (!std::isfinite(price)) return;
  if (!samples_.empty() && samples_.back().time == t && samples_.back().price == price) return;
  samples_.push_back({t, price});
  if (samples_.size() > kWindow) samples_.pop_front();
}

velkit::Value QuoteFlow::analyze() const {
  long long ups = 0, downs = 0;
  // Moves are counted, not sized: prices 10, 13, 12, 11 give one up, two downs and direction
  // "down", although the change is +1.
  for (std::size_t i = 1; i < samples_.size(); ++i) {
    if (samples_[i].price > samples_[i - 1].price) ++ups;
    else if (samples_[i].price < samples_[i - 1].price) ++downs;
  }
  velkit::Value v = velkit::Value::object();
  v["samples"] = samples_.size();
  v["seconds"] = samples_.empty()
                     ? 0.0
                     : std::chrono::duration<double>(samples_.back().time - samples_.front().time).count();
  v["change"] = samples_.empty() ? 0.0 : samples_.back().price - samples_.front().price;
  v["ups"] = ups;
  v["downs"] = downs;
  v["direction"] = ups > downs ? "up" : downs > ups ? "down" : "flat";
  return v;
}

}  // namespace quorvane
