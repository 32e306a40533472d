#include "velkit/completion.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <optional>

#include "support/hang_guard.hpp"
#include "velkit/errors.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Each waiter ends once: answering true when signalled (before its wait or during it, several
// waiters at once), false when its own limit passes first, and with a cancellation when it is
// cancelled; a wait that ended leaves nothing behind for a later signal.
TEST(Completion, WaitersEndAtTheSignalTheirLimitOrTheirCancellation) {
  enum class Then { signal, signalBefore, nothing, cancel };
  struct Case {
    const char* name;
    Then then;
    std::optional<bool> answer;  // none: it ends with a cancellation
  } cases[] = {{"signalled while waiting", Then::signal, true},
               {"signalled before", Then::signalBefore, true},
               {"limit passes", Then::nothing, false},
               {"cancelled", Then::cancel, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    velkit::Completion done;
    if (c.then == Then::signalBefore) done.signal();
    struct Waiter {
      asio::cancellation_signal stop;
      bool ended = false;
      std::optional<bool> answer;
      std::exception_ptr failure;
    } waiters[2];
    const auto limit = c.then == Then::nothing ? 10ms : 24h;
    for (auto& w : waiters)
      asio::co_spawn(io, done.wait(limit), asio::bind_cancellation_slot(w.stop.slot(), [&w](std::exception_ptr e, bool signalled) {
                       w.ended = true;
                       w.failure = e;
                       if (!e) w.answer = signalled;
                     }));
    io.poll();
    if (c.then == Then::signal) done.signal();
    if (c.then == Then::cancel)
      for (auto& w : waiters) w.stop.emit(asio::cancellation_type::terminal);
    const auto deadline = std::chrono::steady_clock::now() + testsupport::hangGuard();
    while (!(waiters[0].ended && waiters[1].ended) && std::chrono::steady_clock::now() < deadline) {
      io.restart();
      io.run_one_for(5ms);
    }
    for (const auto& w : waiters) {
      ASSERT_TRUE(w.ended);
      EXPECT_EQ(w.answer, c.answer);
      EXPECT_EQ(velkit::isCancellation(w.failure), !c.answer.has_value());
    }
    done.signal();  // no waiter is left to wake
  }
}

}  // namespace
