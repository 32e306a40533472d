#include "velkit/expand.hpp"

#include <optional>

#include "velkit/errors.hpp"

namespace velkit {

namespace {

struct Group {
  std::size_t open, close;            // positions of the braces
  std::vector<std::string_view> alts;  // the texts between the top-level commas
};

// The leftmost brace pair that holds a top-level comma.
std::optional<Group> firstGroup(std::string_view s) {
  for (std::size_t i = s.find('{'); i != std::string_view::npos; i = s.find('{', i + 1)) {
    int depth = 0;
    std::vector<std::size_t> commas;
    for (std::size_t j = i; j < s.size(); ++j) {
      if (s[j] == '{') {
        ++depth;
      } else if (s[j] == '}') {
        if (--depth == 0) {
          if (commas.empty()) break;  // "{a}": literal, look for a group further on
          Group g{i, j, {}};
          std::size_t from = i + 1;
          for (std::size_t c : commas) {
            g.alts.push_back(s.substr(from, c - from));
            from = c + 1;
          }
          g.alts.push_back(s.substr(from, j - from));
          return g;
        }
      } else if (s[j] == ',' && depth == 1) {
        commas.push_back(j);
      }
    }
  }
  return std::nullopt;
}

void expandInto(std::string_view s, std::vector<std::string>& out) {
  auto g = firstGroup(s);
  if (!g) {
    if (out.size() >= kMaxBraceAlternatives)
      throw ValueError("brace expansion gives more than " + std::to_string(kMaxBraceAlternatives) + " alternatives");
    out.emplace_back(s);
    return;
  }
  std::string_view prefix = s.substr(0, g->open);
  std::string_view suffix = s.substr(g->close + 1);
  for (std::string_view alt : g->alts) {
    std::string joined;
    joined.reserve(prefix.size() + alt.size() + suffix.size());
    joined.append(prefix).append(alt).append(suffix);
    // The prefix holds no group, so expanding prefix+alt+suffix expands the alternative's own
    // groups first and then the suffix's, keeping the leftmost-slowest order.
    expandInto(joined, out);
  }
}

}  // namespace

std::vector<std::string> expand_string_curly_braces(std::string_view word) {
  std::vector<std::string> out;
  expandInto(word, out);
  return out;
}

}  // namespace velkit
