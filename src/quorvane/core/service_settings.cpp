/*
 * Builds the settings for outside services from environment variables, falling back to the
 * header's defaults. Base addresses pass through `baseAddress`, so paths can be appended to them
 * with a single slash, while the speech address is kept verbatim.
 */
#include "quorvane/core/service_settings.hpp"

#include <cstdlib>

namespace quorvane {

namespace {

// Makes an unset variable look the same as an empty one; `envTextOr` is for settings where the two
// differ.
std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The variable's text when it is set, even to the empty text; `fallback` when it is not.
std::string envTextOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

std::filesystem::path secCacheDirFromEnvironment() {
  if (auto dir = envText("QUORVANE_SEC_CACHE"); !dir.empty()) return dir;
  if (auto xdg = envText("XDG_CACHE_HOME"); !xdg.empty()) return std::filesystem::path(xdg) / "quorvane" / "sec";
  auto home = envText("HOME");
  return std::filesystem::path(home.empty() ? "." : home) / ".cache" / "quorvane" / "sec";
}

}  // namespace

// The fallback is chosen before the slashes are stripped, so a text of only "/" ends up empty
// instead of taking the fallback.
std::string baseAddress(std::string url, const char* fallback) {
  if (url.empty()) url = fallback;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

ServiceSettings serviceSettingsFromEnvironment() {
  ServiceSettings s;
  s.finnhubUrl = baseAddress(envText("QUORVANE_FINNHUB_URL"), kFinnhubDefaultUrl);
  s.finnhubKey = envText("FINNHUB_KEY");
  s.calendarExchange = envTextOr("QUORVANE_EXCHANGE", kCalendarDefaultExchange);
  s.userTimezone = envTextOr("QUORVANE_TIMEZONE", kDefaultUserTimezone);
  s.tradierUrl = baseAddress(envText("QUORVANE_TRADIER_URL"), kTradierDefaultUrl);
  s.tradierKey = envText("TRADIER_KEY");
  // Both Yahoo addresses change together; when the variable is empty, each keeps its own default
  // host.
  if (auto yahoo = envText("QUORVANE_YAHOO_URL"); !yahoo.empty()) {
    s.yahooUrl = baseAddress(yahoo, kYahooDefaultUrl);
    s.yahooCookieUrl = s.yahooUrl + "/";
  }
  s.httpsProxy = envText("HTTPS_PROXY");
  // The first non-empty spelling wins, upper case before lower; with neither, the default list of
  // local hosts stays.
  for (const char* name : {"NO_PROXY", "no_proxy"})
    if (auto hosts = envText(name); !hosts.empty()) {
      s.noProxy = hosts;
      break;
    }
  s.secArchivesUrl = baseAddress(envText("QUORVANE_SEC_URL"), kSecDefaultUrl);
  s.secDataUrl = baseAddress(envText("QUORVANE_SEC_DATA_URL"), kSecDefaultDataUrl);
  if (auto contact = envText("QUORVANE_SEC_CONTACT"); !contact.empty()) s.secIdentity = "Quorvane " + contact;
  s.secCacheDir = secCacheDirFromEnvironment();
  s.voxbellUrl = envText("QUORVANE_VOXBELL_URL");
  return s;
}

}  // namespace quorvane
