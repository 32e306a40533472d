// The Yahoo research commands when the service's cookie and crumb, or its data, cannot be had:
// each line asks for each once, and answers that failure.
#include <string>

#include "research_fixture.hpp"

namespace qtest::research_session_test {

// Every section of a line reads through one session: when its fetch fails, the line sends the
// cookie request once (not once per section, each read to the body limit) and names the
// failure; the next line asks again.
TEST_F(ResearchTest, AFailedSessionFailsEachLineOnce) {
  using yahootest::YahooStandIn;
  struct Fails {
    const char* what;
    YahooStandIn::Fault fault;
    const char* cause;
  };
  const Fails faults[] = {
      {"cookie body without end",
       YahooStandIn::faultAt("/", [](auto& res) { res.setEndlessContent(std::string(4096, 'x'), "text/plain"); }),
       "Yahoo Finance cookie request: answer larger than the limit of 65536 bytes"},
      {"crumb refused", YahooStandIn::faultAt("/v1/test/getcrumb", [](auto& res) { res.status = 503; }),
       "Yahoo Finance gave no crumb (HTTP 503)"},
  };
  struct Line {
    const char* line;
    const char* noData;
  };
  const Line lines[] = {
      {"preview AAPL", "No preview data available"},
      {"consensus AAPL", "No consensus data available"},
      {"earnings AAPL", "No earnings data available"},
  };
  core->services.bodyLimit = 64 << 10;
  for (const auto& f : faults) {
    yahoo.failSessionWith(f.fault);
    for (const auto& l : lines) {
      SCOPED_TRACE(std::string(f.what) + ": " + l.line);
      int before = yahoo.cookieCalls.load();
      expectNoDataNaming(runNet(l.line), "AAPL", l.noData, f.cause);
      EXPECT_EQ(yahoo.cookieCalls.load() - before, 1);
    }
  }
  EXPECT_EQ(yahoo.dataCalls.load(), 0);
  yahoo.failSessionWith(nullptr);
  EXPECT_EQ(runNet("consensus AAPL")["sector"], "Technology") << "a later line reads afresh";
}

// Every data path answers a body without end: each line sends each distinct data request once
// (a section reading modules an earlier request failed on answers that failure, not another
// read to the body limit) and names the failure; the next line asks again.
TEST_F(ResearchTest, AFailedDataRequestIsSentOnceALine) {
  yahoo.failDataWith([](const testsupport::Request&, testsupport::Response& res) {
    res.setEndlessContent(std::string(4096, 'x'), "application/json");
    return true;
  });
  struct Line {
    const char* line;
    const char* noData;
    int requests;  // the distinct data requests of the line
  };
  const Line lines[] = {
      {"preview AAPL", "No preview data available", 1},    // one quote summary of every module
      {"earnings AAPL", "No earnings data available", 2},  // calendar, history
      {"consensus AAPL", "No consensus data available", 4},  // profile, estimates, report dates, ratings
  };
  core->services.bodyLimit = 64 << 10;
  for (const auto& l : lines) {
    for (int again = 0; again < 2; ++again) {
      SCOPED_TRACE(std::string(l.line) + (again ? ", again" : ""));
      int before = yahoo.dataCalls.load();
      expectNoDataNaming(runNet(l.line), "AAPL", l.noData, "answer larger than the limit of 65536 bytes");
      EXPECT_EQ(yahoo.dataCalls.load() - before, l.requests);
    }
  }
  yahoo.failDataWith(nullptr);
  EXPECT_EQ(runNet("consensus AAPL")["sector"], "Technology") << "a later line reads afresh";
}

}  // namespace qtest::research_session_test
