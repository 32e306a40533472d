#pragma once
// Research command tests: the command fixture with the local Yahoo stand-in beside it, the
// core's settings pointing at it.
#include <chrono>
#include <string>

#include "clients/yahoo_fixture.hpp"
#include "fixture.hpp"
#include "quorvane/clients/yahoo_session.hpp"

namespace qtest {

class ResearchTest : public CmdTest {
 protected:
  yahootest::YahooStandIn yahoo;  // the client tests' stand-in, run beside the command fixture
  bool dead = false;
  void SetUp() override {
    CmdTest::SetUp();
    yahoo.start();
    useYahoo(yahoo.settings());
  }
  void TearDown() override {
    if (dead) quorvane::clients::resetYahooSession();
    else yahoo.stop();
    CmdTest::TearDown();
  }
  // Points the core's Yahoo settings at `s`'s address, limit and proxy.
  void useYahoo(const quorvane::ServiceSettings& s) {
    core->services.yahooUrl = s.yahooUrl;
    core->services.yahooCookieUrl = s.yahooCookieUrl;
    core->services.yahooTimeout = s.yahooTimeout;
    core->services.httpsProxy = s.httpsProxy;
  }
  // Expects the no-data answer of `symbol`: {"symbol", "error"}, the error `noData` followed by
  // ": " and the service's failure, which holds `cause`.
  static void expectNoDataNaming(const Value& got, const std::string& symbol, const std::string& noData,
                                 const std::string& cause) {
    EXPECT_EQ(got.size(), 2u) << got.dump();
    EXPECT_EQ(got.value("symbol", ""), symbol) << got.dump();
    const std::string error = got.value("error", "");
    EXPECT_TRUE(error.starts_with(noData + ": ")) << error;
    EXPECT_NE(error.find(cause), std::string::npos) << error;
  }
  // Stops the stand-in; the core keeps its address, where nothing listens any more.
  void killService() {
    std::string url = yahoo.server.url();
    yahoo.stop();
    dead = true;
    useYahoo(yahootest::yahooSettings(url, std::chrono::seconds(2)));
    quorvane::clients::resetYahooSession();
  }
};

}  // namespace qtest
