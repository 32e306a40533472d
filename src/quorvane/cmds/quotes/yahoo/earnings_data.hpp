#pragma once
// The data side of earnings: one blocking fetch of two guarded sections, the history reader,
// and the result built from the data map.
//
// Data map, keys in this order, each only when its section stored something:
//   "calendar"          {"next_earnings_date" (text), "eps_estimate" and "revenue_estimate"
//                       ({"avg", "low", "high"} reals)}, each key only when found;
//   "earnings_history"  _parse_earnings_history of the table (possibly an empty list).
#include <string>

#include "quorvane/clients/service_run.hpp"
#include "quorvane/cmds/quotes/research_envelope.hpp"
#include "velkit/table/table.hpp"
#include "velkit/value.hpp"

namespace quorvane::earnings {

using velkit::Table;
using velkit::Value;

// Blocking: makes the ticker on `run` and reads the calendar and the history. A
// failed section logs "[earnings] tickerwell <section> failed: <message>" and stores nothing.
research::Fetched _fetch_tickerwell(const clients::ServiceRunPtr& run, const std::string& symbol);

// The calendar map of a calendar reading ({} when it holds none of the labels). Throws
// ValueError for a calendar that is not a map or a figure that does not convert.
Value calendarMap(const Value& calendar);

// One record per row with an actual EPS, in table order: {"quarter_end" (label text before its
// first blank), "eps_actual"}, and with a usable estimate also "eps_estimate",
// "eps_difference" and "eps_surprise_pct" (0 for an absent column; NaN kept). A value that
// does not convert throws ValueError.
Value _parse_earnings_history(const Table& table);

// The result for a non-empty data map: the envelope, then "next_earnings_date",
// "next_eps_estimate" and "next_revenue_estimate" (with a non-empty calendar), "quarterly"
// and "beat_rate" (with a non-empty history). Reads the clock once.
Value _build(const std::string& symbol, const Value& d);

}  // namespace quorvane::earnings
