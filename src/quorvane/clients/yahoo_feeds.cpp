// News and report dates: the two readings outside the quote summary and the chart.
#include "quorvane/clients/yahoo_ticker.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "quorvane/clients/yahoo_json.hpp"
#include "quorvane/clients/yahoo_session.hpp"
#include "velkit/errors.hpp"

namespace quorvane::clients {

using namespace yahoojson;
using velkit::Cell;
using velkit::Table;
using velkit::Value;

Value YahooTicker::news(int count) {
  requireSymbol(symbol_);
  // A negative count is sent as 0.
  return readNews(yahooGet(*run_, "/v1/finance/search", {{"q", symbol_}, {"newsCount", std::to_string(std::max(count, 0))},
                                                      {"quotesCount", "0"}, {"enableFuzzyQuery", "false"}}));
}

Value YahooTicker::readNews(const std::string& body) const {
  simdjson::dom::parser parser;
  element doc;
  parseInto(parser, body, doc, "news of " + symbol_);
  Value out = Value::array();
  RangeTally tally("news of " + symbol_);
  for (element item : arrayOf(listAt(doc, "news"))) {
    if (!item.is_object()) throw yahooUnreadable("Yahoo Finance news item is not a map");
    auto id = textAt(item, "uuid");
    // 1700000000 becomes "2023-11-14T22:13:20Z" below; an absent or out-of-range time leaves
    // pubDate null and the item stays in the list.
    auto published = tally.moment(realAt(item, "providerPublishTime"));
    Value content = Value::object();
    content["id"] = id;
    content["title"] = textAt(item, "title");
    content["summary"] = textAt(item, "summary");
    content["pubDate"] = published ? Value(date::format("%FT%TZ", *published)) : Value(nullptr);
    content["provider"] = {{"displayName", textAt(item, "publisher")}};
    content["clickThroughUrl"] = {{"url", textAt(item, "link")}};
    // The id stands both on the entry and inside its content, so it was copied above; content is
    // built afresh for the next item and can be moved.
    out.push_back({{"id", id}, {"content", std::move(content)}});
  }
  return out;
}

Table YahooTicker::earningsDates(int limit) {
  requireSymbol(symbol_);
  // A limit below 1 asks for one row. readEarningsDates does not cut the rows itself, so the limit
  // acts only through this request.
  Value query = {{"size", std::max(limit, 1)},
                 {"query", {{"operator", "and"},
                            {"operands", {{{"operator", "eq"}, {"operands", {"ticker", symbol_}}},
                                          {{"operator", "eq"}, {"operands", {"eventtype", "2"}}}}}}},
                 {"sortField", "startdatetime"},
                 {"sortType", "DESC"},
                 {"entityIdType", "earnings"},
                 {"includeFields", {"startdatetime", "epsestimate", "epsactual", "epssurprisepct"}}};
  return readEarningsDates(yahooPost(*run_, "/v1/finance/visualization", {{"lang", "en-US"}, {"region", "US"}}, query.dump()));
}

// Rows arrive as bare lists, and the document's column list says which position holds what. No
// result or no document gives an empty table with the three columns; a document without the time
// column throws.
Table YahooTicker::readEarningsDates(const std::string& body) const {
  simdjson::dom::parser parser;
  element doc;
  parseInto(parser, body, doc, "earnings dates of " + symbol_);
  Table t({"EPS Estimate", "Reported EPS", "Surprise(%)"});
  element first = firstResult(doc, "finance", "earnings dates of " + symbol_);
  if (!present(first)) return t;
  element docs = listAt(first, "documents");
  auto docList = arrayOf(docs);
  if (docList.size() == 0) return t;
  element table = docList.at(0).value_unsafe();
  if (!table.is_object()) throw yahooUnreadable("Yahoo Finance earnings dates document is not a map");
  std::map<std::string, std::size_t> col;
  std::size_t i = 0;
  // Columns [startdatetime, epsestimate] map to 0 and 1, so figures are found whatever order the
  // service uses. A column that is not a map is filed under "" but still takes its position, which
  // keeps the later ones aligned with the rows.
  for (element c : arrayOf(listAt(table, "columns"))) col[c.is_object() ? textAt(c, "id") : ""] = i++;
  // Needed before the row loop: col["startdatetime"] there would otherwise insert position 0 and
  // read the wrong column as the time.
  if (!col.count("startdatetime")) throw yahooUnreadable("Yahoo Finance earnings dates lack their time column");
  const auto* zone = zoneNamed(kNewYork);
  // An unknown column, a row too short and a null figure all come out as NaN, so a report without
  // an actual figure keeps its row.
  auto at = [&](simdjson::dom::array row, const char* name) {
    auto it = col.find(name);
    if (it == col.end()) return kNaN;
    element v;
    if (row.at(it->second).get(v) || !isNum(v)) return kNaN;
    return numOf(v);
  };
  for (element r : arrayOf(listAt(table, "rows"))) {
    if (!r.is_array()) throw yahooUnreadable("Yahoo Finance earnings dates row is not a list");
    auto row = r.get_array().value_unsafe();
    std::string_view when;
    // A time that is not a text drops only this row; a text that utcTime cannot read throws and
    // ends the whole reading.
    if (row.at(col["startdatetime"]).get(when)) continue;
    // "2024-05-02T20:30:00.000Z" is read as UTC and labelled in the New York zone, where it is
    // 16:30.
    t.addRow(velkit::Timestamp::zoned(utcTime(when), zone), {{"EPS Estimate", at(row, "epsestimate")},
                                                       {"Reported EPS", at(row, "epsactual")},
                                                       {"Surprise(%)", at(row, "epssurprisepct")}});
  }
  return t;
}


}  // namespace quorvane::clients
