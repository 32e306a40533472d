// Command: investors - a manager's 13F holdings, top positions and quarter-over-quarter changes
#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "quorvane/clients/sec_edgar.hpp"
#include "quorvane/clients/sec_thirteenf.hpp"
#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/quotes/sec/sec_cells.hpp"
#include "quorvane/cmds/service_reply.hpp"
#include "quorvane/cmds/usage_answer.hpp"
#include "velkit/async.hpp"
#include "velkit/dispatch.hpp"
#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

namespace {

namespace secapi = clients::sec;

constexpr const char* HOLDINGS_FORM = "13F-HR";
// Row limit of "top" when the word after it is not plain digits.
constexpr int DEFAULT_TOP = 20;
constexpr double PERCENT_SCALE = 100;
constexpr int PCT_DECIMALS = 2;

// The company of a CIK text of digits; one of more than ten digits names no filer.
secapi::Company companyByCik(clients::ServiceRun& sec, const std::string& cik) {
  // The parse is bounded: a number past kLargestCik gives no value and becomes a SecError naming
  // the CIK, so findCompany is never asked about it.
  auto number = velkit::digitsValue(cik, secapi::kLargestCik);
  if (!number) throw secapi::SecError("no filer has the CIK " + cik);
  return secapi::findCompany(sec, static_cast<long long>(*number));
}

// The latest 13F-HR report of the company; none when it has filed none.
std::optional<secapi::ThirteenF> latestReport(clients::ServiceRun& sec, const secapi::Company& company) {
  secapi::FilingQuery query;
  query.form = HOLDINGS_FORM;
  query.amendments = false;  // an amendment may hold only the holdings it adds
  query.trigger_full_load = false;
  auto filings = secapi::getFilings(sec, company, query);
  if (filings.empty()) return std::nullopt;
  // Taking the front entry as the latest report relies on getFilings listing the newest filing
  // first.
  return secapi::ThirteenF(sec, filings.front());
}

// Shared by a failed quarter comparison and by an exception thrown while the reply is built, so
// both give the same log line and the same error map.
Value formattingFailure(const std::string& message) {
  spdlog::error("[investors] Error formatting data: {}", message);
  return Value{{"error", message}};
}

}  // namespace

// Turns a CIK or ticker into a company, loads its latest 13F-HR report and formats it as a
// portfolio or as quarter-over-quarter changes. Each service step needs the result of the one
// before: CIK text, company, report, then the comparison if asked for. These steps go through
// askServiceBlocking, and a failure in one ends the command with an error map. The _format_
// methods come last and work only on the loaded data they are handed.
struct IOpInvestors : IOp {
  static constexpr const char* doc = R"(SEC 13F institutional investor portfolio.

Retrieves the latest 13F-HR filing for an institutional investment
manager, showing their equity holdings, position values, and
quarter-over-quarter changes.

Usage:
    investors <cik_or_ticker>          # Portfolio snapshot
    investors <cik_or_ticker> top N    # Top N positions
    investors <cik_or_ticker> changes  # QoQ comparison

Parameters:
    cik_or_ticker - SEC CIK number or stock ticker (e.g., 1067983, BRK-B)
    action        - 'top' or 'changes' (optional)
    limit         - Number of positions for 'top' (optional, default 20)

Examples:
    investors BRK-B              # Portfolio snapshot
    investors 0001067983         # Same, by CIK
    investors BRK-B top 20       # Top 20 holdings
    investors BRK-B changes      # QoQ comparison)";

  // Empty by default, so that a call without it reaches run() and gets the usage answer.
  std::string symbol_or_cik;
  std::string action;
  // Kept as text so that _parse_limit can decide what a word that is not a number means.
  std::string limit_val;

  std::vector<DArg> argmap() override {
    return {
        velkit::arg("symbol_or_cik", symbol_or_cik,
                    {.deflt = std::string(), .desc = "CIK number or ticker (e.g., 1067983 or BRK-B)"}),
        velkit::arg("action", action, {.deflt = std::string(), .desc = "'changes' for QoQ or 'top' for top N"}),
        velkit::arg("limit_val", limit_val, {.deflt = std::string(), .desc = "Number of positions (for 'top' action)"}),
    };
  }

