#include "quorvane/clients/yahoo_ticker.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <cstdio>

#include "quorvane/clients/yahoo_session.hpp"
#include "velkit/errors.hpp"
#include "velkit/http_client.hpp"

namespace quorvane::clients {

using simdjson::dom::element;
using simdjson::dom::element_type;
using velkit::Cell;
using velkit::Table;
using velkit::Value;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kNewYork = "America/New_York";

// A JSON null that stays valid (a default-made element has no document behind it).
element nullElement() {
  static simdjson::dom::parser parser;
  static const element null = parser.parse(std::string_view("null")).value();
  return null;
}

// The element as a list or map held in a local (ranging over a temporary result dangles); an
// empty one for any other kind.
simdjson::dom::array arrayOf(const element& e) {
  static simdjson::dom::parser parser;
  static const simdjson::dom::array none = parser.parse(std::string_view("[]")).get_array().value();
  simdjson::dom::array a;
  if (e.get(a)) return none;
  return a;
}

simdjson::dom::object objectOf(const element& e) {
  static simdjson::dom::parser parser;
  static const simdjson::dom::object none = parser.parse(std::string_view("{}")).get_object().value();
  simdjson::dom::object o;
  if (e.get(o)) return none;
  return o;
}

// A figure as the service writes it: a number, or {"raw": number, "fmt": text}; {} and null
// are no figure.
bool figure(element e, element& out) {
  if (e.is_object()) {
    if (e["raw"].get(out)) return false;
  } else {
    out = e;
  }
  return !out.is_null();
}

bool isNum(const element& e) {
  auto t = e.type();
  return t == element_type::DOUBLE || t == element_type::INT64 || t == element_type::UINT64;
}

double numOf(const element& e) {
  switch (e.type()) {
    case element_type::DOUBLE: return e.get_double().value_unsafe();
    case element_type::INT64: return static_cast<double>(e.get_int64().value_unsafe());
    case element_type::UINT64: return static_cast<double>(e.get_uint64().value_unsafe());
    default: return kNaN;
  }
}

// The member's figure as a real; NaN when absent, null, empty or not a number.
double realAt(const element& obj, std::string_view key) {
  element v, f;
  if (obj[key].get(v) || !figure(v, f) || !isNum(f)) return kNaN;
  return numOf(f);
}

// The member's figure as a cell: numbers as they are (integers stay whole), texts as texts.
Cell cellAt(const element& obj, std::string_view key) {
  element v, f;
  if (obj[key].get(v) || !figure(v, f)) return {};
  switch (f.type()) {
    case element_type::INT64: return f.get_int64().value_unsafe();
    case element_type::UINT64: return static_cast<double>(f.get_uint64().value_unsafe());
    case element_type::DOUBLE: return f.get_double().value_unsafe();
    case element_type::STRING: return std::string(f.get_string().value_unsafe());
    case element_type::BOOL: return f.get_bool().value_unsafe();
    default: return {};
  }
}

std::string textAt(const element& obj, std::string_view key) {
  std::string_view s;
  if (obj[key].get(s)) return "";
  return std::string(s);
}

date::sys_seconds epochSeconds(double s) { return date::sys_seconds(std::chrono::seconds(static_cast<long long>(s))); }

date::year_month_day utcDate(double epoch) { return date::year_month_day(date::floor<date::days>(epochSeconds(epoch))); }

// "YYYY-MM-DDTHH:MM:SS" (anything after the seconds ignored) read as UTC.
date::sys_time<velkit::Micros> utcTime(std::string_view text) {
  int y, mo, d, h, mi, sec;
  std::string buf(text.substr(0, 19));
  if (buf.size() != 19 || std::sscanf(buf.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &sec) != 6)
    throw velkit::ValueError("Yahoo Finance time is unreadable: " + std::string(text));
  date::year_month_day day{date::year(y), date::month(static_cast<unsigned>(mo)), date::day(static_cast<unsigned>(d))};
  if (!day.ok()) throw velkit::ValueError("Yahoo Finance time is unreadable: " + std::string(text));
  return date::sys_days(day) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(sec);
}

std::string dateText(const date::year_month_day& d) { return date::format("%F", d); }

// A member's epoch-seconds figure as a UTC date; nothing when absent.
Cell dateAt(const element& obj, std::string_view key) {
  double s = realAt(obj, key);
  if (std::isnan(s)) return {};
  return utcDate(s);
}

Value toValue(const element& e) {
  switch (e.type()) {
    case element_type::OBJECT: {
      element raw;
      if (!e["raw"].get(raw)) return toValue(raw);
      Value out = Value::object();
      for (auto [k, v] : objectOf(e)) out[std::string(k)] = toValue(v);
      return out;
    }
    case element_type::ARRAY: {
      Value out = Value::array();
      for (element v : arrayOf(e)) out.push_back(toValue(v));
      return out;
    }
    case element_type::INT64: return e.get_int64().value_unsafe();
    case element_type::UINT64: return e.get_uint64().value_unsafe();
    case element_type::DOUBLE: return e.get_double().value_unsafe();
    case element_type::STRING: return std::string(e.get_string().value_unsafe());
    case element_type::BOOL: return e.get_bool().value_unsafe();
    default: return nullptr;
  }
}

Value figureValue(const element& obj, std::string_view key) {
  double x = realAt(obj, key);
  return std::isnan(x) ? Value(nullptr) : Value(x);
}

element listAt(const element& obj, std::string_view key) {
  element v;
  if (obj[key].get(v) || v.is_null()) return nullElement();
  if (!v.is_array()) throw velkit::ValueError("Yahoo Finance \"" + std::string(key) + "\" is not a list");
  return v;
}

const date::time_zone* zoneNamed(std::string_view name) {
  try {
    return date::locate_zone(name.empty() ? kNewYork : name);
  } catch (const std::exception&) {
    return date::locate_zone(kNewYork);
  }
}

void parseInto(simdjson::dom::parser& parser, const std::string& body, element& doc, const std::string& what) {
  if (auto err = parser.parse(body).get(doc))
    throw velkit::ValueError("Yahoo Finance " + what + " answer is not JSON: " + simdjson::error_message(err));
  if (!doc.is_object()) throw velkit::ValueError("Yahoo Finance " + what + " answer is not a map");
}

// {"<top>": {"result": [first, ...], "error": ...}}: the first result, or a null element when
// the list is empty or null. An error member throws YahooError.
element firstResult(const element& doc, std::string_view top, const std::string& what) {
  element inner;
  if (doc[top].get(inner) || !inner.is_object())
    throw velkit::ValueError("Yahoo Finance " + what + " answer lacks \"" + std::string(top) + "\"");
  element err;
  if (!inner["error"].get(err) && !err.is_null()) {
    std::string_view desc;
    std::string text = err["description"].get(desc) ? std::string(simdjson::to_string(err)) : std::string(desc);
    throw YahooError("Yahoo Finance error for " + what + ": " + text);
  }
  element result;
  if (inner["result"].get(result) || result.is_null()) return nullElement();
  if (!result.is_array()) throw velkit::ValueError("Yahoo Finance " + what + " \"result\" is not a list");
  auto arr = result.get_array().value_unsafe();
  if (arr.size() == 0) return nullElement();
  element first = arr.at(0).value_unsafe();
  if (!first.is_object()) throw velkit::ValueError("Yahoo Finance " + what + " result is not a map");
  return first;
}

bool present(const element& e) { return e.type() == element_type::OBJECT; }

void requireSymbol(const std::string& symbol) {
  if (!isUsableSymbol(symbol)) throw velkit::ValueError("Not a usable symbol: \"" + symbol + "\"");
}

const std::set<std::string> kPeriods{"1d", "5d", "1mo", "3mo", "6mo", "1y", "2y", "5y", "10y", "ytd", "max"};
const std::set<std::string> kIntervals{"1m", "2m", "5m", "15m", "30m", "60m", "90m", "1h", "1d", "5d", "1wk", "1mo", "3mo"};

}  // namespace

