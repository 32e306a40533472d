#pragma once
// Rules that preview and earnings share: the EPS beat rate, the calendar's next report and
// consensus figures, and the conversion of service values to reals.
#include <optional>
#include <string>
#include <string_view>

#include "velkit/table/cell.hpp"
#include "velkit/value.hpp"

namespace quorvane::earnings_rules {

using velkit::Value;

// Beats, misses, quarters and the share of beats over a history of records carrying
// "eps_surprise_pct" (a real, or null/absent for none): {"eps_beat_count", "eps_miss_count",
// "eps_total", "eps_beat_pct"}, or null for an empty history. Every record counts toward the
// total; a surprise that is null, absent, zero or NaN is neither a beat nor a miss. The share is
// beats / total * 100 rounded half-even to one decimal.
Value _compute_beat_rate(const Value& history);

// Reals as they are, integers and bools, texts holding a number; anything else (null
// included) throws ValueError.
double realOf(const Value& v);
double realOf(const velkit::Cell& c);

// Texts as they are, anything else its Python str().
std::string textOf(const Value& v);

// The first entry of the calendar's "Earnings Date" when that is a non-empty list, else
// nothing. A calendar that is not a map throws ValueError.
std::optional<Value> nextEarningsDate(const Value& calendar);

// The calendar's consensus of one kind ("Earnings" or "Revenue"): "<kind> Average", and
// "<kind> Low" and "<kind> High", each taking the average when absent or null. Nothing when the
// average is absent or null; a figure that does not convert throws ValueError.
struct Figures {
  double avg, low, high;
};
std::optional<Figures> calendarFigures(const Value& calendar, std::string_view kind);

}  // namespace quorvane::earnings_rules
