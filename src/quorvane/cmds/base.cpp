#include "quorvane/cmds/base.hpp"

namespace quorvane {

std::vector<velkit::CommandClass>& commandRegistry() {
  static std::vector<velkit::CommandClass> registry;
  return registry;
}

}  // namespace quorvane
