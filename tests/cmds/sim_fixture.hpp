#pragma once
// The command fixture's core on the simulated broker instead of the scripted one (same pinned
// clock, Friday 2026-04-10 10:00 US/Eastern).
#include "fixture.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "quorvane/sim/broker.hpp"

namespace qtest {

// `Base` is the command fixture or one derived from it.
template <class Base>
class OnSim : public Base {
 protected:
  SimBroker* sim = nullptr;

  void SetUp() override {
    Base::SetUp();
    startSim();
  }

  // Replaces the core by a connected one on a fresh simulated broker, with `dataDir` as its data
  // folder and the service settings of the core it replaces.
  void startSim(std::string dataDir = "") {
    auto b = std::make_unique<SimBroker>(this->ioc.get_executor(), marketBrokerCalendar(), 42);
    sim = b.get();
    this->broker = nullptr;
    this->scripted = nullptr;
    auto services = this->core->services;
    this->core = std::make_unique<AppCore>(this->ioc.get_executor(), std::move(b),
                                           AppCore::Options{0, ":memory:", std::move(dataDir)});
    this->core->services = std::move(services);
    cmds::attach(*this->core, *this->dispatch);
    this->await(sim->connect(0));
  }
};

using SimCmdTest = OnSim<CmdTest>;

}  // namespace qtest
