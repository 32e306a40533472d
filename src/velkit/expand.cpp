#include "velkit/expand.hpp"

#include <cstdint>
#include <variant>

#include "velkit/errors.hpp"

namespace velkit {

namespace {

// A word read once into its groups. A sequence is texts and groups in written order; a group
// is its alternatives, each a sequence. Braces that form no group (no comma at their own
// level, or unbalanced) are text.
using Sequence = std::vector<std::variant<std::string_view, std::size_t>>;  // text or group index
struct Group {
  std::vector<Sequence> alts;
  std::uint64_t count = 0;  // results, saturated
  std::uint64_t bytes = 0;  // bytes of all results, saturated
  std::vector<std::string> results;
};

struct Parsed {
  Sequence root;
  std::vector<Group> groups;  // in opening order: a group's alternatives hold only later groups
};

// For every '{', the position of its matching '}' and whether it has a comma at its own level
// (npos when unmatched). One pass with a stack.
std::vector<std::size_t> groupCloses(std::string_view s) {
  std::vector<std::size_t> close(s.size(), std::string_view::npos);
  std::vector<std::pair<std::size_t, bool>> open;  // position, comma seen at its level
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '{') {
      open.emplace_back(i, false);
    } else if (s[i] == ',' && !open.empty()) {
      open.back().second = true;
    } else if (s[i] == '}' && !open.empty()) {
      if (open.back().second) close[open.back().first] = i;
      open.pop_back();
    }
  }
  return close;
}

Parsed parse(std::string_view s) {
  const auto close = groupCloses(s);
  Parsed p;
  constexpr std::size_t kText = std::string_view::npos;
  std::vector<std::size_t> frames;  // every open brace: its group's index, or kText
  std::vector<std::size_t> open;    // the open groups, innermost last
  auto current = [&]() -> Sequence& { return open.empty() ? p.root : p.groups[open.back()].alts.back(); };
  std::size_t textFrom = 0;
  auto flush = [&](std::size_t to) {
    if (to > textFrom) current().emplace_back(s.substr(textFrom, to - textFrom));
    textFrom = to + 1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    char ch = s[i];
    if (ch == '{' && close[i] != std::string_view::npos) {
      flush(i);
      current().emplace_back(p.groups.size());
      open.push_back(p.groups.size());
      frames.push_back(p.groups.size());
      p.groups.emplace_back().alts.emplace_back();
    } else if (ch == '{') {
      frames.push_back(kText);  // a brace pair without a comma at its level is text; it hides its commas
    } else if (ch == '}' && !frames.empty()) {
      if (frames.back() != kText) {
        flush(i);
        open.pop_back();
      }
      frames.pop_back();
    } else if (ch == ',' && !frames.empty() && frames.back() != kText) {
      flush(i);
      p.groups[frames.back()].alts.emplace_back();
    }
  }
  if (s.size() > textFrom) current().emplace_back(s.substr(textFrom));
  return p;
}

constexpr std::uint64_t kSaturated = UINT64_MAX / 4;
std::uint64_t sat(std::uint64_t v) { return v > kSaturated ? kSaturated : v; }
std::uint64_t satMul(std::uint64_t a, std::uint64_t b) { return a && b > kSaturated / a ? kSaturated : sat(a * b); }

// Results and their bytes of a sequence, from its groups' figures.
std::pair<std::uint64_t, std::uint64_t> measure(const Sequence& seq, const std::vector<Group>& groups) {
  std::uint64_t count = 1, bytes = 0;
  for (const auto& item : seq) {
    if (auto* text = std::get_if<std::string_view>(&item)) {
      bytes = sat(bytes + satMul(count, text->size()));
    } else {
      const Group& g = groups[std::get<std::size_t>(item)];
      bytes = sat(satMul(bytes, g.count) + satMul(g.bytes, count));
      count = satMul(count, g.count);
    }
  }
  return {count, bytes};
}

// Every result of a sequence, leftmost group changing slowest.
std::vector<std::string> product(const Sequence& seq, std::vector<Group>& groups) {
  std::vector<std::string> out{std::string()};
  for (const auto& item : seq) {
    if (auto* text = std::get_if<std::string_view>(&item)) {
      for (auto& r : out) r.append(*text);
      continue;
    }
    Group& g = groups[std::get<std::size_t>(item)];
    std::vector<std::string> next;
    next.reserve(out.size() * g.results.size());
    for (const auto& head : out)
      for (const auto& tail : g.results) next.push_back(head + tail);
    out = std::move(next);
    g.results = {};  // each group is used once
  }
  return out;
}

}  // namespace

std::vector<std::string> expand_string_curly_braces(std::string_view word) {
  Parsed p = parse(word);
  // Later groups first: a group's alternatives hold only groups opened after it.
  for (std::size_t i = p.groups.size(); i-- > 0;) {
    Group& g = p.groups[i];
    for (const auto& alt : g.alts) {
      auto [count, bytes] = measure(alt, p.groups);
      g.count = sat(g.count + count);
      g.bytes = sat(g.bytes + bytes);
    }
  }
  auto [count, bytes] = measure(p.root, p.groups);
  if (count > kMaxBraceAlternatives)
    throw ValueError("brace expansion gives more than " + std::to_string(kMaxBraceAlternatives) + " alternatives");
  if (bytes > kMaxBraceBytes)
    throw ValueError("brace expansion gives more than " + std::to_string(kMaxBraceBytes) + " bytes");
  for (std::size_t i = p.groups.size(); i-- > 0;) {
    Group& g = p.groups[i];
    for (const auto& alt : g.alts)
      for (auto& r : product(alt, p.groups)) g.results.push_back(std::move(r));
  }
  return product(p.root, p.groups);
}

}  // namespace velkit
