// The interactive prompt: the line editor fed keys by the event loop, below the toolbar.
#include <boost/asio/this_coro.hpp>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/console.hpp"
#include "app/full_write.hpp"
#include "app/line_editor.hpp"
#include "app/terminal_output.hpp"
#include "app/terminal_text.hpp"
#include "app/toolbar.hpp"
#include "quorvane/cmds/cmdtable.hpp"
#include "quorvane/core/order_services.hpp"
#include "velkit/log_origin.hpp"

namespace quorvane::app {

namespace asio = boost::asio;

namespace {

constexpr const char* kPrompt = "quorvane> ";

// The toolbar above the prompt: printed after each line and redrawn in place while the prompt
// waits, when its text changed and nothing else was printed since it was. A terminal that
// cannot move the cursor shows none.
class ToolbarView {
 public:
  ToolbarView(const AppCore& core, LineEditor& editor) : core_(core), editor_(editor), drawn_(editor.movesCursor()) {}

  // Prints the toolbar on the lines from the cursor on, for the prompt below it.
  void show() {
    if (!drawn_) return;
    std::string text = toolbarText(core_, true, terminalColumns());
    write(text, text + "\n");
    abovePrompt_ = true;
  }

  // After the prompt was read: the toolbar is no longer above it.
  void leave() { abovePrompt_ = false; }

  // Brings the toolbar up to date while the editor shows the prompt and the line being typed:
  // in place when nothing was printed below it since, else below what was. A toolbar pushed out
  // of view by a tall line is left as it is, and drawn again once the line fits.
  void refresh() {
    if (!drawn_ || !abovePrompt_ || TerminalOutput::waiting()) return;  // drawn once the terminal takes more
    std::size_t columns = terminalColumns();
    if (editor_.outOfView(layout_.rows(columns))) {
      outOfView_ = true;
      return;
    }
    std::string text = toolbarText(core_, true, columns);
    if (text != layout_.text() || outOfView_) redraw(text, columns, standardStreamWrites() == writes_);
  }

  // After the screen was cleared: drawn again at its top, above the prompt.
  void afterClear() {
    if (!drawn_ || !abovePrompt_) return;
    std::size_t columns = terminalColumns();
    redraw(toolbarText(core_, true, columns), columns, true);
  }

 private:
  // Writes `drawn`, which shows toolbar text `text`.
  void write(const std::string& text, const std::string& drawn) {
    layout_.measure(text);
    std::cout << drawn << std::flush;
    writes_ = standardStreamWrites();
    outOfView_ = false;
  }

  // Draws `text` in place of the toolbar shown (its rows, on a terminal now `columns` wide, are
  // right above the prompt), or below what was printed since. Each row is cleared as it is
  // written: erasing the screen below from its top-left corner, where the cursor stops when the
  // toolbar is on the top row, would push the whole screen into the terminal's scrollback.
  void redraw(const std::string& text, std::size_t columns, bool inPlace) {
    std::size_t oldRows = layout_.rows(columns);
    std::string drawn = text + "\n";
    if (inPlace) {
      drawn = "\x1b[" + std::to_string(oldRows) + "A";  // from the prompt's row up to the toolbar
      for (const auto& row : linesOf(text)) drawn += "\r\x1b[2K" + row + "\n";
      layout_.measure(text);
      if (layout_.rows(columns) < oldRows) drawn += "\x1b[J";  // the old rows left, below the top row
    }
    editor_.printAbove([&] { write(text, drawn); });
  }

  const AppCore& core_;
  LineEditor& editor_;
  const bool drawn_;          // the terminal shows a toolbar
  bool abovePrompt_ = false;  // the toolbar was shown for the prompt being read
  bool outOfView_ = false;    // a refresh found it pushed out of view
  ToolbarLayout layout_;  // of the toolbar text shown
  std::uint64_t writes_ = 0;
};

// Why a question may not be asked now: only a line typed at the prompt may, while it runs, and
// while no other question waits for its answer.
std::string askRefusal(const LineEditor& editor) {
  const velkit::LogOrigin* origin = velkit::currentLogOrigin();
  if (!origin || origin->loose()) return "only a line typed at the prompt may ask";
  if (editor.reading()) return "another question waits for its answer at the terminal";
  return "";
}

}  // namespace

asio::awaitable<void> runInteractive(AppCore& core, const std::string& historyFile) {
  LineEditor editor(co_await asio::this_coro::executor, cmds::CMDTABLE());
  editor.useHistory(historyFile);
  // A command's questions are answered on the same editor, keys drawn as at the prompt; only a
  // line typed at the prompt may ask, one question at a time.
  core.orders().answerReader = [&editor](std::string prompt) { return editor.readLine(std::move(prompt), false); };
  core.orders().askRefusal = [&editor] { return askRefusal(editor); };
  ToolbarView toolbar(core, editor);
  editor.whenScreenCleared([&toolbar] { toolbar.afterClear(); });
  auto finish = [&] {
    core.orders().answerReader = nullptr;
    core.orders().askRefusal = nullptr;
    std::cout << "\n" << std::flush;
    warnOfWhatEndsWith(core, "the session");
  };
  try {
    while (true) {
      toolbar.show();
      auto entered = co_await editor.readLine(kPrompt, true, [&toolbar] { toolbar.refresh(); });
      toolbar.leave();
      if (!entered) break;
      // A pasted block runs its lines in order.
      bool quit = false;
      for (const auto& line : linesOf(*entered)) {
        if ((quit = isQuitLine(line))) break;
        co_await runNextLine(core, line);
      }
      if (quit) break;
    }
  } catch (...) {
    finish();  // Ctrl-C cancels the session
    throw;
  }
  finish();
  co_await editor.displayGoesOn();  // the keys are still read: Ctrl-Q shows the rest
}

}  // namespace quorvane::app
