// Failures of the HTTP client as the service clients report them.
#include "quorvane/clients/service_http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "quorvane/clients/finnhub_calendar.hpp"
#include "quorvane/clients/option_chains.hpp"
#include "quorvane/clients/service_run.hpp"
#include "quorvane/clients/yahoo_session.hpp"
#include "support/local_http.hpp"

namespace service_http_test {

using quorvane::ServiceSettings;
using quorvane::clients::ServiceError;
using quorvane::clients::ServiceFailure;
using quorvane::clients::ServiceRun;
using quorvane::clients::ServiceRunPtr;

constexpr std::size_t kLimit = 1024;

// A service answering every data path with a body past kLimit until `large` is cleared, then
// with a small answer each client reads ("{}"). Yahoo's cookie and crumb requests are answered
// small throughout: a session past the limit ends the whole run (yahoo_ticker_test).
struct Service {
  std::atomic<bool> large{true};
  testsupport::LocalHttpServer server;

  Service() {
    server.Get(".*", [this](const testsupport::Request& req, testsupport::Response& res) {
      if (req.path == "/v1/test/getcrumb") return res.setContent("crumb", "text/plain");
      if (large && req.path != "/") return res.setContent(std::string(kLimit + 1, 'x'), "text/plain");
      res.setContent("{}", "application/json");
    });
    server.start();
  }

  ServiceSettings settings() const {
    ServiceSettings s;
    s.finnhubUrl = s.tradierUrl = s.yahooUrl = server.url();
    s.yahooCookieUrl = server.url("/");
    s.finnhubKey = s.tradierKey = "key";
    s.bodyLimit = kLimit;
    return s;
  }
};

// An answer past the body limit is an unreadable answer, not a lost connection: the error says
// so, and the service stays open for the rest of the run.
TEST(ServiceHttp, ABodyPastTheLimitIsUnreadableAndKeepsTheServiceOpen) {
  struct Case {
    const char* client;
    std::function<void(const ServiceRunPtr&)> request;
  };
  const Case cases[] = {
      {"calendar",
       [](const ServiceRunPtr& run) {
         testsupport::runWithDeadline(quorvane::clients::fetchFinnhubCalendar(run, "economic", {}));
       }},
      {"option chain",
       [](const ServiceRunPtr& run) {
         testsupport::runWithDeadline(quorvane::clients::fetchChain(run, "SPY", "2026-01-16"));
       }},
      {"Yahoo Finance", [](const ServiceRunPtr& run) { quorvane::clients::yahooGet(*run, "/v7/x", {}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    Service service;
    quorvane::clients::resetYahooSession();
    auto run = quorvane::clients::makeServiceRun(service.settings());
    try {
      c.request(run);
      ADD_FAILURE() << "no failure";
    } catch (const ServiceError& e) {
      EXPECT_EQ(e.kind, ServiceFailure::Unreadable) << e.what();
      EXPECT_NE(std::string(e.what()).find("larger than the limit of 1024 bytes"), std::string::npos) << e.what();
    }
    service.large = false;
    EXPECT_NO_THROW(c.request(run));
  }
}

}  // namespace service_http_test
