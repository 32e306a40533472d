#pragma once
// The console's toolbar.
#include <string>

#include "quorvane/core/app_core.hpp"

namespace quorvane::app {

// Connection and account status, then the live quotes by row (":N symbol bid/ask"); with
// `ansi` wrapped in the terminal codes of the session's toolbar style (a map's texts apply in
// order; the default look is reverse video).
std::string toolbarText(const AppCore& core, bool ansi = true);

}  // namespace quorvane::app
