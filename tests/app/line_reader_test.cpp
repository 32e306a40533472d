// Input lines awaited on the loop: the loop runs on while the input pauses, and the input's own
// descriptor is left as it was.
#include "app/line_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/scratch_dir.hpp"

namespace {

namespace asio = boost::asio;
using quorvane::app::LineReader;

// Runs `body` on a fresh loop until it ends; its failure is rethrown.
template <class F>
void runOnLoop(F body) {
  asio::io_context ctx;
  std::exception_ptr failure;
  asio::co_spawn(ctx, body(ctx), [&](std::exception_ptr e) { failure = e; });
  ctx.run();
  if (failure) std::rethrow_exception(failure);
}

TEST(LineReader, TheLoopRunsWhileTheInputPauses) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int flagsBefore = ::fcntl(fds[0], F_GETFL);
  std::atomic<int> ticks{0};
  std::atomic<bool> done{false};
  int ticksDuringPause = 0;
  // The writer stops mid-line and goes on only once the loop has ticked a few times (or after a
  // long limit, when it does not).
  std::thread writer([&] {
    auto put = [&](const std::string& s) { ASSERT_EQ(::write(fds[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); };
    put("add AAPL\nwhen");
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ticks < 3 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ticksDuringPause = ticks;
    put("rule x\r\n\n" + std::string(200'000, 'w') + "\nlast line without newline");
    ::close(fds[1]);
  });

  std::vector<std::optional<std::string>> lines;
  runOnLoop([&](asio::io_context& ctx) -> asio::awaitable<void> {
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
          asio::steady_timer t(ctx);
          while (!done) {
            t.expires_after(std::chrono::milliseconds(5));
            co_await t.async_wait(asio::use_awaitable);
            ++ticks;
          }
        },
        asio::detached);
    LineReader input(ctx.get_executor(), fds[0]);
    for (int i = 0; i < 6; ++i) lines.push_back(co_await input.next());
    done = true;
  });
  writer.join();

  EXPECT_GE(ticksDuringPause, 3);
  std::vector<std::optional<std::string>> want = {"add AAPL", "whenrule x\r", "", std::string(200'000, 'w'),
                                                  "last line without newline", std::nullopt};
  EXPECT_TRUE(lines == want);
  EXPECT_EQ(::fcntl(fds[0], F_GETFL), flagsBefore);  // never made non-blocking
  ::close(fds[0]);
}

TEST(LineReader, AnInputThatCannotBeReadFailsInsteadOfEnding) {
  testsupport::ScratchDir dir;
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::error_code failure;
  runOnLoop([&](asio::io_context& ctx) -> asio::awaitable<void> {
    LineReader input(ctx.get_executor(), fd);
    try {
      co_await input.next();
    } catch (const std::system_error& e) {
      failure = e.code();
    }
  });
  EXPECT_EQ(failure, std::error_code(EISDIR, std::generic_category()));
  ::close(fd);
}

}  // namespace
