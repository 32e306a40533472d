// The line editor on GNU readline's callback interface: keys are read by our reader and handed
// to readline one call at a time; readline's own signal handlers stay off, the loop takes the
// signals and tells readline.
#include "app/line_editor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

// readline's headers use FILE without including stdio.h.
#include <cstdio>
// clang-format off
#include <readline/readline.h>
#include <readline/history.h>
// clang-format on

// readline's own test for keys it put back to read again; exported, though its header is
// readline's private one.
extern "C" int _rl_pushed_input_available(void);

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/completion.hpp"
#include "app/full_write.hpp"
#include "app/history_file.hpp"
#include "app/toolbar.hpp"

namespace quorvane::app {

namespace asio = boost::asio;

namespace {

// The editor readline's callbacks serve; null when there is none.
LineEditor* active = nullptr;

// Whether `fd` is the terminal device of standard input.
bool isStdinTerminal(int fd) {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::fstat(STDIN_FILENO, &b) == 0 && S_ISCHR(a.st_mode) && a.st_rdev == b.st_rdev;
}

// A non-blocking descriptor of its own on the terminal of standard input, for the loop to wait
// on and the editor to read keys from. Standard input's open file is standard output's too:
// non-blocking mode there would make a large result fail to print.
int openTerminalAnew() {
  const char* named = ::ttyname(STDIN_FILENO);
  for (std::string path : {std::string(named ? named : ""), std::string("/dev/tty")}) {
    if (path.empty()) continue;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    if (isStdinTerminal(fd)) return fd;
    ::close(fd);
  }
  throw std::runtime_error("cannot open the terminal of standard input again to read keys");
}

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

// A copy of `text` that readline may free.
char* cCopy(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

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

// How long the rest of a command's keys may take to come once it has begun.
constexpr int kRestOfKeysMs = 1000;

// The keys waiting: read from the terminal in blocks and handed to readline a byte at a time.
struct LineEditor::Keys {
  int fd = -1;
  std::string bytes;  // read and not handed over yet, from `at` on
  std::size_t at = 0;
  bool ended = false;  // the end of input comes after the bytes buffered

  bool buffered() const { return at < bytes.size(); }

  // Reads what the terminal holds now; answers whether something came. A read of nothing is the
  // end of input: the terminal gone, or, while it takes lines whole, Ctrl-D at a line's start.
  bool readWaiting() {
    bytes.erase(0, at);
    at = 0;
    bool came = false;
    char block[1 << 16];
    while (!ended) {
      ssize_t n = ::read(fd, block, sizeof block);
      if (n > 0) {
        bytes.append(block, static_cast<std::size_t>(n));
        came = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ended = true;
      break;
    }
    return came;
  }

  // The next byte for readline. Only a command that reads several keys in one call (the rest of
  // a bracketed paste) finds none buffered: the rest, on its way, is waited for a moment, and
  // then the end of the keys (EOF, which ends the paste) is answered.
  int next() {
    if (!buffered() && !readWaiting() && !ended) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, kRestOfKeysMs) > 0) readWaiting();
    }
    if (!buffered()) return EOF;
    return static_cast<unsigned char>(bytes[at++]);
  }
};

namespace {

// The longest text every word starts with.
std::string sharedStart(const std::vector<std::string>& words) {
  std::string shared = words.front();
  for (const auto& w : words) {
    std::size_t n = 0;
    while (n < shared.size() && n < w.size() && shared[n] == w[n]) ++n;
    shared.resize(n);
  }
  return shared;
}

// readline sets the locale's character type from the environment each time a line starts;
// the console's own choice (see useEnvironmentCharset) is put back after it.
template <typename F>
void keepingLocale(F&& f) {
  const char* now = std::setlocale(LC_CTYPE, nullptr);
  std::string chosen = now ? now : "C";
  f();
  std::setlocale(LC_CTYPE, chosen.c_str());
}

// Beside readline's emacs keys: the terminals' other forms of Home, End and Delete and Ctrl with
// an arrow move as their plain forms do, and Esc Enter is Enter. Text beyond ASCII is text,
// whatever the environment's locale says.
void bindExpectedKeys() {
  for (const char* key : {"\\e[1~", "\\e[7~"}) rl_bind_keyseq(key, rl_beg_of_line);
  for (const char* key : {"\\e[4~", "\\e[8~"}) rl_bind_keyseq(key, rl_end_of_line);
  rl_bind_keyseq("\\e[3~", rl_delete);
  rl_bind_keyseq("\\e[1;5D", rl_backward_word);
  rl_bind_keyseq("\\e[1;5C", rl_forward_word);
  for (const char* key : {"\\e\\C-m", "\\e\\C-j"}) rl_bind_keyseq(key, rl_newline);
  rl_variable_bind("input-meta", "on");
  rl_variable_bind("output-meta", "on");
  rl_variable_bind("convert-meta", "off");
}

}  // namespace

// readline's callbacks. None lets an exception through readline: a failure is kept and thrown
// once readline returns.
struct LineEditor::Callbacks {
  static int nextKey(FILE*) {
    try {
      return active ? active->keys_->next() : EOF;
    } catch (...) {
      active->failure_ = std::current_exception();
      return EOF;
    }
  }

