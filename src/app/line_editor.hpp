#pragma once
// The console's line editor on the terminal of standard input, on the editor library's callback
// interface: the event loop waits for keys and hands them over as they come; a key sequence
// half typed (Esc, a repeat count, a search, a quoted key) is kept between them, and a bracketed
// paste goes into the line as it comes until its end marker, so nothing waits for its end. A
// line of any length is taken.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/history_file.hpp"
#include "velkit/dispatch.hpp"

namespace quorvane::app {

// The lines of a text the editor answered, split at each line break (a pasted block's).
std::vector<std::string> linesOf(const std::string& text);

class LineEditor {
 public:
  // Reads keys from the terminal of standard input (its open file's flags left as they are, so
  // that the results print in full) and draws on standard output. The terminal stays
  // in key mode until the editor ends, so that keys typed while a line runs are read as the
  // prompt reads them; its modes are then put back. Tab completes the command words of `table`,
  // which must outlive the editor. One editor at a time: throws when another one is alive, or
  // when standard input is no terminal.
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
  void whenScreenCleared(std::function<void()> cleared);

  // Whether the terminal can move the cursor up (one named dumb cannot).
  bool movesCursor() const;

  // Shows `prompt` and edits a line until Enter, answering the line as typed (a pasted block
  // of several lines holds its line breaks), or until the end of input (Ctrl-D on an empty
  // line, the terminal gone), answering nothing. Keys typed ahead are taken first. `idle` runs
  // every `period` while the line is edited, keys typed or not. A paste that never ends stays in
  // the line. A cancellation drops the line and goes on. At the console's prompt (`commandLine`) Tab completes command words and the
  // line's non-blank lines go into the history; an answer to a question does neither. Throws
  // std::logic_error while another read is under way: the terminal has one reader.
  boost::asio::awaitable<std::optional<std::string>> readLine(std::string prompt, bool commandLine,
                                                              std::function<void()> idle = {},
                                                              std::chrono::milliseconds period = std::chrono::seconds(1));

  // Whether a line or an answer is being read.
  bool reading() const;

  // Runs `print`, which writes to the standard streams: while a line is edited, the prompt and
  // the line are taken off the screen first and drawn again below what it wrote.
  void printAbove(const std::function<void()>& print);

  // While a line is edited: whether `rowsAbove` rows and the rows the prompt and the line take
  // are more than the screen holds, so that the rows above are out of view.
  bool outOfView(std::size_t rowsAbove) const;

  // The prompt's state and its work on the loop, out of view.
 private:
  class Impl;
  void remember(const std::string& line);

  std::unique_ptr<Impl> impl_;
  std::optional<HistoryFile> history_;
};

}  // namespace quorvane::app
