#include "quorvane/core/quote_record.hpp"

#include <chrono>

namespace quorvane {

std::optional<double> QuoteRecord::current() const {
  auto b = bid(), a = ask();
  if (b && a) return (*b + *a) / 2;
  return last();
}

double QuoteRecord::age(TimePoint now) const {
  TimePoint t = ticker && ticker->time != TimePoint{} ? ticker->time : created;
  return std::chrono::duration<double>(now - t).count();
}

}  // namespace quorvane
