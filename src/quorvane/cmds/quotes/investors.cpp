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
#include "quorvane/cmds/quotes/sec_cells.hpp"
#include "velkit/async.hpp"
#include "velkit/dispatch.hpp"
#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

namespace {

namespace secapi = clients::sec;

constexpr const char* HOLDINGS_FORM = "13F-HR";
constexpr int DEFAULT_TOP = 20;
constexpr double PERCENT_SCALE = 100;
constexpr int PCT_DECIMALS = 2;

std::string lowerText(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The company of a CIK text of digits; one of more than ten digits names no filer.
secapi::Company companyByCik(const std::string& cik) {
  auto number = velkit::digitsValue(cik, secapi::kLargestCik);
  if (!number) throw secapi::SecError("no filer has the CIK " + cik);
  return secapi::findCompany(static_cast<long long>(*number));
}

// The latest 13F-HR report of the company; none when it has filed none.
std::optional<secapi::ThirteenF> latestReport(const secapi::Company& company) {
  secapi::FilingQuery query;
  query.form = HOLDINGS_FORM;
  query.amendments = false;  // an amendment may hold only the holdings it adds
  query.trigger_full_load = false;
  auto filings = secapi::getFilings(company, query);
  if (filings.empty()) return std::nullopt;
  return secapi::ThirteenF(filings.front());
}

}  // namespace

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

  std::string symbol_or_cik;
  std::string action;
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
    secapi::setIdentity(secapi::identityText());

    std::string word = seccells::strip(symbol_or_cik);
    if (word.empty()) co_return Value{{"error", "CIK or ticker is required. Usage: investors <cik_or_ticker>"}};

    auto resolve = [word] { return _resolve_cik(word); };
    auto [cik, company_name] = co_await velkit::run_blocking(std::move(resolve));
    if (!cik || cik->empty()) co_return Value{{"error", "Could not resolve CIK from: " + word}};

    auto lookup = [cik = *cik] { return companyByCik(cik); };
    auto found = co_await velkit::try_blocking(std::move(lookup));
    if (!found.value) co_return Value{{"error", "Failed to get company for CIK " + *cik + ": " + found.failure}};
    const secapi::Company company = std::move(*found.value);

    auto load = [company] { return latestReport(company); };
    auto loaded = co_await velkit::try_blocking(std::move(load));
    if (!loaded.value) {
      spdlog::error("[investors] Failed to load 13F for CIK {}: {}", *cik, loaded.failure);
      co_return Value{{"error", "Failed to load 13F data: " + loaded.failure}};
    }
    if (!*loaded.value) co_return Value{{"error", "No 13F filings found for CIK " + *cik}};
    auto report = std::make_shared<const secapi::ThirteenF>(std::move(**loaded.value));
    std::optional<std::string> failure;

