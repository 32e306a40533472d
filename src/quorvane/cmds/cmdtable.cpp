/*
 * Turns the registered command classes into a table of categories, each mapping names to classes,
 * and looks commands up by word or prefix. The first CMDTABLE call runs the registration functions
 * listed in modules.def and builds the table from the registry they filled; later calls only read
 * the result.
 */
#include "quorvane/cmds/cmdtable.hpp"

#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "quorvane/cmds/base.hpp"

#define QUORVANE_MODULE(pkg, module) \
  namespace quorvane::cmds {         \
  void register_##pkg##_##module();  \
  }
#include "quorvane/cmds/modules.def"
#undef QUORVANE_MODULE

namespace quorvane::cmds {

velkit::CommandTable build_cmdtable(const velkit::CommandRegistry& registry) {
  velkit::CommandTable table;
  // Remembers which category and class first claimed each name, so that a clash between two
  // categories can name both.
  std::unordered_map<std::string, std::pair<std::string, const velkit::CommandClass*>> nameIndex;
  for (const auto& cls : registry) {
    auto& inner = table[cls.category];
    for (const auto& name : cls.names) {
      if (auto* existing = inner.find(name))
        throw velkit::ValueError(fmt::format("Duplicate command name '{}' in category '{}': {} and {}", name,
                                             cls.category, (*existing)->className, cls.className));
      if (auto it = nameIndex.find(name); it != nameIndex.end())
        throw velkit::ValueError(fmt::format(
            "Duplicate command name '{}' across categories:\n  - {}: {}\n  - {}: {}", name, it->second.first,
            it->second.second->className, cls.category, cls.className));
      nameIndex.emplace(name, std::make_pair(cls.category, &cls));
      inner[name] = &cls;
    }
  }
  return table;
}

velkit::CommandTable build_cmdtable() { return build_cmdtable(commandRegistry()); }

// Filled by CMDTABLE and read by cmdtableLoaded, which can therefore ask whether the table exists
// without causing the load.
static std::optional<velkit::CommandTable>& tableSlot() {
  static std::optional<velkit::CommandTable> t;
  return t;
}

const velkit::CommandTable& CMDTABLE() {
  static std::once_flag once;
  std::call_once(once, [] {
#define QUORVANE_MODULE(pkg, module) register_##pkg##_##module();
#include "quorvane/cmds/modules.def"
#undef QUORVANE_MODULE
    tableSlot() = build_cmdtable();
  });
  return *tableSlot();
}

bool cmdtableLoaded() { return tableSlot().has_value(); }

const velkit::CommandClass* findCommand(const velkit::CommandTable& table, const std::string& word) {
  // The word as typed is tried in every category before its lower-case form, so an exact match in
  // a late category wins over a lower-case match in an early one.
  for (const std::string& w : {word, velkit::lower(word)})
    for (const auto& [cat, inner] : table)
      if (auto* cls = inner.find(w)) return *cls;
  return nullptr;
}

std::vector<std::string> commandWordsStartingWith(const velkit::CommandTable& table, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& [cat, inner] : table)
    for (const auto& [name, cls] : inner)
      if (name.starts_with(prefix)) out.push_back(name);
  return out;
}

}  // namespace quorvane::cmds
