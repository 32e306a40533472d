#pragma once
// Test fixture for commands: the core fixture with a command table that can hold recording
// stand-ins.
#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/cmdtable.hpp"
#include "quorvane/cmds/package.hpp"
#include "quorvane/cmds/dispatch.hpp"
#include "support/core_fixture.hpp"

namespace qtest {

// A command class that records each argument text it is run with and answers `answer`.
struct Recorder {
  std::vector<std::string> calls;
  Value answer;
  std::function<void(const std::string&)> effect;  // optional side effect per call (may throw)
  int yields = 0;                                   // turns of the loop given away before answering
  std::vector<std::string> finished;                // texts of the runs that answered
};

velkit::CommandClass recordingCommand(const std::string& name, std::shared_ptr<Recorder> rec);

class CmdTest : public CoreTest {
 protected:
  std::unique_ptr<cmds::Dispatch> dispatch;
  std::map<std::string, std::shared_ptr<Recorder>> recorders;
  velkit::CommandRegistry registry;  // owns the classes the table points to

  void SetUp() override;

  // Builds a table from the production commands, with stand-ins replacing (or adding) `names`.
  void useStandIns(const std::vector<std::string>& names);
  std::shared_ptr<Recorder> recorder(const std::string& name) { return recorders.at(name); }

  // Replaces the core by one over `b` (client 7, the scripted contract part and quote view, the
  // service settings of the core it replaces, `dataDir` as its data folder) and attaches the
  // command table to it; answers the broker.
  template <class B>
  B* useScriptedBroker(std::unique_ptr<B> b, std::string dataDir = "") {
    B* raw = b.get();
    broker = raw;
    auto services = core->services;
    auto opts = scriptedOptions(7, script);
    opts.dataDir = std::move(dataDir);
    core = std::make_unique<AppCore>(ioc.get_executor(), std::move(b), std::move(opts));
    core->services = std::move(services);
    cmds::attach(*core, *dispatch);
    return raw;
  }

  // Runs a typed line to completion and answers its result (errors rethrown).
  Value run(const std::string& line);
  // Runs a typed line that may wait on the worker pool; throws if it has not finished within
  // the hang guard instead of hanging.
  Value runNet(const std::string& line);
  // The argument error a typed line is refused with (run as runNet runs it): its message, and
  // whether the command's usage lines came with it. A test failure when it is not refused so.
  struct Refusal {
    std::string message;
    bool withUsage = false;
  };
  Refusal refusal(const std::string& line);
  // Expects `line` refused with `message`, followed by the command's usage lines.
  void expectRefused(const std::string& line, const std::string& message);
  // Runs the loop until the core's background tasks have ended (a failure when they have not
  // within the hang guard), so none is left waiting on the worker pool when the test ends.
  void runTasksToEnd();
};

}  // namespace qtest
