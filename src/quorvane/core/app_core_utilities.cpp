// Console utilities of the core: user variables, paper logs and the connection keeper.
#include <spdlog/spdlog.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quorvane/core/app_core.hpp"
#include "velkit/errors.hpp"

namespace quorvane {

namespace asio = boost::asio;

void AppCore::updateGlobalStateVariable(const std::string& key, const Value& value) {
  if (key.empty()) return;
  // Null or an empty text deletes the variable; other values, including 0 and false, are stored.
  if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) {
    localvars.erase(key);
    return;
  }
  localvars[key] = value;
}

PaperLog& AppCore::paperLog(const std::string& key) {
  auto it = paperLogs_.find(key);
  // The log is created on the first request for its key; later requests get the same one.
  if (it == paperLogs_.end()) it = paperLogs_.emplace(key, PaperLog(key)).first;
  return it->second;
}

asio::awaitable<void> AppCore::keepConnected(std::chrono::steady_clock::duration poll) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(poll);
    co_await timer.async_wait(asio::use_awaitable);
    // The wait comes before this check, so the first reconnect is at least one poll away. Setting
    // exiting only pauses reconnecting; the loop itself ends by an exception, such as a cancelled
    // wait.
    if (exiting || !ib_ || ib_->isConnected()) continue;
    spdlog::warn("Broker connection is down; reconnecting (client {})...", clientId_);
    try {
      co_await ib_->connect(clientId_);
      spdlog::info("Broker reconnected (client {})", clientId_);
    } catch (const std::exception& e) {
      // Cancellation has to escape this handler, or the loop would treat it as a failed attempt
      // and go on. Other errors are logged and retried after the next poll.
      velkit::rethrowIfCancelled(std::current_exception());
      spdlog::warn("Broker reconnect failed, trying again: {}", e.what());
    }
  }
}

}  // namespace quorvane
