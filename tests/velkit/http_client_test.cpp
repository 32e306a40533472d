#include "velkit/http_client.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "support/local_http.hpp"
#include "support/worker_pool.hpp"
#include "velkit/async.hpp"
#include "velkit/errors.hpp"

using namespace velkit;
using namespace std::chrono_literals;
using testsupport::runWithDeadline;

namespace {

std::string gzipped(const std::string& text) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, text.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A fixture server with the routes the tests use; "/slow" holds its answer until the gate
// `slow` opens, at the end of the test at the latest.
class HttpClientTest : public ::testing::Test {
 protected:
  testsupport::LocalHttpServer srv;
  std::mutex mu;
  testsupport::Gate slow;
  std::atomic<int> slowCalls{0};
  std::string lastTarget, lastMethod, lastBody, lastHeader, lastEncoding;

  void SetUp() override {
    auto& s = srv;
    s.Get("/echo", [this](const testsupport::Request& req, testsupport::Response& res) {
      {
        std::lock_guard lock(mu);
        lastTarget = req.target;
      }
      res.status = 201;
      res.setHeader("X-Thing", "one");
      res.setContent("q=" + req.param("q") + ";s=" + req.param("s"), "text/plain");
    });
    s.Get(R"(/status/(\d+))", [](const testsupport::Request& req, testsupport::Response& res) {
      res.status = std::stoi(req.matches[0]);
      res.setContent("failed", "text/plain");
    });
    auto record = [this](const testsupport::Request& req, testsupport::Response& res) {
      std::lock_guard lock(mu);
      lastMethod = req.method;
      lastBody = req.body;
      lastHeader = req.header("X-Token");
      res.setContent("ok", "text/plain");
    };
    s.Post("/submit", record);
    s.Put("/submit", record);
    s.Get("/gzip", [this](const testsupport::Request& req, testsupport::Response& res) {
      {
        std::lock_guard lock(mu);
        lastEncoding = req.header("Accept-Encoding");
      }
      res.setHeader("Content-Encoding", "gzip");
      res.setContent(gzipped("packed text"), "text/plain");
    });
    s.Get("/big", [](const testsupport::Request&, testsupport::Response& res) {
      res.setContent(std::string(4096, 'x'), "text/plain");
    });
    s.Get("/gzip-big", [](const testsupport::Request&, testsupport::Response& res) {
      res.setHeader("Content-Encoding", "gzip");
      res.setContent(gzipped(std::string(1 << 20, 'y')), "text/plain");  // a few KB packed
    });
    s.Get("/old", [](const testsupport::Request&, testsupport::Response& res) { res.setRedirect("/new?x=1"); });
    s.Get("/new", [](const testsupport::Request&, testsupport::Response& res) {
      res.setHeader("X-Final", "yes");
      res.setContent("moved", "text/plain");
    });
    s.Get("/slow", [this](const testsupport::Request&, testsupport::Response& res) {
      ++slowCalls;
      slow.wait(testsupport::hangGuard());
      res.setContent("late", "text/plain");
    });
    srv.start();
  }

  void TearDown() override {
    slow.open();
    srv.stop();
  }

  HttpRequest req(const std::string& path, std::chrono::milliseconds timeout = 5s) {
    return at(srv.url(path), timeout);
  }
  static HttpRequest at(const std::string& url, std::chrono::milliseconds timeout = 5s) {
    HttpRequest r;
    r.url = url;
    r.timeout = timeout;
    return r;
  }
};

}  // namespace

TEST(UrlEncode, KeepsUnreservedAndEncodesTheRest) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"AAPL", "AAPL"},  {"a b", "a%20b"}, {"a&b=c", "a%26b%3Dc"}, {"-._~", "-._~"},
      {"/?#+", "%2F%3F%23%2B"}, {"\xc3\xa9", "%C3%A9"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(urlEncode(c.in), c.out) << c.in;
}

