#include "app/terminal_output.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "app/full_write.hpp"

namespace quorvane::app {

namespace {

// The most the writer takes for one write: text it holds can no longer be dropped.
constexpr std::size_t kMostWrittenAtOnce = std::size_t{1} << 16;

// The terminal device `fd` reaches, or 0 when it is no terminal.
dev_t terminalOf(int fd) {
  struct stat st {};
  return ::isatty(fd) && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) ? st.st_rdev : 0;
}

std::atomic<bool> taken{false};        // a TerminalOutput lives
std::atomic<bool> textWaits{false};   // its text waits for the terminal
std::atomic<bool> paused{false};      // its display is paused

std::mutex liveLock;
std::weak_ptr<TerminalOutput::State> live;  // the state of the output that lives

// The notice of a paused display on a row of its own, after what the terminal shows: the row the
// cursor is at when the text before ended a line, else the next one. Cleared with blanks, which
// any terminal takes.
TerminalOutput::PauseNotice noticeOnItsOwnRow(bool endsLine) {
  std::string text(TerminalOutput::kPausedText);
  return {(endsLine ? "" : "\r\n") + text, "\r" + std::string(text.size(), ' ') + "\r"};
}

}  // namespace

struct TerminalOutput::State {
  explicit State(int terminal, std::size_t most) : fd(terminal), mostWaiting(most) {}

  const int fd;
  const std::size_t mostWaiting;
  bool reaches[3] = {};  // which standard descriptors write to the terminal

  std::mutex lock;  // guards what follows
  std::condition_variable changed;
  std::string text;           // waiting, from `from` on
  std::size_t from = 0;
  std::size_t dropped = 0;    // bytes dropped since the writer last took text
  bool writing = false;       // the writer holds text it writes
  bool endsLine = true;       // the last text the writer took ended a line
  bool ending = false;        // the writer stops once nothing waits
  bool abandoned = false;     // the terminal refused a write, or the end's limit passed: text is dropped
  bool paused = false;        // the display is paused: the writer takes nothing
  std::optional<TerminalOutput::PauseNotice> notice;  // the one given for the pause, if any
  bool noticeShown = false;   // the pause's notice is written
  std::string noticeCleared;  // written as the display goes on, once the notice is shown

  std::size_t waitingSize() const { return text.size() - from; }

  void updateWaiting() { textWaits.store(writing || waitingSize() > 0 || dropped > 0, std::memory_order_relaxed); }

  // Under the lock: `data` joins the text waiting; past the limit the oldest text goes, up to a
  // line's start.
  bool add(std::string_view data) {
    if (abandoned) return false;
    bool wasIdle = !writing && waitingSize() == 0 && dropped == 0;
    text += data;
    if (waitingSize() > mostWaiting) {
      std::size_t cut = from + waitingSize() - mostWaiting;
      std::size_t lineStart = text.find('\n', cut);
      cut = lineStart == std::string::npos ? cut : lineStart + 1;
      dropped += cut - from;
      from = cut;
    }
    compact();
    updateWaiting();
    if (wasIdle) changed.notify_all();
    return true;
  }

  // The text gone from the front leaves the buffer once it is half of it, so that a long text is
  // not moved for each piece.
  void compact() {
    if (from * 2 < text.size()) return;
    text.erase(0, from);
    from = 0;
  }

  // Under the lock: the next piece to write, the line telling of dropped text first.
  std::string take() {
    std::string piece;
    if (dropped > 0) {
      piece = std::string(endsLine ? "" : "\n") + "[" + std::to_string(dropped) +
              " bytes of output dropped while the terminal took none]\n";
      dropped = 0;
    }
    std::size_t n = std::min(waitingSize(), kMostWrittenAtOnce);
    piece.append(text, from, n);
    from += n;
    compact();
    if (!piece.empty()) endsLine = piece.back() == '\n';
    return piece;
  }

  void dropAll() {
    abandoned = true;
    text.clear();
    from = 0;
    dropped = 0;
  }

  bool noticeDue() const { return paused && !noticeShown; }

  // Under the lock: the next piece to write, the pause's notice or its clearing first; nothing
  // once nothing is left to write.
  std::string next() {
    if (noticeDue()) {
      TerminalOutput::PauseNotice n = notice ? *notice : noticeOnItsOwnRow(endsLine);
      noticeShown = true;
      noticeCleared = std::move(n.cleared);
      return std::move(n.shown);
    }
    std::string piece;
    if (noticeShown) {
      noticeShown = false;
      piece = std::exchange(noticeCleared, {});
    }
    return piece + take();
  }

