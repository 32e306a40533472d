// Hypercubes of a role's definition links: line items -> hypercube -> axes -> domains -> members.
#include <algorithm>
#include <functional>
#include <set>

#include "quorvane/clients/sec_xbrl_dimensions.hpp"

namespace quorvane::clients::sec::xbrlread {

namespace {

// Compares the part after the last slash, or the whole arcrole when it has none. The match is
// exact, so an arcrole ending in "/notAll" does not count as "all".
bool arcroleIs(const Arc& arc, std::string_view name) {
  auto slash = arc.arcrole.rfind('/');
  return std::string_view(arc.arcrole).substr(slash == std::string::npos ? 0 : slash + 1) == name;
}

}  // namespace

// Sorts the role's arcs by kind first, then joins them starting from each "all" arc. An absent
// linkbase or an unknown role gives empty maps.
RoleDimensions roleDimensions(const std::optional<ArcsByRole>& definition, const std::string& role) {
  RoleDimensions out;
  if (!definition) return out;
  auto found = definition->find(role);
  if (found == definition->end()) return out;
  const auto& arcs = found->second;

  // The pointers refer to elements of `arcs`, which belongs to `definition` and is not changed
  // here.
  std::unordered_map<std::string, std::vector<const Arc*>> children;  // domain-member, by parent
  std::unordered_map<std::string, std::vector<std::string>> cubeAxes, axisDomains;
  std::set<std::string> defaults;
  std::vector<std::pair<std::string, std::string>> all;  // (line items, hypercube)
  for (const auto& arc : arcs) {
    if (arcroleIs(arc, "domain-member")) children[std::string(arc.from)].push_back(&arc);
    else if (arcroleIs(arc, "hypercube-dimension")) cubeAxes[std::string(arc.from)].emplace_back(arc.to);
    else if (arcroleIs(arc, "dimension-domain")) axisDomains[std::string(arc.from)].emplace_back(arc.to);
    else if (arcroleIs(arc, "dimension-default")) defaults.emplace(arc.to);
    else if (arcroleIs(arc, "all")) all.emplace_back(arc.from, arc.to);
  }
  // The stable sort keeps document order among siblings with equal `order` values, such as those
  // that fell back to the default of 1.
  for (auto& [parent, list] : children)
    std::stable_sort(list.begin(), list.end(), [](const Arc* a, const Arc* b) { return a->order < b->order; });

  // Every concept below `root` by domain-member arcs, depth first in order.
  auto descendants = [&](const std::string& root) {
    std::vector<std::string> out;
    // Seeding `seen` with the root ends the walk on cyclic arcs and keeps the root out of its own
    // result. A concept reachable through two parents is listed once, where it is first met.
    std::set<std::string> seen{root};
    std::function<void(const std::string&)> walk = [&](const std::string& c) {
      auto it = children.find(c);
      if (it == children.end()) return;
      for (const Arc* a : it->second) {
        std::string to(a->to);
        if (!seen.insert(to).second) continue;
        out.push_back(to);
        walk(to);
      }
    };
    walk(root);
    return out;
  };

  for (const auto& [lineItems, cube] : all) {
    const auto& axes = cubeAxes[cube];
    for (const auto& axis : axes) {
      // An axis used by several hypercubes has one shared member list, so each addition is checked
      // against what an earlier cube put there.
      auto& members = out.membersOf[axis];
      for (const auto& domain : axisDomains[axis]) {
        // The domain counts as a member itself unless it is a default. Its descendants are walked
        // either way: with default domain D and children M1 and M2, the list becomes M1, M2.
        if (!defaults.contains(domain) && std::find(members.begin(), members.end(), domain) == members.end())
          members.push_back(domain);
        for (auto& m : descendants(domain))
          if (!defaults.contains(m) && std::find(members.begin(), members.end(), m) == members.end()) members.push_back(m);
      }
    }
    auto items = descendants(lineItems);
    // The descendants leave out their root, so the line items concept is added by hand to receive
    // the axes too.
    items.push_back(lineItems);
    for (const auto& item : items) {
      // An item below the line items of two hypercubes gets the union of their axes, in the order
      // first met.
      auto& list = out.axesOf[item];
      for (const auto& axis : axes)
        if (std::find(list.begin(), list.end(), axis) == list.end()) list.push_back(axis);
    }
  }
  return out;
}

}  // namespace quorvane::clients::sec::xbrlread
