/*
 * Has the live quote view save its client snapshot; it takes no arguments, awaits nothing and
 * answers null, so the work is done within the one call.
 */
#include "quorvane/cmds/base.hpp"
#include "quorvane/core/quote_view.hpp"

namespace quorvane {

struct IOpQuoteSaveClientSnapshot : IOp {
  static constexpr const char* doc = R"(Save current live quote state to auto-reload on next startup.

Usage:
    grpfreeze

Returns:
    Quote state saved. No return value.

Examples:
    grpfreeze)";

  asio::awaitable<Value> run() override {
    state->quotes().saveClientSnapshot();
    co_return nullptr;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(quote_mgmt, grpfreeze, IOpQuoteSaveClientSnapshot, "grpfreeze")
