#include "quorvane/core/service_settings.hpp"

#include <cstdlib>

namespace quorvane {

namespace {

std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::string baseAddress(std::string url, const char* fallback) {
  if (url.empty()) url = fallback;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

ServiceSettings serviceSettingsFromEnvironment() {
  ServiceSettings s;
  s.finnhubUrl = baseAddress(envText("QUORVANE_FINNHUB_URL"), kFinnhubDefaultUrl);
  s.finnhubKey = envText("FINNHUB_KEY");
  s.tradierUrl = baseAddress(envText("QUORVANE_TRADIER_URL"), kTradierDefaultUrl);
  s.tradierKey = envText("TRADIER_KEY");
  return s;
}

}  // namespace quorvane
