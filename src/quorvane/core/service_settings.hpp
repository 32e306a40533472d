#pragma once
// What the clients of outside services need to reach them: base addresses, keys and time
// limits. Read once at start-up; tests build their own value.
#include <chrono>
#include <string>

namespace quorvane {

inline constexpr const char* kFinnhubDefaultUrl = "https://finnhub.io";
inline constexpr std::chrono::seconds kFinnhubPhaseTimeout{30};
inline constexpr const char* kTradierDefaultUrl = "https://api.tradier.com";
inline constexpr std::chrono::seconds kOptionChainTimeout{30};

struct ServiceSettings {
  // The calendar service: base address (no trailing "/"), token (empty: not configured), and
  // the limit of each phase of a request (connecting; waiting for or reading the answer, in
  // whole seconds).
  std::string finnhubUrl = kFinnhubDefaultUrl;
  std::string finnhubKey;
  std::chrono::milliseconds finnhubPhaseTimeout = kFinnhubPhaseTimeout;

  // The option-chain service: base address (no trailing "/"), token (empty: not configured),
  // and the limit of a whole request.
  std::string tradierUrl = kTradierDefaultUrl;
  std::string tradierKey;
  std::chrono::milliseconds optionChainTimeout = kOptionChainTimeout;
};

// The settings from the environment: QUORVANE_FINNHUB_URL and QUORVANE_TRADIER_URL (an unset or
// empty one keeps the public service; trailing "/" removed), FINNHUB_KEY and TRADIER_KEY.
ServiceSettings serviceSettingsFromEnvironment();

// `url` without trailing "/", or `fallback` when it is empty.
std::string baseAddress(std::string url, const char* fallback);

}  // namespace quorvane
