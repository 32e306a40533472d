#pragma once
// Client of the outside speech and sound service. Its operations never fail towards the caller
// (cancellation aside): failures are logged, the speech warning throttled per phrase.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velkit/http_client.hpp"
#include "velkit/value.hpp"

namespace voxbell {

// Time limits of every request: connecting is bounded, reading the answer is not. (Each request
// has its own transfer, so there is no pool to wait for, and a GET has no body to write.)
struct WebCallTimeout {
  std::chrono::milliseconds connect{333};
  std::chrono::milliseconds write{333};
  std::chrono::milliseconds pool{333};
  std::optional<std::chrono::milliseconds> read;  // none: no limit
};
inline const WebCallTimeout webcalltimeout{};

inline constexpr const char* kDefaultVoice = "default";

// Extra query parameters of `say`: texts are sent as they are, other values as their JSON text.
using ExtraParams = std::vector<std::pair<std::string, velkit::Value>>;

// Fields may be given by position or by name; the record must outlive the operations it runs.
struct VoxbellClient {
  std::optional<std::string> url;  // base address, used verbatim; none: not configured
  std::unique_ptr<velkit::HttpClient> client = std::make_unique<velkit::HttpClient>();
  std::map<std::string, double> errorHistory;  // phrase -> epoch seconds of its last warning
  int error_throttle_seconds = 30;

  // GET url + "/say" with voice, say, speed, prio -100 and the extra parameters, in this order.
  // An answer with a status other than 2xx is a failure, warned of like a transport failure.
  boost::asio::awaitable<void> say(std::string voice = kDefaultVoice, std::string say = "Hello World",
                                   int speed = 250, ExtraParams extra = {});
  // GET url + "/play" with the sound.
  boost::asio::awaitable<void> sound(std::string sound = "blip");

 private:
  velkit::HttpRequest requestFor(const std::string& path) const;
  void speakingFailed(const std::string& phrase, const std::exception_ptr& e);
};

}  // namespace voxbell
