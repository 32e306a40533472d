/*
 * Gathers a symbol's upcoming earnings data in one step and shapes it into the preview answer in a
 * second. The fetch step reads the ticker's tables section by section and stores what each parser
 * yields in a plain map, leaving out keys that have nothing to show. The build step works from
 * that map and today's date alone, without any request. The two are tied by the map's key names,
 * so a key renamed in one must be renamed in the other.
 */
#include "quorvane/core/host_date.hpp"
#include "quorvane/cmds/quotes/whole_number.hpp"
#include "quorvane/cmds/quotes/yahoo/preview_data.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include "quorvane/clients/yahoo_ticker.hpp"
#include "quorvane/cmds/quotes/yahoo/earnings_rules.hpp"
#include "quorvane/cmds/quotes/research_envelope.hpp"
#include "velkit/datetext/daterange.hpp"
#include "velkit/datetext/isodate.hpp"
#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"
#include "velkit/words.hpp"

namespace quorvane::preview {

namespace {

using earnings_rules::realOf;
using velkit::Cell;

constexpr const char* kCommand = "preview";

// Period label text -> (lower-cased column -> convert(cell)), as both period readers make it.
template <class Convert>
Value byPeriod(const Table& table, bool skipCurrency, Convert convert) {
  Value out = Value::object();
  for (std::size_t r = 0; r < table.rowCount(); ++r) {
    Value period = Value::object();
    for (const auto& column : table.columns()) {
      std::string key = velkit::lower(column);
      if (skipCurrency && key == "currency") continue;
      const Cell& cell = table.at(r, column);
      // Missing cells are dropped before conversion, so a row with none left adds no period at
      // all.
      if (velkit::isMissing(cell)) continue;
      period[key] = convert(cell);
    }
    // Periods are keyed by label text; if two rows share a label, the later one replaces the
    // earlier.
    if (!period.empty()) out[velkit::cellText(table.label(r))] = std::move(period);
  }
  return out;
}

// The supported calendar date a "YYYY-MM-DD" text names; nothing for any other value.
std::optional<date::year_month_day> plainDate(const Value& v) {
  if (!v.is_string()) return std::nullopt;
  auto day = velkit::readIsoDate(v.get_ref<const std::string&>());
  if (!day || !velkit::supportedDay(*day)) return std::nullopt;
  return day;
}

// Gives a reference into the map, or to a shared null when the key is absent or the value is no
// map. The map must therefore outlive the result, and lookups can be chained without checks.
const Value& member(const Value& map, const char* key) {
  static const Value none;
  if (!map.is_object()) return none;
  auto it = map.find(key);
  return it == map.end() ? none : *it;
}

bool nonEmptyMap(const Value& v) { return v.is_object() && !v.empty(); }

// The estimate block from the coming-quarter row, else from the calendar's figures.
std::optional<Value> estimateBlock(const Value& row, const Value& calendar, const std::string& prefix) {
  // A non-empty row wins outright: a figure it lacks becomes null and is not filled from the
  // calendar.
  if (nonEmptyMap(row)) {
    Value block{{"avg", member(row, "avg")}, {"low", member(row, "low")}, {"high", member(row, "high")}};
    const Value& growth = member(row, "growth");
    if (!growth.is_null()) {
      // A growth that is no number leaves the percentage out rather than failing the run.
      try {
        double g = realOf(growth);
        // Growth arrives as a fraction: 0.125 becomes 12.5. NaN leaves the key out.
        if (!std::isnan(g)) block["growth_pct"] = velkit::pyRound(g * 100, 2);
      } catch (const velkit::ValueError&) {
      }
    }
    return block;
  }
  const Value& avg = member(calendar, (prefix + "_avg").c_str());
  // The calendar summary writes average, low and high together, so the average alone tells whether
  // there is a block.
  if (avg.is_null()) return std::nullopt;
  return Value{{"avg", avg},
               {"low", member(calendar, (prefix + "_low").c_str())},
               {"high", member(calendar, (prefix + "_high").c_str())}};
}

}  // namespace

Value calendarSummary(const Value& calendar) {
  Value s = Value::object();
  if (auto first = earnings_rules::nextEarningsDate(calendar)) {
    s["next_earnings_date"] = earnings_rules::textOf(*first);
    // The date is kept twice: as text for display, and as the untouched entry from which the day
    // count is later worked out.
    s["earnings_date_obj"] = *first;
  }
  if (auto f = earnings_rules::calendarFigures(calendar, "Earnings")) {
    s["eps_avg"] = f->avg;
    s["eps_high"] = f->high;
    s["eps_low"] = f->low;
  }
  if (auto f = earnings_rules::calendarFigures(calendar, "Revenue")) {
    s["revenue_avg"] = f->avg;
    s["revenue_high"] = f->high;
    s["revenue_low"] = f->low;
  }
  return s;
}

Value comingQuarter(const Table& estimates) {
  Value row = Value::object();
  if (estimates.empty()) return row;
  auto r = estimates.findRow(Cell("0q"));
  if (!r) return row;
  for (const auto& column : estimates.columns()) {
    const Cell& cell = estimates.at(*r, column);
    if (velkit::isMissing(cell)) continue;
    // Cells that hold no number, such as a currency code, are kept as they are, so one text column
    // does not cost the whole row.
    try {
      row[velkit::lower(column)] = realOf(cell);
    } catch (const velkit::ValueError&) {
      row[velkit::lower(column)] = velkit::cellToValue(cell);
    }
  }
  return row;
}

// Revision figures are counts and must be whole, hence the strict conversion and the skipped
// currency column.
Value _parse_eps_revisions(const Table& table) {
  return byPeriod(table, true, [](const Cell& c) { return Value(wholeOfCell(c, "count")); });
}

Value _parse_growth_estimates(const Table& table) {
  // Fractions become percentages: 0.0512 gives 5.12.
  return byPeriod(table, false, [](const Cell& c) { return Value(velkit::pyRound(realOf(c) * 100, 2)); });
}

// Keeps one record per quarter that has an actual EPS, since every record counts toward the beat
// rate's total. A missing surprise stays as null: surprises of 0.05, null and -0.02 give one beat
// in three, 33.3.
Value _parse_earnings_history(const Table& table) {
  Value out = Value::array();
  for (std::size_t r = 0; r < table.rowCount(); ++r) {
    if (velkit::isMissing(velkit::cellOf(table, r, "epsActual"))) continue;
    Cell surprise = velkit::cellOf(table, r, "surprisePercent");
    out.push_back(Value{{"eps_surprise_pct", velkit::isMissing(surprise) ? Value(nullptr) : Value(realOf(surprise))}});
  }
  return out;
}

research::Fetched _fetch_tickerwell(const clients::ServiceRunPtr& run, const std::string& symbol) {
  Value d = Value::object();
  clients::YahooTicker ticker(run, symbol);
  research::Sections sections(kCommand);
  // One request for every module below; a failure shows again, without another request, in
  // each section that reads it.
  try {
    ticker.prefetch({"calendarEvents", "earningsTrend", "indexTrend", "earningsHistory"});
  } catch (const std::exception&) {
  }
  // Each section writes its key only after its parsing has succeeded, so a conversion that throws
  // leaves no half-filled entry in the map.
  sections.guard("calendar", [&] {
    Value calendar = ticker.calendar();
    if (calendar.is_null()) return;
    Value summary = calendarSummary(calendar);
    if (!summary.empty()) d["calendar"] = std::move(summary);
  });
  sections.guard("earnings_estimate", [&] {
    Value row = comingQuarter(ticker.earningsEstimate());
    // An empty row is not stored, which lets the build step fall back to the calendar's figures.
    if (!row.empty()) d["eps_estimate_0q"] = std::move(row);
  });
  sections.guard("revenue_estimate", [&] {
    Value row = comingQuarter(ticker.revenueEstimate());
    if (!row.empty()) d["revenue_estimate_0q"] = std::move(row);
  });
  sections.guard("eps_revisions", [&] {
    Table t = ticker.epsRevisions();
    if (!t.empty()) d["eps_revisions"] = _parse_eps_revisions(t);
  });
  sections.guard("growth_estimates", [&] {
    Table t = ticker.growthEstimates();
    if (!t.empty()) d["growth_estimates"] = _parse_growth_estimates(t);
  });
  sections.guard("earnings_history", [&] {
    Table t = ticker.earningsHistory();
    if (!t.empty()) d["earnings_history"] = _parse_earnings_history(t);
  });
  return sections.fetched(std::move(d));
}

Value _build(const std::string& symbol, const Value& d) {
  // Read once, so the envelope and the day count agree even if midnight passes during the run.
  auto today = hostToday();
  const Value& calendar = member(d, "calendar");
  Value out = research::envelope(symbol, today);
  const Value& next = member(calendar, "next_earnings_date");
  if (!next.is_null() && !(next.is_string() && next.get_ref<const std::string&>().empty())) {
    out["next_earnings_date"] = next;
    // The count is given only when the raw entry is an ISO date text. From 2024-01-05 to
    // 2024-01-12 it is 7; a date already past gives a negative number.
    if (auto day = plainDate(member(calendar, "earnings_date_obj")))
      out["days_until"] = (date::sys_days(*day) - date::sys_days(today)).count();
  }
  if (auto block = estimateBlock(member(d, "eps_estimate_0q"), calendar, "eps")) out["eps_estimate"] = std::move(*block);
  if (auto block = estimateBlock(member(d, "revenue_estimate_0q"), calendar, "revenue"))
    out["revenue_estimate"] = std::move(*block);
  // A table with rows can still parse to an empty map when all its cells are missing, so emptiness
  // is checked again here.
  if (nonEmptyMap(member(d, "eps_revisions"))) out["eps_revisions"] = member(d, "eps_revisions");
  if (nonEmptyMap(member(d, "growth_estimates"))) out["growth_estimates"] = member(d, "growth_estimates");
  const Value& history = member(d, "earnings_history");
  // An absent history is passed as an empty list, for which the rate is null and the key is left
  // out.
  Value rate = earnings_rules::_compute_beat_rate(history.is_array() ? history : Value::array());
  if (!rate.is_null()) out["beat_rate"] = std::move(rate);
  return out;
}

}  // namespace quorvane::preview
