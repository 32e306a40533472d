#pragma once
// Command dispatcher for routing commands to their handlers.
#include <memory>

#include "quorvane/cmds/base.hpp"
#include "velkit/dispatch.hpp"

namespace quorvane::cmds {

// Dispatcher that routes command strings to their registered handlers.
// Uses CMDTABLE to find and execute commands: the table that cmdtable.cpp builds from the
// command modules listed in modules.def, loaded in that fixed order.
class Dispatch {
 public:
  // Takes CMDTABLE at construction; throws when the table was never built.
  Dispatch();
  explicit Dispatch(velkit::CommandTable table);

  // Execute a command by name.
  // The command name and its arguments are passed on to the generic dispatcher unchanged;
  // answers its awaitable command result without waiting for it.
  asio::awaitable<Value> runop(std::string cmd, std::string args = "") { return d->runop(std::move(cmd), std::move(args)); }

  std::unique_ptr<velkit::Dispatch> d;
};

// Wires a dispatcher and a core together: commands built by `d` get the core as their state,
// and the core's runoplive runs through `d`.
void attach(AppCore& core, Dispatch& d);

}  // namespace quorvane::cmds
