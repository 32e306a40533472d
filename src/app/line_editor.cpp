// The line editor: keys are read by the event loop without waiting and handed to readline's
// owner one at a time, or, inside a bracketed paste, put into the line as they come; the loop
// takes the signals and tells the owner.
#include "app/line_editor.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "app/completion.hpp"
#include "app/full_write.hpp"
#include "app/history_file.hpp"
#include "app/owned_fd.hpp"
#include "app/readline_owner.hpp"
#include "app/terminal_keys.hpp"
#include "app/terminal_output.hpp"
#include "app/terminal_text.hpp"
#include "app/toolbar.hpp"

namespace quorvane::app {

namespace asio = boost::asio;

namespace {

// Typed alone once a paste stopped coming, the key that ends it: the paste's end marker may never come.
constexpr char kStalledPasteEnd = '\x07';

// The terminal's key descriptor again, as the stdio stream readline reads its modes and size from.
std::FILE* libraryStream(int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  std::FILE* file = copy >= 0 ? ::fdopen(copy, "r") : nullptr;
  if (!file) {
    if (copy >= 0) ::close(copy);
    throw std::runtime_error("cannot copy the descriptor of the terminal's keys");
  }
  return file;
}

// Where the editor draws: standard output, written in full and unwatched.
std::FILE* drawStream() {
  static std::FILE* draw = fullWriteFile(STDOUT_FILENO, false);
  return draw ? draw : stdout;
}

}  // namespace

LineEditor::LineEditor(asio::any_io_executor ex, const velkit::CommandTable& table)
    : ex_(ex),
      keyFd_(TerminalKeys::openTerminal()),
      ready_(ex, TerminalKeys::readinessOf(keyFd_.get())),
      keys_(keyFd_.get()),
      libraryKeys_(libraryStream(keyFd_.get())),
      terminalSignals_(ex, SIGWINCH, SIGCONT),
      settled_(ex),
      table_(table),
      library_(libraryKeys_.get(), drawStream(), *this) {
  watchStandardWrites([this](std::string_view text) { beforeOutput(text); });
  awaitTerminalSignals();
  awaitKeysWhileNotReading();
}

LineEditor::~LineEditor() {
  watchStandardWrites({});
  terminalSignals_.cancel();
  settled_.cancel();
  finishLine();
}

void LineEditor::awaitTerminalSignals() {
  // A signal that came in the turn the editor ends completes with success after it is gone.
  terminalSignals_.async_wait([this, alive = std::weak_ptr<bool>(alive_)](const boost::system::error_code& ec, int signo) {
    if (ec || !alive.lock()) return;
    bool shown = editing_ && !hidden_;
    if (signo == SIGWINCH) {
      library_.followScreenSize(shown);
      awaitWidthSettled();
    }
    if (signo == SIGCONT) {
      library_.retakeTerminal();  // the shell set its own modes meanwhile
      if (shown) drawAfresh();
    }
    awaitTerminalSignals();
  });
}

void LineEditor::awaitWidthSettled() {
  settling_ = true;
  settled_.expires_after(kWidthSettles);  // a wait under way ends cancelled
  settled_.async_wait([this, alive = std::weak_ptr<bool>(alive_)](const boost::system::error_code& ec) {
    if (ec || !alive.lock()) return;
    settling_ = false;
    if (resized_ && editing_ && !hidden_) resized_();
  });
}

// Below what was printed while the console was stopped (the shell's lines), erasing none of it:
// the cursor is on a fresh row of its own.
void LineEditor::drawAfresh() {
  hidden_ = true;  // the screen no longer shows the line where it was drawn
  if (continued_) continued_();
  hidden_ = false;
  library_.draw(false);
}

void LineEditor::lineEnded(std::optional<std::string> line) {
  entered_ = std::move(line);
  lineDone_ = true;
  editing_ = false;
}

std::vector<std::string> LineEditor::completionsOf(std::string_view line, std::size_t start,
                                                         std::string_view word, bool ignoreCase) {
  if (!completing_) return {};
  return completions(table_, line, start, word, ignoreCase);
}

// The completions listed below the line, as printed output, and the line drawn again below them.
void LineEditor::listCompletions(const std::vector<std::string>& words) {
  if (editing_ && !hidden_) {
    library_.moveBelowLine();
    hidden_ = true;
  }
  std::cout << completionListing(words, terminalColumns()) << std::flush;
  drawLine();
}

void LineEditor::startLine(const std::string& prompt) {
  lineDone_ = false;
  entered_.reset();
  editing_ = true;
  hidden_ = false;
  pasting_ = false;
  searchPaste_.reset();
  library_.startLine(prompt);
}

void LineEditor::takeKeys() {
  while (!lineDone_) {
    if (pasting_) {
      takePaste();
      if (pasting_) return;
    } else if (library_.holdsKey()) {
      library_.takeKey();
    } else if (keys_.takePasteStart()) {
      beginPaste();
    } else if (keys_.buffered() && !sequenceAwaited()) {
      if (library_.terminalActsOn(keys_.peek())) {
        if (actAsTerminal(keys_.next()) == SIGINT) {
          endLineAtInterrupt();
          return;  // it ends the session: nothing typed after it is taken
        }
        continue;
      }
      library_.takeKey();
    } else {
      return;
    }
  }
}

// Whatever the editor was in the middle of (a search, a quoted key, Esc, a count), the paste's
// keys are never taken as keys: nothing in it runs.
void LineEditor::beginPaste() {
  pasting_ = true;
  if (library_.searching()) searchPaste_.emplace();
  else library_.beginPaste();
}

void LineEditor::takePaste() {
  // A Ctrl-G typed once the paste stopped coming ends it; inside the paste it is text.
  bool ended = keys_.takeAfterPause(kStalledPasteEnd, pasteStall());
  std::string text = ended ? std::string() : keys_.takePasted(ended, kStalledPasteEnd, pasteStall());
  if (!ended) ended = keys_.takeAfterPause(kStalledPasteEnd, pasteStall());  // typed while a line ran
  bool shown = editing_ && !hidden_;
  if (searchPaste_) {
    *searchPaste_ += text;
    if (!ended) return;
    pasting_ = false;
    // What the search did not take (it ended) goes into the line.
    std::string pasted = std::exchange(searchPaste_, std::nullopt).value();
    if (auto left = library_.search(pasted); !left.empty()) library_.insertPasted(left, shown);
    return;
  }
  if (!text.empty()) library_.insertPasted(text, shown);
  if (!ended) return;
  pasting_ = false;
  library_.endPaste(shown);
}

std::chrono::milliseconds LineEditor::pasteStall() const {
  constexpr std::chrono::milliseconds kLibraryDefault{500};  // the line library's own keyseq-timeout
  auto wait = library_.keySequenceTimeout();
  return wait.count() > 0 ? wait : kLibraryDefault;
}

// The terminal acts on no key itself: the key that it would have turned into a signal sends it
// here, to the terminal's foreground processes as the terminal does, and its Ctrl-S and Ctrl-Q
// pause and resume the display.
int LineEditor::actAsTerminal(int key) {
  if (auto flow = library_.flowOfKey(key); flow != ReadlineOwner::Flow::none) {
    bool pause = flow == ReadlineOwner::Flow::pause;
    TerminalOutput::pauseDisplay(pause, pause && pauseNotice_ ? pauseNotice_() : std::nullopt);
    return 0;
  }
  int signo = library_.signalOfKey(key);
  pid_t group = ::tcgetpgrp(keyFd_.get());
  if (group <= 0 || ::killpg(group, signo) != 0) ::raise(signo);
  return signo;
}

bool LineEditor::keysWaiting() {
  // readline reads no key ahead past one the terminal would act on: takeKeys takes it.
  return (keys_.buffered() || keys_.readWaiting()) && !library_.terminalActsOn(keys_.peek());
}

// While no line is read, the keys wait for the next prompt; those the terminal would act on are
// acted on as they come, outside a paste.
void LineEditor::awaitKeysWhileNotReading() {
  if (reading_ || watching_ || keys_.ended()) return;
  watching_ = true;
  ready_.async_wait(asio::posix::stream_descriptor::wait_read,
                    [this, alive = std::weak_ptr<bool>(alive_)](const boost::system::error_code& ec) {
                      if (!alive.lock()) return;
                      watching_ = false;
                      if (reading_) return;  // the prompt reads them
                      if (!ec) takeKeysAhead();
                      awaitKeysWhileNotReading();
                    });
}

void LineEditor::takeKeysAhead() {
  keys_.readWaiting();
  keys_.takeOutsidePastes(
      [this](unsigned char key) {
        if (!library_.terminalActsOn(key)) return false;
        actAsTerminal(key);
        return true;
      },
      kStalledPasteEnd, pasteStall());
}

void LineEditor::readKeys() {
  if (keys_.readWaiting()) sequenceDue_ = std::chrono::steady_clock::now() + library_.keySequenceTimeout();
}

bool LineEditor::sequenceAwaited() const {
  if (!keys_.sequenceUnfinished()) return false;
  return library_.keySequenceTimeout().count() == 0 || std::chrono::steady_clock::now() < sequenceDue_;
}

asio::awaitable<void> LineEditor::keysOrTime(std::chrono::steady_clock::time_point until) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(ex_, until);
  co_await (ready_.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable) ||
            timer.async_wait(asio::use_awaitable));
}

