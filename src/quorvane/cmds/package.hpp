#pragma once
// The command package: loads the research modules (research.def), then the command table.
#include "velkit/dispatch.hpp"

namespace quorvane::cmds {

// Registers the research modules (once), then answers CMDTABLE. They enter the table only when
// this runs before the table is first built; a table built earlier stays as it was.
const velkit::CommandTable& loadCommandPackage();

}  // namespace quorvane::cmds
