/*
 * Turns a raw help string into display text and picks the command forms out of it. Both public
 * functions split the text with the same helper and trim views into the caller's string, copying
 * characters only into the result.
 */
#include "velkit/helptext.hpp"

#include <algorithm>
#include <limits>

namespace velkit {

namespace {

constexpr std::string_view kBlank = " \t\r\f\v";

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (true) {
    auto nl = text.find('\n');
    // With npos as the length this takes the rest, so "a\n" yields "a" and "", and empty text
    // yields one empty line.
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string_view stripped(std::string_view s) {
  auto b = s.find_first_not_of(kBlank);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlank) - b + 1);
}

std::string_view rstripped(std::string_view s) {
  auto e = s.find_last_not_of(kBlank);
  return e == std::string_view::npos ? std::string_view{} : s.substr(0, e + 1);
}

}  // namespace

std::string cleanHelpText(std::string_view doc) {
  auto all = lines(doc);
  std::size_t indent = std::numeric_limits<std::size_t>::max();
  // The first line is left out; with others indented 4 and 6, indent is 4 and they keep 0 and 2.
  for (std::size_t i = 1; i < all.size(); ++i)
    if (auto b = all[i].find_first_not_of(kBlank); b != std::string_view::npos) indent = std::min(indent, b);
  std::vector<std::string_view> kept;
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::string_view l = i == 0 ? stripped(all[i]) : rstripped(all[i]);
    if (i > 0 && !l.empty()) l.remove_prefix(std::min(indent, l.size()));
    kept.push_back(l);
  }
  while (!kept.empty() && kept.front().empty()) kept.erase(kept.begin());
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  std::string out;
  for (const auto& l : kept) {
    // The first kept line is never empty, so inner blank lines still get their newline.
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

std::vector<std::string> usageLines(std::string_view doc) {
  std::vector<std::string> out;
  bool inSection = false;
  for (auto raw : lines(doc)) {
    std::string_view l = stripped(raw);
    if (!inSection) {
      inSection = l == "Usage:";
      continue;
    }
    if (l.empty()) {
      if (out.empty()) continue;  // a blank line right under the heading
      break;
    }
    // "Options:" ends the section; "Set mode:" holds a space and stays a form.
    if (l.back() == ':' && l.find(' ') == std::string_view::npos) break;  // the next heading
    out.emplace_back(l);
  }
  return out;
}

}  // namespace velkit
