#include "quorvane/cmds/indicators/load_run.hpp"

namespace quorvane {
using IOpDeltaload = IOpLoad<indicators::Greek::Delta>;
}  // namespace quorvane

QUORVANE_COMMAND(indicators, deltaload, IOpDeltaload, "deltaload")
