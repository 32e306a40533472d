#pragma once
// Fixture of the SEC research commands: the command fixture, the local SEC stand-in, and the
// process-wide SEC rate limit on virtual time (the core's pinned clock would never let a full
// window pass; the limiter's sleeps move the virtual clock instead).
#include "clients/sec_fixture.hpp"
#include "fixture.hpp"
#include "quorvane/clients/sec_edgar.hpp"
#include "quorvane/clients/sec_transport.hpp"
#include "quorvane/clients/service_run.hpp"
#include "support/sec_server.hpp"
#include "support/sec_submissions.hpp"

namespace qtest {

class SecCmdTest : public CmdTest {
 protected:
  testsupport::SecServer sec;
  std::shared_ptr<sectest::VirtualClock> secClock = std::make_shared<sectest::VirtualClock>();

  void SetUp() override {
    CmdTest::SetUp();
    core->services = sec.settings();
    quorvane::clients::sec::resetSecRateLimit(secClock, [clock = secClock](double s) { clock->advance(s); });
  }
  void TearDown() override {
    quorvane::clients::sec::resetSecRateLimit();
    CmdTest::TearDown();
  }
  // Reads the company's ticker and submissions under the settings' own limit, which keeps them
  // for the day: a later run under a limit meant to expire meets it only where a service stalls,
  // however slow the machine.
  void keepCompany(const std::string& ticker) {
    quorvane::clients::ServiceRun run(core->services);
    quorvane::clients::sec::findCompany(run, ticker);
  }
  // Whether the stand-in was asked for a path starting with `prefix`.
  bool requested(const std::string& prefix) {
    for (const auto& p : sec.paths())
      if (p.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

}  // namespace qtest