    std::string act = lowerText(seccells::strip(action));
    Value result;
    try {
      if (act == "changes") {
        auto compare = [report] { return report->compare_holdings(); };
        auto comparison = co_await velkit::run_blocking(std::move(compare));
        result = _format_changes(company, company_name, *report, comparison);
      } else if (act == "top") {
        result = _format_portfolio(company, company_name, *report, _parse_limit(limit_val));
      } else {
        result = _format_portfolio(company, company_name, *report);
      }
    } catch (const std::exception& e) {
      velkit::rethrowIfCancelled(std::current_exception());
      failure = e.what();
    }
    if (failure) {
      spdlog::error("[investors] Error formatting data: {}", *failure);
      co_return Value{{"error", *failure}};
    }
    co_return result;
  }

  // (CIK text, company name): digits are a CIK as they stand (leading zeros dropped, no
  // request); anything else a ticker looked up. (none, none) when nothing resolves. Blocks.
  static std::pair<std::optional<std::string>, std::optional<std::string>> _resolve_cik(const std::string& raw) {
    std::string text = velkit::upper(seccells::strip(raw));
    if (text.empty()) return {std::nullopt, std::nullopt};
    if (velkit::plainDigits(text)) {
      auto first = text.find_first_not_of('0');
      return {first == std::string::npos ? text : text.substr(first), std::nullopt};
    }
    try {
      secapi::Company company = secapi::findCompany(text);
      return {std::to_string(company.cik), company.name};
    } catch (const std::exception&) {
      return {std::nullopt, std::nullopt};
    }
  }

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

  static std::string _manager(const std::optional<std::string>& company_name, const secapi::ThirteenF& thirteenf) {
    if (company_name && !company_name->empty()) return *company_name;
    return thirteenf.management_company_name;
  }

  static Value _header(const secapi::Company& company, const std::optional<std::string>& company_name,
                       const secapi::ThirteenF& thirteenf) {
    return Value{{"manager", _manager(company_name, thirteenf)},
                 {"cik", std::to_string(company.cik)},
                 {"report_period", thirteenf.report_period}};
  }

  static Value _format_portfolio(const secapi::Company& company, const std::optional<std::string>& company_name,
                                 const secapi::ThirteenF& thirteenf, int limit = 0) {
    const velkit::Table& holdings = thirteenf.holdings;
    if (holdings.empty()) return Value{{"error", "No holdings data in 13F filing"}};
    long long total = thirteenf.total_value();
    std::size_t rows = holdings.rowCount();
    if (limit > 0 && static_cast<std::size_t>(limit) < rows) rows = static_cast<std::size_t>(limit);

    Value records = Value::array();
    for (std::size_t r = 0; r < rows; ++r) {
      long long value = _safe_int(seccells::cellOf(holdings, r, "Value"));
      double shares = _safe_float(seccells::cellOf(holdings, r, "SharesPrnAmount"));
      Value pct = total != 0 ? _pct(static_cast<double>(value) / static_cast<double>(total) * PERCENT_SCALE) : Value(0);
      records.push_back(Value{{"issuer", _safe_str(seccells::cellOf(holdings, r, "Issuer"))},
                              {"ticker", _safe_str(seccells::cellOf(holdings, r, "Ticker"))},
                              {"cusip", _safe_str(seccells::cellOf(holdings, r, "Cusip"))},
                              {"value", value},
                              {"shares", shares},
                              {"pct_portfolio", pct},
                              {"put_call", _safe_str(seccells::cellOf(holdings, r, "PutCall"))}});
    }
    Value result = _header(company, company_name, thirteenf);
    result["total_holdings"] = thirteenf.total_holdings();
    result["total_value"] = total;
    result["count"] = static_cast<long long>(records.size());
    result["holdings"] = std::move(records);
    return result;
  }

  static Value _format_changes(const secapi::Company& company, const std::optional<std::string>& company_name,
                               const secapi::ThirteenF& thirteenf,
                               const std::optional<secapi::HoldingsComparison>& comparison) {
    if (!comparison) return Value{{"error", "Previous quarter holdings unavailable for comparison"}};
    const velkit::Table& data = comparison->data;
    if (data.empty()) return Value{{"error", "No comparison data available"}};

    Value result = _header(company, company_name, thirteenf);
    for (std::size_t r = 0; r < data.rowCount(); ++r) {
      std::string group = _group(velkit::upper(_safe_str(seccells::cellOf(data, r, "Status"))));
      if (!result.contains(group)) result[group] = Value{{"count", 0}, {"items", Value::array()}};
      Value& entry = result[group];
      entry["items"].push_back(Value{{"issuer", _safe_str(seccells::cellOf(data, r, "Issuer"))},
                                     {"ticker", _safe_str(seccells::cellOf(data, r, "Ticker"))},
                                     {"cusip", _safe_str(seccells::cellOf(data, r, "Cusip"))},
                                     {"value", _safe_int(seccells::cellOf(data, r, "Value"))},
                                     {"shares", _safe_float(seccells::cellOf(data, r, "Shares"))},
                                     {"prev_value", _safe_int(seccells::cellOf(data, r, "PrevValue"))},
                                     {"prev_shares", _safe_float(seccells::cellOf(data, r, "PrevShares"))},
                                     {"share_change", _safe_float(seccells::cellOf(data, r, "ShareChange"))},
                                     {"share_change_pct", _pct(_safe_float(seccells::cellOf(data, r, "ShareChangePct")))},
                                     {"value_change", _safe_int(seccells::cellOf(data, r, "ValueChange"))},
                                     {"value_change_pct", _pct(_safe_float(seccells::cellOf(data, r, "ValueChangePct")))}});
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
