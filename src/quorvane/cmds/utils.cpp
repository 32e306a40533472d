/*
 * Splits argument words into symbols and turns values into text for people. The indented JSON is
 * built by one recursive function that appends to a single string and leaves scalars and empty
 * containers to the escaping writer.
 */
#include "quorvane/cmds/utils.hpp"

#include <fmt/ranges.h>

#include <algorithm>

#include "velkit/json/json.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

std::vector<std::string> expand_symbols(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) {
    // A word with a blank is kept whole, commas included.
    if (w.find(' ') != std::string::npos) {
      out.push_back(w);
      continue;
    }
    std::size_t start = 0;
    // The bound includes the end, where `start` lands after a trailing comma; the empty part found
    // there is dropped. "AAPL,,MSFT," gives AAPL and MSFT, with order and duplicates kept.
    while (start <= w.size()) {
      auto comma = w.find(',', start);
      std::string part = w.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!part.empty()) out.push_back(part);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return out;
}

std::string filterWordsText(const std::set<std::string>& words, std::string_view sep) {
  // An empty word sorts first: the words after it are the ones shown.
  return fmt::format("{}", fmt::join(words.upper_bound(""), words.end(), sep));
}

std::string numberText(const velkit::Value& v) {
  if (v.is_number_float()) return velkit::pyRepr(v.get<double>());
  return velkit::writeJson(v);
}

namespace {

// C1 controls escaped as well as C0 ones: this text is shown to people, on a terminal or in a log.
std::string plain(const velkit::Value& v) {
  return velkit::writeJson(v, velkit::Value::error_handler_t::replace, velkit::C1Controls::escaped);
}

// `indent` is the indentation of the line holding the opening bracket: items go two columns deeper
// and the closing bracket returns to it. Empty maps and lists skip both branches and are written
// by the last line.
void pretty(std::string& out, const velkit::Value& v, std::size_t indent, std::size_t width) {
  const std::string pad(indent + 2, ' ');
  if (v.is_object() && !v.empty()) {
    out += "{\n";
    bool first = true;
    for (const auto& [key, item] : v.items()) {
      if (!first) out += ",\n";
      first = false;
      out += pad + plain(velkit::Value(key)) + ": ";
      pretty(out, item, indent + 2, width);
    }
    out += '\n';
    out.append(indent, ' ');
    out += '}';
    return;
  }
  if (v.is_array() && !v.empty()) {
    // Empty nested containers count as plain values, so [1, []] can still run on one line.
    bool flat = std::none_of(v.begin(), v.end(), [](const velkit::Value& e) { return e.is_structured() && !e.empty(); });
    if (!flat) {
      out += "[\n";
      for (std::size_t i = 0; i < v.size(); ++i) {
        out += pad;
        pretty(out, v[i], indent + 2, width);
        out += i + 1 < v.size() ? ",\n" : "\n";
      }
      out += std::string(indent, ' ') + "]";
      return;
    }
    std::vector<std::string> items;
    // Starts at 2 for the brackets, and each item adds 2 for its separator, the last one too:
    // three items of 3 characters count as 17.
    std::size_t total = 2;
    for (const auto& e : v) {
      items.push_back(plain(e));
      total += items.back().size() + 2;
    }
    if (indent + total <= width) {
      out += fmt::format("[{}]", fmt::join(items, ", "));
      return;
    }
    out += "[\n" + pad;
    std::size_t column = pad.size();
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::string piece = items[i] + (i + 1 < items.size() ? "," : "");
      // The first piece on a line is placed whatever its length, since breaking before it would
      // just leave a blank line. At width 100 and column 96, a 3-character piece ends at 100 and
      // stays; a 4-character one wraps.
      if (column > pad.size() && column + 1 + piece.size() > width) {
        out += "\n" + pad;
        column = pad.size();
      } else if (column > pad.size()) {
        out += " ";
        ++column;
      }
      out += piece;
      column += piece.size();
    }
    out += '\n';
    out.append(indent, ' ');
    out += ']';
    return;
  }
  out += plain(v);
}

}  // namespace

std::string prettyValue(const velkit::Value& v, std::size_t width) {
  std::string out;
  pretty(out, v, 0, width);
  return out;
}

// Works on its own copy of the table, so a caller must use the returned one.
velkit::Table addRowSafe(velkit::Table table, velkit::Cell label, const velkit::Record& values) {
  table.addRow(std::move(label), values);
  return table;
}

}  // namespace quorvane
