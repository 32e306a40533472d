#pragma once
// Console printing of tables, through a replaceable process-wide sink.
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velkit/table/table.hpp"

namespace velkit {

using FrameSink = std::function<void(const Table& table, const std::string& title)>;

// Hands the table and its title to the current sink; the default sink writes renderFrame's
// text to stdout.
void printFrame(const Table& table, const std::string& title = "");

// Installs the process-wide sink and answers the previous one; an empty function restores
// the printing sink.
FrameSink setFrameSink(FrameSink sink);

// The label of a totals row.
inline constexpr const char* kTotalLabel = "Total";

// Aligned text of a table: the title line when given, a header line (the label column's
// name, then the column names), one line per row. Numeric columns are right-aligned; other
// columns are left-aligned. A column holding reals shows all its numbers with the fewest
// decimals (at most six) that show its values as they round to six decimals; rows labelled
// kTotalLabel are shown with the decimals the other rows need. A column with a real of 1e16
// or more shows each number's shortest text. Missing cells are blank, NaN shows as "NaN".
// Each text (title, names, cells) stays on one line, its control characters escaped as
// printable escapes them. Throws operation_aborted, between rows, once `stop` is requested (a
// table of thousands of rows takes a while), with part of the text written.
void renderFrame(std::ostream& out, const Table& table, const std::string& title = "", StopToken stop = {});
std::string frameText(const Table& table, const std::string& title = "");

// Collects every printed (table, title) while alive, instead of printing; the previous sink
// is restored on destruction.
class FrameCapture {
 public:
  FrameCapture();
  ~FrameCapture();
  FrameCapture(const FrameCapture&) = delete;
  FrameCapture& operator=(const FrameCapture&) = delete;
  const std::vector<std::pair<Table, std::string>>& frames() const { return *frames_; }

 private:
  std::shared_ptr<std::vector<std::pair<Table, std::string>>> frames_;
  FrameSink previous_;
};

}  // namespace velkit
