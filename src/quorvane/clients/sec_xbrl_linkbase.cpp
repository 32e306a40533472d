// Reading the schema's roles and concepts and the linkbases' arcs and labels.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "quorvane/clients/sec_xbrl_model.hpp"

namespace quorvane::clients::sec::xbrlread {

namespace {

constexpr std::string_view kPreferredLang = "en-US";

// Empty text is how a left-out document arrives, and it fails here like malformed XML. The callers
// answer none for both.
bool load(const std::string& text, pugi::xml_document& doc) {
  return !text.empty() && doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
}

double numberAttr(pugi::xml_node node, const char* name, double fallback) {
  auto a = node.attribute(name);
  if (!a) return fallback;
  char* end = nullptr;
  double v = std::strtod(a.value(), &end);
  // When strtod reads nothing it leaves `end` at the start, and the fallback applies. This tells
  // an unreadable value from a real 0.
  return end != a.value() ? v : fallback;
}

std::string_view trimmed(const char* s) {
  std::string_view v(s);
  while (!v.empty() && std::strchr(" \t\r\n", v.front())) v.remove_prefix(1);
  while (!v.empty() && std::strchr(" \t\r\n", v.back())) v.remove_suffix(1);
  return v;
}

// Locator labels of one extended link -> concept names.
std::unordered_map<std::string_view, std::string_view> locators(const Xml& xml, pugi::xml_node link) {
  // Arcs name their ends by locator label, so this map is what links them to concepts. Labels are
  // resolved within one extended link, hence a map for each link. The first locator wins for a
  // repeated label.
  std::unordered_map<std::string_view, std::string_view> out;
  for (auto n : link.children())
    if (xml.is(n, kLinkNs, "loc"))
      out.try_emplace(xml.attr(n, kXlinkNs, "label"), conceptOfHref(xml.attr(n, kXlinkNs, "href")));
  return out;
}

}  // namespace

std::optional<SchemaInfo> readSchema(const std::string& text) {
  pugi::xml_document doc;
  if (!load(text, doc)) return std::nullopt;
  auto root = doc.document_element();
  Xml xml(doc, text);
  if (!xml.is(root, kSchemaNs, "schema")) return std::nullopt;
  SchemaInfo out;
  out.targetNamespace = root.attribute("targetNamespace").value();
  // The search covers all depths because role types sit inside the schema's annotations and not
  // directly under the root.
  for (auto node : root.select_nodes(".//*")) {
    auto n = node.node();
    if (xml.is(n, kLinkNs, "roleType")) {
      out.roles.push_back(Role{n.attribute("roleURI").value(), std::string(trimmed(xml.child(n, kLinkNs, "definition").child_value()))});
    } else if (xml.is(n, kSchemaNs, "element") && n.attribute("id")) {
      std::string id = n.attribute("id").value();
      // The prefix comes from the first top-level element whose id has an underscore:
      // "aapl_IPhoneMember" gives "aapl". Later ids do not change it.
      if (auto sep = id.find('_'); out.prefix.empty() && sep != std::string::npos && n.parent() == root) out.prefix = id.substr(0, sep);
      if (std::string_view balance = xml.attr(n, kInstanceNs, "balance"); !balance.empty()) out.balance[id] = balance;
      // Each element with an id gets an entry, false included, so a missing key means that this
      // schema does not declare the concept.
      out.abstract[id] = std::string_view(n.attribute("abstract").value()) == "true";
    }
  }
  return out;
}

std::optional<ArcsByRole> readArcs(const std::string& text, pugi::xml_document& keep, std::string_view linkName,
                                   std::string_view arcName) {
  // Parsed into the caller's document because the arcs returned are views into it. It must stay
  // alive and unchanged for as long as they are used.
  if (!load(text, keep)) return std::nullopt;
  auto root = keep.document_element();
  Xml xml(keep, text);
  if (!xml.is(root, kLinkNs, "linkbase")) return std::nullopt;
  ArcsByRole out;
  for (auto link : root.children()) {
    if (!xml.is(link, kLinkNs, linkName)) continue;
    auto locs = locators(xml, link);
    // Extended links with the same role add to one list. A role whose link has no usable arcs
    // still gets an entry, with an empty list.
    auto& arcs = out[xml.attr(link, kXlinkNs, "role")];
    for (auto n : link.children()) {
      if (!xml.is(n, kLinkNs, arcName)) continue;
      auto from = locs.find(xml.attr(n, kXlinkNs, "from"));
      auto to = locs.find(xml.attr(n, kXlinkNs, "to"));
      // An arc whose end matches no locator in this link cannot be tied to a concept and is
      // skipped.
      if (from == locs.end() || to == locs.end()) continue;
      // A missing or unreadable order or weight becomes 1, so such a calculation arc counts its
      // child once, with a plus sign.
      arcs.push_back(Arc{from->second, to->second, numberAttr(n, "order", 1), numberAttr(n, "weight", 1),
                         xml.attr(n, kXlinkNs, "arcrole"), n.attribute("preferredLabel").value()});
    }
  }
  return out;
}

// Joins concept to text in two steps, from locator to labelArc to label resource. As in readArcs,
// the result is made of views into `keep`.
std::optional<Labels> readLabels(const std::string& text, pugi::xml_document& keep) {
  if (!load(text, keep)) return std::nullopt;
  auto root = keep.document_element();
  Xml xml(keep, text);
  if (!xml.is(root, kLinkNs, "linkbase")) return std::nullopt;
  struct Resource {
    std::string_view role;
    std::string_view text;
    bool preferredLang;
  };
  Labels out;
  for (auto link : root.children()) {
    if (!xml.is(link, kLinkNs, "labelLink")) continue;
    auto locs = locators(xml, link);
    // Several resources can share one xlink label, typically one for each label role, so a single
    // arc may bring in a whole list.
    std::unordered_map<std::string_view, std::vector<Resource>> resources;
    for (auto n : link.children()) {
      if (!xml.is(n, kLinkNs, "label")) continue;
      std::string_view lang = xml.attr(n, "http://www.w3.org/XML/1998/namespace", "lang");
      // Other languages are dropped: "fr" goes, while "en-GB" stays as a fallback. A label without
      // a language is kept and ranks with the preferred one.
      if (!lang.empty() && !lang.starts_with("en")) continue;
      resources[xml.attr(n, kXlinkNs, "label")].push_back(
          Resource{xml.attr(n, kXlinkNs, "role"), trimmed(n.child_value()), lang.empty() || lang == kPreferredLang});
    }
    // A second pass, because an arc may stand before the label it points to.
    for (auto n : link.children()) {
      if (!xml.is(n, kLinkNs, "labelArc")) continue;
      auto from = locs.find(xml.attr(n, kXlinkNs, "from"));
      auto to = resources.find(xml.attr(n, kXlinkNs, "to"));
      if (from == locs.end() || to == resources.end()) continue;
      auto& roles = out[from->second];
      for (const auto& r : to->second) {
        // Keeps one text for each concept and role. If "Turnover" in en-GB comes first and
        // "Revenue" in en-US follows, "Revenue" replaces it; in the reverse order "Revenue" stays.
        // Between two preferred texts the later one wins.
        auto it = std::find_if(roles.begin(), roles.end(), [&](const auto& e) { return e.first == r.role; });
        if (it == roles.end()) roles.emplace_back(r.role, r.text);
        else if (r.preferredLang) it->second = r.text;
      }
    }
  }
  return out;
}

}  // namespace quorvane::clients::sec::xbrlread