  // The writer's thread: writes the text as it comes until the end.
  void run() {
    std::unique_lock guard(lock);
    while (true) {
      changed.wait(guard, [this] {
        return abandoned || noticeDue() || (!paused && (ending || waitingSize() > 0 || dropped > 0 || noticeShown));
      });
      if (abandoned) break;
      std::string piece = next();
      if (piece.empty()) break;
      writing = true;
      guard.unlock();
      bool ok = writeToDescriptor(fd, piece);
      guard.lock();
      writing = false;
      if (!ok) dropAll();  // the terminal is gone
      updateWaiting();
      changed.notify_all();
    }
  }

  // Whether writeInFull's write to `to` goes to this terminal.
  bool takes(int to) const { return to == fd || (to >= 0 && to <= 2 && reaches[to]); }
};

TerminalOutput::TerminalOutput(int fd, std::size_t mostWaiting)
    : state_(std::make_shared<State>(fd, mostWaiting)) {
  dev_t device = terminalOf(fd);
  if (!device) {
    ended_ = true;
    return;
  }
  if (taken.exchange(true)) throw std::logic_error("the terminal's output is taken over already");
  for (int standard : {STDOUT_FILENO, STDERR_FILENO}) state_->reaches[standard] = terminalOf(standard) == device;
  writer_ = std::thread([state = state_] { state->run(); });
  {
    std::lock_guard guard(liveLock);
    live = state_;
  }
  routeWrites([state = state_](int to, std::string_view data) -> std::optional<bool> {
    if (!state->takes(to)) return std::nullopt;
    std::lock_guard guard(state->lock);
    return state->add(data);
  });
  // What the C library's standard error writes (the editor library's bell) waits as well.
  static std::FILE* const errorStream = [] {
    std::FILE* f = fullWriteFile(STDERR_FILENO, false);
    if (f) std::setvbuf(f, nullptr, _IONBF, 0);  // unbuffered, as standard error is
    return f;
  }();
  if (state_->reaches[STDERR_FILENO] && errorStream) cStandardError_ = std::exchange(stderr, errorStream);
}

TerminalOutput::~TerminalOutput() {
  if (end() || !taken.load()) return;
  routeWrites({});  // given up on: later writes go straight to the terminal
  taken.store(false);
}

bool TerminalOutput::end(std::optional<std::chrono::milliseconds> limit) {
  if (ended_) return !state_->abandoned;
  ended_ = true;
  if (cStandardError_) {
    std::fflush(stderr);
    stderr = cStandardError_;
  }
  {
    std::lock_guard guard(liveLock);
    live.reset();
  }
  State& s = *state_;
  std::unique_lock guard(s.lock);
  if (!limit) s.paused = false;  // nothing could let it go on any more
  paused.store(false, std::memory_order_relaxed);  // no display is paused once no output lives
  s.ending = true;
  s.changed.notify_all();
  auto allOut = [&s] { return s.abandoned || (!s.writing && s.waitingSize() == 0 && s.dropped == 0); };
  if (limit) s.changed.wait_for(guard, *limit, allOut);
  else s.changed.wait(guard, allOut);
  if (!allOut() || s.abandoned) {
    // The writer may be held in a write to a terminal that takes nothing: it is left to it, and
    // the route stays to drop what comes while the output lives.
    s.dropAll();
    textWaits.store(false, std::memory_order_relaxed);
    s.changed.notify_all();
    guard.unlock();
    writer_.detach();
    return false;
  }
  guard.unlock();
  routeWrites({});
  writer_.join();
  taken.store(false);
  return true;
}

bool TerminalOutput::waiting() { return textWaits.load(std::memory_order_relaxed); }

void TerminalOutput::pauseDisplay(bool pause, std::optional<PauseNotice> notice) {
  std::lock_guard guard(liveLock);
  auto state = live.lock();
  if (!state) return;
  std::lock_guard stateGuard(state->lock);
  if (pause && !state->noticeShown) state->notice = std::move(notice);
  state->paused = pause;
  paused.store(pause, std::memory_order_relaxed);
  state->changed.notify_all();
}

bool TerminalOutput::displayPaused() { return paused.load(std::memory_order_relaxed); }

}  // namespace quorvane::app
