#pragma once
// Internals of the analyst consensus command: the table readers, the rating and revision
// directions, the blocking fetch and the result builder.
#include <string>

#include "quorvane/clients/service_run.hpp"
#include "quorvane/cmds/quotes/research_envelope.hpp"
#include "velkit/table/table.hpp"
#include "velkit/value.hpp"

namespace quorvane::consensus {

using velkit::Table;
using velkit::Value;

// ---- table readers (each given a table that is not empty) ----

// Period label text -> {lower-cased column name -> cell as a real}. Missing cells (nothing,
// NaN) are left out; a cell with no numeric reading is kept as it is; an empty row is left out.
Value _parse_estimate_df(const Table& df);
// The same, except that a cell with no numeric reading is left out: every value is a real.
Value _parse_eps_trend(const Table& df);
// One {"date", "estimate_eps", "reported_eps", "surprise_pct"} per row with a reported EPS, in
// table order. A NaN estimate or surprise is null; a null one, or an absent column, throws.
Value _parse_earnings_dates(const Table& df);
// {"total_analysts", "strong_buy", "buy", "hold", "sell", "strong_sell"} from the first row;
// null when a grade column, the row or a count is missing, or when every count is 0. A NaN,
// infinite or non-whole-number text count throws velkit::ValueError.
Value _parse_ratings(const Table& df);

// ---- directions ----

// {"direction", "net_score_current", "net_score_prior", "change"}: row 0 against row
// min(3, rows - 1); null for fewer than two rows, no strong-buy column or any failure.
Value _compute_rating_direction(const Table& df);
// {"overall", "rating", "eps"[, "eps_30d_change_pct"][, "eps_90d_change_pct"]}. Each argument
// is a map or null (anything else throws std::invalid_argument naming it). The changes divide
// by the absolute earlier estimate, so a loss narrowing from -1.00 to -0.50 is +50 %.
Value _compute_revision_direction(const Value& eps_trend, const Value& rating_dir);

// ---- fetch and result ----

// Blocking: every consensus source of `symbol` (already normalised) read through `run`, each
// in its own guarded section; the data map, possibly empty.
research::Fetched _fetch_tickerwell(const clients::ServiceRunPtr& run, const std::string& symbol);
// The thirteen-key result: the research envelope, then the report's own keys.
Value _build(const std::string& symbol, const Value& data);
// {"mean", "high", "low"}, or null when the mean target is missing or null.
Value _extract_price_target(const Value& data);
// {"forward_pe", "trailing_pe", "market_cap", "eps_ttm", "dividend_yield_pct", "beta"}, or null
// when the forward P/E is missing or null.
Value _extract_valuation(const Value& data);

}  // namespace quorvane::consensus
