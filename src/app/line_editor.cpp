// The line editor on its own interface: keys come from our reader, the line is read back through
// the editor's line info after each key, and history goes through the history functions.
#include "app/line_editor.hpp"

#include <fcntl.h>
#include <histedit.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "app/completion.hpp"
#include "app/toolbar.hpp"

namespace quorvane::app {

namespace asio = boost::asio;

namespace {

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

// The columns a character takes on the terminal as the editor draws it: a control character
// as ^X, another one it cannot print as an escape.
std::size_t columnsOf(wchar_t c) {
  int w = ::wcwidth(c);
  return w >= 0 ? static_cast<std::size_t>(w) : 2;
}

// The text of `from`..`to` in the locale's character set.
std::string narrowed(const wchar_t* from, const wchar_t* to) {
  std::string out;
  std::mbstate_t state{};
  char bytes[MB_LEN_MAX];
  for (; from < to; ++from) {
    std::size_t n = std::wcrtomb(bytes, *from, &state);
    if (n == static_cast<std::size_t>(-1)) {
      out += '?';
      state = {};
      continue;
    }
    out.append(bytes, n);
  }
  return out;
}

}  // namespace

// The key our reader hands the editor to have the line drawn again, bound to `redrawLine`: CSI,
// a control character a person does not type into a line.
constexpr wchar_t kRedrawKey = 0x9b;
constexpr const char* kRedrawKeyName = "\\233";

// How long the rest of a multibyte character may take to come after its first bytes.
constexpr int kCharacterRestMs = 100;

// The keys waiting, read from the terminal in blocks and handed to the editor one character at a
// time (the bytes of a multibyte one put together in the locale's character set first).
struct LineEditor::Keys {
  int fd = -1;
  std::string bytes;  // read and not handed over yet, from `at` on
  std::size_t at = 0;
  bool ended = false;      // the terminal is gone
  bool inCommand = false;  // the editor took a key of the command it is reading
  bool completing = false;  // Tab completes command words
  bool redrawDue = false;   // text went in behind the editor's back: the next key is kRedrawKey
  const velkit::CommandTable* table = nullptr;
  const std::string* prompt = nullptr;

  bool buffered() const { return at < bytes.size(); }

  // Reads what the terminal holds behind the bytes buffered, waiting up to `waitMs` for it (-1:
  // until it comes); false when nothing came. A signal ends the wait: the loop takes it once the
  // editor returns.
  bool readMore(int waitMs) {
    bytes.erase(0, at);
    at = 0;
    char block[4096];
    while (!ended) {
      ssize_t n = ::read(fd, block, sizeof block);
      if (n > 0) {
        bytes.append(block, static_cast<std::size_t>(n));
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        ended = true;
        break;
      }
      pollfd p{fd, POLLIN, 0};
      if (waitMs == 0 || ::poll(&p, 1, waitMs) <= 0) break;
    }
    return false;
  }

  bool fill(int waitMs) { return buffered() || readMore(waitMs); }

  // The character the bytes from `from` on begin with and how many bytes it takes; nothing while
  // more bytes of it are to come. A byte that makes no character stands for itself.
  std::optional<wchar_t> characterAt(std::size_t from, std::size_t* used) const {
    std::mbstate_t state{};
    for (std::size_t i = from; i < bytes.size(); ++i) {
      wchar_t wc = 0;
      std::size_t n = std::mbrtowc(&wc, bytes.data() + i, 1, &state);
      if (n == static_cast<std::size_t>(-2)) continue;
      if (n == static_cast<std::size_t>(-1)) {
        *used = 1;
        return static_cast<wchar_t>(static_cast<unsigned char>(bytes[from]));
      }
      *used = i + 1 - from;
      return wc;
    }
    return std::nullopt;
  }

  // Hands the editor the next character. Inside a command (the rest of a key sequence, a count,
  // a search) it waits for the keys, so a sequence typed slowly is read whole; the rest of a
  // character is waited for briefly, else its first byte stands for itself.
  int take(wchar_t* out) {
    if (std::exchange(redrawDue, false)) {
      *out = kRedrawKey;
      inCommand = true;
      return 1;
    }
    while (fill(inCommand ? -1 : 0)) {
      std::size_t used = 0;
      auto c = characterAt(at, &used);
      if (!c && readMore(kCharacterRestMs)) continue;
      if (!c) {
        c = static_cast<wchar_t>(static_cast<unsigned char>(bytes[at]));
        used = 1;
      }
      at += used;
      *out = *c;
      inCommand = true;
      return 1;
    }
    return 0;
  }

