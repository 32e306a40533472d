/*
 * Answers one request for a stock's raw fundamental XML from the broker. The report word is
 * checked first, then the symbol is turned into a contract and qualified, because the request goes
 * out only for a contract with a nonzero conId. A failed check or a failed fetch is logged and
 * ends the command with a map holding "error" and a count of 0, while success gives the document
 * with a count of 1. A cancelled fetch is passed on as an exception and gives no reply.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "quorvane/cmds/base.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/instruments.hpp"
#include "velkit/errors.hpp"

namespace quorvane {

// The broker's six fundamental report words, in help order.
using FUNDAMENTAL_REPORT_TYPES = std::string;
// One list feeds the help text, the check in run() and the valid_types reply, so a word added here
// reaches all three. The check compares whole words with their case, so "resc" is refused.
inline const std::vector<std::string> VALID_REPORT_TYPES = {
    "ReportsFinSummary", "ReportsOwnership", "ReportSnapshot", "ReportsFinStatements", "RESC", "CalendarReport",
};

struct IOpFundamental : IOp {
  static constexpr const char* doc = R"(Fetch fundamental data for a stock from IBKR.

Usage:
    fundamental <symbol> [report_type]

Arguments:
    symbol: Stock symbol to fetch fundamental data for
    report_type: Type of fundamental report (default: ReportSnapshot)

Report Types:
    ReportsFinSummary: Financial summary
    ReportsOwnership: Company's ownership structure
    ReportSnapshot: Company's financial overview
    ReportsFinStatements: Financial statements
    RESC: Analyst estimates
    CalendarReport: Company's calendar

Returns:
    symbol: The symbol requested
    report_type: The type of report fetched
    data: XML fundamental data (raw)
    count: Number of contracts processed (1)

Examples:
    Get fundamental overview:
        fundamental AAPL

    Get financial summary:
        fundamental AAPL ReportsFinSummary

    Get analyst estimates:
        fundamental AAPL RESC)";

  std::string symbol;
  FUNDAMENTAL_REPORT_TYPES report_type;

  std::vector<DArg> argmap() override {
    return {
        velkit::arg("symbol", symbol, {.desc = "Stock symbol to fetch fundamental data for"}),
        velkit::arg("report_type?", report_type,
                    {.deflt = std::string("ReportSnapshot"),
                     .desc = "Report type (" + fmt::format("{}", fmt::join(VALID_REPORT_TYPES, "/")) + ")"}),
    };
  }

  asio::awaitable<Value> run() override {
    if (symbol.empty()) {
      spdlog::error("No symbol provided");
      co_return Value{{"error", "No symbol provided"}, {"count", 0}};
    }
    // Checked before the symbol is looked up, so a mistyped report word ends here without any work
    // on the contract.
    if (std::find(VALID_REPORT_TYPES.begin(), VALID_REPORT_TYPES.end(), report_type) == VALID_REPORT_TYPES.end()) {
      spdlog::error("Invalid report type: {}. Valid types: {}", report_type, VALID_REPORT_TYPES);
      co_return Value{{"error", "Invalid report type: " + report_type}, {"valid_types", VALID_REPORT_TYPES}, {"count", 0}};
    }

    // A name that names no instrument cannot be qualified either.
    std::vector<std::optional<Contract>> qualified;
    if (auto named = contractForName(symbol)) {
      std::vector<Contract> one{*named};
      qualified = co_await state->contracts().qualify(std::move(one));
    }
    // The emptiness test must come first: the list stays empty when the name gave no contract, and
    // front() on an empty vector is undefined.
    if (qualified.empty() || !qualified.front()) {
      spdlog::error("Could not qualify contract for symbol: {}", symbol);
      co_return Value{{"error", "Could not qualify contract for " + symbol}, {"count", 0}};
    }
    Contract contract = *qualified.front();
    if (contract.conId == 0) {
      spdlog::error("Contract has no conId: {}", toValue(contract).dump());
      co_return Value{{"error", "Contract has no conId"}, {"count", 0}};
    }

    spdlog::info("[{}] Requesting fundamental data: {}", symbol, report_type);
    Value result;
    std::optional<std::string> failure;
    try {
      std::string data = co_await ib->reqFundamentalDataAsync(contract, report_type);
      // The size has to be read here, because the next statement moves the text out of data.
      spdlog::info("[{}] Received {} bytes of fundamental data", symbol, data.size());
      result = Value{{"symbol", symbol}, {"report_type", report_type}, {"data", std::move(data)}, {"count", 1}};
    } catch (const std::exception& e) {
      // Cancellation also lands in this handler; passing it on first keeps it from being reported
      // as a fetch error.
      velkit::rethrowIfCancelled(std::current_exception());
      failure = e.what();
    }
    if (failure) {
      spdlog::error("Error fetching fundamental data: {}", *failure);
      co_return Value{{"error", *failure}, {"symbol", symbol}, {"report_type", report_type}, {"count", 0}};
    }
    co_return result;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(quotes, fundamental, IOpFundamental, "fundamental", "fund")
