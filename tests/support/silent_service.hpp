#pragma once
// A loopback service that takes every request and holds its answer until released.
#include <atomic>
#include <string>

#include "support/hang_guard.hpp"
#include "support/local_http.hpp"

namespace testsupport {

// A service that takes every request and holds its answer until released: unless the test
// releases it, it never answers while the test runs.
class SilentService {
 public:
  explicit SilentService(std::string body = "late", std::string type = "text/plain") {
    srv_.route("*", ".*", [this, body, type](const Request&, Response& res) {
      ++asked_;
      release_.wait(4 * hangGuard());
      res.setContent(body, type);
    });
    srv_.start();
  }
  ~SilentService() {
    release_.open();
    srv_.stop();
  }
  SilentService(const SilentService&) = delete;
  SilentService& operator=(const SilentService&) = delete;

  std::string url() const { return srv_.url(); }
  void release() { release_.open(); }
  bool waitForRequest() {
    return waitUntil([this] { return asked_ > 0; });
  }

 private:
  LocalHttpServer srv_;
  Gate release_;
  std::atomic<int> asked_{0};
};

}  // namespace testsupport
