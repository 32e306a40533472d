// Command: filing - SEC EDGAR filing list and filing detail
#include <memory>

#include "quorvane/clients/sec_edgar.hpp"
#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/quotes/sec/filing_rows.hpp"
#include "quorvane/cmds/quotes/research_envelope.hpp"
#include "quorvane/cmds/quotes/sec/sec_cells.hpp"
#include "quorvane/cmds/service_reply.hpp"
#include "velkit/async.hpp"
#include "velkit/errors.hpp"

namespace quorvane {

namespace {

namespace secapi = clients::sec;

// The company's filings of `form` (every form when empty), first 30 as filing rows.
Value listFilings(clients::ServiceRun& sec, const secapi::Company& company, const std::string& symbol,
                  const std::string& form) {
  secapi::FilingQuery query{.trigger_full_load = false};
  // The form is left unset, not set to an empty string, when filings of every form are wanted.
  if (!form.empty()) query.form = form;
  auto filings = secapi::getFilings(sec, company, query);
  // Cut before the table is made, so only the rows that will be shown are converted.
  if (filings.size() > filingrows::kRowLimit) filings.resize(filingrows::kRowLimit);
  return filingrows::listResult(company, symbol, filingrows::filingRows(secapi::filingsTable(filings)));
}

// The detail of the filing with this accession number, with its exhibits.
Value filingDetail(clients::ServiceRun& sec, const secapi::Company& company, const std::string& accession) {
  auto found =
      secapi::getFilings(sec, company, secapi::FilingQuery{.accession_number = accession, .trigger_full_load = false});
  // Has to come before front(), which is undefined on an empty list.
  if (found.empty()) return Value{{"error", "Filing not found: " + accession}};
  const auto& filing = found.front();
  // The exhibits are read through the service as well, so this function belongs inside the
  // blocking job, as listFilings does.
  return filingrows::detailResult(company, filing, secapi::exhibits(sec, filing));
}

// The error of an accession word that cannot name a filing; none when it can.
std::optional<Value> accessionError(const std::string& word) {
  // An absent word gets the usage text, a malformed one the expected pattern. 0000320193-25-000045
  // fits it, with groups of 10, 2 and 6 digits.
  if (word.empty()) return Value{{"error", "Accession number is required. Usage: filing <symbol> detail <accession_number>"}};
  if (!filingrows::accessionNumber(word))
    return Value{{"error", "Invalid accession number '" + word + "'. Expected ##########-##-######"}};
  return std::nullopt;
}

// Logs the message and gives the same text back as the reply. It serves both errors caught inside
// the read job and failures reported after it.
Value failedStep(const std::string& symbol, const std::string& message) {
  spdlog::error("[filing] Error for {}: {}", symbol, message);
  return Value{{"error", message}};
}

}  // namespace

struct IOpSecFiling : IOp {
  static constexpr const char* doc = R"(SEC EDGAR filing listing.

Lists SEC EDGAR filings (10-K, 10-Q, 8-K, etc.) for any publicly
traded US company.

Usage:
    filing <symbol> [type]
    filing <symbol> detail <accession_number>

Parameters:
    symbol  - Stock symbol (e.g., AAPL, MSFT, TSLA, NVDA)
    type    - Filing type filter: 10-K, 10-Q, 8-K, or 'detail' (optional)
    accession_number - SEC EDGAR accession number (for detail view)

Modes:
    List mode (default):
        - Lists recent filings for the given symbol
        - Optional form type filter (10-K, 10-Q, 8-K)
    Detail mode:
        - Shows detailed metadata for a specific filing by accession number

Examples:
    filing AAPL              # List all recent filings
    filing AAPL 10-K         # List 10-K filings
    filing AAPL 10-Q         # List 10-Q filings
    filing AAPL 8-K          # List 8-K filings
    filing MSFT detail 0000320193-25-000045  # Filing detail)";

  std::string symbol;
  std::string type_arg;
  std::string accession;

  std::vector<DArg> argmap() override {
    return {
        velkit::arg("symbol", symbol, {.deflt = std::string(), .desc = "Stock symbol"}),
        velkit::arg("type_arg", type_arg, {.deflt = std::string(), .desc = "Filing type: 10-K/10-Q/8-K or 'detail'"}),
        velkit::arg("accession", accession, {.deflt = std::string(), .desc = "Accession number (for detail mode)"}),
    };
  }

  asio::awaitable<Value> run() override {
    auto sec = serviceRun(*state);
    // Trimmed before the empty test, so a symbol made of blanks is treated as missing, and " aapl
    // " becomes "AAPL".
    std::string sym = seccells::strip(velkit::upper(symbol));
    if (sym.empty()) co_return research::symbolRequired("filing <symbol> [type]");
    std::string typeWord = seccells::strip(type_arg);
    std::string accessionWord = seccells::strip(accession);
    // "detail" is matched in any letter case. Every other word is taken as a form name and
    // upper-cased, so "10-k" asks for 10-K; in detail mode the form stays empty and is not used.
    const bool detail = velkit::lower(typeWord) == "detail";
    std::string form = detail ? "" : velkit::upper(typeWord);

    // The job captures the shared service run and the symbol by value, so it refers to nothing in
    // this coroutine's frame.
    auto lookup = [sec, sym] { return secapi::findCompany(*sec, sym); };
    auto company = co_await askServiceBlocking(std::move(lookup));
    if (company.failure) {
      spdlog::error("[filing] Failed to get company {}: {}", sym, company.failure->what());
      co_return Value{{"error", "Failed to get company " + sym + ": " + company.failure->what()}};
    }
    // Checked after the company lookup, so a failed lookup is reported first, and before the
    // filing query, so a malformed number costs no further request. List mode ignores the
    // accession word.
    if (detail) {
      if (auto refused = accessionError(accessionWord)) co_return *refused;
    }

    // The company is copied out only after the failure test above has shown that there is one. The
    // mode is chosen inside the job because both branches block on the service.
    auto read = [sec, c = *company.value, sym, form, accessionWord, detail] {
      // A ValueError is turned into an ordinary error reply inside the job; other exceptions are
      // left to askServiceBlocking, whose failure is handled below.
      try {
        return detail ? filingDetail(*sec, c, accessionWord) : listFilings(*sec, c, sym, form);
      } catch (const velkit::ValueError& e) {
        return failedStep(sym, e.what());  // a cell of the filing table that is no size
      }
    };
    auto result = co_await askServiceBlocking(std::move(read));
    if (result.failure) co_return failedStep(sym, result.failure->what());
    // The value is read only after the failure test, and moved since the result is not used again.
    co_return std::move(*result.value);
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(quotes, filing, IOpSecFiling, "filing", "filings")
