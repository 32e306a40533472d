#pragma once
// Research command tests: the command fixture with the local Yahoo stand-in beside it.
#include <cstdlib>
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
  }
  void TearDown() override {
    if (dead) {
      unsetenv("QUORVANE_YAHOO_URL");
      quorvane::clients::setYahooTimeout(quorvane::clients::kYahooTimeout);
      quorvane::clients::resetYahooSession();
    } else {
      yahoo.stop();
    }
    CmdTest::TearDown();
  }
  // Stops the stand-in; the client keeps its address, where nothing listens any more.
  void killService() {
    std::string url = yahoo.server.url();
    yahoo.stop();
    dead = true;
    setenv("QUORVANE_YAHOO_URL", url.c_str(), 1);
    quorvane::clients::setYahooTimeout(std::chrono::seconds(2));
    quorvane::clients::resetYahooSession();
  }
};

}  // namespace qtest