  static int keysWaiting() {
    try {
      return active && (active->keys_->buffered() || active->keys_->readWaiting());
    } catch (...) {
      active->failure_ = std::current_exception();
      return 0;
    }
  }

  // Enter, or the end of input (`line` null): the line is taken and no new prompt shown.
  static void lineEnded(char* line) {
    LineEditor* e = active;
    if (!e) return;
    try {
      if (line) e->entered_ = std::string(line);
    } catch (...) {
      e->failure_ = std::current_exception();
    }
    std::free(line);
    e->lineDone_ = true;
    e->editing_ = false;
    rl_callback_handler_remove();  // the terminal as it was found
  }

  // Tab: the completions of the word before the cursor, the text they share first; never file
  // names.
  static char** complete(const char* text, int start, int) {
    rl_attempted_completion_over = 1;
    if (!active || !active->completing_) return nullptr;
    try {
      auto found = completions(active->table_, std::string_view(rl_line_buffer, static_cast<std::size_t>(rl_end)),
                               static_cast<std::size_t>(start), text);
      if (found.empty()) return nullptr;
      std::vector<std::string> shown{found.size() == 1 ? found.front() : sharedStart(found)};
      if (found.size() > 1) shown.insert(shown.end(), found.begin(), found.end());
      auto** matches = static_cast<char**>(std::calloc(shown.size() + 1, sizeof(char*)));
      if (!matches) throw std::bad_alloc();
      for (std::size_t i = 0; i < shown.size(); ++i) matches[i] = cCopy(shown[i]);
      return matches;
    } catch (...) {
      active->failure_ = std::current_exception();
      return nullptr;
    }
  }

  // The second Tab: the completions listed below the line, as printed output, and the line
  // drawn again below them.
  static void listCompletions(char** matches, int count, int) {
    LineEditor* e = active;
    if (!e) return;
    try {
      std::vector<std::string> words(matches + 1, matches + 1 + count);
      if (e->editing_ && !e->hidden_) {
        rl_crlf();
        std::fflush(rl_outstream);
        e->hidden_ = true;
      }
      std::cout << completionListing(words, terminalColumns()) << std::flush;
      e->drawLine();
    } catch (...) {
      e->failure_ = std::current_exception();
    }
  }
};

LineEditor::LineEditor(asio::any_io_executor ex, const velkit::CommandTable& table)
    : ex_(ex), keys_(std::make_unique<Keys>()), in_(ex), terminalSignals_(ex, SIGWINCH, SIGCONT), table_(table) {
  if (active) throw std::logic_error("a line editor runs already");
  keys_->fd = openTerminalAnew();
  in_.assign(keys_->fd);
  int copy = ::fcntl(keys_->fd, F_DUPFD_CLOEXEC, 0);
  keysFile_ = copy >= 0 ? ::fdopen(copy, "r") : nullptr;
  if (!keysFile_) {
    if (copy >= 0) ::close(copy);
    throw std::runtime_error("cannot open the terminal of standard input again to read keys");
  }
  static std::FILE* draw = fullWriteFile(STDOUT_FILENO, false);
  rl_readline_name = "quorvane";
  rl_instream = keysFile_;
  rl_outstream = draw ? draw : stdout;
  rl_catch_signals = 0;  // the loop takes the signals
  rl_catch_sigwinch = 0;
  rl_change_environment = 0;
  rl_getc_function = Callbacks::nextKey;
  rl_input_available_hook = Callbacks::keysWaiting;
  rl_attempted_completion_function = Callbacks::complete;
  rl_completion_display_matches_hook = Callbacks::listCompletions;
  rl_completer_word_break_characters = " \t";
  rl_sort_completion_matches = 0;  // the table's order
  keepingLocale([] { rl_initialize(); });
  bindExpectedKeys();
  active = this;
  watchStandardWrites([this](std::string_view text) { beforeOutput(text); });
  awaitTerminalSignals();
}

LineEditor::~LineEditor() {
  watchStandardWrites({});
  terminalSignals_.cancel();
  if (editing_) finishLine();
  active = nullptr;
  rl_getc_function = rl_getc;
  rl_input_available_hook = nullptr;
  rl_attempted_completion_function = nullptr;
  rl_completion_display_matches_hook = nullptr;
  rl_instream = stdin;
  std::fclose(keysFile_);
  clear_history();
}

void LineEditor::awaitTerminalSignals() {
  terminalSignals_.async_wait([this](const boost::system::error_code& ec, int signo) {
    if (ec) return;  // the editor is gone
    bool shown = editing_ && !hidden_;
    if (signo == SIGWINCH) {
      if (shown) rl_resize_terminal();
      else rl_reset_screen_size();
    }
    if (signo == SIGCONT && editing_) {
      // The shell set its own modes while the console was stopped.
      rl_deprep_terminal();
      rl_prep_terminal(1);
      if (shown) rl_forced_update_display();
    }
    awaitTerminalSignals();
  });
}

void LineEditor::useHistory(std::string path) {
  // The user's history-size limits readline's list once its settings are read.
  std::size_t limit = !history_is_stifled()      ? kDefaultHistoryLimit
                      : history_max_entries > 0 ? static_cast<std::size_t>(history_max_entries)
                                                : 0;
  history_.emplace(std::move(path), limit);
  for (const auto& entry : history_->entries()) add_history(entry.c_str());
}

void LineEditor::remember(const std::string& text) {
  std::vector<std::string> added;
  for (const auto& line : linesOf(text)) {
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    add_history(line.c_str());
    added.push_back(line);
  }
  if (history_) history_->add(added);
}

void LineEditor::startLine(const std::string& prompt) {
  lineDone_ = false;
  entered_.reset();
  editing_ = true;
  hidden_ = false;
  keepingLocale([&prompt] { rl_callback_handler_install(prompt.c_str(), Callbacks::lineEnded); });
}

void LineEditor::takeKeys() {
  // Beside our keys, readline may hold a key of its own to read next: one put back by a
  // command that read ahead (typed text, a count's last key).
  auto pending = [] { return rl_pending_input != 0 || RL_ISSTATE(RL_STATE_INPUTPENDING) || _rl_pushed_input_available(); };
  while (!lineDone_ && (keys_->buffered() || pending())) {
    rl_callback_read_char();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    if (rl_last_func == rl_clear_screen || rl_last_func == rl_clear_display) {
      rl_last_func = nullptr;  // told once; no command looks back for these
      if (screenCleared_) screenCleared_();
    }
  }
}

asio::awaitable<bool> LineEditor::waitForKeys(std::chrono::milliseconds period) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer tick(co_await asio::this_coro::executor, period);
  auto woke = co_await (in_.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable) ||
                        tick.async_wait(asio::use_awaitable));
  co_return woke.index() == 0;
}

