#include "quorvane/cmds/base.hpp"

namespace quorvane {

std::vector<velkit::CommandClass>& _COMMAND_REGISTRY() {
  static std::vector<velkit::CommandClass> registry;
  return registry;
}

}  // namespace quorvane
