// The interactive prompt: the line editor fed keys by the event loop, below the toolbar.
#include <boost/asio/this_coro.hpp>
#include <iostream>
#include <optional>
#include <string>

#include "app/console.hpp"
#include "app/full_write.hpp"
#include "app/line_editor.hpp"
#include "app/toolbar.hpp"
#include "quorvane/cmds/cmdtable.hpp"
#include "quorvane/core/order_services.hpp"

namespace quorvane::app {

namespace asio = boost::asio;

namespace {

constexpr const char* kPrompt = "quorvane> ";

// The toolbar above the prompt: printed after each line and redrawn in place while the prompt
// waits, when its text changed and nothing else was printed since it was.
class ToolbarView {
 public:
  ToolbarView(const AppCore& core, LineEditor& editor) : core_(core), editor_(editor) {}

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
      std::size_t up = rows_ + editor_.columnsBeforeCursor() / terminalColumns();
      std::cout << "\r\x1b[" << up << "A\x1b[J";
    } else {
      std::cout << "\n";  // something was printed at the prompt: start below it
    }
    show();
    editor_.redraw();
  }

 private:
  const AppCore& core_;
  LineEditor& editor_;
  std::string text_;
  std::size_t rows_ = 0;
  std::uint64_t writes_ = 0;
};

}  // namespace

asio::awaitable<void> runInteractive(AppCore& core, const std::string& historyFile) {
  LineEditor editor(co_await asio::this_coro::executor, cmds::CMDTABLE());
  editor.useHistory(historyFile);
  // A command's questions are answered on the same editor, keys drawn as at the prompt.
  core.orders().answerReader = [&editor](std::string prompt) { return editor.readLine(std::move(prompt), false); };
  ToolbarView toolbar(core, editor);
  auto finish = [&] {
    core.orders().answerReader = nullptr;
    std::cout << "\n" << std::flush;
    warnOfWhatEndsWith(core, "the session");
  };
  try {
    while (true) {
      toolbar.show();
      auto line = co_await editor.readLine(kPrompt, true, [&toolbar] { toolbar.refresh(); });
      if (!line || isQuitLine(*line)) break;
      co_await runLine(core, *line);
    }
  } catch (...) {
    finish();  // Ctrl-C cancels the session
    throw;
  }
  finish();
}

}  // namespace quorvane::app
