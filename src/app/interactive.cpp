// The interactive prompt: the line editor in callback mode, fed keys by the event loop.
#include <editline/readline.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/completion.hpp"
#include "app/console.hpp"
#include "app/full_write.hpp"
#include "app/toolbar.hpp"
#include "quorvane/cmds/cmdtable.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane::app {

namespace asio = boost::asio;

namespace {

// The editor keeps the address of the text of its line (rl_line_buffer) and writes through it
// after every key, but moves that text when the line outgrows its first room of 1024 bytes
// without taking the new address: from then on it writes into freed memory. So it takes lines
// well inside that room: keys that would add to a line at the limit are dropped, and the line
// is refused at Enter. (A completed command word still fits.)
constexpr int kLineLimit = 960;

constexpr const char* kPrompt = "quorvane> ";

// How often the toolbar is brought up to date while the prompt waits for keys.
constexpr auto kToolbarPeriod = std::chrono::seconds(1);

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

// The editor's key reader. The loop calls the editor once keys are waiting, but the editor may
// ask for more keys than there are (the rest of a key sequence): then it hears "none", never
// waits. The terminal's own end (hang-up) ends the session.
int keysFd = -1;
bool endOfInput = false;
bool keysDropped = false;  // the line being typed reached the limit and keys were dropped

// Whether a key may be taken on a line of `length` bytes. At the limit only Enter and the keys
// that delete or move within the line work; text cut from a line is put back (^Y) only into an
// empty one, so no line grows past the limit by more than a completed word.
bool takesKey(unsigned char c, int length) {
  if (c == 0x19) return length == 0;
  if (length < kLineLimit) return true;
  switch (c) {
    case '\r': case '\n':
    case 0x7f: case 0x08:              // backspace
    case 0x15: case 0x17: case 0x0b:   // ^U ^W ^K
    case 0x01: case 0x05: case 0x02: case 0x06: case 0x04:  // ^A ^E ^B ^F ^D
      return true;
    default:
      return false;
  }
}

// The editor takes a key as one character: the bytes of a multibyte one are put together in
// the locale's character set first.
std::mbstate_t keyBytes{};

// The character `byte` completes; nothing while more bytes of it are to come. A byte that
// makes no character stands for itself.
std::optional<int> characterOf(unsigned char byte) {
  wchar_t wc = 0;
  char b = static_cast<char>(byte);
  std::size_t used = std::mbrtowc(&wc, &b, 1, &keyBytes);
  if (used == static_cast<std::size_t>(-2)) return std::nullopt;
  if (used == static_cast<std::size_t>(-1)) {
    keyBytes = {};
    return byte;
  }
  return static_cast<int>(wc);
}

int nextKey(FILE*) {
  unsigned char c = 0;
  while (true) {
    ssize_t n = ::read(keysFd, &c, 1);
    if (n == 1) {
      if (rl_end == 0) keysDropped = false;  // an emptied line starts afresh
      if (!takesKey(c, rl_end)) {
        keysDropped = keysDropped || c >= 0x20;  // text was lost: the line is refused
        keyBytes = {};
        continue;
      }
      if (auto key = characterOf(c)) return *key;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) endOfInput = true;
    return EOF;
  }
}

// What the editor's callback handed over at Enter: the line, or that it was refused.
struct Entered {
  std::optional<std::string> line;
  bool refused = false;
};
Entered* entered = nullptr;

void onLine(char* line) {
  if (!line) {
    endOfInput = true;
    return;
  }
  std::string s(line);
  free(line);
  if (!entered) return;
  if (keysDropped) {
    entered->refused = true;
    return;
  }
  if (s.find_first_not_of(" \t\r\n") != std::string::npos) add_history(s.c_str());
  entered->line = std::move(s);
}

// Drops the history lines longer than the editor takes (kept by hand or by an older console):
// recalled, they would outgrow its room too.
void dropLongHistory() {
  for (int i = history_length - 1; i >= 0; --i) {
    HIST_ENTRY* entry = history_get(history_base + i);
    if (!entry || !entry->line || std::strlen(entry->line) < static_cast<std::size_t>(kLineLimit)) continue;
    // The editor's free_history_entry frees nothing: the removed entry and its text are ours.
    if (HIST_ENTRY* gone = remove_history(i)) {
      std::free(const_cast<char*>(gone->line));
      std::free(gone);
    }
  }
}

// Starts a fresh line at the prompt.
void startLine() {
  keysDropped = false;
  rl_callback_handler_install(kPrompt, onLine);
  rl_point = rl_end = 0;  // the editor updates them only after its next key
}

// The toolbar above the prompt: printed after each line and redrawn in place while the prompt
// waits, when its text changed and nothing else was printed since it was.
class ToolbarView {
 public:
  explicit ToolbarView(const AppCore& core) : core_(core) {}

