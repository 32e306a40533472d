#pragma once
// Dispatcher that routes command strings to their registered handlers.
// Uses the CMDTABLE of the command package to find and execute commands.
#include <memory>

#include "quorvane/cmds/base.hpp"
#include "velkit/dispatch.hpp"

namespace quorvane::cmds {

class Dispatch {
 public:
  // Takes CMDTABLE at construction; throws when the table was never built.
  Dispatch();
  explicit Dispatch(velkit::CommandTable table);

  // Execute a command by name: the command word and its argument text, passed on to the
  // generic dispatcher; answers the awaitable command result.
  asio::awaitable<Value> runop(std::string cmd, std::string args = "") { return d->runop(std::move(cmd), std::move(args)); }

  std::unique_ptr<velkit::Dispatch> d;
};

// Wires a dispatcher and a core together: commands built by `d` get the core as their state,
// and the core's runoplive runs through `d`.
void attach(AppCore& core, Dispatch& d);

}  // namespace quorvane::cmds
