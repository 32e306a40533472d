/*
 * Turns Yahoo Finance quote-summary answers for one symbol into tables and JSON-like values. A
 * reader asks Modules::get for the modules it needs; load requests those not yet asked for through
 * yahooGet, accept parses the body and files its modules, and the reader then picks out its
 * figures. What was loaded, left out by the service or failed is remembered for the life of the
 * object, so readers can run in any order, and a prefetch beforehand spares them separate
 * requests. An absent module gives an empty table or object, or null from calendar. Nothing here
 * locks that shared state, so calls on one object must come one at a time.
 */
#include "quorvane/clients/yahoo_ticker.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "quorvane/clients/yahoo_json.hpp"
#include "quorvane/clients/yahoo_session.hpp"
#include "velkit/errors.hpp"
#include "velkit/http_client.hpp"

namespace quorvane::clients {

using namespace yahoojson;
using velkit::Cell;
using velkit::Table;
using velkit::Value;

// Accepts 1 to 32 characters, each alphanumeric or one of . - ^ = _, so "BRK-B", "^GSPC" and
// "EURUSD=X" pass while "A/B", a symbol with a space and a 33-character one do not.
bool isUsableSymbol(const std::string& symbol) {
  if (symbol.empty() || symbol.size() > 32) return false;
  return std::all_of(symbol.begin(), symbol.end(), [](char c) {
    // isalnum is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '^' || c == '=' || c == '_';
  });
}

// Quote-summary modules read so far; each answer's parser keeps its elements alive.
struct YahooTicker::Modules {
  // One parser per answer: parsing a second body with the same parser would invalidate the
  // elements that found still holds. The pointers keep each parser at a fixed address while the
  // vector grows.
  std::vector<std::unique_ptr<simdjson::dom::parser>> parsers;
  // Holds the modules that arrived as JSON objects. A name in asked but not here was left out by
  // the service or came as something other than an object.
  std::map<std::string, element> found;
  // Names covered by an answer that was read successfully, present in it or not; load does not
  // request these again.
  std::set<std::string> asked;
  // Modules whose request failed on the service, with that failure. Asked again in the same
  // run, the service would answer the same way (a body past the limit read to the end once
  // more), so they answer it without a request. A cancelled request is no ServiceError.
  std::map<std::string, std::exception_ptr> failed;

  // Makes sure each name has been asked for, with one request for all that have not. When nothing
  // is missing it returns before the symbol check, so modules handed in through acceptQuoteSummary
  // are served without that check.
  void load(ServiceRun& run, const std::string& symbol, const std::vector<std::string>& names) {
    std::vector<std::string> missing;
    for (const auto& n : names) {
      // One failed name fails the whole call before anything is requested: if B failed earlier,
      // loading A and B throws B's failure and A stays unasked.
      if (auto it = failed.find(n); it != failed.end()) std::rethrow_exception(it->second);
      if (!asked.count(n)) missing.push_back(n);
    }
    if (missing.empty()) return;
    requireSymbol(symbol);
    std::string list;
    // Builds the comma-separated list: with "price" already asked, loading "price", "quoteType"
    // and "earningsTrend" requests "quoteType,earningsTrend".
    for (const auto& n : missing) list += (list.empty() ? "" : ",") + n;
    try {
      // The call to accept belongs inside the try, so that a ServiceError raised while reading the
      // body is remembered just like one raised by the request.
      accept(symbol, yahooGet(run, "/v10/finance/quoteSummary/" + velkit::urlEncode(symbol), {{"modules", list}, {"formatted", "false"}}), missing);
    } catch (const ServiceError&) {
      // The request was shared, so its failure counts for each name in it: after a failed prefetch
      // of all modules, a reader of any one of them gets that same exception. The exception_ptr
      // keeps the concrete type, such as YahooError.
      for (const auto& n : missing) failed.emplace(n, std::current_exception());
      throw;
    }
  }

