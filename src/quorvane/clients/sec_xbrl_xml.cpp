// Namespace-aware lookups over pugixml, which itself knows only qualified names.
#include <string.h>

#include <cstring>
#include <optional>

#include "quorvane/clients/sec_xbrl_model.hpp"

namespace quorvane::clients::sec::xbrlread {

namespace {

constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";

// The prefix an "xmlns" / "xmlns:p" attribute declares ("" for the default), none for others.
std::optional<std::string_view> declared(std::string_view name) {
  if (!name.starts_with("xmlns")) return std::nullopt;
  if (name.size() == 5) return std::string_view{};
  if (name[5] != ':') return std::nullopt;
  return name.substr(6);
}

// Whether the text is in an encoding where ASCII stands as itself (no UTF-16/32 mark or zero byte
// among its first bytes).
bool asciiBased(std::string_view text) {
  if (text.empty()) return false;
  auto head = text.substr(0, 4);
  return head.find('\0') == std::string_view::npos && static_cast<unsigned char>(head[0]) < 0xFE;
}

// Whether `word` occurs in the text; not by its first letter, which is common ("xlink:...").
bool mentions(std::string_view text, std::string_view word) {
  return ::memmem(text.data(), text.size(), word.data(), word.size()) != nullptr;
}

}  // namespace

std::string_view localName(std::string_view qname) {
  auto colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

std::string_view prefixOf(std::string_view qname) {
  auto colon = qname.find(':');
  return colon == std::string_view::npos ? std::string_view{} : qname.substr(0, colon);
}

Xml::Xml(const pugi::xml_document& doc, std::string_view text) {
  auto root = doc.document_element();
  root_.emplace_back("xml", kXmlNs);
  for (auto a : root.attributes())
    if (auto prefix = declared(a.name())) root_.emplace_back(*prefix, a.value());
  // The text answers at a glance when no "xmlns" follows the root's start tag. The first "<name"
  // and the first '>' after it end no later than the root's start tag does, so a miss is sure.
  if (asciiBased(text)) {
    auto open = text.find(std::string("<") + root.name());
    auto close = open == std::string_view::npos ? open : text.find('>', open);
    if (close != std::string_view::npos && !mentions(text.substr(close), "xmlns")) return;
  }
  // Depth-first over the elements below the root, until one declares a namespace.
  for (auto n = root.first_child(); n && !nested_;) {
    if (n.type() == pugi::node_element)
      for (auto a : n.attributes())
        if (const char* name = a.name(); name[0] == 'x' && name[1] == 'm' && declared(name)) nested_ = true;
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != root && !n.next_sibling()) n = n.parent();
    if (n == root) break;
    n = n.next_sibling();
  }
}

std::string_view Xml::uri(pugi::xml_node node, std::string_view prefix) const {
  if (prefix == "xml") return kXmlNs;
  if (nested_) {
    for (auto n = node; n; n = n.parent()) {
      if (n.type() != pugi::node_element) continue;
      for (auto a : n.attributes())
        if (auto p = declared(a.name()); p && *p == prefix) return a.value();
    }
    return {};
  }
  for (const auto& [p, u] : root_)
    if (p == prefix) return u;
  return {};
}

bool Xml::is(pugi::xml_node node, std::string_view uri, std::string_view local) const {
  if (node.type() != pugi::node_element) return false;
  std::string_view name = node.name();
  if (localName(name) != local) return false;
  return this->uri(node, prefixOf(name)) == uri;
}

const char* Xml::attr(pugi::xml_node node, std::string_view uri, std::string_view local) const {
  if (!nested_) {
    // Ask for each qualified name the root binds to the namespace.
    char name[128];
    for (const auto& [p, u] : root_) {
      if (u != uri || p.empty() || p.size() + local.size() + 2 > sizeof name) continue;
      std::memcpy(name, p.data(), p.size());
      name[p.size()] = ':';
      std::memcpy(name + p.size() + 1, local.data(), local.size());
      name[p.size() + 1 + local.size()] = '\0';
      if (auto a = node.attribute(name)) return a.value();
    }
    return "";
  }
  for (auto a : node.attributes()) {
    std::string_view name = a.name();
    auto prefix = prefixOf(name);
    if (prefix.empty() || localName(name) != local) continue;  // unprefixed attributes have no namespace
    if (this->uri(node, prefix) == uri) return a.value();
  }
  return "";
}

pugi::xml_node Xml::child(pugi::xml_node node, std::string_view uri, std::string_view local) const {
  for (auto c : node.children())
    if (is(c, uri, local)) return c;
  return {};
}

std::string_view conceptOfHref(std::string_view href) {
  auto hash = href.rfind('#');
  return hash == std::string_view::npos ? href : href.substr(hash + 1);
}

}  // namespace quorvane::clients::sec::xbrlread
