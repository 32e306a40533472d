/*
 * Looks companies up against a test server and compares the result, the requests sent and the
 * files kept on disk. A lookup by ticker takes two requests, the ticker map and then the company's
 * submissions, and both answers go into the cache directory named in the settings. Where a setting
 * must differ, a test changes a local copy and builds a new run from it. An answer that cannot be
 * used ends in SecError, while a connection that fails ends in a ServiceError that is no SecError.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "clients/sec_fixture.hpp"
#include "velkit/http_client.hpp"

namespace {

using namespace quorvane::clients::sec;
using quorvane::clients::ServiceError;
using quorvane::clients::ServiceFailure;
using sectest::SecTest;

TEST_F(SecTest, CompanyByTickerOrCik) {
  // Blanks around a ticker and its letter case do not matter, and text made of digits is read as a
  // CIK, so "  msft " and "0000789019" reach the same company.
  struct Case {
    std::string asked;
    long long cik;
    std::string name;
    std::vector<std::string> tickers;
  } cases[] = {
      {"NVDA", 1045810, "NVIDIA CORP", {"NVDA"}},
      {"  msft ", 789019, "MICROSOFT CORP", {"MSFT"}},
      {"1045810", 1045810, "NVIDIA CORP", {"NVDA"}},
      {"0000789019", 789019, "MICROSOFT CORP", {"MSFT"}},
      {"0000000000000789019", 789019, "MICROSOFT CORP", {"MSFT"}},  // leading zeros are no digits of the CIK
  };
  for (const auto& c : cases) {
    auto company = findCompany(run, c.asked);
    EXPECT_EQ(company.cik, c.cik) << c.asked;
    EXPECT_EQ(company.name, c.name) << c.asked;
    EXPECT_EQ(company.tickers, c.tickers) << c.asked;
  }
  EXPECT_EQ(findCompany(run, 789019LL).name, "MICROSOFT CORP");
}

TEST_F(SecTest, UnknownCompaniesAreSecErrors) {
  struct Case {
    std::string asked;
    std::string message;
  } cases[] = {
      {"NOSUCHTICKER", "No company found for NOSUCHTICKER"},
      {"320193", "No company found for CIK 320193"},  // in the ticker map, but no submissions served
      {"0", "No company found for CIK 0"},
      {"   ", "No company found for an empty ticker"},
      {"123456789012345", "No company found for 123456789012345"},
      {"99999999999999999999999", "No company found for 99999999999999999999999"},  // past 64 bits
  };
  // The message shows how the text was taken: 320193 and 0 are reported as a CIK, while the
  // 15-digit number is reported as typed, without the word CIK.
  for (const auto& c : cases) {
    try {
      findCompany(run, c.asked);
      ADD_FAILURE() << c.asked;
    } catch (const SecError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  EXPECT_THROW(findCompany(run, -5LL), SecError);
  EXPECT_THROW(findCompany(run, kLargestCik + 1), SecError);
}

TEST_F(SecTest, EveryRequestCarriesTheIdentity) {
  auto settings = server.settings();
  settings.secIdentity = "Quorvane desk@example.org";
  findCompany(freshRun(settings), "NVDA");
  auto agents = server.userAgents();
  ASSERT_EQ(agents.size(), 2u);  // ticker map, submissions
  for (const auto& a : agents) EXPECT_EQ(a, "Quorvane desk@example.org");
}

TEST_F(SecTest, TheDayCacheServesRepeatsAndAFreshDirectoryFetchesAgain) {
  // Both spellings lead to the same two addresses, so the second lookup sends nothing. A new
  // directory holds neither answer, which takes the request count from 2 to 4.
  findCompany(run, "NVDA");
  findCompany(run, "nvda");
  EXPECT_EQ(server.paths().size(), 2u);
  auto files = std::distance(std::filesystem::directory_iterator(server.settings().secCacheDir), {});
  EXPECT_EQ(files, 2);

  testsupport::ScratchDir fresh;
  auto settings = server.settings();
  settings.secCacheDir = fresh.path();
  findCompany(freshRun(settings), "NVDA");
  EXPECT_EQ(server.paths().size(), 4u);
}

TEST_F(SecTest, ErrorAnswersAreErrorsAndNeverCached) {
  struct Case {
    std::string body;
    int status;
    std::string inMessage;
  } cases[] = {
      {"oops", 500, "status 500"},
      {"{\"name\": ", 200, "Malformed submissions"},
      {"[1, 2]", 200, "no company name"},
      {"", 503, "status 503"},
  };
  for (const auto& c : cases) {
    server.serve("/submissions/CIK0001045810.json", c.body, c.status);
    try {
      findCompany(run, 1045810LL);
      ADD_FAILURE() << c.body;
    } catch (const SecError& e) {
      EXPECT_NE(std::string(e.what()).find(c.inMessage), std::string::npos) << e.what();
    }
    // Neither an error status nor an unreadable body is kept: the next ask goes out again.
    auto before = requestsFor("/submissions/");
    EXPECT_THROW(findCompany(run, 1045810LL), SecError);
    EXPECT_EQ(requestsFor("/submissions/"), before + 1);
  }
  server.serve("/submissions/CIK0001045810.json", testsupport::secFixture("submissions/CIK0001045810.json"));
  EXPECT_EQ(findCompany(run, 1045810LL).name, "NVIDIA CORP");
  // The lookups above went by CIK, so no ticker map is cached yet. A successful ticker lookup
  // earlier in this test would leave a good map on disk, and the bad body would go unnoticed.
  server.serve("/files/company_tickers.json", "not json");
  EXPECT_THROW(findCompany(run, "NVDA"), SecError);
  server.serve("/files/company_tickers.json", testsupport::secFixture("company_tickers.json"));
  EXPECT_EQ(findCompany(run, "NVDA").cik, 1045810);
}

TEST_F(SecTest, TransportFailuresAreServiceErrors) {
  auto settings = server.settings();
  settings.secDataUrl = "http://127.0.0.1:" + std::to_string(testsupport::closedPort());
  try {
    findCompany(freshRun(settings), 1045810LL);
    ADD_FAILURE() << "no failure";
  } catch (const SecError&) {
    ADD_FAILURE() << "a transport failure is no SEC answer";
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.kind, ServiceFailure::Transport);
    EXPECT_EQ(e.service, "SEC EDGAR");
  }
}

TEST(SecCacheName, SafeAndUniquePerAddress) {
  auto a = secCacheName("https://data.sec.gov/submissions/CIK0000789019.json");
  auto b = secCacheName("https://data.sec.gov/submissions/CIK0000789019.json?x=1");
  auto c = secCacheName("https://www.sec.gov/../../etc/passwd");
  // Searching backwards from position 0 is a prefix test. The name begins with the path, its slash
  // and dot turned into underscores, and what follows the dash tells apart addresses that differ
  // just in their query.
  EXPECT_EQ(a.rfind("submissions_CIK0000789019_json-", 0), 0u) << a;
  EXPECT_NE(a, b);
  for (const auto& name : {a, b, c}) {
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_EQ(name.find(".."), std::string::npos) << name;
  }
}

}  // namespace