TEST(WithQuery, AppendsEncodedPairsWithTheRightSeparator) {
  std::vector<std::pair<std::string, std::string>> q{{"a b", "1&2"}, {"c", ""}};
  EXPECT_EQ(withQuery("http://h/p", q), "http://h/p?a%20b=1%262&c=");
  EXPECT_EQ(withQuery("http://h/p?x=1", q), "http://h/p?x=1&a%20b=1%262&c=");
  EXPECT_EQ(withQuery("http://h/p?", q), "http://h/p?a%20b=1%262&c=");
  EXPECT_EQ(withQuery("http://h/p", {}), "http://h/p");
}

TEST_F(HttpClientTest, GetSendsEncodedQueryAndAnswersStatusHeadersBody) {
  HttpClient client;
  auto r = req("/echo");
  r.query = {{"q", "a b&c=d"}, {"s", "\xc3\xa9/~"}};
  auto resp = runWithDeadline(client.request(r));
  EXPECT_EQ(resp.status, 201);
  EXPECT_EQ(resp.headers.at("x-thing"), "one");
  EXPECT_EQ(resp.headers.at("content-type"), "text/plain");
  EXPECT_EQ(resp.body, "q=a b&c=d;s=\xc3\xa9/~");
  EXPECT_EQ(lastTarget, "/echo?q=a%20b%26c%3Dd&s=%C3%A9%2F~");
  EXPECT_EQ(resp.url, srv.url("/echo?q=a%20b%26c%3Dd&s=%C3%A9%2F~"));

  // The shorthand and the blocking form reach the same answer.
  auto viaGet = runWithDeadline(client.get(srv.url("/echo"), {{"q", "x"}}));
  EXPECT_EQ(viaGet.body, "q=x;s=");
  EXPECT_EQ(client.requestBlocking(r).body, resp.body);
}

// Run alone (one process per test), this is the process's first request, and it comes from a
// pool worker: curl's set-up must still work there, and leave the worker none of OpenSSL's
// per-thread state (the leak checker reports it at exit otherwise).
TEST_F(HttpClientTest, TheFirstRequestMayComeFromAWorker) {
  auto fetch = [r = req("/echo")] {
    HttpClient client;
    return client.requestBlocking(r).status;
  };
  EXPECT_EQ(runWithDeadline(velkit::run_blocking(fetch)), 201);
}

TEST_F(HttpClientTest, ErrorStatusIsAnAnswerNotAFailure) {
  HttpClient client;
  for (long code : {400L, 404L, 500L, 503L}) {
    auto resp = runWithDeadline(client.request(req("/status/" + std::to_string(code))));
    EXPECT_EQ(resp.status, code);
    EXPECT_EQ(resp.body, "failed");
  }
}

TEST_F(HttpClientTest, BodyMethodAndHeadersAreSentAsGiven) {
  HttpClient client;
  for (std::string method : {"POST", "PUT"}) {
    auto r = req("/submit");
    r.method = method;
    r.body = std::string(5000, 'x') + method;  // large enough for curl to consider 100-continue
    r.headers = {{"X-Token", "secret value"}, {"Content-Type", "text/plain"}};
    auto resp = runWithDeadline(client.request(r));
    EXPECT_EQ(resp.status, 200);
    std::lock_guard lock(mu);
    EXPECT_EQ(lastMethod, method);
    EXPECT_EQ(lastBody, r.body);
    EXPECT_EQ(lastHeader, "secret value");
  }
}

TEST_F(HttpClientTest, GzipIsOfferedAndDecoded) {
  HttpClient client;
  auto resp = runWithDeadline(client.request(req("/gzip")));
  EXPECT_EQ(resp.body, "packed text");
  EXPECT_NE(lastEncoding.find("gzip"), std::string::npos) << lastEncoding;
}

