#pragma once
// Fixture for the option indicators: a local option-chain service on 127.0.0.1 whose answer a
// test sets, the token and address in the environment, and live quotes with IV and Greeks.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "fixture.hpp"
#include "quorvane/clients/option_chains.hpp"
#include "support/local_http.hpp"

namespace qtest {

class IndicatorTest : public CmdTest {
 protected:
  testsupport::LocalHttpServer chains;
  std::mutex mu;
  std::vector<testsupport::Request> requests;
  int status = 200;
  std::string body = "{}";
  std::chrono::milliseconds delay{0};

  void SetUp() override {
    CmdTest::SetUp();
    chains.Get("/v1/markets/options/chains", [this](const testsupport::Request& req, testsupport::Response& res) {
      std::chrono::milliseconds wait;
      {
        std::lock_guard lock(mu);
        requests.push_back(req);
        res.status = status;
        res.setContent(body, "application/json");
        wait = delay;
      }
      std::this_thread::sleep_for(wait);
    });
    chains.start();
    ::setenv("TRADIER_KEY", "test-token", 1);
    ::setenv("QUORVANE_TRADIER_URL", chains.url().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TRADIER_KEY");
    ::unsetenv("QUORVANE_TRADIER_URL");
    quorvane::clients::setOptionChainTimeout(quorvane::clients::kOptionChainTimeout);
    chains.stop();
    CmdTest::TearDown();
  }
  std::size_t requestCount() {
    std::lock_guard lock(mu);
    return requests.size();
  }

  // Runs a typed line whose run waits on the worker pool; fails instead of hanging.
  Value runNet(const std::string& line) {
    auto guard = std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(ioc.get_executor());
    std::promise<Value> done;
    auto fut = done.get_future();
    asio::co_spawn(ioc, core->buildAndRun(line), [&done, guard](std::exception_ptr e, Value v) {
      guard->reset();
      if (e) done.set_exception(e);
      else done.set_value(std::move(v));
    });
    ioc.restart();
    ioc.run_for(std::chrono::seconds(10));
    if (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      throw std::runtime_error("command did not finish: " + line);
    return fut.get();
  }

  // A live underlying with its last price and implied volatility.
  std::shared_ptr<QuoteRecord> underlying(const std::string& sym, std::optional<double> last,
                                          std::optional<double> iv = std::nullopt) {
    auto rec = addRow(stock(sym, 1000 + static_cast<long long>(sym.size())));
    rec->ticker->last = last;
    rec->ticker->impliedVolatility = iv;
    return rec;
  }
  // A live option with one Greek set (delta or gamma); answers its quote key.
  std::string liveOption(const std::string& sym, double strike, const std::string& right, std::optional<double> delta,
                         std::optional<double> gamma) {
    static long long conId = 5000;
    auto rec = addRow(option(sym, "20260417", strike, right, ++conId));
    Greeks g;
    g.delta = delta;
    g.gamma = gamma;
    rec->ticker->modelGreeks = g;
    return rowKeys().back();
  }
};

// One record of a chain body.
inline Value chainRecord(double strike, const std::string& type, Value oi, const std::string& expiration = "2026-04-17") {
  return Value{{"strike", strike}, {"option_type", type}, {"open_interest", oi}, {"expiration_date", expiration}};
}
inline std::string chainBody(const std::vector<Value>& records) {
  return Value{{"options", Value{{"option", records}}}}.dump();
}

// The recorded chain body of the shared fixtures; nothing when they are not beside the tree.
inline std::optional<std::string> recordedChain() {
  const char* src = std::getenv("QUORVANE_SOURCE_DIR");
  auto path = std::filesystem::path(src ? src : ".") / ".." / "shared" / "fixtures" / "optionchains" / "chain.json";
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qtest