bool isUsableSymbol(const std::string& symbol) {
  if (symbol.empty() || symbol.size() > 32) return false;
  return std::all_of(symbol.begin(), symbol.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '^' || c == '=' || c == '_';
  });
}

// Quote-summary modules read so far; each answer's parser keeps its elements alive.
struct YahooTicker::Modules {
  std::vector<std::unique_ptr<simdjson::dom::parser>> parsers;
  std::map<std::string, element> found;
  std::set<std::string> asked;

  void load(const std::string& symbol, const std::vector<std::string>& names) {
    std::vector<std::string> missing;
    for (const auto& n : names)
      if (!asked.count(n)) missing.push_back(n);
    if (missing.empty()) return;
    requireSymbol(symbol);
    std::string list;
    for (const auto& n : missing) list += (list.empty() ? "" : ",") + n;
    accept(symbol, yahooGet("/v10/finance/quoteSummary/" + velkit::urlEncode(symbol), {{"modules", list}, {"formatted", "false"}}), missing);
  }

  void accept(const std::string& symbol, const std::string& body, const std::vector<std::string>& missing) {
    auto parser = std::make_unique<simdjson::dom::parser>();
    element doc;
    parseInto(*parser, body, doc, "quote summary of " + symbol);
    element first = firstResult(doc, "quoteSummary", "quote summary of " + symbol);
    for (const auto& n : missing) {
      asked.insert(n);
      element m;
      if (present(first) && !first[n].get(m) && m.is_object()) found[n] = m;
    }
    parsers.push_back(std::move(parser));
  }

