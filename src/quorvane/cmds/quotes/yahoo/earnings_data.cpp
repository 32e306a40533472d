/*
 * Fetches a company's earnings calendar and earnings history and shapes them into the command's
 * result. The fetch fills a data map, one key for each section that stored something, and the
 * build step reads that map without calling the service. A missing section therefore shows up only
 * as an absent key, which the build step must tolerate.
 */
#include "quorvane/core/host_date.hpp"
#include "quorvane/cmds/quotes/yahoo/earnings_data.hpp"

#include "quorvane/clients/yahoo_ticker.hpp"
#include "quorvane/cmds/quotes/yahoo/earnings_rules.hpp"
#include "quorvane/cmds/quotes/research_envelope.hpp"

namespace quorvane::earnings {

namespace {

using earnings_rules::realOf;
using velkit::Cell;

constexpr const char* kCommand = "earnings";

Value estimate(const earnings_rules::Figures& f) { return Value{{"avg", f.avg}, {"low", f.low}, {"high", f.high}}; }

// Answers a shared null for a missing key or a non-map, so lookups need no checks first. The null
// is static because a reference is returned.
const Value& member(const Value& map, const char* key) {
  static const Value none;
  if (!map.is_object()) return none;
  auto it = map.find(key);
  return it == map.end() ? none : *it;
}

}  // namespace

Value calendarMap(const Value& calendar) {
  Value out = Value::object();
  if (auto first = earnings_rules::nextEarningsDate(calendar)) out["next_earnings_date"] = earnings_rules::textOf(*first);
  if (auto f = earnings_rules::calendarFigures(calendar, "Earnings")) out["eps_estimate"] = estimate(*f);
  if (auto f = earnings_rules::calendarFigures(calendar, "Revenue")) out["revenue_estimate"] = estimate(*f);
  return out;
}

Value _parse_earnings_history(const Table& table) {
  Value out = Value::array();
  for (std::size_t r = 0; r < table.rowCount(); ++r) {
    Cell actual = velkit::cellOf(table, r, "epsActual");
    if (velkit::isMissing(actual)) continue;
    std::string label = velkit::cellText(table.label(r));
    // A label such as "2024-03-31 00:00:00" is cut to "2024-03-31"; one without a blank is kept
    // whole, as find then gives npos.
    Value record{{"quarter_end", label.substr(0, label.find(' '))}, {"eps_actual", realOf(actual)}};
    Cell estimated = velkit::cellOf(table, r, "epsEstimate");
    if (!velkit::isMissing(estimated)) {
      record["eps_estimate"] = realOf(estimated);
      // Difference and surprise come from the table's own columns and are not worked out from the
      // two EPS figures.
      record["eps_difference"] = realOf(velkit::cellOf(table, r, "epsDifference", std::int64_t{0}));
      record["eps_surprise_pct"] = realOf(velkit::cellOf(table, r, "surprisePercent", std::int64_t{0}));
    }
    out.push_back(std::move(record));
  }
  return out;
}

research::Fetched _fetch_tickerwell(const clients::ServiceRunPtr& run, const std::string& symbol) {
  Value d = Value::object();
  clients::YahooTicker ticker(run, symbol);
  research::Sections sections(kCommand);
  // Each section has its own guard, so a failing calendar does not keep the history from being
  // read.
  sections.guard("calendar", [&] {
    Value calendar = ticker.calendar();
    if (calendar.is_null()) return;
    Value map = calendarMap(calendar);
    if (!map.empty()) d["calendar"] = std::move(map);
  });
  sections.guard("earnings_history", [&] {
    Table t = ticker.earningsHistory();
    // Rows that all lack an actual EPS still store an empty list, which _build treats like no
    // history.
    if (t.rowCount() > 0) d["earnings_history"] = _parse_earnings_history(t);
  });
  return sections.fetched(std::move(d));
}

Value _build(const std::string& symbol, const Value& d) {
  Value out = research::envelope(symbol, hostToday());
  const Value& history = member(d, "earnings_history");
  const Value& calendar = member(d, "calendar");
  // With a calendar, all three keys are written together, and a figure it lacks appears as null.
  if (calendar.is_object() && !calendar.empty()) {
    out["next_earnings_date"] = member(calendar, "next_earnings_date");
    out["next_eps_estimate"] = member(calendar, "eps_estimate");
    out["next_revenue_estimate"] = member(calendar, "revenue_estimate");
  }
  if (history.is_array() && !history.empty()) out["quarterly"] = history;
  // A missing history is passed as an empty list, for which the rate is null and beat_rate is left
  // out.
  Value rate = earnings_rules::_compute_beat_rate(history.is_array() ? history : Value::array());
  if (!rate.is_null()) out["beat_rate"] = std::move(rate);
  return out;
}

}  // namespace quorvane::earnings
