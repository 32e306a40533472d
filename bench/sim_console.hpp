#pragma once
// A console on the simulated broker for the benchmarks: the broker (client 1), the core over
// it with a store at `store`, the command table and its dispatcher. The broker is not
// connected; a benchmark awaits `sim->connect(0)` where it needs it.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <string>

#include "quorvane/cmds/cmdtable.hpp"
#include "quorvane/cmds/dispatch.hpp"
#include "quorvane/core/app_core.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "quorvane/sim/broker.hpp"

namespace benchsupport {

struct SimConsole {
  boost::asio::io_context ioc;
  std::unique_ptr<quorvane::AppCore> core;
  quorvane::SimBroker* sim = nullptr;
  std::unique_ptr<quorvane::cmds::Dispatch> d;

  explicit SimConsole(const std::string& store = ":memory:", quorvane::SimBroker::Options opts = {}) {
    auto b = std::make_unique<quorvane::SimBroker>(ioc.get_executor(), quorvane::marketBrokerCalendar(), 1,
                                                   std::move(opts));
    sim = b.get();
    core = std::make_unique<quorvane::AppCore>(ioc.get_executor(), std::move(b),
                                               quorvane::AppCore::Options{0, store});
    quorvane::cmds::CMDTABLE();
    d = std::make_unique<quorvane::cmds::Dispatch>();
    quorvane::cmds::attach(*core, *d);
  }

  // Runs an awaitable on the loop to completion.
  template <class T>
  T await(boost::asio::awaitable<T> op) {
    auto f = boost::asio::co_spawn(ioc, std::move(op), boost::asio::use_future);
    ioc.restart();
    ioc.run();
    return f.get();
  }
};

}  // namespace benchsupport
