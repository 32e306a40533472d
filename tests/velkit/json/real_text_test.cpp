#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "velkit/json/real_text.hpp"
#include "velkit/value.hpp"

namespace {

constexpr char kUntouched = '#';

// The text putRealText writes for `d`, checking that it stays within kRealTextRoom bytes (its
// whole-word stores included): the bytes past the room must keep their filler.
std::string realText(double d) {
  std::array<char, velkit::kRealTextRoom + 16> buf;
  buf.fill(kUntouched);
  const char* const end = velkit::putRealText(buf.data(), d);
  for (std::size_t i = velkit::kRealTextRoom; i < buf.size(); ++i)
    if (buf[i] != kUntouched) ADD_FAILURE() << velkit::Value(d).dump() << " wrote past its room at " << i;
  return std::string(static_cast<const char*>(buf.data()), end);
}

}  // namespace

// The longest texts of each layout, and those the direct paths store as whole words, stay in
// their room and read as dump writes them.
TEST(RealText, LongestTextsStayInTheirRoomAndMatchDump) {
  const double lim = std::numeric_limits<double>::max();
  std::vector<double> reals = {-lim, -std::numeric_limits<double>::min(), -std::numeric_limits<double>::denorm_min(),
                               -2.2250738585072009e-308, -1.2345678901234567e-100, -1.2345678901234567e+100,
                               -123456789012345.67, -999999999999999.9, -0.00012345678901234567, -0.0001,
                               -0.00010000000000000002, -1234567.0, -0.0001234567, -123456789012345.0,
                               -0.000123456789012345, -1e-7, -9.99999999999999e-8, -1e15, -1e16,
                               std::nan(""), INFINITY, -INFINITY, -0.0, 0.0};
  std::mt19937_64 rng(11);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = rng() | (std::uint64_t{1} << 63);  // negative: the sign takes room too
    double d;
    std::memcpy(&d, &bits, sizeof d);
    reals.push_back(d);
  }
  for (double d : reals) EXPECT_EQ(realText(d), velkit::Value(d).dump());
}
