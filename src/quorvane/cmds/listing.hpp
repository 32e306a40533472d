#pragma once
// Rows describing the registered command classes, for the command base's listings.
#include <string>
#include <vector>

#include "velkit/dispatch.hpp"

namespace quorvane::cmds {

// The class's source file relative to the current working directory; "unknown" when it is
// not known or does not lie under that directory.
std::string sourceFile(const velkit::CommandClass& cls);

// The first line of the class's trimmed help text ("" without one).
std::string description(const velkit::CommandClass& cls);

// One row per class, ordered by (category, class name), ties in registration order:
// "Category", "Command" (first name), "Aliases" (the other names joined by ", "), "Class";
// with `detailed` also "File" and "Description" (cut to 80 characters plus "...").
velkit::Value commandListing(const velkit::CommandRegistry& registry, bool detailed);

// One row per class, files in ascending order and classes in registration order within a
// file: "File", "Command" (every name joined by ", "), "Class", "Category".
velkit::Value filesListing(const velkit::CommandRegistry& registry);

}  // namespace quorvane::cmds