// A stated length past the limit, and a packed answer that only grows past it once decoded,
// both end with their own failure; the client's limit applies when the request sets none, and
// a body of exactly the limit is whole.
TEST_F(HttpClientTest, BodiesPastTheLimitFailWithTheirOwnError) {
  struct Case {
    const char* path;
    std::size_t requestLimit, clientLimit;
    std::optional<std::size_t> bodySize;  // none: too large
  };
  const Case cases[] = {
      {"/big", 1000, 0, std::nullopt},
      {"/big", 0, 1000, std::nullopt},
      {"/big", 0, 4096, 4096},
      {"/big", 8192, 1000, 4096},
      {"/gzip-big", 64 << 10, 0, std::nullopt},
      {"/gzip-big", 0, 0, 1u << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.requestLimit) + "/" + std::to_string(c.clientLimit));
    HttpClient client;
    client.setBodyLimit(c.clientLimit);
    auto r = req(c.path);
    r.bodyLimit = c.requestLimit;
    if (c.bodySize) {
      EXPECT_EQ(client.requestBlocking(r).body.size(), *c.bodySize);
      continue;
    }
    try {
      client.requestBlocking(r);
      ADD_FAILURE() << "no failure";
    } catch (const HttpBodyTooLarge& e) {
      EXPECT_EQ(e.limit, c.requestLimit ? c.requestLimit : c.clientLimit);
      EXPECT_NE(std::string(e.what()).find("larger than the limit"), std::string::npos) << e.what();
    }
  }
}

TEST_F(HttpClientTest, RedirectsAreFollowedAndTheFinalAddressKept) {
  HttpClient client;
  auto resp = runWithDeadline(client.request(req("/old")));
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "moved");
  EXPECT_EQ(resp.url, srv.url("/new?x=1"));
  EXPECT_EQ(resp.headers.count("location"), 0u);  // headers of the final answer only
  EXPECT_EQ(resp.headers.at("x-final"), "yes");
}

TEST_F(HttpClientTest, RedirectsCanBeLeftUnfollowed) {
  HttpClient client;
  auto r = req("/old");
  r.followRedirects = false;
  auto resp = runWithDeadline(client.request(r));
  EXPECT_EQ(resp.status, 302);
  EXPECT_EQ(resp.headers.at("location"), "/new?x=1");
}

TEST_F(HttpClientTest, TimeOutsAreTheirOwnFailure) {
  HttpClient client;
  auto whole = req("/slow", 200ms);
  auto stalled = req("/slow", 0ms);
  stalled.stallTimeout = 1s;  // no byte of the answer for a second
  for (auto* r : {&whole, &stalled}) EXPECT_THROW(runWithDeadline(client.request(*r)), HttpTimeout);
  try {
    runWithDeadline(client.request(at("http://127.0.0.1:" + std::to_string(testsupport::closedPort()) + "/x")));
    ADD_FAILURE() << "no failure";
  } catch (const HttpTimeout&) {
    ADD_FAILURE() << "a refused connection is no time-out";
  } catch (const HttpError&) {
  }
}

TEST_F(HttpClientTest, TransportFailuresThrowHttpError) {
  HttpClient client;
  struct Case {
    const char* what;
    HttpRequest r;
  } cases[] = {
      {"refused", at("http://127.0.0.1:" + std::to_string(testsupport::closedPort()) + "/x")},
      {"time-out", req("/slow", 200ms)},
      {"no address", at("")},
      {"bare path", at("/say")},
      {"other scheme", at("file:///etc/hostname")},
  };
  for (auto& c : cases) {
    try {
      runWithDeadline(client.request(c.r));
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const HttpError& e) {
      EXPECT_STRNE(e.what(), "") << c.what;
    }
  }
}

TEST_F(HttpClientTest, ConnectTimeoutLeavesTheReadUnbounded) {
  HttpClient client;
  auto r = req("/slow", 0ms);
  r.connectTimeout = 200ms;
  std::atomic<bool> ended{false};
  std::thread releaser([this, &ended] {
    // The answer comes twice the connect limit after the request is in.
    testsupport::waitUntil([&] { return slowCalls > 0 || ended; });
    if (slowCalls > 0) std::this_thread::sleep_for(400ms);
    slow.open();
  });
  std::optional<HttpResponse> resp;
  std::exception_ptr failure;
  try {
    resp = runWithDeadline(client.request(r));
  } catch (...) {
    failure = std::current_exception();
  }
  ended = true;
  releaser.join();
  if (failure && slowCalls == 0) GTEST_SKIP() << "too slow to connect within the connect limit";
  if (failure) std::rethrow_exception(failure);
  EXPECT_EQ(resp->body, "late");
}

