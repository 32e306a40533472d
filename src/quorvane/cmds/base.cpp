/*
 * Holds the single command registry of the process, created on first use.
 */
#include "quorvane/cmds/base.hpp"

namespace quorvane {

velkit::CommandRegistry& commandRegistry() {
  static velkit::CommandRegistry registry;
  return registry;
}

}  // namespace quorvane
