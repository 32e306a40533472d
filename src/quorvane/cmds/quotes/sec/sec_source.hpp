#pragma once
// What `sec` reads from SEC EDGAR, behind one interface: the client in production, hand-built
// filings and tables in tests. Every call blocks; failures throw.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/clients/sec_edgar.hpp"
#include "velkit/table/table.hpp"

namespace quorvane::sec {

using clients::sec::Company;
using clients::sec::Filing;
using clients::sec::FilingQuery;

// A read that may find nothing at two levels: none when the document is missing (a filing
// without XBRL data, a company without facts); an inner none when it holds no income
// statement.
using IncomeRead = std::optional<std::optional<velkit::Table>>;

class SecSource {
 public:
  virtual ~SecSource() = default;
  virtual Company company(const std::string& symbol) = 0;
  // Newest filed first.
  virtual std::vector<Filing> filings(const Company& company, const FilingQuery& query) = 0;
  // The filing's detailed income statement table.
  virtual IncomeRead incomeStatement(const Filing& filing) = 0;
  // The company facts' quarterly income statement table (16 periods).
  virtual IncomeRead factsIncomeStatement(const Company& company) = 0;
  // The structural columns of a statement table and of a facts table; the others are periods.
  virtual const std::vector<std::string>& statementMetadata() const = 0;
  virtual const std::vector<std::string>& factsMetadata() const = 0;
};

// The SEC EDGAR client, every request through `run`.
std::shared_ptr<SecSource> edgarSource(clients::ServiceRunPtr run);

}  // namespace quorvane::sec
