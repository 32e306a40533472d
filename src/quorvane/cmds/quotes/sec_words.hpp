#pragma once
// Reading the words of the SEC research commands.
#include <string>
#include <string_view>

#include "velkit/dispatch.hpp"

namespace quorvane::secwords {

// The word without surrounding white space (blank, tab, line breaks, form feed, vertical tab).
inline std::string stripped(std::string_view w) {
  constexpr std::string_view space = " \t\n\r\f\v";
  auto first = w.find_first_not_of(space);
  if (first == std::string_view::npos) return "";
  auto last = w.find_last_not_of(space);
  return std::string(w.substr(first, last - first + 1));
}

// A symbol or keyword word: upper-cased, then stripped.
inline std::string upperWord(const std::string& w) { return stripped(velkit::upper(w)); }

}  // namespace quorvane::secwords
