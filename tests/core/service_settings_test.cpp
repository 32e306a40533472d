/*
 * Drives serviceSettingsFromEnvironment by changing the process environment and comparing the
 * settings it returns with the expected ones. The environment is the state all these tests share,
 * so each test first puts the variables it reads into a known state and unsets them before it
 * ends. They are left unset, not put back to what the caller had. Where a test reads several
 * times, each result is kept in its own variable, and what was set before an earlier read still
 * counts in the later ones.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "quorvane/core/service_settings.hpp"

namespace {

using quorvane::ServiceSettings;
using quorvane::serviceSettingsFromEnvironment;

// The one place that reads the environment: what each variable gives, unset and empty alike
// keeping the public services.
TEST(ServiceSettings, ReadFromTheEnvironmentOnce) {
  const char* names[] = {"QUORVANE_FINNHUB_URL", "FINNHUB_KEY", "QUORVANE_TRADIER_URL", "TRADIER_KEY"};
  // A developer's shell may export real keys or addresses, which would otherwise hide the defaults
  // checked below.
  for (const char* n : names) ::unsetenv(n);
  ServiceSettings plain = serviceSettingsFromEnvironment();
  EXPECT_EQ(plain.finnhubUrl, "https://finnhub.io");
  EXPECT_EQ(plain.tradierUrl, "https://api.tradier.com");
  EXPECT_EQ(plain.finnhubKey, "");
  EXPECT_EQ(plain.tradierKey, "");
  EXPECT_EQ(plain.finnhubPhaseTimeout, std::chrono::seconds(30));
  EXPECT_EQ(plain.optionChainTimeout, std::chrono::seconds(30));

  ::setenv("QUORVANE_FINNHUB_URL", "", 1);
  ::setenv("QUORVANE_TRADIER_URL", "http://127.0.0.1:9//", 1);
  ::setenv("FINNHUB_KEY", "f-key", 1);
  ::setenv("TRADIER_KEY", "t-key", 1);
  ServiceSettings set = serviceSettingsFromEnvironment();
  // Unset before the checks, so the values compared below must have been taken at the read and not
  // looked up again.
  for (const char* n : names) ::unsetenv(n);
  EXPECT_EQ(set.finnhubUrl, "https://finnhub.io");
  EXPECT_EQ(set.tradierUrl, "http://127.0.0.1:9");
  EXPECT_EQ(set.finnhubKey, "f-key");
  EXPECT_EQ(set.tradierKey, "t-key");
}

// The proxy: none unless HTTPS_PROXY holds one; loopback is reached directly unless NO_PROXY
// (or no_proxy) says otherwise.
TEST(ServiceSettings, ProxyFromTheEnvironment) {
  for (const char* n : {"HTTPS_PROXY", "NO_PROXY", "no_proxy"}) ::unsetenv(n);
  ServiceSettings plain = serviceSettingsFromEnvironment();
  EXPECT_EQ(plain.httpsProxy, "");
  EXPECT_EQ(plain.noProxy, "localhost,127.0.0.1,::1");
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:3128", 1);
  ::setenv("no_proxy", "internal.example", 1);
  ServiceSettings lower = serviceSettingsFromEnvironment();
  ::setenv("NO_PROXY", "corp.example", 1);
  // Both spellings are set at this read, no_proxy still holding internal.example, so it shows that
  // the upper-case one wins.
  ServiceSettings upper = serviceSettingsFromEnvironment();
  for (const char* n : {"HTTPS_PROXY", "NO_PROXY", "no_proxy"}) ::unsetenv(n);
  EXPECT_EQ(lower.httpsProxy, "http://127.0.0.1:3128");
  // A given list replaces the loopback default and is not added to it.
  EXPECT_EQ(lower.noProxy, "internal.example");
  EXPECT_EQ(upper.noProxy, "corp.example");
}

TEST(ServiceSettings, ResearchServicesFromTheEnvironment) {
  const char* names[] = {"QUORVANE_YAHOO_URL", "QUORVANE_SEC_URL", "QUORVANE_SEC_DATA_URL",
                         "QUORVANE_SEC_CONTACT", "QUORVANE_SEC_CACHE", "XDG_CACHE_HOME",
                         "QUORVANE_VOXBELL_URL"};
  for (const char* n : names) ::unsetenv(n);
  ServiceSettings plain = serviceSettingsFromEnvironment();
  EXPECT_EQ(plain.yahooUrl, "https://query2.finance.yahoo.com");
  EXPECT_EQ(plain.yahooCookieUrl, "https://fc.yahoo.com");
  EXPECT_EQ(plain.secArchivesUrl, "https://www.sec.gov");
  EXPECT_EQ(plain.secDataUrl, "https://data.sec.gov");
  EXPECT_EQ(plain.secIdentity, "Quorvane quorvane@example.com");
  // Only the last component is compared, which leaves the folder above it free to differ between
  // machines.
  EXPECT_EQ(plain.secCacheDir.filename(), "sec");
  EXPECT_EQ(plain.voxbellUrl, "");

  ::setenv("QUORVANE_YAHOO_URL", "http://127.0.0.1:7/", 1);
  ::setenv("QUORVANE_SEC_URL", "http://127.0.0.1:8", 1);
  ::setenv("QUORVANE_SEC_DATA_URL", "http://127.0.0.1:9//", 1);
  ::setenv("QUORVANE_SEC_CONTACT", "me@example.org", 1);
  ::setenv("XDG_CACHE_HOME", "/tmp/xdg", 1);
  ::setenv("QUORVANE_VOXBELL_URL", "http://127.0.0.1:5", 1);
  ServiceSettings set = serviceSettingsFromEnvironment();
  ::setenv("QUORVANE_SEC_CACHE", "/tmp/sec-here", 1);
  // XDG_CACHE_HOME is still set here: the explicit folder wins over it and is used as it stands,
  // without "quorvane/sec" appended.
  ServiceSettings cache = serviceSettingsFromEnvironment();
  for (const char* n : names) ::unsetenv(n);
  EXPECT_EQ(set.yahooUrl, "http://127.0.0.1:7");
  // One variable moves both Yahoo addresses away from the public hosts; this one ends in a slash,
  // while yahooUrl loses it.
  EXPECT_EQ(set.yahooCookieUrl, "http://127.0.0.1:7/");
  EXPECT_EQ(set.secArchivesUrl, "http://127.0.0.1:8");
  EXPECT_EQ(set.secDataUrl, "http://127.0.0.1:9");
  // The contact replaces only the address; the leading "Quorvane " stays.
  EXPECT_EQ(set.secIdentity, "Quorvane me@example.org");
  EXPECT_EQ(set.secCacheDir, "/tmp/xdg/quorvane/sec");
  EXPECT_EQ(set.voxbellUrl, "http://127.0.0.1:5");
  EXPECT_EQ(cache.secCacheDir, "/tmp/sec-here");
}

}  // namespace

namespace {

// The calendar's exchange and zone: unset gives the defaults, the empty text stays empty.
TEST(ServiceSettings, CalendarExchangeAndUserZone) {
  // One value goes into both variables, so "XLON" is also expected back as the zone, unchanged,
  // though it names an exchange.
  struct Case {
    const char* value;  // null: unset
    const char* exchange;
    const char* zone;
  } cases[] = {{nullptr, "NYSE", "America/New_York"}, {"", "", ""}, {"XLON", "XLON", "XLON"}};
  for (const auto& c : cases) {
    for (const char* n : {"QUORVANE_EXCHANGE", "QUORVANE_TIMEZONE"}) {
      if (c.value) ::setenv(n, c.value, 1);
      else ::unsetenv(n);
    }
    ServiceSettings s = serviceSettingsFromEnvironment();
    EXPECT_EQ(s.calendarExchange, c.exchange) << (c.value ? c.value : "unset");
    EXPECT_EQ(s.userTimezone, c.zone) << (c.value ? c.value : "unset");
  }
  // The last case leaves "XLON" in both variables, which later tests in the same process would
  // read.
  for (const char* n : {"QUORVANE_EXCHANGE", "QUORVANE_TIMEZONE"}) ::unsetenv(n);
}

}  // namespace
