#pragma once
// Command tests against the local SEC stand-in, with hand-made bodies in the recorded bodies'
// shape.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "clients/sec_fixture.hpp"
#include "fixture.hpp"
#include "support/sec_server.hpp"

namespace qtest {

// The stand-in beside the command fixture. The core's pinned clock would hold the SEC rate
// limit's window still, so the limit runs on virtual time that its sleeps advance.
class SecCmdTest : public CmdTest {
 protected:
  testsupport::SecServer sec;
  std::shared_ptr<sectest::VirtualClock> secClock = std::make_shared<sectest::VirtualClock>();

  void SetUp() override {
    CmdTest::SetUp();
    quorvane::clients::sec::resetSecRateLimit(secClock, [clock = secClock](double s) { clock->advance(s); });
  }
  void TearDown() override {
    quorvane::clients::sec::resetSecRateLimit();
    CmdTest::TearDown();
  }
  // Whether the stand-in was asked for a path starting with `prefix`.
  bool requested(const std::string& prefix) {
    for (const auto& p : sec.paths())
      if (p.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

struct SubmittedFiling {
  std::string accession;
  std::string form;
  std::string filed;
  std::string report;
  bool xbrl = true;
  std::string document = "doc.htm";
};

// A filer's submissions naming `filings`, newest first.
inline std::string submissionsBody(long long cik, const std::string& name, const std::vector<std::string>& tickers,
                                   const std::vector<SubmittedFiling>& filings) {
  nlohmann::json recent;
  for (const char* key : {"accessionNumber", "filingDate", "reportDate", "acceptanceDateTime", "act", "form",
                          "fileNumber", "filmNumber", "items", "core_type", "size", "isXBRL", "isInlineXBRL",
                          "primaryDocument", "primaryDocDescription"})
    recent[key] = nlohmann::json::array();
  for (const auto& f : filings) {
    recent["accessionNumber"].push_back(f.accession);
    recent["filingDate"].push_back(f.filed);
    recent["reportDate"].push_back(f.report);
    recent["acceptanceDateTime"].push_back(f.filed + "T18:01:36.000Z");
    recent["act"].push_back("34");
    recent["form"].push_back(f.form);
    recent["fileNumber"].push_back("001-36743");
    recent["filmNumber"].push_back("25902751");
    recent["items"].push_back("");
    recent["core_type"].push_back(f.form);
    recent["size"].push_back(123456);
    recent["isXBRL"].push_back(f.xbrl ? 1 : 0);
    recent["isInlineXBRL"].push_back(f.xbrl ? 1 : 0);
    recent["primaryDocument"].push_back(f.document);
    recent["primaryDocDescription"].push_back(f.form);
  }
  char padded[11];
  std::snprintf(padded, sizeof padded, "%010lld", cik);
  nlohmann::json body{{"cik", padded},
                      {"entityType", "operating"},
                      {"name", name},
                      {"tickers", tickers},
                      {"exchanges", nlohmann::json::array()},
                      {"filings", {{"recent", recent}, {"files", nlohmann::json::array()}}}};
  return body.dump();
}

inline std::string submissionsPath(long long cik) {
  char padded[11];
  std::snprintf(padded, sizeof padded, "%010lld", cik);
  return std::string("/submissions/CIK") + padded + ".json";
}

// Apple's submissions naming the recorded 10-Q (0000320193-25-000057) and an older 10-K.
inline void serveAppleSubmissions(testsupport::SecServer& sec) {
  sec.serve(submissionsPath(320193),
            submissionsBody(320193, "Apple Inc.", {"AAPL"},
                            {{"0000320193-25-000057", "10-Q", "2025-05-02", "2025-03-29", true, "aapl-20250329.htm"},
                             {"0000320193-25-000055", "8-K", "2025-05-01", "2025-05-01", false, "aapl-20250501.htm"},
                             {"0000320193-24-000123", "10-K", "2024-11-01", "2024-09-28", true, "aapl-20240928.htm"}}));
}

}  // namespace qtest
