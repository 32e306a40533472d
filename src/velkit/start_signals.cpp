#include "velkit/start_signals.hpp"

#include <signal.h>

#include <bitset>

namespace velkit {

namespace {

// Read before main runs, ahead of any handler the program sets.
std::bitset<NSIG> ignoredSignals() {
  std::bitset<NSIG> ignored;
  for (int signo = 1; signo < NSIG; ++signo) {
    struct sigaction action {};
    if (::sigaction(signo, nullptr, &action) == 0 && !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN)
      ignored.set(static_cast<std::size_t>(signo));
  }
  return ignored;
}

const std::bitset<NSIG> atStart = ignoredSignals();

}  // namespace

bool ignoredAtStart(int signo) { return signo > 0 && signo < NSIG && atStart.test(static_cast<std::size_t>(signo)); }

}  // namespace velkit
