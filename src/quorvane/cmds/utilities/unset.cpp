/*
 * Hands the session's variable updater, the one `set` stores through, an empty string as the value
 * for the named key.
 */
#include "quorvane/cmds/base.hpp"
#include "quorvane/core/session_values.hpp"

namespace quorvane {

struct IOpUnSetEnvironment : IOp {
  static constexpr const char* doc = R"(Remove an environment variable.

    Usage:
        unset <key>

    Arguments:
        * key: The environment variable key to remove.

    Returns:
        None (operates on state directly)

    Examples:
        # Remove a variable
        unset MYKEY
    )";

  std::string key;

  std::vector<DArg> argmap() override { return {velkit::arg("key", key, {.deflt = std::string()})}; }

  asio::awaitable<Value> run() override {
    // The key defaults to empty, so a bare `unset` reaches the second call, which passes a null
    // value instead of an empty string.
    if (!key.empty())
      state->session().updateGlobalStateVariable(key, "");
    else
      state->session().updateGlobalStateVariable("", nullptr);
    co_return nullptr;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(utilities, unset, IOpUnSetEnvironment, "unset")