  // The module, or a null element when the service left it out.
  element get(const std::string& symbol, const std::string& name, const std::vector<std::string>& with = {}) {
    auto names = with;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    load(symbol, names);
    auto it = found.find(name);
    return it == found.end() ? nullElement() : it->second;
  }
};

YahooTicker::YahooTicker(std::string symbol) : symbol_(std::move(symbol)), modules_(std::make_unique<Modules>()) {}
YahooTicker::~YahooTicker() = default;

void YahooTicker::prefetch(const std::vector<std::string>& modules) { modules_->load(symbol_, modules); }

void YahooTicker::acceptQuoteSummary(const std::string& body, const std::vector<std::string>& modules) {
  modules_->accept(symbol_, body, modules);
}

const std::vector<std::string>& YahooTicker::statementModules() {
  static const std::vector<std::string> names{
      "incomeStatementHistory",        "balanceSheetHistory",        "cashflowStatementHistory",
      "incomeStatementHistoryQuarterly", "balanceSheetHistoryQuarterly", "cashflowStatementHistoryQuarterly"};
  return names;
}

const std::vector<std::string>& YahooTicker::estimateModules() {
  static const std::vector<std::string> names{"earningsTrend", "indexTrend"};
  return names;
}

Value YahooTicker::info() {
  static const std::vector<std::string> names{"assetProfile", "summaryDetail", "defaultKeyStatistics",
                                              "financialData", "quoteType", "price"};
  modules_->load(symbol_, names);
  Value out = Value::object();
  // Keys are unique by construction, so members are appended without the map's own search.
  auto& members = static_cast<std::vector<Value::object_t::value_type>&>(out.get_ref<Value::object_t&>());
  std::unordered_set<std::string_view> seen;
  for (const auto& n : names) {
    auto it = modules_->found.find(n);
    if (it == modules_->found.end()) continue;
    for (auto [k, v] : objectOf(it->second)) {
      if (k == "maxAge" || !seen.insert(k).second) continue;
      members.emplace_back(std::string(k), toValue(v));
    }
  }
  return out;
}

