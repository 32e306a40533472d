/*
 * Drops the broker connection and leaves the reconnecting to AppCore::keepConnected, which
 * connects again at a later poll unless `exiting` is set. A stop word sets that flag before the
 * drop, so the link then stays down.
 */
#include <array>

#include "quorvane/cmds/base.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

struct IOpReconnect : IOp {
  static constexpr const char* doc = R"(Run a full gateway reconnect cycle.

    Usage:
        reconnect [stop]

    Arguments:
        * stop: Optional flag to disconnect without reconnecting

    Returns:
        None (disconnects/reconnects the IB gateway)

    Examples:
        # Reconnect to gateway
        reconnect

        # Disconnect without reconnecting
        reconnect stop
    )";

  bool shutdown = false;

  // Case is ignored, so "STOP" matches; a word outside the list gives false and means an ordinary
  // reconnect, not an error.
  static bool isStopWord(const std::string& word) {
    static const std::array<const char*, 5> stops{"stop", "true", "shutdown", "goodbye", "bye"};
    std::string w = velkit::lower(word);
    for (const char* s : stops)
      if (w == s) return true;
    return false;
  }

  std::vector<DArg> argmap() override {
    return {velkit::arg("shutdown", shutdown, isStopWord,
                        {.deflt = false, .desc = "Whether to disconnect but NOT reconnect"})};
  }

  asio::awaitable<Value> run() override {
    // The flag is set first, so the connection keeper never sees the drop without it.
    if (shutdown) state->exiting = true;
    // Nothing here waits for the link to return, so the command can end while the broker is still
    // disconnected.
    state->ib()->disconnect();
    spdlog::warn("{}", velkit::pyStr(Value()));  // the broker's disconnect answers nothing
    co_return nullptr;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(utilities, reconnect, IOpReconnect, "reconnect")
