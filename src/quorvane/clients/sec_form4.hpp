#pragma once
// Form 4 ownership documents: the issuer, the reporting owners, the non-derivative and
// derivative transactions and holdings with their codes, prices and footnotes, and the table of
// transactions.
//
// form4Report blocks (requests through the SEC client): run it on the worker pool with
// velkit::run_blocking. Failures throw SecError (a missing or malformed ownership document, an
// accession number of the wrong shape) or the SEC client's transport errors.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/clients/sec_edgar.hpp"
#include "velkit/table/table.hpp"

namespace quorvane::clients::sec {

struct Form4Owner {
  std::string cik;
  std::string name;
  bool is_director = false;
  bool is_officer = false;
  bool is_ten_percent_owner = false;
  bool is_other = false;
  std::string officer_title;
  std::string other_text;

  // The relationship to the issuer: the officer title (or "Officer"), "Director", "10% Owner"
  // and the other relationship's text (or "Other"), joined by ", ".
  std::string position() const;
};

// One row of the non-derivative or derivative table: a transaction, or a holding (no
// transaction fields).
struct Form4Entry {
  bool derivative = false;
  std::string security;                 // the security's title
  std::string date;                     // "YYYY-MM-DD"; "" for a holding
  std::string form_type;                // the transaction's form type ("4", "5")
  std::string code;                     // the transaction code ("P", "S", "A", "M", ...)
  bool equity_swap = false;
  std::optional<double> shares;         // shares transacted; none when the form states none
  std::optional<double> price;          // price per share; none when the form states none
  std::string acquired_disposed;        // "A" or "D"
  std::optional<double> shares_after;   // shares owned following the transaction
  std::string ownership;                // "D" (direct) or "I" (indirect)
  std::string nature_of_ownership;      // how an indirect ownership is held
  // Derivative securities only.
  std::optional<double> exercise_price;
  std::string exercise_date;            // "YYYY-MM-DD" or ""
  std::string expiration_date;          // "YYYY-MM-DD" or ""
  std::string underlying_security;
  std::optional<double> underlying_shares;
  std::vector<std::string> footnotes;   // ids of the footnotes the row refers to, in order
};

// The transaction type of a transaction code ("P" gives "Purchase", "S" "Sale", "A"
// "Grant/Award", ...); the code itself when it is not a Form 4 code.
std::string form4TransactionType(const std::string& code);

class Form4 {
 public:
  // Throws SecError when `xml` is not an ownership document of a Form 4 or an amount in it is
  // not a number.
  static Form4 parse(const std::string& xml);

  std::string document_type;     // "4" or "4/A"
  std::string period_of_report;  // "YYYY-MM-DD"
  std::string issuer_cik;
  std::string issuer_name;
  std::string issuer_ticker;
  std::vector<Form4Owner> reporting_owners;
  std::vector<Form4Entry> non_derivative_transactions;
  std::vector<Form4Entry> non_derivative_holdings;
  std::vector<Form4Entry> derivative_transactions;
  std::vector<Form4Entry> derivative_holdings;
  std::map<std::string, std::string> footnotes;  // id to text
  std::string remarks;
  std::string signature_name;
  std::string signature_date;    // "YYYY-MM-DD"

  // The reporting owners' names, joined by "; ".
  std::string insider() const;
  // Their distinct positions, joined by "; ".
  std::string position() const;

  // One row per transaction, non-derivative ones first, in document order. Columns:
  //   Date (date cell), Transaction Type, Code, Shares, Price, Value (shares times price),
  //   Insider, Position, Remaining Shares, Security, Derivative (bool), AcquiredDisposed,
  //   Ownership, Footnotes (footnote ids joined by ",").
  // Shares, Price, Value and Remaining Shares are reals, missing where the form states no
  // figure (no price: no price and no value); a missing date is a missing cell.
  velkit::Table to_dataframe() const;
};

// The parsed ownership document of a Form 4 (or 4/A) filing, read from the raw XML of its
// folder (the primary document may be named with a rendering folder, "xslF345X05/form4.xml");
// none for a filing of another form.
std::optional<Form4> form4Report(ServiceRun& run, const Filing& filing);

}  // namespace quorvane::clients::sec
