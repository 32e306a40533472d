// Command: sheetbook - full financial statements from SEC XBRL
#include <array>
#include <memory>

#include "quorvane/clients/sec_edgar.hpp"
#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/quotes/research_envelope.hpp"
#include "quorvane/cmds/quotes/sec/sec_cells.hpp"
#include "quorvane/cmds/quotes/sec/sheetbook_lines.hpp"
#include "quorvane/cmds/service_reply.hpp"
#include "velkit/async.hpp"

namespace quorvane {

namespace {

namespace secapi = clients::sec;
using sheetbook::kRequestedQuarters;

// These words are compared with the upper-cased argument, and all but ALL also serve as keys of
// the result map.
const char* const KIND_IS = "IS";
const char* const KIND_BS = "BS";
const char* const KIND_CF = "CF";
const char* const KIND_ALL = "ALL";

struct StatementMethod {
  const char* kind;
  secapi::StatementKind statement;
  const char* displayName;
};

// The order here is the order in which ALL builds its statements.
const std::array<StatementMethod, 3> STATEMENT_METHODS{{
    {KIND_IS, secapi::StatementKind::Income, "Income Statement"},
    {KIND_BS, secapi::StatementKind::Balance, "Balance Sheet"},
    {KIND_CF, secapi::StatementKind::CashFlow, "Cash Flow Statement"},
}};

// The statements a kind word asks for, in fetching order.
std::vector<StatementMethod> methodsFor(const std::string& kind) {
  if (kind == KIND_ALL) return {STATEMENT_METHODS.begin(), STATEMENT_METHODS.end()};
  for (const auto& m : STATEMENT_METHODS)
    if (kind == m.kind) return {m};
  // An empty list marks an unknown kind; run() relies on this to refuse the word before it asks
  // the service for anything.
  return {};
}

// The entry of one statement, built from filing data already fetched: nothing here asks a
// service, so what fails is the building itself (a level cell that is no integer, say); such
// a failure becomes that statement's error entry, logged, and the other statements go on.
template <class Build>
Value guardedEntry(const char* kind, Build build) {
  try {
    return build();
  } catch (const std::exception& e) {
    spdlog::error("[sheetbook] Error fetching {}: {}", kind, e.what());
    // The error sits under the statement's own key, so one result can mix finished statements with
    // failed ones.
    return Value{{"error", e.what()}};
  }
}

// Single-filing mode: the statements of the filing filed last among the 10-Q and 10-K filings.
Value fetchXbrl(clients::ServiceRun& sec, const secapi::Company& company, const std::string& symbol, const std::string& kind) {
  auto latestOf = [&](const char* form) {
    return secapi::getFilings(sec, company, secapi::FilingQuery{.form = form, .trigger_full_load = false});
  };
  // Both forms are requested each time, in no fixed order, since C++ leaves the evaluation order
  // of arguments open.
  auto filing = sheetbook::newestFiled(latestOf("10-Q"), latestOf("10-K"));
  // This error replaces the whole result, unlike the entries of guardedEntry, because without a
  // filing there is no statement to build.
  if (!filing) return Value{{"error", "No filing found"}};
  // The document is read once and shared by all the requested statements.
  auto xbrl = secapi::xbrl(sec, *filing);
  if (!xbrl) return Value{{"error", "No XBRL data"}};
  Value result{{"symbol", symbol}};
  for (const auto& m : methodsFor(kind))
    result[m.kind] = guardedEntry(m.kind, [&] {
      // The statement is taken inside the guarded call, so an exception from reading it also ends
      // up in this entry alone.
      return sheetbook::filingStatementEntry(m.displayName, xbrl->statement(m.statement, true));
    });
  return result;
}

// Company-facts mode: the income statement and balance sheet over 16 quarters, `periods` of
// them listed; the cash-flow statement answers a note.
Value fetchFacts(clients::ServiceRun& sec, const secapi::Company& company, const std::string& symbol, const std::string& kind,
                 std::optional<std::int64_t> periods) {
  auto facts = secapi::getFacts(sec, company);
  if (!facts) return Value{{"error", "No company facts available"}};
  Value result{{"symbol", symbol}};
  for (const auto& m : methodsFor(kind)) {
    // Cash flow is settled before the guarded build, because the choice below knows only the
    // balance sheet and the income statement. Without the continue, a cash-flow request would be
    // answered with income figures.
    if (m.statement == secapi::StatementKind::CashFlow) {
      result[m.kind] = Value{{"statement", m.displayName},
                             {"note", "Multi-period CF not available via Facts API; use single-period mode"}};
      continue;
    }
    result[m.kind] = guardedEntry(m.kind, [&] {
      // The full quarter count is requested whatever the user asked for; periods goes only to
      // factsStatementEntry.
      auto df = m.statement == secapi::StatementKind::Balance ? facts->balanceSheet(kRequestedQuarters, false)
                                                           : facts->incomeStatement(kRequestedQuarters, false);
      return sheetbook::factsStatementEntry(m.displayName, df, periods);
    });
  }
  return result;
}

// The statements of the company for one run; blocking.
Value fetchStatements(clients::ServiceRun& sec, const secapi::Company& company, const std::string& symbol, const std::string& kind,
                      std::optional<std::int64_t> periods) {
  if (sheetbook::isSinglePeriod(periods)) return fetchXbrl(sec, company, symbol, kind);
  return fetchFacts(sec, company, symbol, kind, periods);
}

}  // namespace

// Checks the words, looks up the company, then fetches the statements, with both service steps run
// as blocking calls that the coroutine awaits. Bad input and a failed lookup come back as an error
// value, and nothing is requested until symbol and kind have passed their checks.
struct IOpSheetbook : IOp {
  static constexpr const char* doc = R"(Full hierarchical financial statements from SEC XBRL.

Returns all line items from income statements, balance sheets, and
cash flow statements with complete hierarchy (indentation via `level`).

Usage:
    sheetbook <symbol> [kind] [periods]

Parameters:
    symbol  - Stock ticker (e.g., AAPL, MSFT, TSLA)
    kind    - IS, BS, CF, or ALL (default: IS)
    periods - p1 (single), p4, p8, all (optional, default: p8)

Examples:
    sheetbook AAPL       # Full income statement
    sheetbook AAPL BS    # Balance sheet
    sheetbook AAPL CF    # Cash flow
    sheetbook AAPL ALL   # All statements
    sheetbook AAPL IS p4 # IS with 4 quarters)";

