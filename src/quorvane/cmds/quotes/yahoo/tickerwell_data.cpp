/*
 * Turns each report request into calls on one ticker handle, and what it reads into a map or list.
 * The get_ methods share a pattern: the work runs inside guarded, readings come from the ticker,
 * empty ones are skipped or answered as an empty result, and static converters shape most of the
 * rest. The handle is made once and kept, so the reports of one object go through the same service
 * run. A failed reading or conversion replaces its whole report with an error map.
 */
#include "quorvane/cmds/quotes/yahoo/tickerwell_data.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <exception>
#include <utility>

#include "velkit/errors.hpp"

namespace quorvane {

const std::vector<std::string> REPORT_TYPES = {"info",    "statements",      "actions", "estimates",
                                               "recommendations", "ownership", "news"};

namespace {

using velkit::Table;
using velkit::Value;
using clients::StatementFrequency;

// Runs one report; an ordinary failure is logged and answered as {"error": message}.
template <class F>
Value guarded(const std::string& kind, const std::string& symbol, F&& build) {
  // build runs inside the try, so a throw from a reading and one from a converter end the same
  // way; what does not derive from std::exception passes through.
  try {
    return build();
  } catch (const std::exception& e) {
    spdlog::error("Error getting {} for {}: {}", kind, symbol, e.what());
    return Value{{"error", e.what()}};
  }
}

}  // namespace

// symbol is declared before ticker in the class, so it is already filled when the ticker is made
// from it; swapping the two members would break this.
TickerwellData::TickerwellData(clients::ServiceRunPtr run, std::string symbol_)
    : symbol(std::move(symbol_)), ticker(std::make_unique<clients::YahooTicker>(std::move(run), symbol)) {}

Value TickerwellData::get_info() {
  return guarded("info", symbol, [&] {
    Value info = ticker->info();
    // Null and an empty list count as no profile, so they must be answered before the map check,
    // which would throw on them.
    if (info.is_null() || info.empty()) return Value::object();
    if (!info.is_object()) throw velkit::ValueError(std::string("expected a map, got ") + info.type_name());
    return info;
  });
}

Value TickerwellData::get_statements() {
  return guarded("statements", symbol, [&] {
    ticker->prefetch(clients::YahooTicker::statementModules());
    // The readings run top to bottom, and a throw in the sixth discards the five before it.
    std::array<std::pair<const char*, Table>, 6> read = {{
        {"income", ticker->incomeStmt()},
        {"balance", ticker->balanceSheet()},
        {"cashflow", ticker->cashflow()},
        {"income_quarterly", ticker->incomeStmt(StatementFrequency::Quarterly)},
        {"balance_quarterly", ticker->balanceSheet(StatementFrequency::Quarterly)},
        {"cashflow_quarterly", ticker->cashflow(StatementFrequency::Quarterly)},
    }};
    Value out = Value::object();
    for (const auto& [key, table] : read)
      if (!table.empty()) out[key] = _dataframe_to_dict(table);
    return out;
  });
}

Value TickerwellData::get_actions() {
  return guarded("actions", symbol, [&] {
    Table actions = ticker->actions();
    return actions.empty() ? Value::object() : _filter_zero_actions(actions);
  });
}

Value TickerwellData::get_estimates() {
  return guarded("estimates", symbol, [&] {
    ticker->prefetch(clients::YahooTicker::estimateModules());
    std::array<std::pair<const char*, Table>, 4> read = {{
        {"earnings", ticker->earningsEstimate()},
        {"revenue", ticker->revenueEstimate()},
        {"eps_trend", ticker->epsTrend()},
        {"growth", ticker->growthEstimates()},
    }};
    Value out = Value::object();
    for (const auto& [key, table] : read)
      if (!table.empty()) out[key] = columnWise(table);
    return out;
  });
}

Value TickerwellData::get_recommendations() {
  return guarded("recommendations", symbol, [&] {
    Value out = Value::object();
    if (Table recs = ticker->recommendations(); !recs.empty()) out["recommendations"] = _format_recommendations(recs);
    // A reading that is not a map is left out without an error.
    if (Value targets = ticker->analystPriceTargets(); targets.is_object() && !targets.empty())
      out["price_targets"] = std::move(targets);
    if (Table valuation = ticker->valuation(); !valuation.empty()) out["valuation"] = _dataframe_to_dict(valuation);
    return out;
  });
}

Value TickerwellData::get_ownership() {
  return guarded("ownership", symbol, [&] {
    Value out = Value::object();
    if (Table major = ticker->majorHolders(); !major.empty()) out["major_holders"] = _format_holders(major);
    if (Table inst = ticker->institutionalHolders(); !inst.empty()) out["institutional_holders"] = columnWise(inst);
    if (Table insider = ticker->insiderTransactions(); !insider.empty())
      out["insider_transactions"] = columnWise(insider);
    return out;
  });
}

Value TickerwellData::get_news() {
  return guarded("news", symbol, [&] {
    Value news = ticker->news();
    // A non-null answer that is no list goes on to _flatten_news, whose throw becomes the error
    // map.
    if (news.is_null() || (news.is_array() && news.empty())) return Value::array();
    return _flatten_news(news);
  });
}

}  // namespace quorvane