namespace {

// One statement module: {"<list>": [{"endDate": ..., item: figure, ...}, ...]}.
Table statementTable(const element& module, std::string_view list) {
  Table t;
  if (!present(module)) return t;
  std::vector<std::string_view> items;
  std::unordered_map<std::string_view, std::size_t> rowOf;
  std::vector<std::pair<std::string, std::vector<std::pair<std::size_t, double>>>> periods;
  for (element period : arrayOf(listAt(module, list))) {
    if (!period.is_object()) throw velkit::ValueError("Yahoo Finance statement entry is not a map");
    double end = realAt(period, "endDate");
    if (std::isnan(end)) continue;
    std::vector<std::pair<std::size_t, double>> values;
    for (auto [key, v] : objectOf(period)) {
      if (key == "endDate" || key == "maxAge") continue;
      element f;
      if (!figure(v, f) || !isNum(f)) continue;
      auto [it, fresh] = rowOf.emplace(key, items.size());
      if (fresh) items.push_back(key);
      values.emplace_back(it->second, numOf(f));
    }
    periods.emplace_back(dateText(utcDate(end)), std::move(values));
  }
  if (periods.empty()) return t;
  velkit::Column labels;
  labels.reserve(items.size());
  for (auto item : items) labels.emplace_back(std::string(item));
  for (const auto& [column, values] : periods) {
    velkit::Column cells(items.size(), Cell(kNaN));
    for (const auto& [row, x] : values) cells[row] = x;
    t.setColumn(column, std::move(cells));
  }
  t.setLabels(std::move(labels));
  return t;
}

}  // namespace

Table YahooTicker::incomeStmt(StatementFrequency f) {
  bool annual = f == StatementFrequency::Annual;
  return statementTable(modules_->get(symbol_, annual ? "incomeStatementHistory" : "incomeStatementHistoryQuarterly"),
                        "incomeStatementHistory");
}

Table YahooTicker::balanceSheet(StatementFrequency f) {
  bool annual = f == StatementFrequency::Annual;
  return statementTable(modules_->get(symbol_, annual ? "balanceSheetHistory" : "balanceSheetHistoryQuarterly"),
                        "balanceSheetStatements");
}

Table YahooTicker::cashflow(StatementFrequency f) {
  bool annual = f == StatementFrequency::Annual;
  return statementTable(
      modules_->get(symbol_, annual ? "cashflowStatementHistory" : "cashflowStatementHistoryQuarterly"),
      "cashflowStatements");
}

namespace {

// The trend entries of earningsTrend, each with its "period".
std::vector<std::pair<std::string, element>> trendRows(const element& module) {
  std::vector<std::pair<std::string, element>> rows;
  if (!present(module)) return rows;
  for (element e : arrayOf(listAt(module, "trend"))) {
    if (!e.is_object()) throw velkit::ValueError("Yahoo Finance trend entry is not a map");
    auto period = textAt(e, "period");
    if (!period.empty()) rows.emplace_back(period, e);
  }
  return rows;
}

// Rows of the estimate periods with `fields` read from the entry's member `block`.
Table trendTable(const element& module, std::string_view block, const std::vector<std::string>& fields, bool whole) {
  static const std::set<std::string> estimatePeriods{"0q", "+1q", "0y", "+1y"};
  Table t(fields);
  for (const auto& [period, e] : trendRows(module)) {
    if (!estimatePeriods.count(period)) continue;
    element b;
    bool has = !e[block].get(b) && b.is_object();
    velkit::Record rec;
    for (const auto& f : fields) {
      double x = has ? realAt(b, f) : kNaN;
      if (whole) rec.emplace_back(f, std::isnan(x) ? Cell{} : Cell(static_cast<std::int64_t>(x)));
      else rec.emplace_back(f, x);
    }
    t.addRow(period, rec);
  }
  return t;
}

}  // namespace

Table YahooTicker::earningsEstimate() {
  return trendTable(modules_->get(symbol_, "earningsTrend"), "earningsEstimate",
                    {"avg", "low", "high", "yearAgoEps", "numberOfAnalysts", "growth"}, false);
}

Table YahooTicker::revenueEstimate() {
  return trendTable(modules_->get(symbol_, "earningsTrend"), "revenueEstimate",
                    {"avg", "low", "high", "numberOfAnalysts", "yearAgoRevenue", "growth"}, false);
}

Table YahooTicker::epsTrend() {
  return trendTable(modules_->get(symbol_, "earningsTrend"), "epsTrend",
                    {"current", "7daysAgo", "30daysAgo", "60daysAgo", "90daysAgo"}, false);
}

Table YahooTicker::epsRevisions() {
  return trendTable(modules_->get(symbol_, "earningsTrend"), "epsRevisions",
                    {"upLast7days", "upLast30days", "downLast30days", "downLast7Days"}, true);
}

