#pragma once
// Fixture of the commands that ask an outside service: a local service on 127.0.0.1 whose
// answer (status, JSON body, delay) a test sets, and the requests it was sent.
#include <chrono>
#include <mutex>
#include <thread>

#include "fixture.hpp"
#include "support/local_http.hpp"

namespace qtest {

class ServiceTest : public CmdTest {
 protected:
  testsupport::LocalHttpServer service;
  std::mutex mu;  // guards what the service's threads share with the test
  std::vector<testsupport::Request> requests;
  int status = 200;
  std::string body = "{}";
  std::chrono::milliseconds delay{0};

  // Starts the service answering GET requests on `pathRegex` with `status` and `body` after
  // `delay`. A 204 carries no body; a 301 points elsewhere on the service.
  void serve(const std::string& pathRegex) {
    service.Get(pathRegex, [this](const testsupport::Request& req, testsupport::Response& res) {
      std::chrono::milliseconds wait;
      {
        std::lock_guard lock(mu);
        requests.push_back(req);
        res.status = status;
        if (status != 204) res.setContent(body, "application/json");
        if (status == 301) res.setRedirect(service.url("/elsewhere"), 301);
        wait = delay;
      }
      std::this_thread::sleep_for(wait);
    });
    service.start();
  }
  void TearDown() override {
    service.stop();
    CmdTest::TearDown();
  }

  std::vector<testsupport::Request> seen() {
    std::lock_guard lock(mu);
    return requests;
  }
  std::size_t requestCount() {
    std::lock_guard lock(mu);
    return requests.size();
  }
};

}  // namespace qtest
