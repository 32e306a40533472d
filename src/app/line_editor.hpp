#pragma once
// The console's line editor on the terminal of standard input, on the editor library's callback
// interface: the event loop waits for keys and hands them over as they come; a key sequence
// half typed (Esc, a repeat count, a search, a quoted key) is kept between them, so nothing
// waits for its end. A line of any length is taken.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/history_file.hpp"
#include "velkit/dispatch.hpp"

namespace quorvane::app {

// The lines of a text the editor answered, split at each line break (a pasted block's).
std::vector<std::string> linesOf(const std::string& text);

class LineEditor {
 public:
  // Reads keys from a descriptor of its own on the terminal of standard input (the terminal's
  // open file stays blocking for the results) and draws on standard output. Tab completes the
  // command words of `table`, which must outlive the editor. One editor at a time: throws when
  // another one is alive, or when the terminal cannot be opened again.
  LineEditor(boost::asio::any_io_executor ex, const velkit::CommandTable& table);
  ~LineEditor();
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  // Keeps the history in `path`: its entries are loaded now (a missing file is an empty
  // history); each line entered at the console's prompt is added to it. It keeps the editor's
  // `history-size` when the user's settings give one, else kDefaultHistoryLimit entries.
  void useHistory(std::string path);

  // Calls `cleared` (empty: nothing) after a key cleared the screen and the prompt and the line
  // were drawn again at its top (or, given a count, drawn again where they were).
  void whenScreenCleared(std::function<void()> cleared) { screenCleared_ = std::move(cleared); }

  // Whether the terminal can move the cursor up (one named dumb cannot).
  bool movesCursor() const;

  // Shows `prompt` and edits a line until Enter, answering the line as typed (a pasted block
  // of several lines holds its line breaks), or until the end of input (Ctrl-D on an empty
  // line, the terminal gone), answering nothing. Keys typed ahead are taken first. While no
  // key comes `idle` runs every `period`. A cancellation leaves the terminal as it was found
  // and goes on. At the console's prompt (`commandLine`) Tab completes command words and the
  // line's non-blank lines go into the history; an answer to a question does neither. Throws
  // std::logic_error while another read is under way: the terminal has one reader.
  boost::asio::awaitable<std::optional<std::string>> readLine(std::string prompt, bool commandLine,
                                                              std::function<void()> idle = {},
                                                              std::chrono::milliseconds period = std::chrono::seconds(1));

  // Whether a line or an answer is being read.
  bool reading() const { return reading_; }

  // Runs `print`, which writes to the standard streams: while a line is edited, the prompt and
  // the line are taken off the screen first and drawn again below what it wrote.
  void printAbove(const std::function<void()>& print);

  // While a line is edited: whether `rowsAbove` rows and the rows the prompt and the line take
  // are more than the screen holds, so that the rows above are out of view.
  bool outOfView(std::size_t rowsAbove) const;

  // Internals: the keys read, and the editor library's callbacks.
  struct Keys;
  struct Callbacks;

 private:
  // Hands the keys waiting to the editor until the line ends or none is left.
  void takeKeys();
  // Waits until keys are waiting or `period` passed; answers whether keys are waiting.
  boost::asio::awaitable<bool> waitForKeys(std::chrono::milliseconds period);
  // Shows the prompt, the terminal set for editing.
  void startLine(const std::string& prompt);
  // Ends editing the line: the terminal is left as it was found.
  void finishLine();
  // Takes the prompt and the line off the screen until drawLine.
  void hideLine();
  void drawLine();
  // Before a watched write of `text` to the standard streams.
  void beforeOutput(std::string_view text);
  void remember(const std::string& line);
  // Follows the terminal's size, and takes it back in hand after the console was stopped (Ctrl-Z)
  // and continued.
  void awaitTerminalSignals();

  boost::asio::any_io_executor ex_;
  std::unique_ptr<Keys> keys_;
  boost::asio::posix::stream_descriptor in_;
  boost::asio::signal_set terminalSignals_;
  const velkit::CommandTable& table_;
  std::FILE* keysFile_ = nullptr;  // the editor's view of the key descriptor (terminal modes, size)
  std::FILE* drawFile_ = nullptr;  // where the editor draws: standard output, unwatched
  std::optional<HistoryFile> history_;
  std::function<void()> screenCleared_;
  bool reading_ = false;
  bool editing_ = false;     // the prompt is shown, the terminal set for editing
  bool hidden_ = false;      // the prompt is off the screen for output above it
  bool completing_ = false;  // Tab completes command words
  bool lineDone_ = false;
  bool outputEndsLine_ = true;  // the last watched write ended with a line break
  std::optional<std::string> entered_;  // the line Enter ended, once lineDone_
  std::exception_ptr failure_;          // thrown in a callback, rethrown once the editor returns
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for work posted to the loop
};

}  // namespace quorvane::app