  // Takes the printable characters waiting before any other key when there are several: text
  // typed or pasted at once, which the editor takes whole and then draws once.
  std::wstring takePrintableRun() {
    std::wstring run;
    std::size_t end = at;
    std::size_t used = 0;
    for (auto c = characterAt(end, &used); c; c = characterAt(end, &used)) {
      if (*c < 0x20 || *c == 0x7f || (*c >= 0x80 && *c < 0xa0) || !std::iswprint(static_cast<wint_t>(*c))) break;
      run += *c;
      end += used;
    }
    if (run.size() < 2) return {};
    at = end;
    return run;
  }
};

namespace {

LineEditor::Keys* keysOf(EditLine* el) {
  void* data = nullptr;
  el_get(el, EL_CLIENTDATA, &data);
  return static_cast<LineEditor::Keys*>(data);
}

int readKey(EditLine* el, wchar_t* out) { return keysOf(el)->take(out); }

char* promptOf(EditLine* el) { return const_cast<char*>(keysOf(el)->prompt->c_str()); }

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

// Tab: the word before the cursor is completed as far as its completions agree; a single one
// gets a blank after it. When nothing can be added, the completions are listed below the line.
unsigned char complete(EditLine* el, int) {
  if (!keysOf(el)->completing) return CC_REFRESH_BEEP;
  const LineInfo* info = el_line(el);
  std::string_view before(info->buffer, static_cast<std::size_t>(info->cursor - info->buffer));
  std::size_t start = before.find_last_of(" \t");
  start = start == std::string_view::npos ? 0 : start + 1;
  std::string_view word = before.substr(start);
  auto found = completions(*keysOf(el)->table, before, start, word);
  if (found.empty()) return CC_REFRESH_BEEP;
  std::string shared = sharedStart(found);
  if (found.size() == 1) shared += ' ';
  if (shared.size() > word.size()) {
    if (el_insertstr(el, shared.c_str() + word.size()) != 0) return CC_ERROR;
    return CC_REFRESH;
  }
  FILE* out = nullptr;
  el_get(el, EL_GETFP, 1, &out);
  std::fputs(("\n" + completionListing(found, terminalColumns())).c_str(), out);
  std::fflush(out);
  return CC_REDISPLAY;
}

// Draws the line as it now is, where the editor drew it last.
unsigned char redrawLine(EditLine*, int) { return CC_REFRESH; }

// The keys a person expects beside the editor's emacs keys: Esc and a key they give no meaning
// is the key alone (the Esc dropped, as when it was pressed by mistake), Esc Enter is Enter, the
// terminals' other forms of Home and End and Ctrl with an arrow move as their plain forms do, and
// a Ctrl-D typed ahead ends the session.
void bindExpectedKeys(EditLine* el) {
  constexpr std::string_view kMeaningful = "0123456789BCDFLNPUWXbcdflnpuwx[O";
  for (char c = 0x20; c < 0x7f; ++c) {
    if (kMeaningful.find(c) != std::string_view::npos) continue;
    std::string key = "^[";
    if (c == '^' || c == '\\') key += '\\';
    key += c;
    el_set(el, EL_BIND, key.c_str(), "ed-insert", nullptr);
  }
  for (const char* key : {"^[^M", "^[^J"}) el_set(el, EL_BIND, key, "ed-newline", nullptr);
  for (const char* key : {"^[[1~", "^[[7~"}) el_set(el, EL_BIND, key, "ed-move-to-beg", nullptr);
  for (const char* key : {"^[[4~", "^[[8~"}) el_set(el, EL_BIND, key, "ed-move-to-end", nullptr);
  // Ctrl-D typed while a line runs (the terminal then takes lines whole) reaches the editor as the
  // terminal's end-of-file mark, a NUL: it does what Ctrl-D does, never waiting for another key.
  el_set(el, EL_BIND, "^@", "em-delete-or-list", nullptr);
  el_set(el, EL_BIND, "^[[1;5D", "ed-prev-word", nullptr);
  el_set(el, EL_BIND, "^[[1;5C", "em-next-word", nullptr);
}

}  // namespace

LineEditor::LineEditor(asio::any_io_executor ex, const velkit::CommandTable& table)
    : keys_(std::make_unique<Keys>()), in_(ex), terminalSignals_(ex, SIGWINCH, SIGCONT) {
  keys_->fd = openTerminalAnew();
  in_.assign(keys_->fd);
  keys_->table = &table;
  keys_->prompt = &prompt_;
  el_ = el_init("quorvane", stdin, stdout, stderr);
  if (!el_) throw std::runtime_error("cannot start the line editor");
  el_set(el_, EL_CLIENTDATA, keys_.get());
  el_set(el_, EL_EDITOR, "emacs");
  el_set(el_, EL_PROMPT, promptOf);
  el_set(el_, EL_GETCFN, readKey);
  // Functions are added through the wide call: it keeps the names given, where the narrow one
  // keeps copies it never frees.
  el_wset(el_, EL_ADDFN, L"quorvane-complete", L"Complete a command word", complete);
  el_set(el_, EL_BIND, "^I", "quorvane-complete", nullptr);
  el_wset(el_, EL_ADDFN, L"quorvane-redraw", L"Draw the line again", redrawLine);
  el_set(el_, EL_BIND, kRedrawKeyName, "quorvane-redraw", nullptr);
  bindExpectedKeys(el_);
  history_ = history_init();
  if (!history_) throw std::runtime_error("cannot start the line editor's history");
  HistEvent ev;
  history(history_, &ev, H_SETSIZE, INT_MAX);
  el_set(el_, EL_HIST, history, history_);
  awaitTerminalSignals();
}

void LineEditor::awaitTerminalSignals() {
  terminalSignals_.async_wait([this](const boost::system::error_code& ec, int signo) {
    if (ec) return;  // the editor is gone
    if (signo == SIGWINCH) el_resize(el_);
    if (signo == SIGCONT && editing_) {
      // The shell set its own modes while the console was stopped.
      el_set(el_, EL_PREP_TERM, 0);
      el_set(el_, EL_PREP_TERM, 1);
      redraw();
    }
    awaitTerminalSignals();
  });
}

LineEditor::~LineEditor() {
  terminalSignals_.cancel();
  if (el_) el_end(el_);  // the terminal as it was found
  if (history_) history_end(history_);
}

void LineEditor::useHistory(std::string path) {
  historyPath_ = std::move(path);
  HistEvent ev;
  history(history_, &ev, H_LOAD, historyPath_.c_str());
}

void LineEditor::enterInHistory(const std::string& line) {
  if (line.find_first_not_of(" \t\r\n") == std::string::npos) return;
  HistEvent ev;
  history(history_, &ev, H_ENTER, line.c_str());
  if (!historyPath_.empty()) history(history_, &ev, H_SAVE, historyPath_.c_str());
}

bool LineEditor::takeKeys() {
  while (keys_->fill(0)) {
    // Text typed or pasted at once goes in whole, and the line is drawn once for it.
    std::wstring run = keys_->takePrintableRun();
    if (!run.empty()) {
      if (el_winsertstr(el_, run.c_str()) != 0) throw std::runtime_error("the line editor cannot take more text");
      keys_->redrawDue = true;
    }
    keys_->inCommand = false;
    int count = 0;
    const wchar_t* line = el_wgets(el_, &count);
    keys_->inCommand = false;
    if (count == 1 && line && line[0] == L'\x04') return true;  // Ctrl-D on an empty line
    if (count > 0 && line && line[count - 1] == L'\n') {
      entered_ = narrowed(line, line + count - 1);
      return true;
    }
  }
  return keys_->ended;
}

asio::awaitable<bool> LineEditor::waitForKeys(std::chrono::milliseconds period) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer tick(co_await asio::this_coro::executor, period);
  auto woke = co_await (in_.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable) ||
                        tick.async_wait(asio::use_awaitable));
  co_return woke.index() == 0;
}

