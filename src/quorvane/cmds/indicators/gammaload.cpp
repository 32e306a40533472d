#include "quorvane/cmds/indicators/load_run.hpp"

namespace quorvane {
using IOpGammaload = IOpLoad<indicators::Greek::Gamma>;
}  // namespace quorvane

QUORVANE_COMMAND(indicators, gammaload, IOpGammaload, "gammaload")
