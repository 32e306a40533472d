// Reading the schema's roles and concepts and the linkbases' arcs and labels.
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "quorvane/clients/sec_xbrl_model.hpp"

namespace quorvane::clients::sec::xbrlread {

namespace {

constexpr std::string_view kPreferredLang = "en-US";

std::optional<pugi::xml_document> load(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::optional<pugi::xml_document> doc(std::in_place);
  if (!doc->load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto)) return std::nullopt;
  return doc;
}

double numberAttr(pugi::xml_node node, const char* name, double fallback) {
  auto a = node.attribute(name);
  if (!a) return fallback;
  char* end = nullptr;
  double v = std::strtod(a.value(), &end);
  return end != a.value() ? v : fallback;
}

std::string trimmed(const char* s) {
  std::string_view v(s);
  while (!v.empty() && std::strchr(" \t\r\n", v.front())) v.remove_prefix(1);
  while (!v.empty() && std::strchr(" \t\r\n", v.back())) v.remove_suffix(1);
  return std::string(v);
}

// Locator labels of one extended link -> concept names.
std::unordered_map<std::string, std::string> locators(pugi::xml_node link) {
  std::unordered_map<std::string, std::string> out;
  for (auto n : link.children())
    if (isElement(n, kLinkNs, "loc"))
      out.try_emplace(attribute(n, kXlinkNs, "label"), conceptOfHref(attribute(n, kXlinkNs, "href")));
  return out;
}

}  // namespace

std::optional<SchemaInfo> readSchema(const std::string& text) {
  auto doc = load(text);
  if (!doc) return std::nullopt;
  auto root = doc->document_element();
  if (!isElement(root, kSchemaNs, "schema")) return std::nullopt;
  SchemaInfo out;
  out.targetNamespace = root.attribute("targetNamespace").value();
  for (auto node : root.select_nodes(".//*")) {
    auto n = node.node();
    if (isElement(n, kLinkNs, "roleType")) {
      out.roles.push_back(Role{n.attribute("roleURI").value(), trimmed(child(n, kLinkNs, "definition").child_value())});
    } else if (isElement(n, kSchemaNs, "element") && n.attribute("id")) {
      std::string id = n.attribute("id").value();
      if (auto sep = id.find('_'); out.prefix.empty() && sep != std::string::npos && n.parent() == root) out.prefix = id.substr(0, sep);
      if (std::string_view balance = attribute(n, kInstanceNs, "balance"); !balance.empty()) out.balance[id] = balance;
      out.abstract[id] = std::string_view(n.attribute("abstract").value()) == "true";
    }
  }
  return out;
}

std::optional<ArcsByRole> readArcs(const std::string& text, std::string_view linkName, std::string_view arcName) {
  auto doc = load(text);
  if (!doc) return std::nullopt;
  auto root = doc->document_element();
  if (!isElement(root, kLinkNs, "linkbase")) return std::nullopt;
  ArcsByRole out;
  for (auto link : root.children()) {
    if (!isElement(link, kLinkNs, linkName)) continue;
    auto locs = locators(link);
    auto& arcs = out[attribute(link, kXlinkNs, "role")];
    for (auto n : link.children()) {
      if (!isElement(n, kLinkNs, arcName)) continue;
      auto from = locs.find(attribute(n, kXlinkNs, "from"));
      auto to = locs.find(attribute(n, kXlinkNs, "to"));
      if (from == locs.end() || to == locs.end()) continue;
      arcs.push_back(Arc{from->second, to->second, numberAttr(n, "order", 1), numberAttr(n, "weight", 1),
                         attribute(n, kXlinkNs, "arcrole"), n.attribute("preferredLabel").value()});
    }
  }
  return out;
}

std::optional<Labels> readLabels(const std::string& text) {
  auto doc = load(text);
  if (!doc) return std::nullopt;
  auto root = doc->document_element();
  if (!isElement(root, kLinkNs, "linkbase")) return std::nullopt;
  struct Resource {
    std::string role;
    std::string text;
    bool preferredLang;
  };
  Labels out;
  for (auto link : root.children()) {
    if (!isElement(link, kLinkNs, "labelLink")) continue;
    auto locs = locators(link);
    std::unordered_map<std::string, std::vector<Resource>> resources;
    for (auto n : link.children()) {
      if (!isElement(n, kLinkNs, "label")) continue;
      std::string_view lang = attribute(n, "http://www.w3.org/XML/1998/namespace", "lang");
      if (!lang.empty() && !lang.starts_with("en")) continue;
      resources[attribute(n, kXlinkNs, "label")].push_back(
          Resource{attribute(n, kXlinkNs, "role"), trimmed(n.child_value()), lang.empty() || lang == kPreferredLang});
    }
    for (auto n : link.children()) {
      if (!isElement(n, kLinkNs, "labelArc")) continue;
      auto from = locs.find(attribute(n, kXlinkNs, "from"));
      auto to = resources.find(attribute(n, kXlinkNs, "to"));
      if (from == locs.end() || to == resources.end()) continue;
      auto& roles = out[from->second];
      for (const auto& r : to->second) {
        auto [it, added] = roles.try_emplace(r.role, r.text);
        if (!added && r.preferredLang) it->second = r.text;
      }
    }
  }
  return out;
}

}  // namespace quorvane::clients::sec::xbrlread
