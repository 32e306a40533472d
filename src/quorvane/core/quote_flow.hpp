#pragma once
// The recent flow of one live quote: its price samples over a short window, and what they say.
#include <chrono>
#include <cstddef>
#include <deque>

#include "velkit/value.hpp"

namespace quorvane {

class QuoteFlow {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  static constexpr std::size_t kWindow = 300;  // samples kept, newest last

  // Records a price at `t`; a price equal to the previous one at the same time is not kept twice.
  void update(TimePoint t, double price);

  // {"samples", "seconds" (span of the window), "change" (newest minus oldest price), "ups",
  //  "downs" (moves between samples), "direction" ("up", "down" or "flat": the side with more moves)}.
  velkit::Value analyze() const;

  std::size_t size() const { return samples_.size(); }

 private:
  struct Sample {
    TimePoint time;
    double price;
  };
  std::deque<Sample> samples_;
};

}  // namespace quorvane
