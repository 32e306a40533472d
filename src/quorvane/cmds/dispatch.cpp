/*
 * Joins the command table, the generic dispatcher and the core, so that commands receive the core
 * and can run other commands through it.
 */
#include "quorvane/cmds/dispatch.hpp"

#include "quorvane/cmds/cmdtable.hpp"

namespace quorvane::cmds {

Dispatch::Dispatch() {
  // Checked first, because CMDTABLE() would otherwise load the modules here.
  if (!cmdtableLoaded()) throw velkit::AssertionFailure("CMDTABLE is missing: the command table was never loaded");
  d = std::make_unique<velkit::Dispatch>(CMDTABLE());
}

Dispatch::Dispatch(velkit::CommandTable table) : d(std::make_unique<velkit::Dispatch>(std::move(table))) {}

void attach(AppCore& core, Dispatch& disp) {
  disp.d->prepare = [&core](velkit::Op& op) {
    if (auto* iop = dynamic_cast<IOp*>(&op)) iop->attach(core);
  };
  // The core's runner keeps this plain pointer, so the inner dispatcher must live as long as
  // commands can run.
  velkit::Dispatch* raw = disp.d.get();
  core.setRunner([raw](std::string cmd, std::string args) { return raw->runop(std::move(cmd), std::move(args)); });
}

}  // namespace quorvane::cmds
