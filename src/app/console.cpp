#include "app/console.hpp"

#include <editline/readline.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "app/completion.hpp"
#include "app/toolbar.hpp"
#include "quorvane/cmds/cmdtable.hpp"
#include "quorvane/cmds/utils.hpp"
#include "quorvane/core/scheduler.hpp"
#include "quorvane/core/tasks.hpp"
#include "velkit/async.hpp"
#include "velkit/clock.hpp"
#include "velkit/errors.hpp"
#include "velkit/words.hpp"

namespace quorvane::app {

namespace asio = boost::asio;

void renderResult(std::ostream& out, const Value& v) {
  if (v.is_null()) return;
  if (v.is_string())
    out << v.get<std::string>() << "\n";
  else if (v.is_structured())
    out << prettyValue(v) << "\n";
  else
    out << v.dump() << "\n";
  out.flush();
}

static std::string trimmed(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string failureMessage(const std::exception_ptr& e, const std::string& word) {
  if (velkit::isCancellation(e)) return "cancelled";
  try {
    std::rethrow_exception(e);
  } catch (const velkit::AssertionFailure& f) {
    if (*f.what()) return f.what();
    return "assertion failed in " + word;
  } catch (const std::exception& f) {
    if (*f.what()) return f.what();
  } catch (...) {
  }
  return word + " failed";
}

// A line asking for help: "WORD?" gives "help WORD", "?" gives "help"; other lines stay.
static std::string helpRequest(const std::string& line) {
  if (line == "?") return "help";
  if (line.size() > 1 && line.back() == '?' && line.find_first_of(" \t") == std::string::npos)
    return "help " + velkit::quoteWord(line.substr(0, line.size() - 1));
  return line;
}

asio::awaitable<bool> runLine(AppCore& core, const std::string& raw) {
  std::string line = trimmed(raw);
  if (line.empty() || line[0] == '#') co_return true;
  std::string error;
  std::vector<std::string> usage;
  try {
    Value result = co_await core.buildAndRun(helpRequest(line));
    renderResult(std::cout, result);
    co_return true;
  } catch (const velkit::ArgumentError& e) {
    error = e.what();
    usage = e.usage;
  } catch (const std::exception&) {
    error = failureMessage(std::current_exception(), velkit::splitCommand(line).first);
  }
  std::cout.flush();
  for (auto& c : error)
    if (c == '\n' || c == '\r') c = ' ';  // one line per failure
  std::cerr << "error: " << velkit::printable(line) << ": " << velkit::printable(error) << "\n";
  for (std::size_t i = 0; i < usage.size(); ++i)
    std::cerr << (i == 0 ? "usage: " : "       ") << velkit::printable(usage[i]) << "\n";
  co_return false;
}

asio::awaitable<bool> runScript(AppCore& core, std::chrono::steady_clock::duration settle) {
  auto ex = co_await asio::this_coro::executor;
  std::string line;
  bool allSucceeded = true;
  while (std::getline(std::cin, line)) {
    std::string t = trimmed(line);
    if (t == "quit" || t == "exit") break;
    if (!co_await runLine(core, line)) allSucceeded = false;
    co_await asio::post(ex, asio::use_awaitable);  // background tasks the line started get a turn
  }
  // Reading a line blocks the loop, so background tasks started by the last lines (a spoken
  // phrase, say), and scheduled events due within the moment, are given that moment to finish
  // before the session ends.
  auto deadline = std::chrono::steady_clock::now() + settle;
  auto busy = [&core, deadline] {
    if (!core.tasks().tasks().empty()) return true;
    auto next = core.scheduler().nextStart();
    return next && *next - velkit::clock().now() < deadline - std::chrono::steady_clock::now();
  };
  while (busy() && std::chrono::steady_clock::now() < deadline)
    co_await velkit::sleepFor(std::chrono::milliseconds(20));
  co_return allSucceeded;
}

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

// The editor's key reader. The loop calls the editor once keys are waiting, but the editor may
// ask for more keys than there are (the rest of a key sequence): then it hears "none", never
// waits. The terminal's own end (hang-up) ends the session.
int keysFd = -1;
bool endOfInput = false;

int nextKey(FILE*) {
  unsigned char c = 0;
  while (true) {
    ssize_t n = ::read(keysFd, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) endOfInput = true;
    return EOF;
  }
}

// Lines handed over by the editor's callback.
std::optional<std::string>* pendingLine = nullptr;

void onLine(char* line) {
  if (!line) {
    endOfInput = true;
    return;
  }
  std::string s(line);
  if (!trimmed(s).empty()) add_history(line);
  free(line);
  if (pendingLine) *pendingLine = s;
}
}  // namespace

asio::awaitable<void> runInteractive(AppCore& core, const std::string& historyFile) {
  auto ex = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor in(ex, openTerminalAnew());
  keysFd = in.native_handle();
  rl_getc_function = nextKey;
  using_history();
  read_history(historyFile.c_str());
  installCompletion(cmds::CMDTABLE());
  std::optional<std::string> line;
  pendingLine = &line;
  endOfInput = false;
  const char* prompt = "quorvane> ";
  auto showToolbar = [&core] { std::cout << toolbarText(core, true, terminalColumns()) << "\n" << std::flush; };
  showToolbar();
  rl_callback_handler_install(prompt, onLine);
  while (!endOfInput) {
    co_await in.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    rl_callback_read_char();
    if (line) {
      std::string l = std::move(*line);
      line.reset();
      std::string t = trimmed(l);
      if (t == "quit" || t == "exit") break;
      rl_callback_handler_remove();
      co_await runLine(core, l);
      write_history(historyFile.c_str());
      showToolbar();
      rl_callback_handler_install(prompt, onLine);
    }
  }
  rl_callback_handler_remove();
  pendingLine = nullptr;
  keysFd = -1;
  std::cout << "\n";
}

}  // namespace quorvane::app