Table YahooTicker::growthEstimates() {
  auto trend = modules_->get(symbol_, "earningsTrend", estimateModules());
  auto index = modules_->get(symbol_, "indexTrend", estimateModules());
  std::map<std::string, double> stock, idx;
  for (const auto& [period, e] : trendRows(trend)) stock[period] = realAt(e, "growth");
  if (present(index)) {
    for (element e : arrayOf(listAt(index, "estimates"))) {
      if (!e.is_object()) continue;
      idx[textAt(e, "period")] = realAt(e, "growth");
    }
  }
  Table t({"stockTrend", "indexTrend"});
  if (stock.empty() && idx.empty()) return t;
  for (std::string period : {"0q", "+1q", "0y", "+1y", "+5y"}) {
    if (!stock.count(period) && !idx.count(period)) continue;
    auto pick = [](const std::map<std::string, double>& m, const std::string& p) {
      auto it = m.find(p);
      return it == m.end() ? kNaN : it->second;
    };
    t.addRow(period == "+5y" ? "LTG" : period, {{"stockTrend", pick(stock, period)}, {"indexTrend", pick(idx, period)}});
  }
  return t;
}

Table YahooTicker::earningsHistory() {
  auto module = modules_->get(symbol_, "earningsHistory");
  Table t({"epsEstimate", "epsActual", "epsDifference", "surprisePercent"});
  if (!present(module)) return t;
  for (element e : arrayOf(listAt(module, "history"))) {
    if (!e.is_object()) throw velkit::ValueError("Yahoo Finance earnings history entry is not a map");
    double quarter = realAt(e, "quarter");
    if (std::isnan(quarter)) continue;
    t.addRow(utcDate(quarter), {{"epsEstimate", realAt(e, "epsEstimate")},
                                {"epsActual", realAt(e, "epsActual")},
                                {"epsDifference", realAt(e, "epsDifference")},
                                {"surprisePercent", realAt(e, "surprisePercent")}});
  }
  return t;
}

Value YahooTicker::calendar() {
  auto module = modules_->get(symbol_, "calendarEvents");
  if (!present(module)) return nullptr;
  Value out = Value::object();
  auto dateValue = [](const element& obj, std::string_view key) -> Value {
    double s = realAt(obj, key);
    return std::isnan(s) ? Value(nullptr) : Value(dateText(utcDate(s)));
  };
  if (!std::isnan(realAt(module, "dividendDate"))) out["Dividend Date"] = dateValue(module, "dividendDate");
  if (!std::isnan(realAt(module, "exDividendDate"))) out["Ex-Dividend Date"] = dateValue(module, "exDividendDate");
  element earnings;
  if (!module["earnings"].get(earnings) && earnings.is_object()) {
    Value dates = Value::array();
    for (element d : arrayOf(listAt(earnings, "earningsDate"))) {
      element f;
      if (figure(d, f) && isNum(f)) dates.push_back(dateText(utcDate(numOf(f))));
    }
    out["Earnings Date"] = dates;
    out["Earnings High"] = figureValue(earnings, "earningsHigh");
    out["Earnings Low"] = figureValue(earnings, "earningsLow");
    out["Earnings Average"] = figureValue(earnings, "earningsAverage");
    out["Revenue High"] = figureValue(earnings, "revenueHigh");
    out["Revenue Low"] = figureValue(earnings, "revenueLow");
    out["Revenue Average"] = figureValue(earnings, "revenueAverage");
  }
  return out;
}

Table YahooTicker::recommendations() {
  auto module = modules_->get(symbol_, "recommendationTrend");
  std::vector<std::string> cols{"period", "strongBuy", "buy", "hold", "sell", "strongSell"};
  Table t(cols);
  if (!present(module)) return t;
  std::int64_t row = 0;
  for (element e : arrayOf(listAt(module, "trend"))) {
    if (!e.is_object()) throw velkit::ValueError("Yahoo Finance recommendation entry is not a map");
    velkit::Record rec{{"period", cellAt(e, "period")}};
    for (std::size_t i = 1; i < cols.size(); ++i) {
      double x = realAt(e, cols[i]);
      rec.emplace_back(cols[i], std::isnan(x) ? Cell(kNaN) : Cell(static_cast<std::int64_t>(x)));
    }
    t.addRow(row++, rec);
  }
  return t;
}

