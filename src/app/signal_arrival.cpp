#include "app/signal_arrival.hpp"

#include <atomic>
#include <chrono>
#include <csignal>

#include "velkit/ending_signal.hpp"

namespace quorvane::app {

namespace {

constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP};

using Plain = void (*)(int);
using WithInfo = void (*)(int, siginfo_t*, void*);

// The handler each signal had before its record was put in front of it. Read from the record,
// which may run on any thread: atomics, lock-free, as a signal handler may use them.
struct Behind {
  std::atomic<Plain> plain{nullptr};
  std::atomic<WithInfo> withInfo{nullptr};
};
Behind behind[NSIG];
static_assert(std::atomic<Plain>::is_always_lock_free && std::atomic<WithInfo>::is_always_lock_free);

void record(int signo, siginfo_t* info, void* context) {
  velkit::noteEndingSignal(signo);
  if (signo <= 0 || signo >= NSIG) return;
  if (auto f = behind[signo].withInfo.load()) f(signo, info, context);
  else if (auto g = behind[signo].plain.load()) g(signo);
}

// When recordSignalArrivals last ran, on the loop's thread.
std::chrono::steady_clock::time_point recorded;
constexpr auto kRecordAgain = std::chrono::milliseconds(5);

bool isRecord(const struct sigaction& a) { return (a.sa_flags & SA_SIGINFO) && a.sa_sigaction == record; }

}  // namespace

void recordSignalArrivals() {
  recorded = std::chrono::steady_clock::now();
  for (int signo : kEnding) {
    struct sigaction now {};
    if (::sigaction(signo, nullptr, &now) != 0 || isRecord(now)) continue;
    const bool withInfo = now.sa_flags & SA_SIGINFO;
    if (!withInfo && (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN)) continue;
    // Not in front of a handler now: the record is not installed, so nothing reads these.
    behind[signo].withInfo.store(withInfo ? now.sa_sigaction : nullptr);
    behind[signo].plain.store(withInfo ? nullptr : now.sa_handler);
    struct sigaction mine = now;
    mine.sa_flags |= SA_SIGINFO;
    mine.sa_sigaction = record;
    ::sigaction(signo, &mine, nullptr);
  }
}

void recordSignalArrivalsAgain() {
  if (std::chrono::steady_clock::now() - recorded >= kRecordAgain) recordSignalArrivals();
}

int arrivedSignal() { return velkit::endingSignal(); }

}  // namespace quorvane::app