  asio::awaitable<Value> run() override {
    auto sec = serviceRun(*state);
    std::string word = seccells::strip(symbol_or_cik);
    if (word.empty()) co_return cmds::usageAnswer("investors <cik_or_ticker>", "CIK or ticker");

    // The job holds its own copies of the run pointer and the word, so it does not depend on the
    // locals of this coroutine. The later jobs are built the same way.
    auto resolve = [sec, word] { return _resolve_cik(*sec, word); };
    auto resolved = co_await askServiceBlocking(std::move(resolve));
    // NotFound is the ordinary answer for an unknown ticker and gets the short message below;
    // other failures keep their reason in the reply.
    if (resolved.failure && resolved.failure->kind != clients::ServiceFailure::NotFound)
      co_return Value{{"error", "Failed to resolve CIK from " + word + ": " + resolved.failure->what()}};
    if (resolved.failure) co_return Value{{"error", "Could not resolve CIK from: " + word}};
    auto [cik, company_name] = std::move(*resolved.value);
    // Tests both for no CIK and for an empty one, since *cik is read from here on.
    if (!cik || cik->empty()) co_return Value{{"error", "Could not resolve CIK from: " + word}};

    // This step is also needed after a ticker lookup, as _resolve_cik hands back only the CIK text
    // and the name, not the Company that latestReport takes.
    auto lookup = [sec, cik = *cik] { return companyByCik(*sec, cik); };
    auto found = co_await askServiceBlocking(std::move(lookup));
    if (found.failure)
      co_return Value{{"error", "Failed to get company for CIK " + *cik + ": " + found.failure->what()}};
    const secapi::Company company = std::move(*found.value);

    auto load = [sec, company] { return latestReport(*sec, company); };
    auto loaded = co_await askServiceBlocking(std::move(load));
    if (loaded.failure) {
      spdlog::error("[investors] Failed to load 13F for CIK {}: {}", *cik, loaded.failure->what());
      co_return Value{{"error", std::string("Failed to load 13F data: ") + loaded.failure->what()}};
    }
    // Two optionals are nested here: the outer one is filled once the call succeeded, and the
    // inner one is empty when the company has no 13F-HR filing.
    if (!*loaded.value) co_return Value{{"error", "No 13F filings found for CIK " + *cik}};
    // Shared ownership lets the comparison job below hold the report while this coroutine keeps
    // using it for formatting; const keeps either side from changing it.
    auto report = std::make_shared<const secapi::ThirteenF>(std::move(**loaded.value));

    std::string act = velkit::lower(seccells::strip(action));
    std::optional<secapi::HoldingsComparison> comparison;
    // The comparison needs the service, so it is obtained here and not inside the formatter. It
    // may still be empty after a successful call, which _format_changes reports as a missing
    // previous quarter.
    if (act == "changes") {
      auto compare = [sec, report] { return report->compare_holdings(*sec); };
      auto compared = co_await askServiceBlocking(std::move(compare));
      if (compared.failure) co_return formattingFailure(compared.failure->what());
      comparison = std::move(*compared.value);
    }
    try {
      // An action other than "changes" and "top", a mistyped one included, falls through to the
      // full portfolio.
      if (act == "changes") co_return _format_changes(company, company_name, *report, comparison);
      if (act == "top") co_return _format_portfolio(company, company_name, *report, _parse_limit(limit_val));
      co_return _format_portfolio(company, company_name, *report);
    } catch (const std::exception& e) {
      co_return formattingFailure(e.what());  // a report that cannot be formatted
    }
  }