void LineEditor::finishLine() {
  pasting_ = false;
  searchPaste_.reset();
  if (!editing_) return;  // Enter or the end of input took it
  editing_ = false;
  library_.abandonLine(!hidden_);
}

void LineEditor::endLineAtInterrupt() {
  struct sigaction taken {};
  if (::sigaction(SIGINT, nullptr, &taken) != 0 || taken.sa_handler == SIG_IGN) return;  // the session goes on
  interrupted_ = true;
  bool shown = editing_ && !hidden_;
  finishLine();
  if (shown) library_.moveBelowLine();
}

void LineEditor::hideLine() {
  if (!editing_ || hidden_) return;
  hidden_ = true;
  library_.hide();
}

void LineEditor::drawLine() {
  if (!editing_ || !hidden_) return;
  hidden_ = false;
  library_.draw(!outputEndsLine_);
}

void LineEditor::beforeOutput(std::string_view text) {
  if (!text.empty()) outputEndsLine_ = text.back() == '\n';
  if (!editing_ || hidden_) return;
  hideLine();
  // Drawn again once this turn of the loop has printed what it prints. The write may come
  // through the C library (the log's stream): nothing is thrown back into it.
  try {
    asio::post(ex_, [this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.lock()) drawLine();
    });
  } catch (...) {
    drawLine();
  }
}