Value YahooTicker::analystPriceTargets() {
  auto fin = modules_->get(symbol_, "financialData");
  Value out = Value::object();
  if (!present(fin)) return out;
  out["current"] = figureValue(fin, "currentPrice");
  out["high"] = figureValue(fin, "targetHighPrice");
  out["low"] = figureValue(fin, "targetLowPrice");
  out["mean"] = figureValue(fin, "targetMeanPrice");
  out["median"] = figureValue(fin, "targetMedianPrice");
  bool any = std::any_of(out.begin(), out.end(), [](const Value& v) { return !v.is_null(); });
  return any ? out : Value::object();
}

Table YahooTicker::valuation() {
  static const std::vector<std::string> names{"summaryDetail", "defaultKeyStatistics"};
  auto summary = modules_->get(symbol_, "summaryDetail", names);
  auto stats = modules_->get(symbol_, "defaultKeyStatistics", names);
  struct Measure {
    const char* label;
    const element* module;
    const char* key;
  };
  const Measure measures[] = {{"Market Cap", &summary, "marketCap"},
                              {"Enterprise Value", &stats, "enterpriseValue"},
                              {"Trailing P/E", &summary, "trailingPE"},
                              {"Forward P/E", &stats, "forwardPE"},
                              {"PEG Ratio", &stats, "pegRatio"},
                              {"Price/Sales", &summary, "priceToSalesTrailing12Months"},
                              {"Price/Book", &stats, "priceToBook"},
                              {"Enterprise Value/Revenue", &stats, "enterpriseToRevenue"},
                              {"Enterprise Value/EBITDA", &stats, "enterpriseToEbitda"}};
  Table t({"Current"});
  for (const auto& m : measures) {
    if (!present(*m.module)) continue;
    double x = realAt(*m.module, m.key);
    if (!std::isnan(x)) t.addRow(std::string(m.label), {{"Current", x}});
  }
  return t;
}

Table YahooTicker::majorHolders() {
  auto module = modules_->get(symbol_, "majorHoldersBreakdown");
  Table t({"Value"});
  if (!present(module)) return t;
  for (const char* key : {"insidersPercentHeld", "institutionsPercentHeld", "institutionsFloatPercentHeld", "institutionsCount"}) {
    Cell c = cellAt(module, key);
    if (!velkit::isMissing(c)) t.addRow(std::string(key), {{"Value", c}});
  }
  return t;
}

Table YahooTicker::institutionalHolders() {
  auto module = modules_->get(symbol_, "institutionOwnership");
  Table t({"Date Reported", "Holder", "pctHeld", "Shares", "Value", "pctChange"});
  if (!present(module)) return t;
  std::int64_t row = 0;
  for (element e : arrayOf(listAt(module, "ownershipList"))) {
    if (!e.is_object()) throw velkit::ValueError("Yahoo Finance holder entry is not a map");
    t.addRow(row++, {{"Date Reported", dateAt(e, "reportDate")},
                     {"Holder", cellAt(e, "organization")},
                     {"pctHeld", realAt(e, "pctHeld")},
                     {"Shares", cellAt(e, "position")},
                     {"Value", cellAt(e, "value")},
                     {"pctChange", realAt(e, "pctChange")}});
  }
  return t;
}

Table YahooTicker::insiderTransactions() {
  auto module = modules_->get(symbol_, "insiderTransactions");
  Table t({"Shares", "Value", "URL", "Text", "Insider", "Position", "Start Date", "Ownership"});
  if (!present(module)) return t;
  std::int64_t row = 0;
  for (element e : arrayOf(listAt(module, "transactions"))) {
    if (!e.is_object()) throw velkit::ValueError("Yahoo Finance insider entry is not a map");
    t.addRow(row++, {{"Shares", cellAt(e, "shares")},
                     {"Value", cellAt(e, "value")},
                     {"URL", cellAt(e, "filerUrl")},
                     {"Text", cellAt(e, "transactionText")},
                     {"Insider", cellAt(e, "filerName")},
                     {"Position", cellAt(e, "filerRelation")},
                     {"Start Date", dateAt(e, "startDate")},
                     {"Ownership", cellAt(e, "ownership")}});
  }
  return t;
}

