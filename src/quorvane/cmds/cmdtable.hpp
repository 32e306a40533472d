#pragma once
// The command table: loads every command module in its fixed order and builds CMDTABLE.
#include "velkit/dispatch.hpp"

namespace quorvane::cmds {

// Builds a table from the registry as it stands; throws velkit::ValueError when a name is
// claimed twice. The table points into the registry, which must outlive it; classes added to
// the registry later leave it valid but do not enter it.
velkit::CommandTable build_cmdtable();
velkit::CommandTable build_cmdtable(const velkit::CommandRegistry& registry);

// Loads the command modules (once) and answers the table built then.
const velkit::CommandTable& CMDTABLE();

// True once CMDTABLE was built.
bool cmdtableLoaded();

// The class that a command word or alias names in `table` (as typed, else in lower case, as
// the dispatcher finds it); null when none does.
const velkit::CommandClass* findCommand(const velkit::CommandTable& table, const std::string& word);

// Every command word and alias of `table` that starts with `prefix`, in the table's order.
std::vector<std::string> commandWordsStartingWith(const velkit::CommandTable& table, std::string_view prefix);

}  // namespace quorvane::cmds