void LineEditor::printAbove(const std::function<void()>& print) {
  bool shown = editing_ && !hidden_;
  hideLine();
  print();
  if (shown) drawLine();
}

bool LineEditor::outOfView(std::size_t rowsAbove) const {
  if (!editing_) return false;
  auto [rows, columns] = library_.screenSize();
  if (rows <= 0 || columns <= 0) return false;
  std::size_t width = columnsOf(library_.prompt()) + columnsOf(library_.line());
  return rowsAbove + width / static_cast<std::size_t>(columns) + 1 > static_cast<std::size_t>(rows);
}

asio::awaitable<std::optional<std::string>> LineEditor::readEntered(std::string prompt, bool commandLine,
                                                                       std::function<void()> idle,
                                                                       std::chrono::milliseconds period) {
  if (reading_) throw std::logic_error("the terminal is read already: one reader at a time");
  reading_ = true;
  ready_.cancel();  // the wait while no line was read
  struct Reading {
    LineEditor& editor;
    ~Reading() {
      editor.reading_ = false;
      try {
        editor.awaitKeysWhileNotReading();
      } catch (...) {  // the keys then wait for the prompt unread
      }
    }
  } reading{*this};
  completing_ = commandLine;
  readKeys();  // typed while the last line ran
  // A sequence they leave unfinished is waited for from now, however long ago they came.
  sequenceDue_ = std::chrono::steady_clock::now() + library_.keySequenceTimeout();
  startLine(prompt);
  // The idle work keeps its pace whether keys come or not.
  auto due = std::chrono::steady_clock::now() + period;
  try {
    while (true) {
      if (interrupted_) {
        // The session ends: the line was ended on the screen, and nothing more is drawn.
        asio::steady_timer ending(ex_, std::chrono::seconds(1));
        co_await ending.async_wait(asio::use_awaitable);
        continue;
      }
      takeKeys();
      if (lineDone_ || keys_.ended()) break;
      auto now = std::chrono::steady_clock::now();
      if (now >= due) {
        due = now < due + period ? due + period : now + period;
        if (idle) idle();
      } else {
        co_await keysOrTime(sequenceAwaited() ? std::min(due, sequenceDue_) : due);
        readKeys();  // also when the time came: the rest of a sequence may have come with it
      }
    }
  } catch (...) {
    finishLine();
    throw;
  }
  finishLine();  // at the end of input
  if (keys_.ended() && !lineDone_) co_await hangUp();
  co_return std::exchange(entered_, std::nullopt);
}

