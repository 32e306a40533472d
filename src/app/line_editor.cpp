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
#include <cwchar>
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
#include "app/toolbar.hpp"

namespace quorvane::app {

namespace asio = boost::asio;

namespace {

// The columns `text` takes on the terminal as the editor shows it: a control character as ^X,
// a byte that makes no character as an octal escape.
std::size_t columnsOf(std::string_view text) {
  std::size_t columns = 0;
  std::mbstate_t state{};
  for (std::size_t i = 0; i < text.size();) {
    wchar_t wc = 0;
    std::size_t n = std::mbrtowc(&wc, text.data() + i, text.size() - i, &state);
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
      columns += 4;
      state = {};
      ++i;
      continue;
    }
    int w = ::wcwidth(wc);
    columns += w >= 0 ? static_cast<std::size_t>(w) : 2;
    i += n == 0 ? 1 : n;
  }
  return columns;
}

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

struct CloseFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (true) {
    std::size_t end = text.find_first_of("\r\n", from);
    lines.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) return lines;
    from = end + 1;
  }
}

class LineEditor::Impl final : public ReadlineClient {
 public:
  Impl(asio::any_io_executor ex, const velkit::CommandTable& table);
  ~Impl();

  std::function<void()> screenCleared_;  // after a key cleared the screen

  asio::awaitable<std::optional<std::string>> readLine(std::string prompt, bool commandLine,
                                                        std::function<void()> idle, std::chrono::milliseconds period);
  bool reading() const { return reading_; }
  void printAbove(const std::function<void()>& print);
  bool outOfView(std::size_t rowsAbove) const;
  bool movesCursor() const { return library_.movesCursor(); }
  ReadlineOwner& library() { return library_; }

 private:
  // ReadlineClient
  int nextKey() override { return keys_.next(); }
  bool keysWaiting() override { return keys_.buffered() || keys_.readWaiting(); }
  void lineEnded(std::optional<std::string> line) override;
  std::vector<std::string> completionsOf(std::string_view line, std::size_t start, std::string_view word,
                                         bool ignoreCase) override;
  void listCompletions(const std::vector<std::string>& words) override;
  void pasteBegins() override { pasting_ = true; }
  void screenCleared() override {
    if (screenCleared_) screenCleared_();
  }

  // Hands the keys buffered over until the line ends, none is left, or a paste waits for the
  // rest of its text.
  void takeKeys();
  // Puts the pasted text buffered into the line; the paste ends at its end marker.
  void takePaste();
  // Waits until keys are waiting (true) or `until` came.
  asio::awaitable<bool> keysOrTime(std::chrono::steady_clock::time_point until);
  void startLine(const std::string& prompt);
  // Ends editing the line, if Enter or the end of input did not.
  void finishLine();
  // Takes the prompt and the line off the screen until drawLine.
  void hideLine();
  void drawLine();
  // Before a watched write of `text` to the standard streams.
  void beforeOutput(std::string_view text);
  // Follows the terminal's size, and takes it back in hand after the console was stopped (Ctrl-Z)
  // and continued.
  void awaitTerminalSignals();

  asio::any_io_executor ex_;
  OwnedFd keyFd_;                         // on the terminal, for its keys
  asio::posix::stream_descriptor ready_;  // readable while keys wait
  TerminalKeys keys_;
  std::unique_ptr<std::FILE, CloseFile> libraryKeys_;
  asio::signal_set terminalSignals_;
  const velkit::CommandTable& table_;
  ReadlineOwner library_;  // after what it reads: it ends first
  bool reading_ = false;
  bool editing_ = false;     // the prompt is shown and a line edited
  bool hidden_ = false;      // the prompt is off the screen for output above it
  bool completing_ = false;  // Tab completes command words
  bool pasting_ = false;     // the keys are a paste's text until its end marker
  bool lineDone_ = false;
  bool outputEndsLine_ = true;  // the last watched write ended with a line break
  std::optional<std::string> entered_;  // the line Enter ended, once lineDone_
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for work posted to the loop
};

LineEditor::Impl::Impl(asio::any_io_executor ex, const velkit::CommandTable& table)
    : ex_(ex),
      keyFd_(TerminalKeys::openTerminal()),
      ready_(ex, TerminalKeys::readinessOf(keyFd_.get())),
      keys_(keyFd_.get()),
      libraryKeys_(libraryStream(keyFd_.get())),
      terminalSignals_(ex, SIGWINCH, SIGCONT),
      table_(table),
      library_(libraryKeys_.get(), drawStream(), *this) {
  watchStandardWrites([this](std::string_view text) { beforeOutput(text); });
  awaitTerminalSignals();
}

LineEditor::Impl::~Impl() {
  watchStandardWrites({});
  terminalSignals_.cancel();
  finishLine();
}

void LineEditor::Impl::awaitTerminalSignals() {
  terminalSignals_.async_wait([this](const boost::system::error_code& ec, int signo) {
    if (ec) return;  // the editor is gone
    bool shown = editing_ && !hidden_;
    if (signo == SIGWINCH) library_.followScreenSize(shown);
    if (signo == SIGCONT) library_.retakeTerminal(shown);  // the shell set its own modes meanwhile
    awaitTerminalSignals();
  });
}

void LineEditor::Impl::lineEnded(std::optional<std::string> line) {
  entered_ = std::move(line);
  lineDone_ = true;
  editing_ = false;
}

