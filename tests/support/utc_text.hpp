#pragma once
// A UTC moment written "YYYY-MM-DD HH:MM:SS", for tests.
#include <chrono>
#include <cstdio>
#include <date/date.h>

namespace testsupport {

inline date::sys_seconds utcAt(const char* text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
  return date::sys_days{date::year{y} / mo / d} + std::chrono::hours{h} + std::chrono::minutes{mi} +
         std::chrono::seconds{s};
}

}  // namespace testsupport
