#pragma once
// The console's line editor on the terminal of standard input, driven key by key from the event
// loop: the editor takes the keys that are waiting and hands back, once Enter is pressed, the
// line as typed. It keeps no copy of the line of its own, so a line of any length is taken.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <cstddef>
#include <cwchar>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velkit/dispatch.hpp"

struct editline;
struct history;

namespace quorvane::app {

class LineEditor {
 public:
  // Reads keys from a descriptor of its own on the terminal of standard input (the terminal's
  // open file stays blocking for the results) and draws on standard output. Tab completes the
  // command words of `table`, which must outlive the editor. Throws when the terminal cannot be
  // opened again or the editor cannot start.
  LineEditor(boost::asio::any_io_executor ex, const velkit::CommandTable& table);
  ~LineEditor();
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  // Keeps the history in `path`: its lines are loaded now (a missing file is an empty history);
  // each line entered with `remember` is added and the file written again.
  void useHistory(std::string path);

  // Shows `prompt` and edits a line until Enter, answering the line as typed, or until the end
  // of input (Ctrl-D on an empty line, the terminal gone), answering nothing. Keys typed ahead
  // are taken first. While no key comes `idle` runs every `period`. A cancellation leaves the
  // terminal as it was found and goes on. At the console's prompt (`commandLine`) Tab completes
  // command words and a non-blank line goes into the history; an answer to a question does
  // neither.
  boost::asio::awaitable<std::optional<std::string>> readLine(std::string prompt, bool commandLine,
                                                              std::function<void()> idle = {},
                                                              std::chrono::milliseconds period = std::chrono::seconds(1));

  // While a line is edited: the columns the prompt and the text before the cursor take.
  std::size_t columnsBeforeCursor() const;
  // While a line is edited: draws the prompt and the line again, from the cursor's row.
  void redraw();

  // Internals for the editor's callbacks.
  struct Keys;

 private:
  // Takes the keys waiting; answers whether the line ended (Enter or the end of input).
  bool takeKeys();
  // Ends editing the line: the terminal is left as it was found.
  void finishLine();
  // Waits until keys are waiting or `period` passed; answers whether keys are waiting.
  boost::asio::awaitable<bool> waitForKeys(std::chrono::milliseconds period);
  void enterInHistory(const std::string& line);
  // Follows the terminal's size, and takes it back in hand after the console was stopped (Ctrl-Z)
  // and continued.
  void awaitTerminalSignals();

  std::unique_ptr<Keys> keys_;
  boost::asio::posix::stream_descriptor in_;
  boost::asio::signal_set terminalSignals_;
  editline* el_ = nullptr;
  history* history_ = nullptr;
  std::string historyPath_;
  std::string prompt_;
  bool editing_ = false;
  std::optional<std::string> entered_;  // the line Enter ended, when takeKeys() answers true
};

}  // namespace quorvane::app