  // Empty is the default of all three words and stands for an omitted one: no symbol is an error,
  // no kind means IS, and the periods text is left to parsePeriods.
  std::string symbol;
  std::string kind;
  std::string periods_str;

  std::vector<DArg> argmap() override {
    return {
        velkit::arg("symbol", symbol, {.deflt = std::string(), .desc = "Stock symbol"}),
        velkit::arg("kind", kind, {.deflt = std::string(), .desc = "IS/BS/CF/ALL (default: IS)"}),
        velkit::arg("periods_str", periods_str, {.deflt = std::string(), .desc = "Periods: p1/p4/p8/all"}),
    };
  }

  asio::awaitable<Value> run() override {
    auto sec = serviceRun(*state);
    std::string sym = seccells::strip(velkit::upper(symbol));
    if (sym.empty()) co_return research::symbolRequired("sheetbook <symbol> [kind]");
    // Only an entirely empty kind falls back to IS. A word such as " bs " becomes BS, while one of
    // blanks alone strips to nothing and is refused below.
    std::string kindWord = kind.empty() ? KIND_IS : seccells::strip(velkit::upper(kind));
    auto periods = sheetbook::parsePeriods(periods_str);
    if (kindWord != KIND_ALL && methodsFor(kindWord).empty())
      co_return Value{{"error", "Invalid kind '" + kindWord + "'. Use IS, BS, CF, or ALL."}};
    // The lambda holds its own copies of sec and sym, so the service run stays alive for as long
    // as the blocking call needs it.
    auto lookup = [sec, sym] { return secapi::findCompany(*sec, sym); };
    auto found = co_await askServiceBlocking(std::move(lookup));
    if (found.failure) co_return Value{{"error", "Failed to get company " + sym + ": " + found.failure->what()}};
    // The company may be moved out only after the failure check above, and it is not used again
    // here. The other captures are copies, so the blocking work shares no locals with the
    // coroutine.
    auto fetch = [sec, company = std::move(*found.value), sym, kindWord, periods] {
      return fetchStatements(*sec, company, sym, kindWord, periods);
    };
    // Error values made by the fetch functions pass through unchanged as the command's result.
    co_return co_await velkit::run_blocking(std::move(fetch));
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(quotes, sheetbook, IOpSheetbook, "sheetbook", "finstmt", "fstmt")
