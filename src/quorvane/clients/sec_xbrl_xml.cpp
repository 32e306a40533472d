// Namespace-aware lookups over pugixml, which itself knows only qualified names.
#include <cstring>

#include "quorvane/clients/sec_xbrl_model.hpp"

namespace quorvane::clients::sec::xbrlread {

std::string_view localName(std::string_view qname) {
  auto colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

std::string_view prefixOf(std::string_view qname) {
  auto colon = qname.find(':');
  return colon == std::string_view::npos ? std::string_view{} : qname.substr(0, colon);
}

std::string_view namespaceOf(pugi::xml_node node, std::string_view prefix) {
  if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
  for (auto n = node; n; n = n.parent()) {
    if (n.type() != pugi::node_element) continue;
    for (auto a : n.attributes()) {
      std::string_view name = a.name();
      if (prefix.empty() ? name == "xmlns" : (name.size() == prefix.size() + 6 && name.starts_with("xmlns:") && name.substr(6) == prefix))
        return a.value();
    }
  }
  return {};
}

bool isElement(pugi::xml_node node, std::string_view uri, std::string_view local) {
  if (node.type() != pugi::node_element) return false;
  std::string_view name = node.name();
  if (localName(name) != local) return false;
  return namespaceOf(node, prefixOf(name)) == uri;
}

const char* attribute(pugi::xml_node node, std::string_view uri, std::string_view local) {
  for (auto a : node.attributes()) {
    std::string_view name = a.name();
    auto prefix = prefixOf(name);
    if (prefix.empty() || localName(name) != local) continue;  // unprefixed attributes have no namespace
    if (namespaceOf(node, prefix) == uri) return a.value();
  }
  return "";
}

pugi::xml_node child(pugi::xml_node node, std::string_view uri, std::string_view local) {
  for (auto c : node.children())
    if (isElement(c, uri, local)) return c;
  return {};
}

std::string conceptOfHref(std::string_view href) {
  auto hash = href.rfind('#');
  return std::string(hash == std::string_view::npos ? href : href.substr(hash + 1));
}

}  // namespace quorvane::clients::sec::xbrlread