Value YahooTicker::news(int count) {
  requireSymbol(symbol_);
  auto body = yahooGet("/v1/finance/search", {{"q", symbol_}, {"newsCount", std::to_string(std::max(count, 0))},
                                              {"quotesCount", "0"}, {"enableFuzzyQuery", "false"}});
  simdjson::dom::parser parser;
  element doc;
  parseInto(parser, body, doc, "news of " + symbol_);
  Value out = Value::array();
  for (element item : arrayOf(listAt(doc, "news"))) {
    if (!item.is_object()) throw velkit::ValueError("Yahoo Finance news item is not a map");
    auto id = textAt(item, "uuid");
    double published = realAt(item, "providerPublishTime");
    Value content = Value::object();
    content["id"] = id;
    content["title"] = textAt(item, "title");
    content["summary"] = textAt(item, "summary");
    content["pubDate"] = std::isnan(published) ? Value(nullptr)
                                                : Value(date::format("%FT%TZ", epochSeconds(published)));
    content["provider"] = {{"displayName", textAt(item, "publisher")}};
    content["clickThroughUrl"] = {{"url", textAt(item, "link")}};
    out.push_back({{"id", id}, {"content", std::move(content)}});
  }
  return out;
}

Table YahooTicker::earningsDates(int limit) {
  requireSymbol(symbol_);
  Value query = {{"size", std::max(limit, 1)},
                 {"query", {{"operator", "and"},
                            {"operands", {{{"operator", "eq"}, {"operands", {"ticker", symbol_}}},
                                          {{"operator", "eq"}, {"operands", {"eventtype", "2"}}}}}}},
                 {"sortField", "startdatetime"},
                 {"sortType", "DESC"},
                 {"entityIdType", "earnings"},
                 {"includeFields", {"startdatetime", "epsestimate", "epsactual", "epssurprisepct"}}};
  auto body = yahooPost("/v1/finance/visualization", {{"lang", "en-US"}, {"region", "US"}}, query.dump());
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
  if (!table.is_object()) throw velkit::ValueError("Yahoo Finance earnings dates document is not a map");
  std::map<std::string, std::size_t> col;
  std::size_t i = 0;
  for (element c : arrayOf(listAt(table, "columns"))) col[c.is_object() ? textAt(c, "id") : ""] = i++;
  if (!col.count("startdatetime")) throw velkit::ValueError("Yahoo Finance earnings dates lack their time column");
  const auto* zone = zoneNamed(kNewYork);
  auto at = [&](simdjson::dom::array row, const char* name) {
    auto it = col.find(name);
    if (it == col.end()) return kNaN;
    element v;
    if (row.at(it->second).get(v) || !isNum(v)) return kNaN;
    return numOf(v);
  };
  for (element r : arrayOf(listAt(table, "rows"))) {
    if (!r.is_array()) throw velkit::ValueError("Yahoo Finance earnings dates row is not a list");
    auto row = r.get_array().value_unsafe();
    std::string_view when;
    if (row.at(col["startdatetime"]).get(when)) continue;
    t.addRow(velkit::Timestamp::zoned(utcTime(when), zone), {{"EPS Estimate", at(row, "epsestimate")},
                                                       {"Reported EPS", at(row, "epsactual")},
                                                       {"Surprise(%)", at(row, "epssurprisepct")}});
  }
  return t;
}

