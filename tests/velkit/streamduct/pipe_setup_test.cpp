/*
 * Checks how a pipe's capacity is raised, first as pure search logic with a fake system call, then
 * through setup on real pipes. The search tests pass a lambda that accepts or refuses sizes; the
 * setup tests compare the kernel's own figures before and after. LogCapture replaces the default
 * logger for its scope, so the exact log lines, or their absence, are part of what is checked.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "velkit/streamduct/async_pipe.hpp"
#include "velkit/streamduct/pipe_support.hpp"

namespace velkit {
namespace {

using namespace velkit::pipetest;

TEST(PipeCapacity, HalvesRefusedSizesUntilOneIsTakenOrNoneIsLeft) {
  struct Case {
    const char* name;
    long orig, max, acceptUpTo;  // the fake system takes sizes up to acceptUpTo
    std::vector<long> tried;
    long final;
    const char* mb;
  };
  // Sizes start at the maximum and halve while they stay above the current one. With all refused,
  // 131072 is the last try, since the next half, 65536, is the current size, which is then kept.
  // The MB text is the size divided by 1048576, so 262144 gives 0.25.
  const std::vector<Case> cases = {
      {"maximum taken", 65536, 1048576, 1 << 30, {1048576}, 1048576, "1.0"},
      {"taken at a quarter", 65536, 1048576, 262144, {1048576, 524288, 262144}, 262144, "0.25"},
      {"all refused", 65536, 1048576, 0, {1048576, 524288, 262144, 131072}, 65536, "0.0625"},
      {"maximum not above current", 65536, 65536, 1 << 30, {}, 65536, "0.0625"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    std::vector<long> tried;
    const long got = AsyncPIPE::growCapacity(c.orig, c.max, [&](long size) -> long {
      // Recorded before the refusal is thrown, so refused sizes are listed too.
      tried.push_back(size);
      if (size > c.acceptUpTo) throw std::system_error(EPERM, std::generic_category());
      return size;
    }, true);
    EXPECT_EQ(got, c.final);
    EXPECT_EQ(tried, c.tried);
    std::vector<std::string> expected = {
        fmt::format("trace|Current pipe size is: {} but system max per user is {}", c.orig, c.max)};
    for (long t : c.tried) expected.push_back(fmt::format("trace|Trying pipe size: {}...", t));
    // Logged only when a size was taken; the closing info line comes in every case.
    if (c.final != c.orig) expected.push_back(fmt::format("trace|Successfully set pipe size to: {}!", c.final));
    expected.push_back(fmt::format("info|New pipe size is: {} MB", c.mb));
    EXPECT_EQ(logs.lines(), expected);
  }
}

TEST(PipeCapacity, ReportsTheCapacityTheSystemChose) {
  LogCapture logs;
  // The result is what the setter returns, not the 100000 requested: a system may round a request
  // up.
  EXPECT_EQ(AsyncPIPE::growCapacity(4096, 100000, [](long) { return 131072L; }, false), 131072);
  EXPECT_TRUE(logs.lines().empty());
}

long systemMax() {
  std::ifstream in("/proc/sys/fs/pipe-max-size");
  // Stays 0 when the file cannot be opened, which makes the ASSERT_LT in the setup test fail
  // instead of comparing against a made-up limit.
  long v = 0;
  in >> v;
  return v;
}

TEST(PipeSetup, RaisesTheWriteEndToTheSystemMaximumOnce) {
  asio::io_context io;
  const long max = systemMax();
  AsyncPIPE p;
  const long before = ::fcntl(*p.write_fd(), F_GETPIPE_SZ);
  ASSERT_LT(before, max) << "the system maximum is the default size; nothing to raise";
  {
    LogCapture logs;
    p.setup(io.get_executor());
    EXPECT_TRUE(p.bound());
    EXPECT_EQ(::fcntl(*p.write_fd(), F_GETPIPE_SZ), max);
    ASSERT_GE(logs.lines().size(), 3u);
    EXPECT_EQ(logs.lines().front(),
              fmt::format("trace|Current pipe size is: {} but system max per user is {}", before, max));
    EXPECT_EQ(logs.lines()[1], fmt::format("trace|Trying pipe size: {}...", max));
  }
  {
    LogCapture logs;  // again: already at the maximum, nothing is tried
    p.setup(io.get_executor());
    // Only the current-size line and the closing info line remain.
    ASSERT_EQ(logs.lines().size(), 2u);
    EXPECT_EQ(logs.lines()[0],
              fmt::format("trace|Current pipe size is: {} but system max per user is {}", max, max));
  }
  {
    LogCapture logs;  // quiet sizing still sizes
    // A fresh pipe is needed, as the first one is already at the maximum and could not show any
    // growth.
    AsyncPIPE q;
    q.setup(io.get_executor(), false);
    EXPECT_EQ(::fcntl(*q.write_fd(), F_GETPIPE_SZ), max);
    EXPECT_TRUE(logs.lines().empty());
  }
}

TEST(PipeSetup, ReadOnlyEndOnlyBindsTheLoop) {
  asio::io_context io;
  RawPipe raw;
  // Both ends share one buffer, so its capacity can be watched from the write end that the
  // AsyncPIPE does not hold.
  const long before = ::fcntl(raw.w, F_GETPIPE_SZ);
  AsyncPIPE p(raw.releaseRead());
  LogCapture logs;
  p.setup(io.get_executor());
  EXPECT_TRUE(p.bound());
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(::fcntl(raw.w, F_GETPIPE_SZ), before);
}

}  // namespace
}  // namespace velkit
