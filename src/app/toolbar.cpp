#include "app/toolbar.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <sstream>

#include "app/terminal_text.hpp"
#include "quorvane/core/broker.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "quorvane/core/quote_view.hpp"
#include "quorvane/core/session_values.hpp"
#include "velkit/clock.hpp"
#include "velkit/numeric/numeric.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane::app {

namespace {

constexpr std::array<const char*, 8> kColourNames{"black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"};

// "#rgb" or "#rrggbb" as "r;g;b"; nothing for any other text.
std::optional<std::string> hexColour(const std::string& text) {
  if (text.size() != 4 && text.size() != 7) return std::nullopt;
  if (text[0] != '#') return std::nullopt;
  std::string hex = text.substr(1);
  for (char c : hex)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
  auto byte = [&hex](std::size_t at) {
    unsigned v = 0;
    std::from_chars(hex.data() + at, hex.data() + at + 2, v, 16);  // two hex digits, checked above
    return v;
  };
  return fmt::format("{};{};{}", byte(0), byte(2), byte(4));
}

// The terminal (SGR) parameters of one colour word: foreground, or background with `bg`.
std::optional<std::string> colourParams(const std::string& word, bool bg) {
  if (auto rgb = hexColour(word)) return fmt::format("{};2;{}", bg ? 48 : 38, *rgb);
  for (std::size_t i = 0; i < kColourNames.size(); ++i)
    if (word == kColourNames[i]) return std::to_string((bg ? 40 : 30) + static_cast<int>(i));
  return std::nullopt;
}

// Appends the SGR parameters of a style text: colours as "#rrggbb", "#rgb" or a basic colour
// name, for the background after "bg:" and optionally after "fg:" for the foreground; and
// bold, italic, underline, blink, reverse, hidden. Other words are passed over.
void addStyleText(const std::string& text, std::vector<std::string>& params) {
  static const std::array<std::pair<const char*, const char*>, 6> attributes{
      {{"bold", "1"}, {"italic", "3"}, {"underline", "4"}, {"blink", "5"}, {"reverse", "7"}, {"hidden", "8"}}};
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    bool bg = word.rfind("bg:", 0) == 0;
    std::string colour = bg ? word.substr(3) : word.rfind("fg:", 0) == 0 ? word.substr(3) : word;
    if (auto p = colourParams(colour, bg)) {
      params.push_back(*p);
      continue;
    }
    for (const auto& [name, code] : attributes)
      if (word == name) params.push_back(code);
  }
}

std::string priceText(std::optional<double> p) { return p ? velkit::fmtPrice(*p) : "-"; }

std::string valueText(const Value& v) {
  if (v.is_number()) return velkit::fmtPrice(v.get<double>());
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

// Lays the items out in rows of at most `width` code points (0: one row): items are joined by
// their separators, a row starts without one, and an item wider than a row is cut to it.
std::vector<std::string> layOut(const std::vector<std::pair<std::string, std::string>>& items, std::size_t width) {
  std::vector<std::string> rows;
  std::string row;
  std::size_t used = 0;
  for (const auto& [sep, text] : items) {
    std::size_t len = velkit::utf8Length(text), sepLen = velkit::utf8Length(sep);
    if (!row.empty() && width && used + sepLen + len > width) {
      rows.push_back(std::move(row));
      row.clear();
      used = 0;
    }
    if (!row.empty()) {
      row += sep;
      used += sepLen;
    }
    if (width && len > width) {
      row += velkit::pySlice(text, velkit::PySlice{0, static_cast<std::int64_t>(width), std::nullopt});
      used += width;
    } else {
      row += text;
      used += len;
    }
  }
  if (!row.empty() || rows.empty()) rows.push_back(std::move(row));
  return rows;
}

// `line` without its terminal codes (ESC, "[", parameters, a final byte).
std::string withoutCodes(std::string_view line) {
  std::string shown;
  shown.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    std::size_t code = std::min(line.find('\x1b', i), line.size());
    shown.append(line, i, code - i);
    std::size_t j = code + 2;
    while (j < line.size() && !(line[j] >= 0x40 && line[j] <= 0x7e)) ++j;
    i = j;
  }
  return shown;
}

// The rows a line `width` columns wide takes on a terminal `columns` wide.
std::size_t rowsOfLine(std::size_t width, std::size_t columns) {
  return columns && width > columns ? (width + columns - 1) / columns : 1;
}

}  // namespace

std::size_t toolbarRows(const std::string& text, std::size_t columns) {
  std::size_t rows = 0;
  for (auto line : lineViewsOf(text)) rows += rowsOfLine(columnsOf(withoutCodes(line)), columns);
  return rows;
}

bool ToolbarLayout::measure(const std::string& text) {
  if (text == text_ && !lines_.empty()) return false;
  std::vector<std::string_view> lines = lineViewsOf(text);
  std::vector<std::size_t> widths(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    widths[i] = i < lines_.size() && lines[i] == lines_[i] ? widths_[i] : columnsOf(withoutCodes(lines[i]));
  text_ = text;
  lines_.assign(lines.begin(), lines.end());
  widths_ = std::move(widths);
  return true;
}

std::size_t ToolbarLayout::rows(std::size_t columns) const {
  std::size_t rows = 0;
  for (std::size_t width : widths_) rows += rowsOfLine(width, columns);
  return rows;
}

std::size_t terminalColumns() {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  if (const char* env = std::getenv("COLUMNS")) {
    char* end = nullptr;
    long n = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && n > 0) return static_cast<std::size_t>(n);
  }
  return 80;
}

std::string toolbarText(const AppCore& core, bool ansi, std::size_t width) {
  SessionValues& session = core.session();
  session.refreshAccountStatus();
  std::vector<std::pair<std::string, std::string>> items;  // (separator before it, text)
  items.emplace_back(
      "", fmt::format("client {} {}", core.clientId(), core.ib() && core.ib()->isConnected() ? "connected" : "disconnected"));
  if (!isMarketOpen(velkit::clock().now())) items.emplace_back("  ", "market closed");
  for (const auto& [name, v] : session.accountStatus) items.emplace_back("  ", fmt::format("{} {}", name, valueText(v)));

  auto rows = core.quotes().quotesPositional();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [sym, rec] = rows[i];
    items.emplace_back(i ? "  " : " | ", fmt::format(":{} {} {}/{}", i, sym, priceText(rec ? rec->bid() : std::nullopt),
                                                     priceText(rec ? rec->ask() : std::nullopt)));
  }
  std::vector<std::string> lines = layOut(items, width);
  if (!ansi) return fmt::format("{}", fmt::join(lines, "\n"));

  const Value& style = session.toolbarStyle();
  std::vector<std::string> params;
  if (style.is_null()) params.push_back("7");  // the default look: reverse video
  else if (style.is_string()) addStyleText(style.get<std::string>(), params);
  else
    for (const auto& [k, v] : style.items()) addStyleText(v.get<std::string>(), params);
  if (!params.empty()) {
    std::string on = fmt::format("\x1b[{}m", fmt::join(params, ";"));
    for (auto& l : lines) l = on + l + "\x1b[0m";
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace quorvane::app
