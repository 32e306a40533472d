#include "velkit/table/frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>
#include <sstream>

namespace velkit {

namespace {

std::mutex sinkMutex;
FrameSink currentSink;

std::size_t displayWidth(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Keeps one cell on one line.
std::string flatten(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

struct ColumnText {
  std::vector<std::string> cells;
  bool right = false;
};

ColumnText renderColumn(const Column& cells) {
  bool numeric = false, anyReal = false, scientific = false;
  std::size_t decimals = 1;
  for (const auto& c : cells) {
    if (std::holds_alternative<std::monostate>(c)) continue;
    if (!isNumber(c)) {
      numeric = false;
      break;
    }
    numeric = true;
    if (auto* d = std::get_if<double>(&c); d && std::isfinite(*d)) {
      anyReal = true;
      std::string t = realText(*d);
      if (t.find('e') != std::string::npos) scientific = true;
      else decimals = std::max(decimals, t.size() - t.find('.') - 1);
    }
  }
  ColumnText out;
  out.right = numeric;
  decimals = std::min<std::size_t>(decimals, 6);
  for (const auto& c : cells) {
    if (numeric && anyReal && !scientific && !std::holds_alternative<bool>(c)) {
      if (auto n = asNumber(c); n && std::isfinite(*n)) {
        out.cells.push_back(fmt::format("{:.{}f}", *n, decimals));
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

void renderFrame(std::ostream& out, const Table& table, const std::string& title) {
  if (!title.empty()) out << title << '\n';
  if (table.columnCount() == 0 && table.rowCount() == 0) {
    out << "(empty table)\n";
    return;
  }
  std::vector<std::string> headers{table.labelName()};
  std::vector<ColumnText> cols{renderColumn(table.labels())};
  cols.front().right = false;
  for (const auto& name : table.columns()) {
    headers.push_back(flatten(name));
    cols.push_back(renderColumn(table[name]));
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
  for (std::size_t r = 0; r < table.rowCount(); ++r)
    line([&](std::size_t i) -> const std::string& { return cols[i].cells[r]; });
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