  // (CIK text, company name): digits are a CIK as they stand (leading zeros dropped, no
  // request); anything else a ticker looked up. (none, none) when nothing resolves. Blocks.
  // A lookup that fails fails the call: NotFound for a ticker no filer has.
  static std::pair<std::optional<std::string>, std::optional<std::string>> _resolve_cik(clients::ServiceRun& sec,
                                                                                        const std::string& raw) {
    // Upper-casing makes a ticker match however it was typed: " brk-b " is looked up as "BRK-B".
    std::string text = velkit::upper(seccells::strip(raw));
    if (text.empty()) return {std::nullopt, std::nullopt};
    if (velkit::plainDigits(text)) {
      // "0001067983" becomes "1067983". A text of zeros alone has no other digit to start from and
      // is kept whole, so the result is never empty.
      auto first = text.find_first_not_of('0');
      return {first == std::string::npos ? text : text.substr(first), std::nullopt};
    }
    secapi::Company company = secapi::findCompany(sec, text);
    // Gives the CIK in the same form as the digits path, without leading zeros. Only this path
    // knows a company name; the other leaves it to _manager to find one.
    return {std::to_string(company.cik), company.name};
  }

  // Turns the word after "top" into a row limit. "5" gives 5, "abc" gives DEFAULT_TOP, and a
  // number too large for an int gives the largest int, which lists every row. "0" gives 0, which
  // _format_portfolio also takes as no limit.
  static int _parse_limit(const std::string& val) {
    if (!velkit::plainDigits(val)) return DEFAULT_TOP;
    // Beyond any table's row count: every row.
    constexpr int kEveryRow = std::numeric_limits<int>::max();
    return static_cast<int>(velkit::digitsValue(val, kEveryRow).value_or(kEveryRow));
  }

  static std::string _safe_str(const velkit::Cell& val) { return seccells::toText(val); }
  static long long _safe_int(const velkit::Cell& val) { return seccells::toInteger(val); }
  static double _safe_float(const velkit::Cell& val) { return seccells::toReal(val); }

  // A share in percent rounded to 2 decimals; an integer 0 stays the integer 0.
  static Value _pct(double x) { return Value(velkit::pyRound(x, PCT_DECIMALS)); }
  // A change percentage; null where the comparison has none (a new position has no previous
  // figure to be a percentage of).
  static Value _change_pct(const velkit::Cell& c) { return velkit::isMissing(c) ? Value() : _pct(_safe_float(c)); }

  static std::string _manager(const std::optional<std::string>& company_name, const secapi::ThirteenF& thirteenf) {
    // The name found through the ticker wins; after a lookup by CIK there is none, and the name in
    // the report is used.
    if (company_name && !company_name->empty()) return *company_name;
    return thirteenf.management_company_name;
  }

  static Value _header(const secapi::Company& company, const std::optional<std::string>& company_name,
                       const secapi::ThirteenF& thirteenf) {
    // Both reply shapes start from this map. The CIK is taken from the resolved company, not from
    // what the user typed.
    return Value{{"manager", _manager(company_name, thirteenf)},
                 {"cik", std::to_string(company.cik)},
                 {"report_period", thirteenf.report_period}};
  }

