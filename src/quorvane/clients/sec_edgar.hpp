#pragma once
// SEC EDGAR: companies, filing lists, filing folders, XBRL statements and company facts.
//
// Every call blocks (requests, the disk cache, parsing): run it on the worker pool with
// velkit::run_blocking. Each call takes the command's service run: requests go to its settings'
// addresses, carry its identity as their User-Agent, stop at its time limit and body limit, and
// a transport failure closes SEC EDGAR for the rest of the run. All requests pass one
// process-wide limit of kSecRequestsPerSecond; the body of every successful GET is kept on disk
// for the US/Eastern day (the settings' cache folder), so a repeated command fetches nothing
// again, and a kept body that turns out unreadable is dropped.
//
// Failures throw ServiceError: SecError for an unknown company, a missing document, an error
// status or an answer of the wrong shape (its kind and message say which), a plain ServiceError
// (Transport or Timeout, velkit's message) for transport failures and time-outs.
//
// Addresses asked for, under the archives base (secArchivesUrl) and the data base (secDataUrl):
//   archives  /files/company_tickers.json                        ticker map
//   data      /submissions/CIK##########.json                    a filer's submissions
//   data      /submissions/<name>                                their older pages
//   data      /api/xbrl/companyfacts/CIK##########.json          company facts
//   archives  /Archives/edgar/data/<cik>/<accession, no dashes>/index.json
//                                                                a filing's folder listing
//   archives  /Archives/edgar/data/<cik>/<accession, no dashes>/<file>
//                                                                a file of that folder
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/clients/service_error.hpp"
#include "quorvane/clients/service_run.hpp"
#include "quorvane/core/service_settings.hpp"
#include "velkit/table/table.hpp"

namespace quorvane::clients::sec {

inline constexpr const char* kSecService = "SEC EDGAR";

// A failure of SEC EDGAR that the client tells from others: an answer of the wrong shape
// (Unreadable, the default), an error status (Refused), or no such company, filing or file
// where one is required (NotFound).
struct SecError : ServiceError {
  explicit SecError(const std::string& reason, ServiceFailure kind = ServiceFailure::Unreadable,
                    std::optional<long> status = std::nullopt)
      : ServiceError(kSecService, kind, reason, status) {}
};

inline constexpr int kSecRequestsPerSecond = 10;
// A CIK has at most ten digits.
inline constexpr long long kLargestCik = 9'999'999'999;

struct Company {
  long long cik = 0;
  std::string name;
  std::vector<std::string> tickers;  // as the submissions list them, primary first
};

// A ticker (any letter case, blanks around it ignored) through the ticker map, or a CIK written
// in digits (leading zeros allowed) through its submissions. Throws SecError when no filer
// matches.
Company findCompany(ServiceRun& run, const std::string& tickerOrCik);
Company findCompany(ServiceRun& run, long long cik);

struct Filing {
  long long cik = 0;
  std::string company;
  std::string accession_number;  // "0000320193-25-000057"
  std::string form;
  std::string filing_date;        // "YYYY-MM-DD"
  std::string period_of_report;   // "YYYY-MM-DD", or "" when the submissions give none
  std::string acceptance_datetime;
  std::string act;
  std::string file_number;
  std::string film_number;
  std::string items;
  long long size = 0;
  bool is_xbrl = false;
  bool is_inline_xbrl = false;
  std::string primary_document;
  std::string primary_doc_description;
  // The archives base the filing was listed from.
  std::string archives_url = kSecDefaultUrl;

