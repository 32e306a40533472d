#pragma once
// The data side of preview: one blocking fetch of six guarded sections into the preview data
// map, the readers of its tables, and the result built from that map.
//
// Preview data map, keys in this order, each only when its section stored something:
//   "calendar"            {"next_earnings_date" (text), "earnings_date_obj" (the calendar's
//                         first "Earnings Date" entry as given: a "YYYY-MM-DD" text is a plain
//                         date), "eps_avg", "eps_high", "eps_low", "revenue_avg",
//                         "revenue_high", "revenue_low"};
//   "eps_estimate_0q"     coming-quarter row of the EPS estimates: lower-cased column -> real
//                         (a cell that is no number is kept as it is); missing cells left out;
//   "revenue_estimate_0q" the same from the revenue estimates;
//   "eps_revisions"       _parse_eps_revisions of its table;
//   "growth_estimates"    _parse_growth_estimates of its table;
//   "earnings_history"    _parse_earnings_history of its table.
#include <string>

#include "quorvane/clients/service_run.hpp"
#include "quorvane/cmds/quotes/research_envelope.hpp"
#include "velkit/table/table.hpp"
#include "velkit/value.hpp"

namespace quorvane::preview {

using velkit::Table;
using velkit::Value;

// Blocking: makes the ticker on `run` and reads the six sections. A failed
// section logs "[preview] tickerwell <section> failed: <message>" and stores nothing.
research::Fetched _fetch_tickerwell(const clients::ServiceRunPtr& run, const std::string& symbol);

// The calendar summary of a calendar reading ({} when it sets nothing). Throws ValueError for a
// calendar that is not a map or a figure that does not convert.
Value calendarSummary(const Value& calendar);
// The "0q" row of an estimate table ({} without one, or when all its cells are missing).
Value comingQuarter(const Table& estimates);

// Period label -> (lower-cased column -> whole number); "currency" and missing cells left out,
// periods left empty dropped. A cell that is no whole number throws ValueError.
Value _parse_eps_revisions(const Table& table);
// Period label -> (lower-cased column -> the fraction as a percentage, to two decimals);
// missing cells left out, periods left empty dropped. A cell that is no number throws.
Value _parse_growth_estimates(const Table& table);
// One {"eps_surprise_pct": real or null} per row with an actual EPS, in table order.
Value _parse_earnings_history(const Table& table);

// The result for a non-empty data map: the envelope, then "next_earnings_date", "days_until",
// "eps_estimate", "revenue_estimate", "eps_revisions", "growth_estimates", "beat_rate", each
// when its source is there. Reads the clock once.
Value _build(const std::string& symbol, const Value& d);

}  // namespace quorvane::preview
