#include <gtest/gtest.h>

#include <vector>

#include "quorvane/core/zone_offsets.hpp"

using namespace quorvane;
using namespace std::chrono;
using namespace date::literals;

namespace {

const date::time_zone* zone(const char* name) { return date::locate_zone(name); }

// Seconds since the epoch, of a moment or of a wall-clock time.
template <class Clock>
long long count(std::chrono::time_point<Clock, seconds> t) {
  return t.time_since_epoch().count();
}

// Wall-clock times every `step` over [from, to) in each zone, asked in turn so that the periods
// remembered keep changing: zones alternate, and every fourth question is a far winter date.
struct Walk {
  std::vector<const date::time_zone*> zones;
  date::local_seconds from, to;
  seconds step;
};

}  // namespace

// Both directions agree with the zone database: around the spring and autumn changes (the
// skipped and the repeated hour), in several zones, with the remembered periods stirred.
TEST(ZoneOffsets, AgreeWithTheZoneDatabaseAcrossChanges) {
  const auto ny = zone("America/New_York"), london = zone("Europe/London"), tokyo = zone("Asia/Tokyo"),
             sydney = zone("Australia/Sydney");
  const Walk walks[] = {
      {{ny}, date::local_days{2026_y / 3 / 6}, date::local_days{2026_y / 3 / 10}, minutes(15)},
      {{ny}, date::local_days{2026_y / 10 / 30}, date::local_days{2026_y / 11 / 3}, minutes(15)},
      {{ny, london}, date::local_days{2026_y / 3 / 27}, date::local_days{2026_y / 3 / 31}, minutes(10)},
      {{london, sydney, tokyo}, date::local_days{2026_y / 10 / 2}, date::local_days{2026_y / 10 / 6}, minutes(10)},
      {{ny}, date::local_days{1990_y / 1 / 1}, date::local_days{2040_y / 1 / 1}, hours(24 * 13 + 7)},
  };
  const date::local_seconds farWinter = date::local_days{2031_y / 1 / 15} + hours(12);
  int asked = 0;
  for (const auto& w : walks) {
    for (auto t = w.from; t < w.to; t += w.step) {
      for (const auto* z : w.zones) {
        if (++asked % 4 == 0) {
          ASSERT_EQ(count(zoneMoment(ny, farWinter)), count(ny->to_sys(farWinter, date::choose::earliest)));
        }
        ASSERT_EQ(count(zoneMoment(z, t)), count(z->to_sys(t, date::choose::earliest))) << z->name() << " " << date::format("%F %T", t);
        const date::sys_seconds moment{t.time_since_epoch()};
        ASSERT_EQ(count(zoneLocal(z, moment)), count(z->to_local(moment))) << z->name() << " " << date::format("%F %T", moment);
        // Each side of a change: the moment a second before and the one at it.
        const auto back = moment - seconds(1);
        ASSERT_EQ(count(zoneLocal(z, back)), count(z->to_local(back))) << z->name() << " " << date::format("%F %T", back);
      }
    }
  }
}

// The repeated hour of the autumn change reads as its first occurrence (daylight time), and a
// skipped time as the moment of the change, after either period was remembered last.
TEST(ZoneOffsets, RepeatedAndSkippedTimes) {
  const auto ny = zone("America/New_York");
  const date::local_seconds repeated = date::local_days{2026_y / 11 / 1} + hours(1) + minutes(30);
  const date::local_seconds skipped = date::local_days{2026_y / 3 / 8} + hours(2) + minutes(30);
  const date::local_seconds summer = date::local_days{2026_y / 7 / 1}, winter = date::local_days{2026_y / 12 / 1};
  for (auto before : {summer, winter}) {
    zoneMoment(ny, before);
    EXPECT_EQ(count(zoneMoment(ny, repeated)), count(date::sys_seconds{date::sys_days{2026_y / 11 / 1} + hours(5) + minutes(30)}));
    zoneMoment(ny, before);
    EXPECT_EQ(count(zoneMoment(ny, skipped)), count(date::sys_seconds{date::sys_days{2026_y / 3 / 8} + hours(7)}));
  }
}
