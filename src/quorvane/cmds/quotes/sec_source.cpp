/*
 * Puts the free functions of the SEC client behind the SecSource interface, so callers depend on
 * that interface alone. Calls are forwarded with almost no logic of their own. The adapter keeps
 * no state, so a company or filing obtained from one call is handed back in by the caller for the
 * next.
 */
#include "quorvane/cmds/quotes/sec_source.hpp"

namespace quorvane::sec {

namespace {

namespace edgar = clients::sec;

class EdgarSource : public SecSource {
 public:
  void setIdentity() override { edgar::setIdentity(edgar::identityText()); }
  Company company(const std::string& symbol) override { return edgar::findCompany(symbol); }
  std::vector<Filing> filings(const Company& company, const FilingQuery& query) override {
    return edgar::getFilings(company, query);
  }
  IncomeRead incomeStatement(const Filing& filing) override {
    auto doc = edgar::xbrl(filing);
    // A filing without an XBRL document gives nullopt rather than an error.
    if (!doc) return std::nullopt;
    return doc->statement(edgar::StatementKind::Income, true);
  }
  IncomeRead factsIncomeStatement(const Company& company) override {
    auto facts = edgar::getFacts(company);
    if (!facts) return std::nullopt;
    return facts->incomeStatement(16, false);
  }
  const std::vector<std::string>& statementMetadata() const override { return edgar::statementMetadataColumns(); }
  const std::vector<std::string>& factsMetadata() const override { return edgar::factsMetadataColumns(); }
};

}  // namespace

std::shared_ptr<SecSource> edgarSource() { return std::make_shared<EdgarSource>(); }

}  // namespace quorvane::sec
