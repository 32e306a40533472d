// How every broker request begins, on its own: a connected broker asks the caller's
// cancellation first, so a request of a caller already cancelled (its line stopped) ends before
// anything is asked, also for a caller whose own awaits no longer check it; a broker that is not
// connected refuses every request.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "support/core_fixture.hpp"
#include "velkit/errors.hpp"

namespace qtest {

using RequestBeginsTest = CoreTest;

TEST_F(RequestBeginsTest, ACancelledCallerOrADisconnectedBrokerAsksNothing) {
  struct Unconnected : ScriptedBroker {
    bool isConnected() const override { return false; }
  };
  ScriptedBroker connected;
  Unconnected unconnected;
  struct Case {
    const BrokerLink* broker;
    bool cancelled;
    bool awaitsCheck;  // the caller's awaits end at its cancellation before the request begins
    const char* outcome;
  } cases[] = {
      {&connected, false, true, "asked"},
      {&connected, true, true, "cancelled"},
      {&connected, true, false, "cancelled"},
      {&connected, false, false, "asked"},
      {&unconnected, false, true, "not connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.outcome) + (c.awaitsCheck ? "" : ", awaits unchecked"));
    asio::cancellation_signal signal;
    std::string outcome = "pending";
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
          co_await asio::this_coro::throw_if_cancelled(c.awaitsCheck);
          if (c.cancelled) {
            // The caller's line stops while it waits; it goes on to ask the broker all the same.
            asio::steady_timer wait(co_await asio::this_coro::executor, std::chrono::hours(1));
            try {
              co_await wait.async_wait(asio::use_awaitable);
            } catch (const boost::system::system_error&) {
            }
          }
          co_await c.broker->requestBegins();
        },
        asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e) {
          outcome = !e                           ? "asked"
                    : velkit::isCancellation(e) ? "cancelled"
                    : [&] {
                        try {
                          std::rethrow_exception(e);
                        } catch (const NotConnected&) {
                          return "not connected";
                        } catch (...) {
                          return "failed";
                        }
                      }();
        }));
    ioc.restart();
    ioc.poll();
    if (c.cancelled) signal.emit(asio::cancellation_type::terminal);
    ioc.restart();
    ioc.run();
    EXPECT_EQ(outcome, c.outcome);
  }
}

}  // namespace qtest
