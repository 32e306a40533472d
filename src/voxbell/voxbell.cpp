/*
 * Each operation builds a request, awaits it on the client and turns a failure into a log line
 * instead of an exception. Address and time limits come from one shared helper, and cancellation
 * is let through before anything is logged. Speech failures also pass a per-phrase throttle, whose
 * history carries over between calls.
 */
#include "voxbell/voxbell.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>

#include "velkit/clock.hpp"
#include "velkit/errors.hpp"
#include "velkit/words.hpp"

namespace voxbell {

namespace {

// dump() would put JSON quotes around a text, so texts are taken out raw; the number 5 becomes 5.
std::string paramText(const velkit::Value& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

std::string failureText(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

velkit::HttpRequest VoxbellClient::requestFor(const std::string& path) const {
  velkit::HttpRequest req;
  req.url = url.value_or("") + path;  // an absent address leaves a bare path, which the client rejects
  req.connectTimeout = webcalltimeout.connect;
  req.timeout = webcalltimeout.read.value_or(std::chrono::milliseconds(0));
  return req;
}

boost::asio::awaitable<void> VoxbellClient::say(std::string voice, std::string say, int speed, ExtraParams extra) {
  try {
    auto req = requestFor("/say");
    req.query = {{"voice", voice}, {"say", say}, {"speed", std::to_string(speed)}, {"prio", "-100"}};
    // Taken before the loop appends, so extras are compared with the four built-in names. A clash
    // throws inside the try and ends as a logged warning, with nothing sent.
    const std::size_t fixed = req.query.size();
    for (const auto& [name, value] : extra) {
      for (std::size_t i = 0; i < fixed; ++i)
        if (req.query[i].first == name) throw velkit::ValueError("query parameter given twice: " + name);
      req.query.emplace_back(name, paramText(value));
    }
    auto answer = co_await client->request(std::move(req));  // its body is never read
    // A refusal by the service is a failure of the speech like an unreachable service.
    if (answer.status < 200 || answer.status > 299)
      throw velkit::ValueError("the speech service answered HTTP " + std::to_string(answer.status));
  } catch (...) {
    auto e = std::current_exception();
    velkit::rethrowIfCancelled(e);
    speakingFailed(say, e);
  }
}

void VoxbellClient::speakingFailed(const std::string& phrase, const std::exception_ptr& e) {
  double now = std::chrono::duration<double>(velkit::clock().now().time_since_epoch()).count();
  auto it = errorHistory.find(phrase);
  double last = it == errorHistory.end() ? 0.0 : it->second;
  // With 30 seconds, a phrase warned of at 1000 stays quiet at 1029 and warns again at 1030.
  // Suppressed failures leave the stored time alone, so a steadily failing phrase still warns
  // periodically.
  if (now - last < error_throttle_seconds) return;
  spdlog::warn("Speaking failed ({}) for: {}", velkit::lower(failureText(e)), phrase);
  errorHistory[phrase] = now;
}

boost::asio::awaitable<void> VoxbellClient::sound(std::string sound) {
  try {
    auto req = requestFor("/play");
    req.query = {{"sound", sound}};
    // The status is not looked at, so only a thrown failure is logged.
    co_await client->request(std::move(req));
  } catch (...) {
    velkit::rethrowIfCancelled(std::current_exception());
    spdlog::warn("Sound failed to send!");
  }
}

}  // namespace voxbell
