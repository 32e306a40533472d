// Command: consensus - analyst consensus of one stock from Yahoo Finance
#include "quorvane/core/host_date.hpp"
#include "quorvane/cmds/quotes/consensus.hpp"

#include <array>
#include <utility>

#include "quorvane/clients/yahoo_ticker.hpp"
#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/quotes/yahoo/research_run.hpp"

namespace quorvane {

namespace consensus {

namespace {

constexpr const char* kCommand = "consensus";

// Data map key <- profile field, in the order they are written.
constexpr std::array<std::pair<const char*, const char*>, 11> PROFILE_FIELDS = {{
    {"target_mean_price", "targetMeanPrice"},
    {"target_high_price", "targetHighPrice"},
    {"target_low_price", "targetLowPrice"},
    {"forward_pe", "forwardPE"},
    {"market_cap", "marketCap"},
    {"trailing_pe", "trailingPE"},
    {"eps_ttm", "trailingEps"},
    {"dividend_yield", "dividendYield"},
    {"beta", "beta"},
    {"sector", "sector"},
    {"industry", "industry"},
}};

// The map's entry, null when absent.
Value entry(const Value& map, const char* key) { return map.contains(key) ? map[key] : Value(); }

// Present, not null, and holding at least one entry when it is a map or list.
bool nonEmpty(const Value& v) { return !v.is_null() && !(v.is_structured() && v.empty()); }

}  // namespace

// Six guarded sections fill one flat map first. The revision direction comes last because it is
// computed from two entries that those sections store, eps_trend and rating_direction.
research::Fetched _fetch_tickerwell(const clients::ServiceRunPtr& run, const std::string& symbol) {
  Value data = Value::object();
  clients::YahooTicker ticker(run, symbol);
  research::Sections sections(kCommand);

  sections.guard("info", [&] {
    Value info = ticker.info();
    // With no usable info the eleven profile keys are left out altogether; the later steps read
    // them through entry(), so they come out as null.
    if (!info.is_object() || info.empty()) return;
    // Once info has any content all eleven keys are written, null for a field it lacks, so the
    // data map is not empty even if every profile value is null.
    for (const auto& [key, field] : PROFILE_FIELDS) data[key] = entry(info, field);
  });
  sections.guard("earnings_estimate", [&] {
    // The table readers must be given a table with rows, so the empty check has to come before the
    // call.
    if (Table t = ticker.earningsEstimate(); !t.empty()) data["earnings_estimate"] = _parse_estimate_df(t);
  });
  sections.guard("revenue_estimate", [&] {
    if (Table t = ticker.revenueEstimate(); !t.empty()) data["revenue_estimate"] = _parse_estimate_df(t);
  });
  sections.guard("eps_trend", [&] {
    if (Table t = ticker.epsTrend(); !t.empty()) data["eps_trend"] = _parse_eps_trend(t);
  });
  sections.guard("earnings_dates", [&] {
    // Stored under beat_miss, not under the section's own name; _build looks for that key when it
    // fills beat_miss_history.
    if (Table t = ticker.earningsDates(); !t.empty()) data["beat_miss"] = _parse_earnings_dates(t);
  });
  // One table serves two entries. The ratings are read first, so a count that makes _parse_ratings
  // throw leaves the section before the rating direction is computed.
  sections.guard("recommendations", [&] {
    Table t = ticker.recommendations();
    if (t.empty()) return;
    if (Value ratings = _parse_ratings(t); nonEmpty(ratings)) data["ratings"] = std::move(ratings);
    if (Value drift = _compute_rating_direction(t); nonEmpty(drift)) data["rating_direction"] = std::move(drift);
  });

  // A section that stored nothing yields null here, which _compute_revision_direction accepts for
  // either argument. One usable input is enough to attempt the computation; with neither, the key
  // stays absent.
  Value epsTrend = entry(data, "eps_trend"), ratingDirection = entry(data, "rating_direction");
  if (nonEmpty(epsTrend) || nonEmpty(ratingDirection)) {
    if (Value revision = _compute_revision_direction(epsTrend, ratingDirection); nonEmpty(revision))
      data["revision_direction"] = std::move(revision);
  }
  return sections.fetched(std::move(data));
}

Value _extract_price_target(const Value& data) {
  // The mean target alone decides. With a mean of 210 and no high target the result is still a
  // map, with "high" set to null.
  Value mean = entry(data, "target_mean_price");
  if (mean.is_null()) return nullptr;
  return Value{{"mean", mean}, {"high", entry(data, "target_high_price")}, {"low", entry(data, "target_low_price")}};
}

Value _extract_valuation(const Value& data) {
  // The forward P/E alone decides, so a stock that has only a trailing P/E gets no valuation map.
  // The other figures are copied as they are, null when absent, and dividend_yield is renamed
  // without scaling.
  Value forwardPe = entry(data, "forward_pe");
  if (forwardPe.is_null()) return nullptr;
  return Value{{"forward_pe", forwardPe},
               {"trailing_pe", entry(data, "trailing_pe")},
               {"market_cap", entry(data, "market_cap")},
               {"eps_ttm", entry(data, "eps_ttm")},
               {"dividend_yield_pct", entry(data, "dividend_yield")},
               {"beta", entry(data, "beta")}};
}

// Writes every report key whether or not its source delivered, so readers of the result can rely
// on the keys and need only test for null.
Value _build(const std::string& symbol, const Value& data) {
  Value out = research::envelope(symbol, hostToday());
  out["analyst_ratings"] = entry(data, "ratings");
  out["price_target"] = _extract_price_target(data);
  out["eps_estimates"] = entry(data, "earnings_estimate");
  out["revenue_estimates"] = entry(data, "revenue_estimate");
  out["revision_trend"] = entry(data, "eps_trend");
  out["revision_direction"] = entry(data, "revision_direction");
  out["beat_miss_history"] = entry(data, "beat_miss");
  out["valuation"] = _extract_valuation(data);
  out["sector"] = entry(data, "sector");
  out["industry"] = entry(data, "industry");
  return out;
}

}  // namespace consensus

struct IOpConsensus : IOp {
  static constexpr const char* doc = R"(Analyst consensus estimates and ratings summary.

Aggregates price targets, EPS/revenue estimates, analyst ratings,
beat/miss history, and valuation metrics from tickerwell.

Usage:
    consensus <symbol>

Parameters:
    symbol - Stock symbol (e.g., AAPL, MSFT, NVDA)

Examples:
    consensus AAPL
    consensus MSFT)";

  std::string symbol;

  // Leaving the word out gives an empty symbol, which is passed on to researchRun as it is.
  std::vector<DArg> argmap() override {
    return {velkit::arg("symbol", symbol, {.deflt = std::string(), .desc = "Stock symbol (e.g., AAPL, MSFT, NVDA)"})};
  }

  // Not a coroutine itself: it hands back the awaitable of researchRun. The two functions passed
  // along share the flat data map, which _fetch_tickerwell fills and _build reshapes, so a key
  // renamed in one must be renamed in the other.
  asio::awaitable<Value> run() override {
    return research::researchRun(*state, symbol,
                                 {"consensus <symbol>", "No consensus data available", consensus::_fetch_tickerwell,
                                  consensus::_build});
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(quotes, consensus, IOpConsensus, "consensus")