std::vector<std::string> LineEditor::Impl::completionsOf(std::string_view line, std::size_t start,
                                                         std::string_view word, bool ignoreCase) {
  if (!completing_) return {};
  return completions(table_, line, start, word, ignoreCase);
}

// The completions listed below the line, as printed output, and the line drawn again below them.
void LineEditor::Impl::listCompletions(const std::vector<std::string>& words) {
  if (editing_ && !hidden_) {
    library_.moveBelowLine();
    hidden_ = true;
  }
  std::cout << completionListing(words, terminalColumns()) << std::flush;
  drawLine();
}

void LineEditor::Impl::startLine(const std::string& prompt) {
  lineDone_ = false;
  entered_.reset();
  editing_ = true;
  hidden_ = false;
  pasting_ = false;
  library_.startLine(prompt);
}

void LineEditor::Impl::takeKeys() {
  while (!lineDone_) {
    if (pasting_) {
      takePaste();
      if (pasting_) return;
    } else if (keys_.buffered() || library_.holdsKey()) {
      library_.takeKey();
    } else {
      return;
    }
  }
}

void LineEditor::Impl::takePaste() {
  bool ended = false;
  std::string text = keys_.takePasted(ended);
  bool shown = editing_ && !hidden_;
  if (!text.empty()) library_.insertPasted(text, shown);
  if (!ended) return;
  pasting_ = false;
  library_.endPaste(shown);
}

asio::awaitable<bool> LineEditor::Impl::keysOrTime(std::chrono::steady_clock::time_point until) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(ex_, until);
  auto woke = co_await (ready_.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable) ||
                        timer.async_wait(asio::use_awaitable));
  co_return woke.index() == 0;
}

void LineEditor::Impl::finishLine() {
  pasting_ = false;
  if (!editing_) return;  // Enter or the end of input took it
  editing_ = false;
  library_.abandonLine(!hidden_);
}

void LineEditor::Impl::hideLine() {
  if (!editing_ || hidden_) return;
  hidden_ = true;
  library_.hide();
}

void LineEditor::Impl::drawLine() {
  if (!editing_ || !hidden_) return;
  hidden_ = false;
  library_.draw(!outputEndsLine_);
}

void LineEditor::Impl::beforeOutput(std::string_view text) {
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

void LineEditor::Impl::printAbove(const std::function<void()>& print) {
  bool shown = editing_ && !hidden_;
  hideLine();
  print();
  if (shown) drawLine();
}

bool LineEditor::Impl::outOfView(std::size_t rowsAbove) const {
  if (!editing_) return false;
  auto [rows, columns] = library_.screenSize();
  if (rows <= 0 || columns <= 0) return false;
  std::size_t width = columnsOf(library_.prompt()) + columnsOf(library_.line());
  return rowsAbove + width / static_cast<std::size_t>(columns) + 1 > static_cast<std::size_t>(rows);
}

asio::awaitable<std::optional<std::string>> LineEditor::Impl::readLine(std::string prompt, bool commandLine,
                                                                       std::function<void()> idle,
                                                                       std::chrono::milliseconds period) {
  if (reading_) throw std::logic_error("the terminal is read already: one reader at a time");
  reading_ = true;
  struct Reading {
    bool& flag;
    ~Reading() { flag = false; }
  } reading{reading_};
  completing_ = commandLine;
  keys_.readWaiting();  // typed while the last line ran
  startLine(prompt);
  // The idle work keeps its pace whether keys come or not.
  auto due = std::chrono::steady_clock::now() + period;
  try {
    while (true) {
      takeKeys();
      if (lineDone_ || keys_.ended()) break;
      auto now = std::chrono::steady_clock::now();
      if (now >= due) {
        due = now < due + period ? due + period : now + period;
        if (idle) idle();
      } else if (co_await keysOrTime(due)) {
        keys_.readWaiting();
      }
    }
  } catch (...) {
    finishLine();
    throw;
  }
  finishLine();  // at the end of input
  co_return std::exchange(entered_, std::nullopt);
}

LineEditor::LineEditor(asio::any_io_executor ex, const velkit::CommandTable& table)
    : impl_(std::make_unique<Impl>(ex, table)) {}

LineEditor::~LineEditor() = default;

bool LineEditor::reading() const { return impl_->reading(); }

void LineEditor::printAbove(const std::function<void()>& print) { impl_->printAbove(print); }

bool LineEditor::outOfView(std::size_t rowsAbove) const { return impl_->outOfView(rowsAbove); }

void LineEditor::whenScreenCleared(std::function<void()> cleared) { impl_->screenCleared_ = std::move(cleared); }

bool LineEditor::movesCursor() const { return impl_->movesCursor(); }

void LineEditor::useHistory(std::string path) {
  std::size_t limit = impl_->library().historySize().value_or(kDefaultHistoryLimit);
  history_.emplace(std::move(path), limit);
  impl_->library().useHistory(history_->entries(), limit);
}

void LineEditor::remember(const std::string& text) {
  std::vector<std::string> added;
  for (const auto& line : linesOf(text)) {
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    impl_->library().addToHistory(line);
    added.push_back(line);
  }
  if (history_) history_->add(added);
}

asio::awaitable<std::optional<std::string>> LineEditor::readLine(std::string prompt, bool commandLine,
                                                                 std::function<void()> idle,
                                                                 std::chrono::milliseconds period) {
  auto entered = co_await impl_->readLine(std::move(prompt), commandLine, std::move(idle), period);
  if (entered && commandLine) remember(*entered);
  co_return entered;
}

}  // namespace quorvane::app
