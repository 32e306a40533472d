/*
 * Adapts the EDGAR client to the SecSource interface, handing the same service run to each
 * request. Income statements take two steps, first the document and then its table, and the result
 * keeps apart which of the two was missing.
 */
#include "quorvane/cmds/quotes/sec/sec_source.hpp"

#include "quorvane/cmds/quotes/sec/sec_report.hpp"

namespace quorvane::sec {

namespace {

namespace edgar = clients::sec;

class EdgarSource : public SecSource {
 public:
  explicit EdgarSource(clients::ServiceRunPtr run) : run_(std::move(run)) {}

  Company company(const std::string& symbol) override { return edgar::findCompany(*run_, symbol); }
  std::vector<Filing> filings(const Company& company, const FilingQuery& query) override {
    return edgar::getFilings(*run_, company, query);
  }
  IncomeRead incomeStatement(const Filing& filing) override {
    auto doc = edgar::xbrl(*run_, filing);
    // Sets the outer none; a none from the statement lookup below is wrapped instead and becomes
    // the inner one.
    if (!doc) return std::nullopt;
    return doc->statement(edgar::StatementKind::Income, true);
  }
  IncomeRead factsIncomeStatement(const Company& company) override {
    auto facts = edgar::getFacts(*run_, company);
    if (!facts) return std::nullopt;
    return facts->incomeStatement(static_cast<int>(kMostPeriods), false);
  }
  const std::vector<std::string>& statementMetadata() const override { return edgar::statementMetadataColumns(); }
  const std::vector<std::string>& factsMetadata() const override { return edgar::factsMetadataColumns(); }

 private:
  // Dereferenced by each method that makes a request, so it must not be null.
  clients::ServiceRunPtr run_;
};

}  // namespace

std::shared_ptr<SecSource> edgarSource(clients::ServiceRunPtr run) { return std::make_shared<EdgarSource>(std::move(run)); }

}  // namespace quorvane::sec
