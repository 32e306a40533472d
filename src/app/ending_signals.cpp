#include "app/ending_signals.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

#include "velkit/start_signals.hpp"

namespace quorvane::app {

namespace {

constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kCount = std::size(kEnding);

// What the handler reaches: set before the handlers are installed, cleared after they are removed.
std::atomic<SessionStop*> handlerStop{nullptr};
std::atomic<int> handlerWake{-1};
std::atomic<unsigned> arrivals[kCount];
// Handlers running now, on any thread: the wake-up is closed only once none is.
std::atomic<int> handlersRunning{0};
static_assert(std::atomic<SessionStop*>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free);

struct sigaction before[kCount];
bool installed[kCount];

std::size_t indexOf(int signo) {
  for (std::size_t i = 0; i < kCount; ++i)
    if (kEnding[i] == signo) return i;
  return kCount;
}

void onEndingSignal(int signo) {
  const int saved = errno;
  handlersRunning.fetch_add(1);
  if (auto* stop = handlerStop.load()) stop->request(signo);
  if (auto i = indexOf(signo); i < kCount) arrivals[i].fetch_add(1);
  if (int fd = handlerWake.load(); fd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);  // a full counter already wakes the loop
  }
  handlersRunning.fetch_sub(1);
  errno = saved;
}

}  // namespace

EndingSignals::EndingSignals(boost::asio::any_io_executor ex, std::shared_ptr<SessionStop> stop, Arrival arrival)
    : stop_(std::move(stop)), arrival_(std::move(arrival)), wake_(ex) {
  int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot make the signals' wake-up");
  wake_.assign(fd);
  for (std::size_t i = 0; i < kCount; ++i) seen_[i] = arrivals[i].load();
  handlerWake.store(fd);
  handlerStop.store(stop_.get());
  for (std::size_t i = 0; i < kCount; ++i) {
    installed[i] = !velkit::ignoredAtStart(kEnding[i]);
    if (!installed[i]) continue;
    struct sigaction mine {};
    mine.sa_handler = onEndingSignal;
    // The handler runs with every ending signal held: signals that arrive together are handled
    // one after another, the first delivered first, rather than the last one's handler running
    // first on top of the others.
    sigemptyset(&mine.sa_mask);
    for (int held : kEnding) sigaddset(&mine.sa_mask, held);
    mine.sa_flags = SA_RESTART;
    ::sigaction(kEnding[i], &mine, &before[i]);
  }
  awaitWake();
}

EndingSignals::~EndingSignals() {
  // The wake-up is marked closed first: a handler running from here on, whatever its action,
  // writes to no descriptor; one that read it before is waited for (on another thread: one on
  // this thread has ended before this goes on), so none writes to it once closed and reused.
  handlerWake.store(-1);
  handlerStop.store(nullptr);
  for (std::size_t i = 0; i < kCount; ++i)
    if (std::exchange(installed[i], false)) ::sigaction(kEnding[i], &before[i], nullptr);
  while (handlersRunning.load() != 0) std::this_thread::yield();
}

void EndingSignals::restoreDefault(int signo) {
  auto i = indexOf(signo);
  if (i == kCount || !std::exchange(installed[i], false)) return;
  struct sigaction dflt {};
  dflt.sa_handler = SIG_DFL;
  ::sigaction(signo, &dflt, nullptr);
}

void EndingSignals::awaitWake() {
  wake_.async_wait(boost::asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code& ec) {
    if (ec) return;  // closed with this object
    std::uint64_t count = 0;
    [[maybe_unused]] auto n = ::read(wake_.native_handle(), &count, sizeof count);
    for (std::size_t i = 0; i < kCount; ++i)
      for (unsigned now = arrivals[i].load(); seen_[i] != now; ++seen_[i]) arrival_(kEnding[i]);
    awaitWake();
  });
}

}  // namespace quorvane::app
