/*
 * Holds the rules for reading earnings figures: picking dates and estimates out of a calendar map,
 * converting loose values to reals, and counting beats and misses. An absent calendar entry gives
 * an empty optional, while a calendar that is no map or a value that does not convert throws
 * ValueError.
 */
#include "quorvane/cmds/quotes/yahoo/earnings_rules.hpp"

#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane::earnings_rules {

namespace {

// The calendar entry under `key`, or null when absent.
const Value& entry(const Value& calendar, const std::string& key) {
  static const Value none;
  if (!calendar.is_object()) throw velkit::ValueError(std::string("calendar is not a map but ") + calendar.type_name());
  auto it = calendar.find(key);
  return it == calendar.end() ? none : *it;
}

// The surprise of a record, when it is a number.
std::optional<double> surprise(const Value& record) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find("eps_surprise_pct");
  if (it == record.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace

Value _compute_beat_rate(const Value& history) {
  std::size_t total = history.is_array() ? history.size() : 0;
  // Returning here also keeps the division below from having a zero total.
  if (total == 0) return nullptr;
  std::int64_t beats = 0, misses = 0;
  for (const Value& record : history) {
    auto s = surprise(record);
    if (s && *s > 0) ++beats;
    if (s && *s < 0) ++misses;
  }
  // Records with a zero or absent surprise still count in the total. Surprises of 5, -2, 0 and
  // none give 1 beat, 1 miss and 1 / 4 * 100 = 25.0 percent.
  double pct = static_cast<double>(beats) / static_cast<double>(total) * 100.0;
  return Value{{"eps_beat_count", beats},
               {"eps_miss_count", misses},
               {"eps_total", static_cast<std::int64_t>(total)},
               {"eps_beat_pct", velkit::pyRound(pct, 1)}};
}

double realOf(const Value& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_string()) return velkit::pyFloat(v.get<std::string>());
  throw velkit::ValueError(std::string("float() argument must be a string or a real number, not ") + v.type_name());
}

double realOf(const velkit::Cell& c) {
  if (auto x = velkit::asNumber(c)) return *x;
  if (const auto* text = std::get_if<std::string>(&c)) return velkit::pyFloat(*text);
  throw velkit::ValueError("cannot convert " + velkit::cellText(c) + " to a real number");
}

std::string textOf(const Value& v) { return v.is_string() ? v.get<std::string>() : velkit::pyStr(v); }

std::optional<Value> nextEarningsDate(const Value& calendar) {
  const Value& dates = entry(calendar, "Earnings Date");
  if (!dates.is_array() || dates.empty()) return std::nullopt;
  // The first listed date is taken as it stands; the dates are not compared or sorted.
  return dates.front();
}

std::optional<Figures> calendarFigures(const Value& calendar, std::string_view kind) {
  const Value& average = entry(calendar, std::string(kind) + " Average");
  // The average decides whether there are figures at all: without it, a low or high is ignored.
  if (average.is_null()) return std::nullopt;
  Figures f;
  f.avg = realOf(average);
  // A missing bound falls back to the average, so f.avg must be set first. An average of 1.5 with
  // no Low gives a low of 1.5.
  auto orAverage = [&](const char* which) {
    const Value& v = entry(calendar, std::string(kind) + " " + which);
    return v.is_null() ? f.avg : realOf(v);
  };
  f.low = orAverage("Low");
  f.high = orAverage("High");
  return f;
}

}  // namespace quorvane::earnings_rules