void LineEditor::finishLine() {
  if (!editing_) return;  // Enter or the end of input took it
  editing_ = false;
  rl_callback_sigcleanup();  // a search, a count or a quoted key half typed
  rl_free_line_state();
  if (!hidden_) {
    // Later output starts below the line as typed.
    rl_point = rl_end;
    rl_redisplay();
  }
  rl_callback_handler_remove();  // the terminal as it was found
}

void LineEditor::hideLine() {
  if (!editing_ || hidden_) return;
  hidden_ = true;
  rl_clear_visible_line();
  std::fflush(rl_outstream);
}

void LineEditor::drawLine() {
  if (!editing_ || !hidden_) return;
  hidden_ = false;
  if (!outputEndsLine_) std::fputs("\n", rl_outstream);
  rl_on_new_line();
  rl_forced_update_display();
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

bool LineEditor::movesCursor() const { return rl_get_termcap("up") != nullptr; }

bool LineEditor::outOfView(std::size_t rowsAbove) const {
  if (!editing_) return false;
  int rows = 0, columns = 0;
  rl_get_screen_size(&rows, &columns);
  if (rows <= 0 || columns <= 0) return false;
  std::size_t width = columnsOf(rl_display_prompt ? rl_display_prompt : "") +
                      columnsOf(std::string_view(rl_line_buffer, static_cast<std::size_t>(rl_end)));
  return rowsAbove + width / static_cast<std::size_t>(columns) + 1 > static_cast<std::size_t>(rows);
}

asio::awaitable<std::optional<std::string>> LineEditor::readLine(std::string prompt, bool commandLine,
                                                                 std::function<void()> idle,
                                                                 std::chrono::milliseconds period) {
  if (reading_) throw std::logic_error("the terminal is read already: one reader at a time");
  reading_ = true;
  struct Reading {
    bool& flag;
    ~Reading() { flag = false; }
  } reading{reading_};
  completing_ = commandLine;
  // Lines typed while the last one ran, taken whole by the terminal, and a Ctrl-D at a line's
  // start among them (the end of input).
  keys_->readWaiting();
  startLine(prompt);
  try {
    while (true) {
      takeKeys();
      if (lineDone_ || keys_->ended) break;
      if (co_await waitForKeys(period)) keys_->readWaiting();
      else if (idle) idle();
    }
  } catch (...) {
    finishLine();
    throw;
  }
  finishLine();  // at the end of input
  if (entered_ && commandLine) remember(*entered_);
  co_return std::exchange(entered_, std::nullopt);
}

}  // namespace quorvane::app
