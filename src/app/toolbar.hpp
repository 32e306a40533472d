#pragma once
// The console's toolbar.
#include <cstddef>
#include <string>
#include <vector>

#include "quorvane/core/app_core.hpp"

namespace quorvane::app {

// Connection and account status (`accountStatus`, refreshed from the broker first), then the
// live quotes by row (":N symbol bid/ask"). With a `width` (0: no limit) the items wrap into
// rows of at most `width` columns, an item never split across rows and one wider than a row
// cut to it. With `ansi` every row is wrapped in the terminal codes of the session's toolbar
// style (a map's texts apply in order; the default look is reverse video). Rows are joined by
// newlines.
std::string toolbarText(const AppCore& core, bool ansi = true, std::size_t width = 0);

// The rows a toolbar text takes on a terminal `columns` wide: each of its lines, terminal codes
// left out, on as many rows as its columns fill (a terminal made narrower than a line wraps it).
std::size_t toolbarRows(const std::string& text, std::size_t columns);

// toolbarRows of the last text measured, kept between redraws: a line is measured again only
// when its text changed.
class ToolbarLayout {
 public:
  // Takes `text` as the one measured; answers whether it differs from the one before.
  bool measure(const std::string& text);
  std::size_t rows(std::size_t columns) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::vector<std::string> lines_;
  std::vector<std::size_t> widths_;  // of each line, terminal codes left out
};

// The columns of the terminal on standard output; else $COLUMNS; else 80.
std::size_t terminalColumns();

}  // namespace quorvane::app
