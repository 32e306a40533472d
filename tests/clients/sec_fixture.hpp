#pragma once
// The SEC stand-in server, a service run pointed at it, plus a virtual-time rate limit, so tests
// never sleep for the process-wide limit: every sleep the limiter asks for moves the virtual
// clock instead.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "quorvane/clients/sec_edgar.hpp"
#include "quorvane/clients/sec_transport.hpp"
#include "support/sec_server.hpp"

namespace sectest {

struct VirtualClock : velkit::Clock {
  mutable std::mutex mu;
  double t = 1000;
  double monotonic() const override {
    std::lock_guard lock(mu);
    return t;
  }
  void advance(double s) {
    std::lock_guard lock(mu);
    t += s;
  }
};

class SecTest : public ::testing::Test {
 protected:
  testsupport::SecServer server;
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::vector<double> sleeps;  // every sleep the limiter asked for
  quorvane::clients::ServiceRunPtr runPtr = quorvane::clients::makeServiceRun(server.settings());
  quorvane::clients::ServiceRun& run = *runPtr;

  void SetUp() override {
    quorvane::clients::sec::resetSecRateLimit(clock, [this](double s) {
      sleeps.push_back(s);
      clock->advance(s);
    });
  }
  void TearDown() override {
    quorvane::clients::sec::resetSecRateLimit();
  }
  // A fresh run over `settings` (by default the server's), for a test that changes them.
  quorvane::clients::ServiceRun& freshRun(quorvane::ServiceSettings settings) {
    runPtr = quorvane::clients::makeServiceRun(std::move(settings));
    return *runPtr;
  }
  // Requests the server saw for paths starting with `prefix`.
  std::size_t requestsFor(const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& p : server.paths()) n += p.rfind(prefix, 0) == 0;
    return n;
  }
};

}  // namespace sectest
