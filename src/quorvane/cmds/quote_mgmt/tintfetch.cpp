/*
 * Applies the toolbar colours cached for one client to the running session. The argument converter
 * settles which client id to read, `run` looks up that client's entry, and the answer is true only
 * after the session's update call has returned.
 */
#include "quorvane/cmds/base.hpp"
#include "quorvane/core/session_values.hpp"

namespace quorvane {
namespace {

struct IOpTintfetch : IOp {
  static constexpr const char* doc = R"(Load color scheme from another client.

Usage:
    tintfetch [client_id]

Arguments:
    * client_id: Client ID to load colors from (optional, defaults to current client)

Returns:
    Color scheme loaded.

Examples:
    tintfetch
    tintfetch 2)";

  long long otherClientId = 0;

  std::vector<DArg> argmap() override {
    // The running client's id is read when the words are converted.
    auto clientIdOf = [this](const std::vector<std::string>& ws) -> long long {
      // Only the first word counts; any later ones are ignored.
      return ws.empty() ? state->clientId() : velkit::toInt(ws.front());
    };
    return {velkit::arg("*otherClientId", otherClientId, clientIdOf,
                        {.desc = "Optional Client ID if loading another client's color setting"})};
  }

  asio::awaitable<Value> run() override {
    auto data = cache->get({"colors", "client-" + std::to_string(otherClientId)});
    // A missing or falsy entry answers false before the session is touched.
    if (!data || !truthy(*data)) co_return false;
    try {
      Value colors = data->value("colors", Value::object());
      Value style = colors.value("toolbar", Value());
      state->session().updateToolbarStyle(style);
    } catch (const std::exception&) {
      // A cancellation has to keep travelling up; without this call the catch would turn it into a
      // plain false.
      velkit::rethrowIfCancelled(std::current_exception());
      co_return false;  // a malformed entry or a refused style leaves the toolbar as it was
    }
    co_return true;
  }
};

}  // namespace
}  // namespace quorvane

QUORVANE_COMMAND(quote_mgmt, tintfetch, IOpTintfetch, "tintfetch")
