#include "velkit/table/frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>
#include <sstream>

#include "velkit/words.hpp"

namespace velkit {

namespace {

std::mutex sinkMutex;
FrameSink currentSink;

std::size_t displayWidth(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Keeps one cell on one line, its control characters escaped as every echoed text is.
std::string flatten(const std::string& s) { return printable(s, std::string::npos); }

// A cell that shows nothing: missing, or an empty text (which tables filled for display hold
// in place of a missing number); it leaves its column's kind and decimals to the others.
bool blankCell(const Cell& c) {
  if (std::holds_alternative<std::monostate>(c)) return true;
  auto* s = std::get_if<std::string>(&c);
  return s && s->empty();
}

struct ColumnText {
  std::vector<std::string> cells;
  bool right = false;
};

// Reals from this size on have no useful fixed text: their column shows each number's shortest text.
constexpr double kFixedLimit = 1e16;
constexpr std::size_t kMaxDecimals = 6;

// The decimals a finite real needs to show as it rounds to six decimals (trailing zeros dropped),
// so float noise such as 1.3600000000000001 needs 2.
std::size_t decimalsOf(double x) {
  std::string t = fmt::format("{:.{}f}", x, kMaxDecimals);
  std::size_t dot = t.find('.');
  std::size_t last = t.find_last_not_of('0');
  return last > dot ? last - dot : 0;
}

// A number with `decimals` decimals; a value that rounds to zero shows no sign.
std::string fixedText(double x, std::size_t decimals) {
  std::string t = fmt::format("{:.{}f}", x, decimals);
  if (t[0] == '-' && t.find_first_of("123456789") == std::string::npos) t.erase(0, 1);
  return t;
}

// `total[r]` marks a totals row: it is shown with the decimals the other rows decide.
ColumnText renderColumn(const Column& cells, const StopToken& stop, const std::vector<bool>& total = {}) {
  bool numeric = false, anyReal = false, huge = false;
  std::size_t decimals = 0, totalDecimals = 0;
  bool rowsDecide = false;
  for (std::size_t r = 0; r < cells.size(); ++r) {
    const Cell& c = cells[r];
    if (blankCell(c)) continue;
    if (!isNumber(c)) {
      numeric = false;
      break;
    }
    numeric = true;
    if (auto* d = std::get_if<double>(&c); d && std::isfinite(*d)) {
      anyReal = true;
      if (std::fabs(*d) >= kFixedLimit) huge = true;
      if (r < total.size() && total[r]) {
        totalDecimals = std::max(totalDecimals, decimalsOf(*d));
      } else {
        rowsDecide = true;
        decimals = std::max(decimals, decimalsOf(*d));
      }
    }
  }
  if (!rowsDecide) decimals = totalDecimals;
  ColumnText out;
  out.right = numeric;
  for (const auto& c : cells) {
    stop.throwIfStopped();  // a column of thousands of rows takes a while
    if (numeric && anyReal && !huge && !std::holds_alternative<bool>(c)) {
      if (auto n = asNumber(c); n && std::isfinite(*n)) {
        out.cells.push_back(fixedText(*n, decimals));
        continue;
      }
    }
    out.cells.push_back(flatten(cellText(c)));
  }
  return out;
}

void printingSink(const Table& table, const std::string& title) {
  renderFrame(std::cout, table, title);
  std::cout.flush();
}

}  // namespace

void printFrame(const Table& table, const std::string& title) {
  FrameSink sink;
  {
    std::lock_guard lock(sinkMutex);
    sink = currentSink;
  }
  if (sink)
    sink(table, title);
  else
    printingSink(table, title);
}

FrameSink setFrameSink(FrameSink sink) {
  std::lock_guard lock(sinkMutex);
  std::swap(currentSink, sink);
  return sink;
}

void renderFrame(std::ostream& out, const Table& table, const std::string& title, StopToken stop) {
  if (!title.empty()) out << flatten(title) << '\n';
  if (table.columnCount() == 0 && table.rowCount() == 0) {
    out << "(empty table)\n";
    return;
  }
  std::vector<std::string> headers{table.labelName()};
  std::vector<ColumnText> cols{renderColumn(table.labels(), stop)};
  cols.front().right = false;
  std::vector<bool> total(table.rowCount());
  for (std::size_t r = 0; r < total.size(); ++r) total[r] = table.labels()[r] == Cell(std::string(kTotalLabel));
  for (const auto& name : table.columns()) {
    headers.push_back(flatten(name));
    cols.push_back(renderColumn(table[name], stop, total));
  }
  std::vector<std::size_t> widths(cols.size());
  for (std::size_t i = 0; i < cols.size(); ++i) {
    widths[i] = displayWidth(headers[i]);
    for (const auto& c : cols[i].cells) widths[i] = std::max(widths[i], displayWidth(c));
  }
  auto line = [&](auto cellAt) {
    std::string text;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      const std::string& cell = cellAt(i);
      std::string gap(widths[i] - displayWidth(cell), ' ');
      if (i) text += "  ";
      text += cols[i].right ? gap + cell : cell + gap;
    }
    text.erase(text.find_last_not_of(' ') + 1);
    out << text << '\n';
  };
  line([&](std::size_t i) -> const std::string& { return headers[i]; });
  for (std::size_t r = 0; r < table.rowCount(); ++r) {
    stop.throwIfStopped();
    line([&](std::size_t i) -> const std::string& { return cols[i].cells[r]; });
  }
  if (table.rowCount() == 0) out << "(no rows)\n";
}

std::string frameText(const Table& table, const std::string& title) {
  std::ostringstream out;
  renderFrame(out, table, title);
  return out.str();
}

FrameCapture::FrameCapture() : frames_(std::make_shared<std::vector<std::pair<Table, std::string>>>()) {
  previous_ = setFrameSink([frames = frames_](const Table& t, const std::string& title) { frames->emplace_back(t, title); });
}

FrameCapture::~FrameCapture() { setFrameSink(std::move(previous_)); }

}  // namespace velkit
