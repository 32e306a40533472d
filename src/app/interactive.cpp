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
    std::string text = textFor(terminalColumns());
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
    if (editor_.widthSettling()) return;  // measured again once the width settled
    std::size_t columns = terminalColumns();
    if (editor_.outOfView(layout_.rows(columns))) {
      outOfView_ = true;
      return;
    }
    std::string text = textFor(columns);
    if (text != layout_.text() || outOfView_) redraw(text, columns, standardStreamWrites() == writes_);
  }

  // After the screen was cleared: drawn again at its top, above the prompt.
  void afterClear() {
    if (!drawn_ || !abovePrompt_) return;
    std::size_t columns = terminalColumns();
    std::string text = textFor(columns);
    layout_.measure(text);  // the old toolbar left with the screen: no rows are kept blank for it
    redraw(text, columns, true);
  }

  // After the console was continued: printed afresh on the cursor's row, below what the shell
  // printed meanwhile, for the prompt drawn below it.
  void afterContinue() {
    if (abovePrompt_) show();
  }

  // As the display pauses while the prompt shows below the toolbar: the notice in the toolbar's
  // place, the cursor left where it is, and the toolbar drawn back as the display goes on.
  // Nothing when the screen may not show what was written (text waits, something was printed
  // below the toolbar, a row of it wraps, the line is hidden).
  std::optional<TerminalOutput::PauseNotice> pauseNotice() const {
    if (!drawn_ || !abovePrompt_ || outOfView_ || TerminalOutput::waiting() || standardStreamWrites() != writes_)
      return std::nullopt;
    auto cursorRow = editor_.cursorRow();
    std::vector<std::string> rows = linesOf(layout_.text());
    if (!cursorRow || rows.empty() || layout_.rows(terminalColumns()) != rows.size()) return std::nullopt;
    std::string toTop = "\x1b" "7\x1b[" + std::to_string(rows.size() + *cursorRow) + "A";
    TerminalOutput::PauseNotice notice{toTop, toTop};
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::string next = i + 1 < rows.size() ? "\x1b[B" : "";
      notice.shown += "\r\x1b[2K" + (i ? std::string() : "\x1b[7m" + std::string(TerminalOutput::kPausedText) + "\x1b[0m") + next;
      notice.cleared += "\r\x1b[2K" + rows[i] + next;
    }
    notice.shown += "\x1b" "8";
    notice.cleared += "\x1b" "8";
    return notice;
  }

 private:
  // The toolbar's text on a terminal `columns` wide. No row reaches the last column: a terminal
  // that rewraps its lines may take a row that fills it as wrapped, and join it to the next.
  std::string textFor(std::size_t columns) const { return toolbarText(core_, true, columns > 1 ? columns - 1 : columns); }

  // Writes `drawn`, which shows toolbar text `text`.
  void write(const std::string& text, const std::string& drawn) {
    layout_.measure(text);
    std::cout << drawn << std::flush;
    writes_ = standardStreamWrites();
    outOfView_ = false;
  }

  // Draws `text` in place of the toolbar shown (its rows, on a terminal now `columns` wide, are
  // right above the prompt), or below what was printed since. The old rows are deleted whole and
  // the new ones drawn on blank rows inserted in their place: a terminal that rewraps its lines
  // at a change of width keeps rows it wrapped joined to the next, whatever is written on them,
  // and would join them again at the next change. Erasing the screen below from its top-left
  // corner, where the cursor stops when the toolbar is on the top row, would push the whole
  // screen into the terminal's scrollback; deleting rows never does. A toolbar that takes fewer
  // rows than before ends right above the prompt's row, the rows it no longer takes left blank
  // above it: a terminal that rewraps pushes rows off the screen's top into its scrollback as
  // lines take more rows at a narrower width, blank rows below the prompt or not, and the blank
  // rows go there before the toolbar's own, out of the console's reach, would.
  void redraw(const std::string& text, std::size_t columns, bool inPlace) {
    std::string drawn = text + "\n";
    if (inPlace) {
      std::size_t oldRows = layout_.rows(columns);  // from the prompt's row up to the toolbar
      layout_.measure(text);
      std::size_t newRows = layout_.rows(columns);
      std::size_t blank = oldRows > newRows ? oldRows - newRows : 0;
      std::string old = std::to_string(oldRows);
      drawn = "\x1b[" + old + "A\r\x1b[" + old + "M\x1b[" + std::to_string(newRows + blank) + "L";
      if (blank) drawn += "\x1b[" + std::to_string(blank) + "B";
      for (const auto& row : linesOf(text)) drawn += "\r" + row + "\n";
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
  editor.whenContinued([&toolbar] { toolbar.afterContinue(); });
  editor.whenResized([&toolbar] { toolbar.refresh(); });
  editor.whenPaused([&toolbar] { return toolbar.pauseNotice(); });
  auto finish = [&] {
    editor.whenContinued({});
    editor.whenResized({});
    editor.whenPaused({});
    editor.whenScreenCleared({});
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
