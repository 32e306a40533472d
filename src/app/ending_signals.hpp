#pragma once
// The signals that end a session (SIGINT, SIGTERM, SIGHUP), each with one handler of the
// session's own: it requests the session's stop at once (so that a long computation on the loop,
// or a runner about to start a line, sees it however late the loop hears of it) and wakes the
// loop, which then hands the arrival on. The handler is async-signal-safe and chains to nothing.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <functional>
#include <memory>

#include "quorvane/core/session_stop.hpp"

namespace quorvane::app {

class EndingSignals {
 public:
  // Called on the loop once per arrival, in the order the loop reads them.
  using Arrival = std::function<void(int signo)>;

  // Installs the handlers of those signals not ignored when the process started (they stay
  // ignored). One instance at a time; `stop` outlives it. Throws std::system_error when the
  // loop's wake-up cannot be made.
  EndingSignals(boost::asio::any_io_executor ex, std::shared_ptr<SessionStop> stop, Arrival arrival);
  // Puts back the actions the signals had before; a handler still running on another thread is
  // waited for, so none writes to the wake-up once it is closed.
  ~EndingSignals();
  EndingSignals(const EndingSignals&) = delete;
  EndingSignals& operator=(const EndingSignals&) = delete;

  // Gives `signo` its default action again (a signal after the loop has ended ends the process).
  void restoreDefault(int signo);

 private:
  void awaitWake();

  std::shared_ptr<SessionStop> stop_;
  Arrival arrival_;
  boost::asio::posix::stream_descriptor wake_;
  unsigned seen_[3] = {0, 0, 0};  // arrivals handed on, per signal
};

// The status shells give a death by `signo`.
constexpr int signalStatus(int signo) { return 128 + signo; }

}  // namespace quorvane::app