  // Parses one body and files the listed modules from it. It does not touch failed itself; load
  // does that for its own requests, so an error from a body passed to acceptQuoteSummary reaches
  // the caller without being remembered.
  void accept(const std::string& symbol, const std::string& body, const std::vector<std::string>& missing) {
    auto parser = std::make_unique<simdjson::dom::parser>();
    element doc;
    parseInto(*parser, body, doc, "quote summary of " + symbol);
    element first = firstResult(doc, "quoteSummary", "quote summary of " + symbol);
    for (const auto& n : missing) {
      // Marked even if the module is absent, so that a left-out module is a lasting null rather
      // than a new request each time. This comes after parsing, so an unreadable body marks
      // nothing as asked.
      asked.insert(n);
      element m;
      if (present(first) && !first[n].get(m) && m.is_object()) found[n] = m;
    }
    // The elements just stored in found point into this parser's document, so it must outlive the
    // function.
    parsers.push_back(std::move(parser));
  }

  // The module, or a null element when the service left it out.
  element get(ServiceRun& run, const std::string& symbol, const std::string& name,
              const std::vector<std::string>& with = {}) {
    // The names in `with` are fetched in the same request, which saves a round trip when the
    // caller will read them next. A failure remembered for one of them also fails this call.
    auto names = with;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    load(run, symbol, names);
    auto it = found.find(name);
    return it == found.end() ? nullElement() : it->second;
  }
};

// Sends no request; the first one comes from a prefetch or a reader.
YahooTicker::YahooTicker(ServiceRunPtr run, std::string symbol)
    : run_(std::move(run)), symbol_(std::move(symbol)), modules_(std::make_unique<Modules>()) {}
// Defined here, where Modules is a complete type, because the unique_ptr needs that to delete it.
YahooTicker::~YahooTicker() = default;

void YahooTicker::prefetch(const std::vector<std::string>& modules) { modules_->load(*run_, symbol_, modules); }

// Takes a body obtained elsewhere in place of a request. `modules` should name what that body was
// asked for: a listed module missing from it is taken as left out by the service and is not
// requested later.
void YahooTicker::acceptQuoteSummary(const std::string& body, const std::vector<std::string>& modules) {
  modules_->accept(symbol_, body, modules);
}

// The six modules behind incomeStmt, balanceSheet and cashflow, annual and quarterly. Prefetching
// them replaces up to six requests with one, since those readers each ask for a single module.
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

// Covers every module the readers in this file use, so after a successful prefetch of this list
// none of them sends a request. A reader given a new module needs it added here to keep that true.
const std::vector<std::string>& YahooTicker::allModules() {
  static const std::vector<std::string> names{
      "assetProfile", "summaryDetail", "defaultKeyStatistics", "financialData", "quoteType", "price",
      "incomeStatementHistory", "balanceSheetHistory", "cashflowStatementHistory", "incomeStatementHistoryQuarterly",
      "balanceSheetHistoryQuarterly", "cashflowStatementHistoryQuarterly", "earningsTrend", "indexTrend",
      "earningsHistory", "calendarEvents", "recommendationTrend", "majorHoldersBreakdown", "institutionOwnership",
      "insiderTransactions"};
  return names;
}

// Merges six modules into one flat object. Modules the service left out are skipped, so the result
// may be an empty object.
Value YahooTicker::info() {
  static const std::vector<std::string> names{"assetProfile", "summaryDetail", "defaultKeyStatistics",
                                              "financialData", "quoteType", "price"};
  modules_->load(*run_, symbol_, names);
  Value out = Value::object();
  // Keys are unique by construction, so members are appended without the map's own search.
  auto& members = static_cast<std::vector<Value::object_t::value_type>&>(out.get_ref<Value::object_t&>());
  // The views point into text owned by the parsers in modules_, which stay alive throughout this
  // call.
  std::unordered_set<std::string_view> seen;
  for (const auto& n : names) {
    auto it = modules_->found.find(n);
    if (it == modules_->found.end()) continue;
    for (auto [k, v] : objectOf(it->second)) {
      // The first module in `names` to carry a key wins: a key in both summaryDetail and price
      // keeps the summaryDetail value. Reordering the list would change results.
      if (k == "maxAge" || !seen.insert(k).second) continue;
      members.emplace_back(std::string(k), toValue(v));
      // The service writes this yield as a fraction, beside yields it writes in percent.
      if (k == "dividendYield" && members.back().second.is_number())
        members.back().second = percentOfFraction(members.back().second.get<double>());
    }
  }
  return out;
}

namespace {

// One statement module: {"<list>": [{"endDate": ..., item: figure, ...}, ...]}.
Table statementTable(const element& module, std::string_view list) {
  Table t;
  if (!present(module)) return t;
  RangeTally tally{std::string(list)};
  std::vector<std::string_view> items;
  std::unordered_map<std::string_view, std::size_t> rowOf;
  std::vector<std::pair<std::string, std::vector<std::pair<std::size_t, double>>>> periods;
  for (element period : arrayOf(listAt(module, list))) {
    if (!period.is_object()) throw yahooUnreadable("Yahoo Finance statement entry is not a map");
    auto end = tally.day(realAt(period, "endDate"));
    if (!end) continue;
    std::vector<std::pair<std::size_t, double>> values;
    for (auto [key, v] : objectOf(period)) {
      if (key == "endDate" || key == "maxAge") continue;
      element f;
      if (!figure(v, f) || !isNum(f)) continue;
      // Rows are numbered by first appearance. If the first period has items a and b and the
      // second has b and c, they get rows 0, 1 and 2, and the first column keeps NaN in row 2.
      auto [it, fresh] = rowOf.emplace(key, items.size());
      if (fresh) items.push_back(key);
      values.emplace_back(it->second, numOf(f));
    }
    periods.emplace_back(dateText(*end), std::move(values));
  }
  if (periods.empty()) return t;
  velkit::Column labels;
  labels.reserve(items.size());
  for (auto item : items) labels.emplace_back(std::string(item));
  for (const auto& [column, values] : periods) {
    velkit::Column cells(items.size(), Cell(kNaN));
    for (const auto& [row, x] : values) cells.set(row, x);
    t.setColumn(column, std::move(cells));
  }
  t.setLabels(std::move(labels));
  return t;
}

}  // namespace

// The annual and quarterly modules differ in name, but the list inside both is called
// incomeStatementHistory. The balance sheet and cash flow readers likewise use one list name for
// both frequencies.
Table YahooTicker::incomeStmt(StatementFrequency f) {
  bool annual = f == StatementFrequency::Annual;
  return statementTable(modules_->get(*run_, symbol_, annual ? "incomeStatementHistory" : "incomeStatementHistoryQuarterly"),
                        "incomeStatementHistory");
}

Table YahooTicker::balanceSheet(StatementFrequency f) {
  bool annual = f == StatementFrequency::Annual;
  return statementTable(modules_->get(*run_, symbol_, annual ? "balanceSheetHistory" : "balanceSheetHistoryQuarterly"),
                        "balanceSheetStatements");
}

Table YahooTicker::cashflow(StatementFrequency f) {
  bool annual = f == StatementFrequency::Annual;
  return statementTable(
      modules_->get(*run_, symbol_, annual ? "cashflowStatementHistory" : "cashflowStatementHistoryQuarterly"),
      "cashflowStatements");
}

namespace {

// The trend entries of earningsTrend, each with its "period".
std::vector<std::pair<std::string, element>> trendRows(const element& module) {
  std::vector<std::pair<std::string, element>> rows;
  if (!present(module)) return rows;
  for (element e : arrayOf(listAt(module, "trend"))) {
    if (!e.is_object()) throw yahooUnreadable("Yahoo Finance trend entry is not a map");
    auto period = textAt(e, "period");
    if (!period.empty()) rows.emplace_back(period, e);
  }
  return rows;
}

// Rows of the estimate periods with `fields` read from the entry's member `block`.
Table trendTable(const element& module, std::string_view block, const std::vector<std::string>& fields, bool whole) {
  static const std::set<std::string> estimatePeriods{"0q", "+1q", "0y", "+1y"};
  Table t(fields);
  RangeTally tally{std::string(block)};
  for (const auto& [period, e] : trendRows(module)) {
    // Other periods, such as the "+5y" that growthEstimates reads from the same entries, get no
    // row here.
    if (!estimatePeriods.count(period)) continue;
    element b;
    bool has = !e[block].get(b) && b.is_object();
    velkit::Record rec;
    for (const auto& f : fields) {
      double x = has ? realAt(b, f) : kNaN;
      if (whole) rec.emplace_back(f, tally.whole(x));
      else rec.emplace_back(f, x);
    }
    t.addRow(period, rec);
  }
  return t;
}

}  // namespace

Table YahooTicker::earningsEstimate() {
  return trendTable(modules_->get(*run_, symbol_, "earningsTrend"), "earningsEstimate",
                    {"avg", "low", "high", "yearAgoEps", "numberOfAnalysts", "growth"}, false);
}

Table YahooTicker::revenueEstimate() {
  return trendTable(modules_->get(*run_, symbol_, "earningsTrend"), "revenueEstimate",
                    {"avg", "low", "high", "numberOfAnalysts", "yearAgoRevenue", "growth"}, false);
}

Table YahooTicker::epsTrend() {
  return trendTable(modules_->get(*run_, symbol_, "earningsTrend"), "epsTrend",
                    {"current", "7daysAgo", "30daysAgo", "60daysAgo", "90daysAgo"}, false);
}

Table YahooTicker::epsRevisions() {
  return trendTable(modules_->get(*run_, symbol_, "earningsTrend"), "epsRevisions",
                    {"upLast7days", "upLast30days", "downLast30days", "downLast7Days"}, true);
}

// Sets the stock's growth beside the index's, by period. A period known to one side gets a row
// with NaN on the other; a period known to neither gets none.
Table YahooTicker::growthEstimates() {
  // Passing both names here loads both modules in one request, so the next line is answered from
  // what is already held.
  auto trend = modules_->get(*run_, symbol_, "earningsTrend", estimateModules());
  auto index = modules_->get(*run_, symbol_, "indexTrend", estimateModules());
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
  // This list fixes the row order whatever order the service used; the maps would sort "+1q"
  // before "0q".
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
  auto module = modules_->get(*run_, symbol_, "earningsHistory");
  Table t({"epsEstimate", "epsActual", "epsDifference", "surprisePercent"});
  if (!present(module)) return t;
  RangeTally tally("earnings history");
  for (element e : arrayOf(listAt(module, "history"))) {
    if (!e.is_object()) throw yahooUnreadable("Yahoo Finance earnings history entry is not a map");
    auto quarter = tally.day(realAt(e, "quarter"));
    if (!quarter) continue;
    t.addRow(*quarter, {{"epsEstimate", realAt(e, "epsEstimate")},
                                {"epsActual", realAt(e, "epsActual")},
                                {"epsDifference", realAt(e, "epsDifference")},
                                {"surprisePercent", realAt(e, "surprisePercent")}});
  }
  return t;
}

// Null means the service sent no calendar module, while an empty object means the module came
// without dates or earnings.
Value YahooTicker::calendar() {
  auto module = modules_->get(*run_, symbol_, "calendarEvents");
  if (!present(module)) return nullptr;
  Value out = Value::object();
  RangeTally tally("calendar");
  auto dateValue = [&tally](const element& obj, std::string_view key) -> Value {
    auto d = tally.day(realAt(obj, key));
    return d ? Value(dateText(*d)) : Value(nullptr);
  };
  // A date that is absent leaves its key out, whereas a figure that tally.day cannot turn into a
  // day is shown as null.
  if (!std::isnan(realAt(module, "dividendDate"))) out["Dividend Date"] = dateValue(module, "dividendDate");
  if (!std::isnan(realAt(module, "exDividendDate"))) out["Ex-Dividend Date"] = dateValue(module, "exDividendDate");
  element earnings;
  if (!module["earnings"].get(earnings) && earnings.is_object()) {
    Value dates = Value::array();
    for (element d : arrayOf(listAt(earnings, "earningsDate"))) {
      element f;
      if (!figure(d, f) || !isNum(f)) continue;
      if (auto day = tally.day(numOf(f))) dates.push_back(dateText(*day));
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
  auto module = modules_->get(*run_, symbol_, "recommendationTrend");
  std::vector<std::string> cols{"period", "strongBuy", "buy", "hold", "sell", "strongSell"};
  Table t(cols);
  if (!present(module)) return t;
  RangeTally tally("recommendations");
  std::int64_t row = 0;
  // Rows are labelled 0, 1, 2 in the service's order, and the period stays an ordinary column; the
  // inner loop starts at 1 because cols[0] is that period.
  for (element e : arrayOf(listAt(module, "trend"))) {
    if (!e.is_object()) throw yahooUnreadable("Yahoo Finance recommendation entry is not a map");
    velkit::Record rec{{"period", cellAt(e, "period")}};
    for (std::size_t i = 1; i < cols.size(); ++i) {
      double x = realAt(e, cols[i]);
      rec.emplace_back(cols[i], tally.whole(x, Cell(kNaN)));
    }
    t.addRow(row++, rec);
  }
  return t;
}

Value YahooTicker::analystPriceTargets() {
  auto fin = modules_->get(*run_, symbol_, "financialData");
  Value out = Value::object();
  if (!present(fin)) return out;
  out["current"] = figureValue(fin, "currentPrice");
  out["high"] = figureValue(fin, "targetHighPrice");
  out["low"] = figureValue(fin, "targetLowPrice");
  out["mean"] = figureValue(fin, "targetMeanPrice");
  out["median"] = figureValue(fin, "targetMedianPrice");
  bool any = std::any_of(out.begin(), out.end(), [](const Value& v) { return !v.is_null(); });
  // When all five targets are null the result is an empty object, so callers can test for
  // emptiness instead of checking each key.
  return any ? out : Value::object();
}

Table YahooTicker::valuation() {
  static const std::vector<std::string> names{"summaryDetail", "defaultKeyStatistics"};
  auto summary = modules_->get(*run_, symbol_, "summaryDetail", names);
  auto stats = modules_->get(*run_, symbol_, "defaultKeyStatistics", names);
  // Holds pointers to the local elements summary and stats, so a Measure must not outlive this
  // call.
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
    // Measures without a figure are dropped instead of shown as NaN, so rows must be found by
    // label, not by position.
    if (!std::isnan(x)) t.addRow(std::string(m.label), {{"Current", x}});
  }
  return t;
}

Table YahooTicker::majorHolders() {
  auto module = modules_->get(*run_, symbol_, "majorHoldersBreakdown");
  Table t({"Value"});
  if (!present(module)) return t;
  for (const char* key : {"insidersPercentHeld", "institutionsPercentHeld", "institutionsFloatPercentHeld", "institutionsCount"}) {
    Cell c = cellAt(module, key);
    if (!velkit::isMissing(c)) t.addRow(std::string(key), {{"Value", c}});
  }
  return t;
}

Table YahooTicker::institutionalHolders() {
  auto module = modules_->get(*run_, symbol_, "institutionOwnership");
  Table t({"Date Reported", "Holder", "pctHeld", "Shares", "Value", "pctChange"});
  if (!present(module)) return t;
  RangeTally tally("institutional holders");
  // Numbering the rows keeps entries apart even when a holder or report date occurs twice.
  std::int64_t row = 0;
  for (element e : arrayOf(listAt(module, "ownershipList"))) {
    if (!e.is_object()) throw yahooUnreadable("Yahoo Finance holder entry is not a map");
    t.addRow(row++, {{"Date Reported", tally.dateAt(e, "reportDate")},
                     {"Holder", cellAt(e, "organization")},
                     {"pctHeld", realAt(e, "pctHeld")},
                     {"Shares", cellAt(e, "position")},
                     {"Value", cellAt(e, "value")},
                     {"pctChange", realAt(e, "pctChange")}});
  }
  return t;
}

Table YahooTicker::insiderTransactions() {
  auto module = modules_->get(*run_, symbol_, "insiderTransactions");
  Table t({"Shares", "Value", "URL", "Text", "Insider", "Position", "Start Date", "Ownership"});
  if (!present(module)) return t;
  RangeTally tally("insider transactions");
  std::int64_t row = 0;
  for (element e : arrayOf(listAt(module, "transactions"))) {
    if (!e.is_object()) throw yahooUnreadable("Yahoo Finance insider entry is not a map");
    t.addRow(row++, {{"Shares", cellAt(e, "shares")},
                     {"Value", cellAt(e, "value")},
                     {"URL", cellAt(e, "filerUrl")},
                     {"Text", cellAt(e, "transactionText")},
                     {"Insider", cellAt(e, "filerName")},
                     {"Position", cellAt(e, "filerRelation")},
                     {"Start Date", tally.dateAt(e, "startDate")},
                     {"Ownership", cellAt(e, "ownership")}});
  }
  return t;
}


}  // namespace quorvane::clients