Table YahooTicker::history(const std::string& period, const std::string& interval) {
  if (!kPeriods.count(period)) throw velkit::ValueError("Unknown history period: \"" + period + "\"");
  if (!kIntervals.count(interval)) throw velkit::ValueError("Unknown bar interval: \"" + interval + "\"");
  requireSymbol(symbol_);
  auto body = yahooGet("/v8/finance/chart/" + velkit::urlEncode(symbol_),
                       {{"range", period}, {"interval", interval}, {"includePrePost", "false"}, {"events", "div,splits"}});
  simdjson::dom::parser parser;
  element doc;
  parseInto(parser, body, doc, "chart of " + symbol_);
  element first = firstResult(doc, "chart", "chart of " + symbol_);
  Table t({"Open", "High", "Low", "Close", "Volume"});
  if (!present(first)) return t;
  element meta;
  std::string zoneName = !first["meta"].get(meta) && meta.is_object() ? textAt(meta, "exchangeTimezoneName") : "";
  const auto* zone = zoneNamed(zoneName);
  auto times = arrayOf(listAt(first, "timestamp"));
  if (times.size() == 0) return t;
  element quote, indicators;
  if (first["indicators"].get(indicators) || !indicators.is_object())
    throw velkit::ValueError("Yahoo Finance chart of " + symbol_ + " has times but no indicators");
  auto quotes = arrayOf(listAt(indicators, "quote"));
  if (quotes.size() == 0 || quotes.at(0).get(quote) || !quote.is_object())
    throw velkit::ValueError("Yahoo Finance chart of " + symbol_ + " has times but no quotes");
  auto series = [&](const char* name) {
    element s;
    if (quote[name].get(s) || s.is_null()) return arrayOf(nullElement());
    if (!s.is_array()) throw velkit::ValueError(std::string("Yahoo Finance chart \"") + name + "\" is not a list");
    return s.get_array().value_unsafe();
  };
  auto open = series("open"), high = series("high"), low = series("low"), close = series("close"), vol = series("volume");
  auto realOf = [](simdjson::dom::array a, std::size_t i) {
    element v;
    if (a.at(i).get(v) || !isNum(v)) return kNaN;
    return numOf(v);
  };
  std::size_t n = times.size();
  velkit::Column labels, o, h, l, c, v;
  labels.reserve(n);
  std::size_t i = 0;
  for (element ts : times) {
    if (!isNum(ts)) throw velkit::ValueError("Yahoo Finance chart time is not a number");
    labels.push_back(velkit::Timestamp::zoned(date::sys_time<velkit::Micros>(epochSeconds(numOf(ts))), zone));
    o.push_back(realOf(open, i));
    h.push_back(realOf(high, i));
    l.push_back(realOf(low, i));
    c.push_back(realOf(close, i));
    double x = realOf(vol, i);
    v.push_back(std::isnan(x) ? Cell{} : Cell(static_cast<std::int64_t>(x)));
    ++i;
  }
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
  auto body = yahooGet("/v8/finance/chart/" + velkit::urlEncode(symbol_), {{"range", "max"}, {"interval", "1mo"}, {"events", "div,splits"}});
  simdjson::dom::parser parser;
  element doc;
  parseInto(parser, body, doc, "chart of " + symbol_);
  element first = firstResult(doc, "chart", "chart of " + symbol_);
  Table t({"Dividends", "Stock Splits"});
  if (!present(first)) return t;
  element meta;
  std::string zoneName = !first["meta"].get(meta) && meta.is_object() ? textAt(meta, "exchangeTimezoneName") : "";
  const auto* zone = zoneNamed(zoneName);
  std::map<long long, std::pair<double, double>> byTime;
  element events;
  if (!first["events"].get(events) && events.is_object()) {
    element group;
    if (!events["dividends"].get(group) && group.is_object())
      for (auto [k, e] : objectOf(group)) {
        (void)k;
        double when = realAt(e, "date"), amount = realAt(e, "amount");
        if (!std::isnan(when)) byTime[static_cast<long long>(when)].first = std::isnan(amount) ? 0.0 : amount;
      }
    if (!events["splits"].get(group) && group.is_object())
      for (auto [k, e] : objectOf(group)) {
        (void)k;
        double when = realAt(e, "date"), num = realAt(e, "numerator"), den = realAt(e, "denominator");
        if (!std::isnan(when))
          byTime[static_cast<long long>(when)].second = (std::isnan(num) || std::isnan(den) || den == 0) ? 0.0 : num / den;
      }
  }
  for (const auto& [when, pair] : byTime)
    t.addRow(velkit::Timestamp::zoned(date::sys_time<velkit::Micros>(epochSeconds(static_cast<double>(when))), zone),
             {{"Dividends", pair.first}, {"Stock Splits", pair.second}});
  t.setLabelName("Date");
  return t;
}

}  // namespace quorvane::clients
