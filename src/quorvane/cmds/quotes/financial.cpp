// Command: financial - tickerwell-based financial data
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <memory>

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/service_reply.hpp"
#include "quorvane/cmds/quotes/yahoo/tickerwell_data.hpp"
#include "velkit/async.hpp"
#include "velkit/errors.hpp"

namespace quorvane {

namespace {

// The report of `type` (one of REPORT_TYPES), read through `reader`.
Value readReport(TickerwellData& reader, const std::string& type) {
  if (type == "info") return reader.get_info();
  if (type == "statements") return reader.get_statements();
  if (type == "actions") return reader.get_actions();
  if (type == "estimates") return reader.get_estimates();
  if (type == "recommendations") return reader.get_recommendations();
  if (type == "ownership") return reader.get_ownership();
  if (type == "news") return reader.get_news();
  // run admits only names in REPORT_TYPES, so this is reached when that list holds a name without
  // a branch here. A new report type needs both.
  throw velkit::ValueError("no report of type " + type);
}

// 1 when the report holds usable data: not empty and no "error" among its keys (or items).
int usableCount(const Value& data) {
  // The answer is 0 or 1, not a number of rows. A map such as {"error": "..."} gives 0, a list
  // gives 0 only when one item is exactly the text "error", and any other value that is not empty
  // gives 1.
  if (data.empty()) return 0;
  if (data.is_object()) return data.contains("error") ? 0 : 1;
  if (data.is_array()) return std::find(data.begin(), data.end(), Value("error")) == data.end() ? 1 : 0;
  return 1;
}

}  // namespace

struct IOpFinancial : IOp {
  static constexpr const char* doc = R"(Get financial data using tickerwell.

Usage:
    financial <symbol> [report_type]

Arguments:
    symbol: Stock symbol
    report_type: Type of report (info, statements, actions, estimates, recommendations, ownership, news)

Returns:
    Dictionary with financial data.

Examples:
    financial AAPL
    financial AAPL info
    financial AAPL statements)";

  std::string symbol;
  std::string reportType;

  // Only the report type has a default, so "financial AAPL" reads the info report.
  std::vector<DArg> argmap() override {
    return {
        velkit::arg("symbol", symbol, {.desc = "Stock symbol"}),
        velkit::arg("reportType", reportType,
                    {.deflt = std::string("info"),
                     .desc = "Report type (" + fmt::format("{}", fmt::join(REPORT_TYPES, "/")) + ")"}),
    };
  }

  asio::awaitable<Value> run() override {
    if (symbol.empty()) {
      spdlog::error("No symbol provided");
      co_return Value{{"error", "No symbol provided"}, {"count", 0}};
    }
    // An exact, case-sensitive match: "Info" is refused. The test comes before any reader is made,
    // and the reply lists the accepted names.
    if (std::find(REPORT_TYPES.begin(), REPORT_TYPES.end(), reportType) == REPORT_TYPES.end()) {
      spdlog::error("Unknown report type: {}. Valid types: {}", reportType, REPORT_TYPES);
      co_return Value{{"error", "Unknown report type: " + reportType}, {"valid_types", REPORT_TYPES}, {"count", 0}};
    }

    Value result;
    std::optional<std::string> failure;
    try {
      // The job shares ownership of the reader and copies the type, so both last until the
      // blocking read is done, whatever happens to this coroutine.
      auto reader = std::make_shared<TickerwellData>(serviceRun(*state), symbol);
      auto read = [reader, type = reportType] { return readReport(*reader, type); };
      Value data = co_await velkit::run_blocking(std::move(read));
      // Counted before the data is moved into the result. A report that carries an error is still
      // returned as data, with count 0.
      int count = usableCount(data);
      result = Value{{"symbol", symbol}, {"report_type", reportType}, {"data", std::move(data)}, {"count", count}};
    } catch (const std::exception& e) {
      // Lets cancellation through instead of reporting it as a failed fetch. Other exceptions,
      // including one thrown while the reader is made, become the error reply below.
      velkit::rethrowIfCancelled(std::current_exception());
      failure = e.what();
    }
    if (failure) {
      spdlog::error("Error fetching financial data: {}", *failure);
      co_return Value{{"error", *failure}, {"symbol", symbol}, {"report_type", reportType}, {"count", 0}};
    }
    co_return result;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(quotes, financial, IOpFinancial, "financial", "fin", "yf")
