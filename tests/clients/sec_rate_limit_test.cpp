#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "clients/sec_fixture.hpp"
#include "velkit/http_client.hpp"

namespace {

using namespace quorvane::clients::sec;
using quorvane::clients::ServiceError;
using quorvane::clients::ServiceRun;
using quorvane::clients::ServiceFailure;
using sectest::SecTest;

// Requests to `n` distinct addresses (none cached yet), answering the bodies.
std::vector<std::string> fetchDistinct(ServiceRun& run, testsupport::SecServer& server, int from, int n) {
  std::vector<std::string> out;
  for (int i = from; i < from + n; ++i) {
    auto path = "/r/" + std::to_string(i);
    server.serve(path, "body " + std::to_string(i));
    out.push_back(secFetch(run, server.url(path)));
  }
  return out;
}

TEST_F(SecTest, TenRequestsASecondPassAndTheEleventhWaits) {
  fetchDistinct(run, server, 0, 10);
  EXPECT_TRUE(sleeps.empty());
  double start = clock->monotonic();
  fetchDistinct(run, server, 10, 1);
  double waited = std::accumulate(sleeps.begin(), sleeps.end(), 0.0);
  EXPECT_NEAR(waited, 1.0, 1e-9);  // the clock stood still: the eleventh waits the whole second
  EXPECT_NEAR(clock->monotonic() - start, 1.0, 1e-9);

  fetchDistinct(run, server, 0, 10);  // cached today: no request, no admission
  EXPECT_EQ(sleeps.size(), 1u);
}

TEST_F(SecTest, OneLimitAcrossThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) {
        auto path = "/t/" + std::to_string(t) + "/" + std::to_string(i);
        server.serve(path, "x");
        if (secFetch(run, server.url(path)) == "x") ++answered;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(answered, 32);
  // 32 admissions at 10 a second on a clock that only the sleeps move: three full seconds.
  EXPECT_NEAR(std::accumulate(sleeps.begin(), sleeps.end(), 0.0), 3.0, 1e-9);
}

// The service holds its answer for at most 10 s, far below the default limit: a request that
// ignored the limit set here would get that answer instead of a time-out.
TEST_F(SecTest, SlowAnswersTimeOut) {
  testsupport::Gate gate;
  testsupport::LocalHttpServer slow;
  slow.Get(".*", [&](const testsupport::Request&, testsupport::Response& res) {
    gate.wait(std::chrono::seconds(10));
    res.setContent("{}", "application/json");
  });
  slow.start();
  static_assert(quorvane::kSecTimeout > std::chrono::seconds(10));
  auto settings = server.settings();
  settings.secTimeout = std::chrono::milliseconds(50);
  settings.secDataUrl = slow.url();
  try {
    findCompany(freshRun(settings), 1045810LL);
    ADD_FAILURE() << "no failure";
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.kind, ServiceFailure::Timeout) << e.what();
  }
  gate.open();
  slow.stop();
}

}  // namespace