// The transfer has no limit of its own and its answer is held: only ending the wait at once
// lets the time-out through.
TEST_F(HttpClientTest, CancellingTheAwaitEndsItAtOnce) {
  HttpClient client;
  EXPECT_THROW(runWithDeadline(withTimeout(client.request(req("/slow", 0ms)), 100ms)), TimeoutError);
}

// A blocking request in a job on the worker pool, its answer held: cancelling the awaiting
// coroutine aborts the transfer on the worker, the job's next request is never sent, and the
// wait ends with operation_aborted.
TEST_F(HttpClientTest, CancellingABlockingJobAbortsItsTransfer) {
  auto client = std::make_shared<HttpClient>();
  auto outcomes = std::make_shared<std::vector<std::string>>();  // the job's, read once the wait has ended
  auto job = [client, r = req("/slow", 0ms), outcomes] {
    for (int i = 0; i < 2; ++i) {
      try {
        outcomes->push_back(client->requestBlocking(r).body);
      } catch (...) {
        outcomes->push_back(isCancellation(std::current_exception()) ? "aborted" : describe(std::current_exception()));
      }
    }
    return 0;
  };
  asio::io_context io;
  asio::cancellation_signal stop;
  std::optional<std::exception_ptr> ended;
  asio::co_spawn(io, run_blocking(job),
                 asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr e, int) { ended = e; }));
  io.poll();
  ASSERT_TRUE(testsupport::waitUntil([this] { return slowCalls > 0; }));
  stop.emit(asio::cancellation_type::terminal);
  io.run_for(testsupport::hangGuard());
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(isCancellation(*ended));
  EXPECT_EQ(*outcomes, (std::vector<std::string>{"aborted", "aborted"}));
  EXPECT_EQ(slowCalls, 1);
}

// A transfer may outlive its caller and its caller's loop. Still queued behind busy workers, it
// is never sent; already sent, it is aborted, which frees its worker although the answer is
// held. Either way nothing of the loop is touched once the loop is gone.
TEST_F(HttpClientTest, ATransferOutlivesItsCallerAndItsLoop) {
  HttpClient client;
  {
    testsupport::WorkerPoolHold hold;
    auto io = std::make_unique<asio::io_context>();
    asio::co_spawn(*io, client.request(req("/echo")), asio::detached);
    io->poll();  // the transfer is queued on the pool
    io.reset();
  }
  ASSERT_TRUE(testsupport::drainWorkerPool());
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(lastTarget, "");
  }

  auto io = std::make_unique<asio::io_context>();
  asio::co_spawn(*io, client.request(req("/slow", 0ms)), asio::detached);
  io->poll();
  ASSERT_TRUE(testsupport::waitUntil([this] { return slowCalls > 0; }));
  io.reset();
  EXPECT_TRUE(testsupport::drainWorkerPool());
}

TEST_F(HttpClientTest, AProxyIsUsedExceptForLoopback) {
  testsupport::LocalHttpServer proxy;
  std::string proxied;
  proxy.Get(".*", [&](const testsupport::Request& req, testsupport::Response& res) {
    proxied = req.target;
    res.setContent("via proxy", "text/plain");
  });
  proxy.start();
  HttpClient client;
  client.setProxy(proxy.url());

  // A host that is never resolved here: only the proxy sees its name.
  auto resp = runWithDeadline(client.get("http://quorvane.invalid/path", {{"x", "1 2"}}));
  EXPECT_EQ(resp.body, "via proxy");
  EXPECT_EQ(proxied, "http://quorvane.invalid/path?x=1%202");

  auto direct = runWithDeadline(client.request(req("/echo")));
  EXPECT_EQ(direct.status, 201);
}
