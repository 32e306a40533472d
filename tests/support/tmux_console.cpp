/*
 * Drives a private tmux server by running one tmux command line per action through the shell and
 * reading what it prints. The constructor starts the server with its session, and later calls
 * reach it through the same socket path until the destructor kills it. Nothing is pushed back from
 * the terminal, so waiting for text means capturing the screen again and again.
 */
#include "support/tmux_console.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace testsupport {

namespace {

// Runs the shell command line `command`; answers what it printed, and whether it succeeded.
std::string outputOf(const std::string& command, bool* ok = nullptr) {
  std::string out;
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) {
    if (ok) *ok = false;
    return out;
  }
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = ::pclose(p);
  // Success takes a normal exit with status 0; a child ended by a signal or a failed pclose counts
  // as failure.
  if (ok) *ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

}  // namespace

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool TmuxConsole::available() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

TmuxConsole::TmuxConsole(const std::filesystem::path& dir, const std::string& command, int columns, int rows)
    : socket_((dir / "tmux.socket").string()) {
  if (!available()) return;
  bool ok = false;
  // Reading /dev/null as the configuration keeps the user's own tmux settings out of the test.
  outputOf("tmux -S " + shellQuoted(socket_) + " -f /dev/null new-session -d -x " + std::to_string(columns) + " -y " +
               std::to_string(rows) + " " + shellQuoted(command) + " 2>&1",
           &ok);
  started_ = ok;
  if (ok) tmux("set-option -g history-limit 20000");
}

TmuxConsole::~TmuxConsole() {
  if (started_) tmux("kill-server");
}

std::string TmuxConsole::tmux(const std::string& args) const {
  return outputOf("tmux -S " + shellQuoted(socket_) + " " + args + " 2>/dev/null");
}

void TmuxConsole::resize(int columns) { tmux("resize-window -x " + std::to_string(columns)); }

void TmuxConsole::type(const std::string& text) { tmux("send-keys -l " + shellQuoted(text)); }

// Left unquoted, unlike in type(), so that the shell splits several key names at their spaces.
void TmuxConsole::press(const std::string& keys) { tmux("send-keys " + keys); }

std::string TmuxConsole::screen(bool scrollback) const {
  return tmux(std::string("capture-pane -p -J") + (scrollback ? " -S -" : ""));
}

bool TmuxConsole::waitFor(const std::string& text, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Looking before checking the deadline gives at least one look, even with a limit of zero.
    if (screen().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace testsupport