  // The filing's folder under the archives base (no trailing "/").
  std::string folderUrl() const;
  // The filing's index page: <folder>/<accession>-index.htm.
  std::string url() const;
};

struct FilingQuery {
  std::optional<std::string> form;              // this form only (exact); none: every form
  bool amendments = true;                       // with form: also "<form>/A"
  std::optional<std::string> accession_number;  // this filing only
  bool trigger_full_load = false;               // also read the older submission pages
};

// The company's filings matching `query`, newest filed first (the submissions' order).
std::vector<Filing> getFilings(ServiceRun& run, const Company& company, const FilingQuery& query = {});

// One row per filing, in order, columns: "accession_number", "filing_date", "reportDate",
// "acceptanceDateTime", "act", "form", "fileNumber", "filmNumber", "items", "size" (integer),
// "isXBRL", "isInlineXBRL" (bools), "primaryDocument", "primaryDocDescription"; "reportDate"
// is a missing cell when the filing has no period.
velkit::Table filingsTable(const std::vector<Filing>& filings);

// One file of a filing's folder.
struct FilingFile {
  std::string name;
  std::string type;  // the document type from the filing index ("10-Q", "EX-31.1", "XML"), or ""
  std::string description;
  long long size = 0;
};

// The files of the filing's folder, in the folder's order.
std::vector<FilingFile> filingFiles(ServiceRun& run, const Filing& filing);
// The body of one file of the filing's folder.
std::string fetchFilingFile(ServiceRun& run, const Filing& filing, const std::string& name);
// The same for an XML document: a body that is not well-formed XML is dropped from the day
// cache and fails (SecError, Unreadable, naming the file and the filing).
std::string fetchFilingXml(ServiceRun& run, const Filing& filing, const std::string& name);

struct Exhibit {
  std::string number;       // "31.1" for a document of type "EX-31.1"
  std::string description;
  std::string document;     // the file name
};
// The filing's exhibits (documents whose type starts with "EX-"), in the folder's order.
std::vector<Exhibit> exhibits(ServiceRun& run, const Filing& filing);

// ---- statements ----

enum class StatementKind { Income, Balance, CashFlow };

// Structural columns of a statement table, in this order; every other column is a period column.
const std::vector<std::string>& statementMetadataColumns();
// Structural columns of a company-facts table, in this order.
const std::vector<std::string>& factsMetadataColumns();

// One filing's XBRL data: the instance (an inline document's extracted instance when there is
// one), its schema and its presentation, label, calculation and definition linkbases.
//
// A statement table has one row per presentation line, in presentation order, dimensional lines
// beneath the line they break down. Structural columns (statementMetadataColumns()):
//   label (text), concept ("us-gaap_Revenues": prefix, "_", local name), standard_concept
//   (text or missing), level (integer, 0 at the top), abstract (bool), dimension (bool: a
//   dimensional line), is_breakdown (bool), dimension_axis ("srt_ProductOrServiceAxis"),
//   dimension_member ("us-gaap_ProductMember"), dimension_member_label, dimension_label
//   ("Axis: Member" labels), balance ("debit", "credit" or missing), weight (the calculation
//   weight, real, or missing), preferred_sign (integer or missing), parent_concept,
//   parent_abstract_concept (text or missing).
// Period columns, as reals in the statement's own units (missing where the period lacks the
// line), labelled by the period's end date and its span:
//   "2025-03-29 (Q2)"      a three-month span, the fiscal quarter's digit
//   "2024-09-28 (FY)"      a twelve-month span
//   "2025-03-29 (Q2 YTD)"  a longer span ending inside the fiscal year
//   "2025-03-29"           an instant (balance sheet)
// Columns are ordered newest first, quarters before year-to-date spans.
class XbrlDocument {
 public:
  // The documents' texts as fetched; only `instance` is required.
  struct Sources {
    std::string instance;
    std::string schema;
    std::string presentation;
    std::string label;
    std::string calculation;
    std::string definition;
  };
  // Throws SecError when the instance is not XBRL; a missing or malformed linkbase leaves the
  // statements that need it out.
  static XbrlDocument parse(const Sources& sources);

  // The statement's table in the detailed (dimensional lines included) or plain view; none
  // when the filing has no such statement.
  std::optional<velkit::Table> statement(StatementKind kind, bool detailed = true) const;

  struct Impl;

 private:
  std::shared_ptr<const Impl> impl_;
};

// The filing's XBRL data, fetched from its folder; none when the filing carries no XBRL.
std::optional<XbrlDocument> xbrl(ServiceRun& run, const Filing& filing);

// A filer's XBRL company facts, holding only what the statements read.
//
// A facts table has one row per statement line, labelled by its concept name, in statement
// order. Structural columns (factsMetadataColumns()): label (text), depth (integer),
// is_abstract (bool), is_total (bool), section (text or missing), confidence (real, 0 to 1).
// Period columns, newest first, as reals in the facts' own units (missing where the period
// lacks the line), labelled "Q3 2025" (fiscal quarter and fiscal year) or, annual, "FY 2025".
class CompanyFacts {
 public:
  // Throws SecError when the body is not a company-facts document.
  static CompanyFacts parse(std::string_view json);

  // The newest `periods` periods, quarters (annual false) or fiscal years; none when the facts
  // hold no line of the statement.
  std::optional<velkit::Table> incomeStatement(int periods = 16, bool annual = false) const;
  std::optional<velkit::Table> balanceSheet(int periods = 16, bool annual = false) const;

  struct Impl;
  CompanyFacts() = default;
  explicit CompanyFacts(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<const Impl> impl_;
};

// The company's facts; none when the service has none for it (404).
std::optional<CompanyFacts> getFacts(ServiceRun& run, const Company& company);

}  // namespace quorvane::clients::sec
