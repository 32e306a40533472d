// Price bars and corporate actions from the chart answer.
#include "quorvane/clients/yahoo_ticker.hpp"

#include <simdjson.h>

#include <cmath>
#include <map>
#include <set>

#include "quorvane/clients/yahoo_json.hpp"
#include "quorvane/clients/yahoo_session.hpp"
#include "velkit/errors.hpp"
#include "velkit/http_client.hpp"

namespace quorvane::clients {

using namespace yahoojson;
using velkit::Cell;
using velkit::Table;
using velkit::Value;

namespace {

// The service takes two-day and one-week spans as well ("2d", "1wk").
const std::set<std::string> kPeriods{"1d", "2d", "5d", "1wk", "1mo", "3mo", "6mo", "1y", "2y", "5y", "10y", "ytd", "max"};
// Matched letter for letter: "1h" passes, "1H" throws before a request is sent.
const std::set<std::string> kIntervals{"1m", "2m", "5m", "15m", "30m", "60m", "90m", "1h", "1d", "5d", "1wk", "1mo", "3mo"};

}  // namespace

Table YahooTicker::history(const std::string& period, const std::string& interval) {
  if (!kPeriods.count(period)) throw velkit::ValueError("Unknown history period: \"" + period + "\"");
  if (!kIntervals.count(interval)) throw velkit::ValueError("Unknown bar interval: \"" + interval + "\"");
  requireSymbol(symbol_);
  return readHistory(yahooGet(*run_, "/v8/finance/chart/" + velkit::urlEncode(symbol_),
                              {{"range", period}, {"interval", interval}, {"includePrePost", "false"}, {"events", "div,splits"}}));
}

// Checks the answer from the outside in: no result or no times gives an empty table with the five
// columns, while times without indicators or quotes throw. A supported time then becomes one row,
// its figures taken from the same position in the parallel price and volume lists.
Table YahooTicker::readHistory(const std::string& body) const {
  // The elements below point into the parser's document, so it must outlive them; the texts and
  // numbers put into the table are copies.
  simdjson::dom::parser parser;
  element doc;
  parseInto(parser, body, doc, "chart of " + symbol_);
  element first = firstResult(doc, "chart", "chart of " + symbol_);
  Table t({"Open", "High", "Low", "Close", "Volume"});
  if (!present(first)) return t;
  element meta;
  // Without a usable meta the name stays "", which zoneNamed turns into New York.
  std::string zoneName = !first["meta"].get(meta) && meta.is_object() ? textAt(meta, "exchangeTimezoneName") : "";
  const auto* zone = zoneNamed(zoneName);
  auto times = arrayOf(listAt(first, "timestamp"));
  if (times.size() == 0) return t;
  element quote, indicators;
  if (first["indicators"].get(indicators) || !indicators.is_object())
    throw yahooUnreadable("Yahoo Finance chart of " + symbol_ + " has times but no indicators");
  auto quotes = arrayOf(listAt(indicators, "quote"));
  if (quotes.size() == 0 || quotes.at(0).get(quote) || !quote.is_object())
    throw yahooUnreadable("Yahoo Finance chart of " + symbol_ + " has times but no quotes");
  // A series that is absent or null reads as an empty list, so its figures come out missing; one
  // of another kind fails the whole reading.
  auto series = [&](const char* name) {
    element s;
    if (quote[name].get(s) || s.is_null()) return arrayOf(nullElement());
    if (!s.is_array()) throw yahooUnreadable(std::string("Yahoo Finance chart \"") + name + "\" is not a list");
    return s.get_array().value_unsafe();
  };
  auto open = series("open"), high = series("high"), low = series("low"), close = series("close"), vol = series("volume");
  // Also covers a list shorter than the times: at(i) then fails and the price is NaN, so the bar
  // keeps its row.
  auto realOf = [](simdjson::dom::array a, std::size_t i) {
    element v;
    if (a.at(i).get(v) || !isNum(v)) return kNaN;
    return numOf(v);
  };
  std::size_t n = times.size();
  velkit::Column labels, o, h, l, c, v;
  labels.reserve(n);
  RangeTally tally("chart of " + symbol_);
  std::size_t i = 0;
  for (element ts : times) {
    if (!isNum(ts)) throw yahooUnreadable("Yahoo Finance chart time is not a number");
    // A bar whose time lies outside the supported dates has no place in the series: left out.
    if (auto when = tally.moment(numOf(ts))) {
      labels.push_back(velkit::Timestamp::zoned(date::sys_time<velkit::Micros>(*when), zone));
      // Naming the alternative stores a price as a real even when it is NaN; a NaN volume goes
      // through whole() and becomes an empty cell instead.
      o.emplace_back(std::in_place_type<double>, realOf(open, i));
      h.emplace_back(std::in_place_type<double>, realOf(high, i));
      l.emplace_back(std::in_place_type<double>, realOf(low, i));
      c.emplace_back(std::in_place_type<double>, realOf(close, i));
      v.push_back(tally.whole(realOf(vol, i)));
    }
    // Advances for left-out bars too: if the second of three times is out of range, the third
    // still reads position 2 of the lists.
    ++i;
  }
  if (labels.empty()) return t;
  Table out;
  out.setColumn("Open", std::move(o));
  out.setColumn("High", std::move(h));
  out.setColumn("Low", std::move(l));
  out.setColumn("Close", std::move(c));
  out.setColumn("Volume", std::move(v));
  out.setLabels(std::move(labels));
  out.setLabelName("Datetime");
  return out;
}

Table YahooTicker::actions() {
  requireSymbol(symbol_);
  // readActions takes only the zone name and the events from this answer; the monthly bars in it
  // are not read.
  return readActions(
      yahooGet(*run_, "/v8/finance/chart/" + velkit::urlEncode(symbol_), {{"range", "max"}, {"interval", "1mo"}, {"events", "div,splits"}}));
}

Table YahooTicker::readActions(const std::string& body) const {
  simdjson::dom::parser parser;
  element doc;
  parseInto(parser, body, doc, "chart of " + symbol_);
  element first = firstResult(doc, "chart", "chart of " + symbol_);
  Table t({"Dividends", "Stock Splits"});
  if (!present(first)) return t;
  element meta;
  std::string zoneName = !first["meta"].get(meta) && meta.is_object() ? textAt(meta, "exchangeTimezoneName") : "";
  const auto* zone = zoneNamed(zoneName);
  // Dividends and splits at the same second share a row. A new entry starts as {0.0, 0.0}, so a
  // dividend alone shows 0.0 under Stock Splits, and the map sorts the rows by time whatever order
  // the events came in.
  std::map<date::sys_seconds, std::pair<double, double>> byTime;
  RangeTally tally("actions of " + symbol_);
  element events;
  if (!first["events"].get(events) && events.is_object()) {
    element group;
    if (!events["dividends"].get(group) && group.is_object())
      for (auto [k, e] : objectOf(group)) {
        (void)k;
        double when = realAt(e, "date"), amount = realAt(e, "amount");
        if (auto at = tally.moment(when)) byTime[*at].first = std::isnan(amount) ? 0.0 : amount;
      }
    if (!events["splits"].get(group) && group.is_object())
      for (auto [k, e] : objectOf(group)) {
        (void)k;
        double when = realAt(e, "date"), num = realAt(e, "numerator"), den = realAt(e, "denominator");
        // Numerator 4 and denominator 1 give 4.0, 1 and 10 give 0.1. The zero test keeps a
        // division by zero out of the table; such a split keeps its row with 0.0.
        if (auto at = tally.moment(when))
          byTime[*at].second = (std::isnan(num) || std::isnan(den) || den == 0) ? 0.0 : num / den;
      }
  }
  for (const auto& [when, pair] : byTime)
    t.addRow(velkit::Timestamp::zoned(date::sys_time<velkit::Micros>(when), zone),
             {{"Dividends", pair.first}, {"Stock Splits", pair.second}});
  t.setLabelName("Date");
  return t;
}


}  // namespace quorvane::clients
