/*
 * Expands the module list research.def twice, first into declarations of the register functions,
 * then into calls that run once, before the command table is fetched.
 */
#include "quorvane/cmds/package.hpp"

#include <mutex>

#include "quorvane/cmds/cmdtable.hpp"

#define QUORVANE_MODULE(pkg, module) \
  namespace quorvane::cmds {         \
  void register_##pkg##_##module();  \
  }
#include "quorvane/cmds/research.def"
#undef QUORVANE_MODULE

namespace quorvane::cmds {

const velkit::CommandTable& loadCommandPackage() {
  static std::once_flag once;
  std::call_once(once, [] {
#define QUORVANE_MODULE(pkg, module) register_##pkg##_##module();
#include "quorvane/cmds/research.def"
#undef QUORVANE_MODULE
  });
  return CMDTABLE();
}

}  // namespace quorvane::cmds