asio::awaitable<void> LineEditor::hangUp() {
  struct sigaction taken {};
  if (::sigaction(SIGHUP, nullptr, &taken) != 0 || taken.sa_handler == SIG_DFL || taken.sa_handler == SIG_IGN) co_return;
  ::raise(SIGHUP);
  constexpr std::chrono::seconds kHandlerLimit{1};  // the signal's handler cancels the read well before
  asio::steady_timer handled(ex_, kHandlerLimit);
  co_await handled.async_wait(asio::use_awaitable);
}

asio::awaitable<void> LineEditor::displayGoesOn() {
  asio::steady_timer look(ex_);
  while (TerminalOutput::displayPaused() && !keys_.ended()) {
    look.expires_after(std::chrono::milliseconds(50));
    co_await look.async_wait(asio::use_awaitable);
  }
}

bool LineEditor::reading() const { return reading_; }

bool LineEditor::movesCursor() const { return library_.movesCursor(); }

void LineEditor::whenScreenCleared(std::function<void()> cleared) { screenCleared_ = std::move(cleared); }

void LineEditor::whenContinued(std::function<void()> continued) { continued_ = std::move(continued); }

void LineEditor::whenResized(std::function<void()> resized) { resized_ = std::move(resized); }

void LineEditor::whenPaused(std::function<std::optional<TerminalOutput::PauseNotice>()> notice) {
  pauseNotice_ = std::move(notice);
}

std::optional<std::size_t> LineEditor::cursorRow() const {
  if (!editing_ || hidden_) return std::nullopt;
  auto [rows, columns] = library_.screenSize();
  if (columns <= 0) return std::nullopt;
  std::size_t width = columnsOf(library_.prompt()) + columnsOf(library_.line().substr(0, library_.point()));
  return width / static_cast<std::size_t>(columns);
}

void LineEditor::useHistory(std::string path) {
  std::size_t limit = library_.historySize().value_or(kDefaultHistoryLimit);
  history_.emplace(std::move(path), limit, ex_);
  library_.useHistory(history_->entries(), limit);
}

void LineEditor::remember(const std::string& text) {
  std::vector<std::string> added;
  for (const auto& line : linesOf(text)) {
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    library_.addToHistory(line);
    added.push_back(line);
  }
  if (history_) history_->add(added);
}

asio::awaitable<std::optional<std::string>> LineEditor::readLine(std::string prompt, bool commandLine,
                                                                 std::function<void()> idle,
                                                                 std::chrono::milliseconds period) {
  auto entered = co_await readEntered(std::move(prompt), commandLine, std::move(idle), period);
  if (entered && commandLine) remember(*entered);
  co_return entered;
}

}  // namespace quorvane::app
