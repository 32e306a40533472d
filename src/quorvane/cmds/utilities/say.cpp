/*
 * Joins the argument words with single spaces and speaks the phrase in a background task, so the
 * command returns without waiting for the speech.
 */
#include <fmt/ranges.h>

#include "quorvane/cmds/base.hpp"

namespace quorvane {

namespace {
// The phrase is taken by value so that the coroutine owns it while the speech call is suspended.
asio::awaitable<void> speakPhrase(AppCore* core, std::string phrase) {
  co_await core->speak.say(voxbell::kDefaultVoice, std::move(phrase));
}
}  // namespace

struct IOpSay : IOp {
  static constexpr const char* doc = R"(Speak a custom phrase using text-to-speech.

    Usage:
        say <phrase>

    Arguments:
        * phrase: The text to speak

    Returns:
        None (creates background task for speech)

    Examples:
        # Speak a message
        say Hello world

        # Speak with scheduled events
        say Position closed
    )";

  std::vector<std::string> what;

  std::vector<DArg> argmap() override { return {velkit::arg("*what", what)}; }

  asio::awaitable<Value> run() override {
    std::string phrase = fmt::format("{}", fmt::join(what, " "));
    AppCore* core = state;
    // The phrase doubles as the task's name.
    task_create(phrase, [core, phrase] { return speakPhrase(core, phrase); });
    co_return nullptr;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(utilities, say, IOpSay, "say")