void LineEditor::finishLine() {
  if (!editing_) return;
  editing_ = false;
  el_set(el_, EL_UNBUFFERED, 0);  // the terminal as it was found
}

asio::awaitable<std::optional<std::string>> LineEditor::readLine(std::string prompt, bool commandLine,
                                                                 std::function<void()> idle,
                                                                 std::chrono::milliseconds period) {
  prompt_ = std::move(prompt);
  entered_.reset();
  keys_->completing = commandLine;
  editing_ = true;
  el_set(el_, EL_UNBUFFERED, 1);  // keys one at a time; the prompt is drawn
  try {
    while (!takeKeys()) {
      bool keysWait = co_await waitForKeys(period);
      if (!keysWait && idle) idle();
    }
  } catch (...) {
    finishLine();
    throw;
  }
  finishLine();
  if (entered_ && commandLine) enterInHistory(*entered_);
  co_return std::exchange(entered_, std::nullopt);
}

std::size_t LineEditor::columnsBeforeCursor() const {
  const LineInfoW* info = el_wline(el_);
  std::size_t columns = 0;
  for (char c : prompt_) columns += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  for (const wchar_t* p = info->buffer; p < info->cursor; ++p) columns += columnsOf(*p);
  return columns;
}

void LineEditor::redraw() { el_set(el_, EL_REFRESH); }

}  // namespace quorvane::app
