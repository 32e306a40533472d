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
  for (const char* n : names) ::unsetenv(n);
  EXPECT_EQ(set.finnhubUrl, "https://finnhub.io");
  EXPECT_EQ(set.tradierUrl, "http://127.0.0.1:9");
  EXPECT_EQ(set.finnhubKey, "f-key");
  EXPECT_EQ(set.tradierKey, "t-key");
}

}  // namespace