  // Prints the toolbar on the lines from the cursor on.
  void show() {
    text_ = toolbarText(core_, true, terminalColumns());
    rows_ = 1;
    for (char c : text_) rows_ += c == '\n';
    std::cout << text_ << "\n" << std::flush;
    writes_ = standardStreamWrites();
  }

  // Brings the toolbar up to date while the editor shows the prompt and the line being typed.
  void refresh() {
    std::string text = toolbarText(core_, true, terminalColumns());
    if (text == text_) return;
    if (standardStreamWrites() == writes_) {
      // Up from the cursor's row of the typed line to the toolbar's first row, and clear below.
      std::string_view typed = rl_line_buffer ? std::string_view(rl_line_buffer, static_cast<std::size_t>(rl_point)) : "";
      std::size_t before = velkit::utf8Length(kPrompt) + velkit::utf8Length(typed);
      std::size_t up = rows_ + before / terminalColumns();
      std::cout << "\r\x1b[" << up << "A\x1b[J";
    } else {
      std::cout << "\n";  // something was printed at the prompt: start below it
    }
    show();
    rl_forced_update_display();
  }

 private:
  const AppCore& core_;
  std::string text_;
  std::size_t rows_ = 0;
  std::uint64_t writes_ = 0;
};

void reportRefusedLine() {
  std::cerr << "error: the line is too long: the limit is " << kLineLimit << " bytes\n" << std::flush;
}

}  // namespace

asio::awaitable<void> runInteractive(AppCore& core, const std::string& historyFile) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor in(ex, openTerminalAnew());
  keysFd = in.native_handle();
  rl_getc_function = nextKey;
  using_history();
  read_history(historyFile.c_str());
  dropLongHistory();
  installCompletion(cmds::CMDTABLE());
  Entered line;
  entered = &line;
  endOfInput = false;
  ToolbarView toolbar(core);
  asio::steady_timer tick(ex);
  auto finish = [&] {
    rl_callback_handler_remove();
    entered = nullptr;
    keysFd = -1;
    std::cout << "\n" << std::flush;
    warnOfWhatEndsWith(core, "the session");
  };
  try {
    toolbar.show();
    startLine();
    while (!endOfInput) {
      tick.expires_after(kToolbarPeriod);
      auto woke = co_await (in.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable) ||
                            tick.async_wait(asio::use_awaitable));
      if (woke.index() == 1) {
        toolbar.refresh();
        continue;
      }
      rl_callback_read_char();
      if (!line.line && !line.refused) continue;
      Entered done = std::exchange(line, {});
      if (done.line && isQuitLine(*done.line)) break;
      rl_callback_handler_remove();
      if (done.refused) {
        reportRefusedLine();
      } else {
        co_await runLine(core, *done.line);
        write_history(historyFile.c_str());
      }
      toolbar.show();
      startLine();
    }
  } catch (...) {
    finish();  // Ctrl-C cancels the session
    throw;
  }
  finish();
}

}  // namespace quorvane::app
