// The host's date follows TZ as the C library reads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "quorvane/core/host_date.hpp"
#include "velkit/clock.hpp"

namespace host_date_test {

using namespace date;

// Sets TZ (or unsets it) for one test and puts back what was there.
class ZoneSetting {
 public:
  explicit ZoneSetting(const char* value) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    value ? ::setenv("TZ", value, 1) : ::unsetenv("TZ");
  }
  ~ZoneSetting() { saved_ ? ::setenv("TZ", saved_->c_str(), 1) : ::unsetenv("TZ"); }

 private:
  std::optional<std::string> saved_;
};

TEST(HostDate, FollowsTzAtTheClocksNow) {
  // 2026-04-10 22:30 UTC: already April 11 in Tokyo, still April 10 in New York and UTC.
  velkit::setClock(std::make_shared<velkit::FixedClock>(sys_days{2026_y / 4 / 10} + std::chrono::hours(22) +
                                                         std::chrono::minutes(30)));
  struct Case {
    const char* tz;
    year_month_day today;
    const char* zone;
  } cases[] = {
      {"Asia/Tokyo", 2026_y / 4 / 11, "Asia/Tokyo"},
      {":America/New_York", 2026_y / 4 / 10, "America/New_York"},
      {"", 2026_y / 4 / 10, "UTC"},
      {"Nowhere/Nothing", 2026_y / 4 / 10, "UTC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    ZoneSetting tz(c.tz);
    EXPECT_EQ(quorvane::hostToday(), c.today);
    EXPECT_EQ(quorvane::hostZone(), locate_zone(c.zone));
    EXPECT_EQ(quorvane::hostMidnight(), local_days{c.today});
  }
  velkit::setClock(nullptr);
}

}  // namespace host_date_test
