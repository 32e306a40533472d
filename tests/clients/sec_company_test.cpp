#include <gtest/gtest.h>

#include <filesystem>

#include "clients/sec_fixture.hpp"
#include "velkit/http_client.hpp"

namespace {

using namespace quorvane::clients::sec;
using sectest::SecTest;

TEST_F(SecTest, CompanyByTickerOrCik) {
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
    auto company = findCompany(c.asked);
    EXPECT_EQ(company.cik, c.cik) << c.asked;
    EXPECT_EQ(company.name, c.name) << c.asked;
    EXPECT_EQ(company.tickers, c.tickers) << c.asked;
  }
  EXPECT_EQ(findCompany(789019LL).name, "MICROSOFT CORP");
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
  for (const auto& c : cases) {
    try {
      findCompany(c.asked);
      ADD_FAILURE() << c.asked;
    } catch (const SecError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  EXPECT_THROW(findCompany(-5LL), SecError);
  EXPECT_THROW(findCompany(kLargestCik + 1), SecError);
}

TEST_F(SecTest, EveryRequestCarriesTheIdentity) {
  setIdentity("Quorvane desk@example.org");
  findCompany("NVDA");
  setIdentity(identityText());
  auto agents = server.userAgents();
  ASSERT_EQ(agents.size(), 2u);  // ticker map, submissions
  for (const auto& a : agents) EXPECT_EQ(a, "Quorvane desk@example.org");
}

TEST(SecSettings, AddressesCacheAndIdentityFollowTheEnvironment) {
  testsupport::SecServer server;  // sets and later restores the three variables
  ::setenv("QUORVANE_SEC_URL", "http://127.0.0.1:1/base//", 1);
  EXPECT_EQ(secArchivesUrl(), "http://127.0.0.1:1/base");
  ::unsetenv("QUORVANE_SEC_URL");
  ::unsetenv("QUORVANE_SEC_DATA_URL");
  EXPECT_EQ(secArchivesUrl(), kSecDefaultUrl);
  EXPECT_EQ(secDataUrl(), kSecDefaultDataUrl);
  EXPECT_EQ(secCacheDir(), server.cacheRoot() / "sec");

  const char* contact = std::getenv("QUORVANE_SEC_CONTACT");
  std::optional<std::string> saved = contact ? std::optional<std::string>(contact) : std::nullopt;
  ::setenv("QUORVANE_SEC_CONTACT", "ops@example.net", 1);
  EXPECT_EQ(identityText(), "Quorvane ops@example.net");
  ::unsetenv("QUORVANE_SEC_CONTACT");
  EXPECT_EQ(identityText(), "Quorvane quorvane@example.com");
  if (saved) ::setenv("QUORVANE_SEC_CONTACT", saved->c_str(), 1);
}

TEST_F(SecTest, TheDayCacheServesRepeatsAndAFreshDirectoryFetchesAgain) {
  findCompany("NVDA");
  findCompany("nvda");
  EXPECT_EQ(server.paths().size(), 2u);
  auto files = std::distance(std::filesystem::directory_iterator(secCacheDir()), {});
  EXPECT_EQ(files, 2);

  testsupport::ScratchDir fresh;
  ::setenv("QUORVANE_SEC_CACHE", fresh.path().c_str(), 1);  // the server restores it
  findCompany("NVDA");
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
      findCompany(1045810LL);
      ADD_FAILURE() << c.body;
    } catch (const SecError& e) {
      EXPECT_NE(std::string(e.what()).find(c.inMessage), std::string::npos) << e.what();
    }
    // Neither an error status nor an unreadable body is kept: the next ask goes out again.
    auto before = requestsFor("/submissions/");
    EXPECT_THROW(findCompany(1045810LL), SecError);
    EXPECT_EQ(requestsFor("/submissions/"), before + 1);
  }
  server.serve("/submissions/CIK0001045810.json", testsupport::secFixture("submissions/CIK0001045810.json"));
  EXPECT_EQ(findCompany(1045810LL).name, "NVIDIA CORP");
  server.serve("/files/company_tickers.json", "not json");
  EXPECT_THROW(findCompany("NVDA"), SecError);
  server.serve("/files/company_tickers.json", testsupport::secFixture("company_tickers.json"));
  EXPECT_EQ(findCompany("NVDA").cik, 1045810);
}

TEST_F(SecTest, TransportFailuresAreHttpErrors) {
  ::setenv("QUORVANE_SEC_DATA_URL", ("http://127.0.0.1:" + std::to_string(testsupport::closedPort())).c_str(), 1);
  EXPECT_THROW(findCompany(1045810LL), velkit::HttpError);
}

TEST(SecCacheName, SafeAndUniquePerAddress) {
  auto a = secCacheName("https://data.sec.gov/submissions/CIK0000789019.json");
  auto b = secCacheName("https://data.sec.gov/submissions/CIK0000789019.json?x=1");
  auto c = secCacheName("https://www.sec.gov/../../etc/passwd");
  EXPECT_EQ(a.rfind("submissions_CIK0000789019_json-", 0), 0u) << a;
  EXPECT_NE(a, b);
  for (const auto& name : {a, b, c}) {
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_EQ(name.find(".."), std::string::npos) << name;
  }
}

}  // namespace