  static Value _format_portfolio(const secapi::Company& company, const std::optional<std::string>& company_name,
                                 const secapi::ThirteenF& thirteenf, int limit = 0) {
    const velkit::Table& holdings = thirteenf.holdings;
    if (holdings.empty()) return Value{{"error", "No holdings data in 13F filing"}};
    std::optional<long long> total = thirteenf.total_value();
    std::size_t rows = holdings.rowCount();
    // The sign is tested before the cast, because a negative int would become a huge unsigned
    // number. A limit of 0 or one at or above the row count keeps every row, and a smaller one
    // keeps the first rows in table order.
    if (limit > 0 && static_cast<std::size_t>(limit) < rows) rows = static_cast<std::size_t>(limit);

    Value records = Value::array();
    for (std::size_t r = 0; r < rows; ++r) {
      long long value = _safe_int(velkit::cellOf(holdings, r, "Value"));
      double shares = _safe_float(velkit::cellOf(holdings, r, "SharesPrnAmount"));
      // The share is measured against the total of the whole report, so a shortened list need not
      // add up to 100. A value of 250 in a total of 1000 gives 25.0. The casts avoid integer
      // division, and a missing or zero total gives 0 instead of a division by zero.
      Value pct = total && *total != 0 ? _pct(static_cast<double>(value) / static_cast<double>(*total) * PERCENT_SCALE)
                                       : Value(0);
      records.push_back(Value{{"issuer", _safe_str(velkit::cellOf(holdings, r, "Issuer"))},
                              {"ticker", _safe_str(velkit::cellOf(holdings, r, "Ticker"))},
                              {"cusip", _safe_str(velkit::cellOf(holdings, r, "Cusip"))},
                              {"value", value},
                              {"shares", shares},
                              {"pct_portfolio", pct},
                              {"put_call", _safe_str(velkit::cellOf(holdings, r, "PutCall"))}});
    }
    Value result = _header(company, company_name, thirteenf);
    // Taken from the report and not from the rows listed, so with "top 5" this can be larger than
    // count below.
    result["total_holdings"] = thirteenf.total_holdings();
    result["total_value"] = total ? Value(*total) : Value();
    // The size must be read before the next line moves the records away.
    result["count"] = static_cast<long long>(records.size());
    result["holdings"] = std::move(records);
    return result;
  }

  static Value _format_changes(const secapi::Company& company, const std::optional<std::string>& company_name,
                               const secapi::ThirteenF& thirteenf,
                               const std::optional<secapi::HoldingsComparison>& comparison) {
    // Reached when the comparison call succeeded but had no earlier quarter to compare with.
    if (!comparison) return Value{{"error", "Previous quarter holdings unavailable for comparison"}};
    const velkit::Table& data = comparison->data;
    if (data.empty()) return Value{{"error", "No comparison data available"}};

    Value result = _header(company, company_name, thirteenf);
    for (std::size_t r = 0; r < data.rowCount(); ++r) {
      std::string group = _group(velkit::upper(_safe_str(velkit::cellOf(data, r, "Status"))));
      // A group is created by its first row, so one without rows is absent from the reply and a
      // reader must not expect every key.
      if (!result.contains(group)) result[group] = Value{{"count", 0}, {"items", Value::array()}};
      // The reference is taken after the group has been inserted, and afresh for each row, so a
      // later insertion into result cannot leave it dangling.
      Value& entry = result[group];
      entry["items"].push_back(Value{{"issuer", _safe_str(velkit::cellOf(data, r, "Issuer"))},
                                     {"ticker", _safe_str(velkit::cellOf(data, r, "Ticker"))},
                                     {"cusip", _safe_str(velkit::cellOf(data, r, "Cusip"))},
                                     {"value", _safe_int(velkit::cellOf(data, r, "Value"))},
                                     {"shares", _safe_float(velkit::cellOf(data, r, "Shares"))},
                                     {"prev_value", _safe_int(velkit::cellOf(data, r, "PrevValue"))},
                                     {"prev_shares", _safe_float(velkit::cellOf(data, r, "PrevShares"))},
                                     {"share_change", _safe_float(velkit::cellOf(data, r, "ShareChange"))},
                                     {"share_change_pct", _change_pct(velkit::cellOf(data, r, "ShareChangePct"))},
                                     {"value_change", _safe_int(velkit::cellOf(data, r, "ValueChange"))},
                                     {"value_change_pct", _change_pct(velkit::cellOf(data, r, "ValueChangePct"))}});
      // Set again after each row, so count matches the length of items whenever the loop ends.
      entry["count"] = static_cast<long long>(entry["items"].size());
    }
    result["previous_period"] = comparison->previous_period;
    return result;
  }

  // The group key of a status word (upper-cased): every unlisted word is "unchanged".
  static std::string _group(const std::string& status) {
    if (status == "INCREASED") return "increased";
    if (status == "DECREASED") return "reduced";
    return "unchanged";
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(quotes, investors, IOpInvestors, "investors", "inv")
