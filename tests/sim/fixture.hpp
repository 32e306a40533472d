#pragma once
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <date/date.h>

#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quorvane/core/market_calendar.hpp"
#include "quorvane/sim/broker.hpp"
#include "velkit/clock.hpp"

namespace simtest {

using namespace quorvane;
using namespace date::literals;

// A moment given as US/Eastern wall-clock time.
inline TimePoint eastern(date::year_month_day d, int hour, int minute = 0) {
  return easternAt(d, std::chrono::hours(hour) + std::chrono::minutes(minute));
}

// The expiration dates (or contract months) of the contracts described.
// A market order of `qty`.
inline Order marketOrder(const std::string& action, double qty) {
  Order o;
  o.action = action;
  o.totalQuantity = qty;
  o.orderType = "MKT";
  return o;
}

inline std::set<std::string> dates(const std::vector<ContractDetails>& ds) {
  std::set<std::string> out;
  for (const auto& d : ds) out.insert(d.contract.lastTradeDateOrContractMonth);
  return out;
}

// Runs an awaitable to completion on `io` and answers its result.
template <class T>
T runSync(boost::asio::io_context& io, boost::asio::awaitable<T> op) {
  std::optional<T> out;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr e, T v) {
    if (e) error = e; else out.emplace(std::move(v));
  });
  io.restart();
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

inline void runSync(boost::asio::io_context& io, boost::asio::awaitable<void> op) {
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr e) { error = e; });
  io.restart();
  io.run();
  if (error) std::rethrow_exception(error);
}

// A simulated broker on a pinned clock (Friday 2026-04-10 10:00 US/Eastern unless told otherwise).
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<velkit::FixedClock>(eastern(2026_y / 4 / 10, 10));
    velkit::setClock(clock);
  }
  void TearDown() override {
    broker.reset();
    velkit::setClock(nullptr);
  }

  // A broker built and not connected yet: it refuses every request until it is.
  SimBroker& make(std::uint64_t seed = 42, SimBroker::Options opts = {}) {
    broker = std::make_unique<SimBroker>(io.get_executor(), marketBrokerCalendar(), seed, std::move(opts));
    return *broker;
  }
  SimBroker& connected(std::uint64_t seed = 42, SimBroker::Options opts = {}) {
    make(seed, std::move(opts));
    runSync(io, broker->connect(5));
    return *broker;
  }
  std::vector<ContractDetails> details(const Contract& c) { return runSync(io, broker->reqContractDetailsAsync(c)); }
  // What `b` (the fixture's broker unless told) qualifies `c` as.
  std::optional<Contract> qualify(const Contract& c) { return qualify(*broker, c); }
  std::optional<Contract> qualify(SimBroker& b, const Contract& c) {
    return runSync(io, b.qualifyContractsAsync({c})).at(0);
  }
  Contract q(const Contract& c) {
    auto r = qualify(c);
    if (!r) throw std::runtime_error("did not qualify: " + toValue(c).dump());
    return *r;
  }

  boost::asio::io_context io;
  std::shared_ptr<velkit::FixedClock> clock;
  std::unique_ptr<SimBroker> broker;
};

}  // namespace simtest
