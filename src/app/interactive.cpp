// The interactive prompt: the line editor fed keys by the event loop, below the toolbar.
#include <boost/asio/this_coro.hpp>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/console.hpp"
#include "app/full_write.hpp"
#include "app/line_editor.hpp"
#include "app/toolbar.hpp"
#include "quorvane/cmds/cmdtable.hpp"
#include "quorvane/core/order_services.hpp"
#include "velkit/log_origin.hpp"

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

  // Brings the toolbar up to date while the editor shows the prompt and the line being typed:
  // in place when nothing was printed below it since, else below what was. A toolbar pushed out
  // of view by a tall line is left as it is.
  void refresh() {
    std::string text = toolbarText(core_, true, terminalColumns());
    if (text == text_ || editor_.outOfView(rows_)) return;
    bool inPlace = standardStreamWrites() == writes_;
    editor_.printAbove([&] {
      if (inPlace) std::cout << "\x1b[" << rows_ << "A\x1b[J";  // from the prompt's row up to the toolbar
      show();
    });
  }

 private:
  const AppCore& core_;
  LineEditor& editor_;
  std::string text_;
  std::size_t rows_ = 0;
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
      if (!entered) break;
      // A pasted block runs its lines in order.
      bool quit = false;
      for (const auto& line : linesOf(*entered)) {
        if ((quit = isQuitLine(line))) break;
        co_await runLine(core, line);
      }
      if (quit) break;
    }
  } catch (...) {
    finish();  // Ctrl-C cancels the session
    throw;
  }
  finish();
}

}  // namespace quorvane::app
