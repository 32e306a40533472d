#pragma once
// A local stand-in for Yahoo Finance: cookie, crumb, quote-summary modules assembled from the
// recorded bodies (plus hand-made ones), charts, news and earnings dates.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "quorvane/clients/service_run.hpp"
#include "quorvane/clients/yahoo_session.hpp"
#include "quorvane/core/service_settings.hpp"
#include "support/local_http.hpp"

namespace yahootest {

inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QUORVANE_YAHOO_FIXTURES) + "/" + name);
  if (!in) throw std::runtime_error("missing fixture " + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Modules the recordings lack, shaped like the recorded ones.
inline nlohmann::ordered_json handMadeModules() {
  auto raw = [](auto x) { return nlohmann::ordered_json{{"raw", x}, {"fmt", "x"}}; };
  nlohmann::ordered_json m;
  m["incomeStatementHistory"] = {{"incomeStatementHistory",
                                  {{{"endDate", raw(1727654400)}, {"totalRevenue", raw(391035000000.0)}, {"netIncome", raw(93736000000.0)}},
                                   {{"endDate", raw(1696032000)}, {"totalRevenue", raw(383285000000.0)}, {"grossProfit", raw(169148000000.0)}}}}};
  m["balanceSheetHistory"] = {{"balanceSheetStatements", {{{"endDate", raw(1727654400)}, {"cash", raw(29943000000.0)}}}}};
  m["majorHoldersBreakdown"] = {{"insidersPercentHeld", raw(0.0208)}, {"institutionsCount", raw(6853)}};
  m["institutionOwnership"] = {{"ownershipList",
                                {{{"reportDate", raw(1735603200)}, {"organization", "Vanguard Group Inc"}, {"pctHeld", raw(0.0931)},
                                  {"position", raw(1400000000)}, {"value", raw(350000000000.0)}, {"pctChange", {}}}}}};
  return m;
}

// Settings that reach Yahoo Finance at `url` (cookie step included) with `limit` per request.
inline quorvane::ServiceSettings yahooSettings(const std::string& url, std::chrono::milliseconds limit) {
  quorvane::ServiceSettings s;
  s.yahooUrl = url;
  s.yahooCookieUrl = url + "/";
  s.yahooTimeout = limit;
  return s;
}

// The stand-in: start() serves it and forgets the client's session, stop() ends it. settings()
// reach it; run() is a fresh service run over them.
class YahooStandIn {
 public:
  void start() {
    server.Get("/", [this](const testsupport::Request& req, testsupport::Response& res) {
      ++cookieCalls;
      if (faulted(req, res)) return;
      res.status = 404;
      res.setHeader("Set-Cookie", "A3=d=AQAB; Expires=Thu, 01 Jan 2027 00:00:00 GMT; Path=/; Domain=.local");
      res.setHeader("Set-Cookie", "B=xyz; Path=/");
    });
    server.Get("/v1/test/getcrumb", [this](const testsupport::Request& req, testsupport::Response& res) {
      if (faulted(req, res)) return;
      if (req.header("Cookie").find("A3=d=AQAB") == std::string::npos) {
        res.status = 401;
        res.setContent(R"({"finance":{"result":null,"error":{"code":"Unauthorized","description":"Invalid Cookie"}}})", "application/json");
        return;
      }
      std::lock_guard lock(mu);
      res.setContent(crumb, "text/plain");
    });
    server.route("*", "/v10/finance/quoteSummary/([^/]*)", [this](const testsupport::Request& req, testsupport::Response& res) {
      if (!authorised(req, res)) return;
      std::lock_guard lock(mu);
      ++summaryCalls;
      lastModules = req.param("modules");
      if (override_.status) return answer(res, override_);
      nlohmann::ordered_json result = nlohmann::ordered_json::object();
      std::stringstream list(lastModules);
      for (std::string mod; std::getline(list, mod, ',');) {
        if (extra.contains(mod)) {
          result[mod] = extra[mod];
          continue;
        }
        try {
          auto doc = nlohmann::ordered_json::parse(fixture("quoteSummary-" + mod + "-" + req.matches[0] + ".json"));
          result[mod] = doc["quoteSummary"]["result"][0][mod];
        } catch (const std::runtime_error&) {
        }
      }
      nlohmann::ordered_json body = {{"quoteSummary", {{"result", {result}}, {"error", nullptr}}}};
      res.setContent(body.dump(), "application/json");
    });
    server.Get("/v8/finance/chart/([^/]*)", [this](const testsupport::Request& req, testsupport::Response& res) {
      if (!authorised(req, res)) return;
      std::lock_guard lock(mu);
      lastChart = req.params;
      if (override_.status) return answer(res, override_);
      res.setContent(fixture(req.param("interval") == "1m" ? "chart-AAPL-2025-02-01-to-2025-02-02-includePrePost-false-interval-1m.json"
                                                           : "chart-AAPL-2020-08-31-to-2020-11-07.json"),
                     "application/json");
    });
    server.Get("/v1/finance/search", [this](const testsupport::Request& req, testsupport::Response& res) {
      if (!authorised(req, res)) return;
      std::lock_guard lock(mu);
      if (override_.status) return answer(res, override_);
      res.setContent(R"({"count":2,"quotes":[],"news":[
        {"uuid":"n1","title":"Apple rises","publisher":"Wire","link":"https://example.test/1","providerPublishTime":1739998801,"type":"STORY"},
        {"uuid":"n2","title":"Apple falls","publisher":"Desk","link":"https://example.test/2"}]})",
                     "application/json");
    });
    server.Post("/v1/finance/visualization", [this](const testsupport::Request& req, testsupport::Response& res) {
      if (!authorised(req, res)) return;
      std::lock_guard lock(mu);
      lastPost = req.body;
      if (override_.status) return answer(res, override_);
      res.setContent(R"({"finance":{"result":[{"documents":[{"columns":[{"id":"startdatetime"},{"id":"epsestimate"},
        {"id":"epsactual"},{"id":"epssurprisepct"}],"rows":[["2025-05-01T20:30:00.000Z",1.62,null,null],
        ["2025-01-30T21:30:00.000Z",2.35,2.4,2.13]]}]}],"error":null}})",
                     "application/json");
    });
    server.start();
    quorvane::clients::resetYahooSession();
    extra = handMadeModules();
  }

  void stop() {
    server.stop();
    quorvane::clients::resetYahooSession();
  }

  // The stand-in answers at once: the time limit only guards against hangs.
  quorvane::ServiceSettings settings() const { return yahooSettings(server.url(), testsupport::hangGuard()); }
  quorvane::clients::ServiceRunPtr run() const { return quorvane::clients::makeServiceRun(settings()); }

  // The next data answers (quote summaries, charts, news and earnings dates) are this status
  // and body.
  void answerWith(int status, std::string body) {
    std::lock_guard lock(mu);
    override_ = {status, std::move(body)};
  }

  // Replaces the crumb the service hands out: earlier crumbs get 401.
  void rotateCrumb(std::string next) {
    std::lock_guard lock(mu);
    crumb = std::move(next);
  }

  // From now on the cookie and crumb requests are answered by `fault` when it answers true
  // (the request's path tells them apart); an empty function ends the fault.
  using Fault = std::function<bool(const testsupport::Request&, testsupport::Response&)>;
  void failSessionWith(Fault fault) {
    std::lock_guard lock(mu);
    sessionFault = std::move(fault);
  }
  // The same for the data requests (quote summaries, charts, news, earnings dates) that carry
  // a valid cookie and crumb; each still counts in dataCalls.
  void failDataWith(Fault fault) {
    std::lock_guard lock(mu);
    dataFault = std::move(fault);
  }
  // The fault that answers the requests for `path` ("/" the cookie, "/v1/test/getcrumb" the
  // crumb) by `answer`.
  static Fault faultAt(std::string path, std::function<void(testsupport::Response&)> answer) {
    return [path = std::move(path), answer = std::move(answer)](const testsupport::Request& req, testsupport::Response& res) {
      if (req.path != path) return false;
      answer(res);
      return true;
    };
  }

  struct Canned {
    int status = 0;
    std::string body;
  };

  testsupport::LocalHttpServer server;
  std::mutex mu;
  std::string crumb = "Zk3.crumb";
  Canned override_;
  nlohmann::ordered_json extra;
  std::atomic<int> cookieCalls{0}, summaryCalls{0}, dataCalls{0}, unauthorised{0};
  std::string lastModules, lastPost;
  std::vector<std::pair<std::string, std::string>> lastChart;

 private:
  Fault sessionFault, dataFault;

  bool faulted(const testsupport::Request& req, testsupport::Response& res, Fault YahooStandIn::*which = &YahooStandIn::sessionFault) {
    Fault fault;
    {
      std::lock_guard lock(mu);
      fault = this->*which;
    }
    return fault && fault(req, res);
  }
  // Every data route asks this first, so dataCalls counts the data requests.
  bool authorised(const testsupport::Request& req, testsupport::Response& res) {
    ++dataCalls;
    bool valid;
    {
      std::lock_guard lock(mu);
      valid = req.param("crumb") == crumb && req.header("Cookie").find("A3=d=AQAB") != std::string::npos;
    }
    if (valid) return !faulted(req, res, &YahooStandIn::dataFault);
    std::lock_guard lock(mu);
    ++unauthorised;
    res.status = 401;
    res.setContent(R"({"finance":{"result":null,"error":{"code":"Unauthorized","description":"Invalid Crumb"}}})", "application/json");
    return false;
  }
  static void answer(testsupport::Response& res, const Canned& c) {
    res.status = c.status;
    res.setContent(c.body, "application/json");
  }
};

// The stand-in as the fixture of the client tests.
class YahooServer : public ::testing::Test, public YahooStandIn {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { stop(); }
};

}  // namespace yahootest
