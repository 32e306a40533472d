#pragma once
// The command fixture's core on the simulated broker instead of the scripted one (same pinned
// clock, Friday 2026-04-10 10:00 US/Eastern).
#include "fixture.hpp"
#include "quorvane/sim/broker.hpp"

namespace qtest {

class SimCmdTest : public CmdTest {
 protected:
  SimBroker* sim = nullptr;

  void SetUp() override {
    CmdTest::SetUp();
    auto b = std::make_unique<SimBroker>(ioc.get_executor(), 42);
    sim = b.get();
    broker = nullptr;
    scripted = nullptr;
    core = std::make_unique<AppCore>(ioc.get_executor(), std::move(b), AppCore::Options{0, ":memory:"});
    cmds::attach(*core, *dispatch);
    await(sim->connect(0));
  }
};

}  // namespace qtest
