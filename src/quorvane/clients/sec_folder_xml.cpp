#include "quorvane/clients/sec_folder_xml.hpp"

#include <algorithm>
#include <cctype>
#include <regex>

namespace quorvane::clients::sec::xml {

namespace {

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool isXmlName(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".xml";
}

}  // namespace

std::string_view localName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  if (auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name;
}

pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && localName(c) == name) return c;
  return {};
}

pugi::xml_node descend(pugi::xml_node node, std::initializer_list<std::string_view> path) {
  for (std::string_view name : path) {
    if (!node) break;
    node = child(node, name);
  }
  return node;
}

std::string text(const pugi::xml_node& node, std::initializer_list<std::string_view> path) {
  pugi::xml_node n = descend(node, path);
  return n ? std::string(trim(n.child_value())) : std::string();
}

void parseDocument(pugi::xml_document& doc, const std::string& body, std::string_view root,
                   const std::string& what) {
  pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size());
  if (!parsed) throw SecError(what + " is not XML: " + parsed.description());
  pugi::xml_node top = doc.document_element();
  if (localName(top) != root)
    throw SecError(what + " has the root element '" + std::string(top.name()) + "', not '" + std::string(root) + "'");
}

std::string rootName(const std::string& body) {
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size())) return "";
  return std::string(localName(doc.document_element()));
}

void requireAccessionShape(const Filing& filing) {
  static const std::regex shape(R"(\d{10}-\d{2}-\d{6})");
  if (!std::regex_match(filing.accession_number, shape))
    throw SecError("accession number of the wrong shape: '" + filing.accession_number + "'");
}

std::string baseName(const std::string& document) {
  auto slash = document.find_last_of('/');
  return slash == std::string::npos ? document : document.substr(slash + 1);
}

std::optional<FolderXml> findFolderXml(ServiceRun& run, const Filing& filing, std::string_view root,
                                       const std::string& preferred, const std::string& skip) {
  requireAccessionShape(filing);
  std::optional<SecError> unreadable;  // the first file that was not XML
  auto look = [&](const std::string& name) -> std::optional<FolderXml> {
    try {
      std::string body = fetchFilingXml(run, filing, name);
      if (rootName(body) == root) return FolderXml{name, std::move(body)};
    } catch (const SecError& e) {
      if (e.kind == ServiceFailure::Unreadable && !unreadable) unreadable = e;
      if (e.kind == ServiceFailure::Unreadable || name == preferred) return std::nullopt;
      throw;
    }
    return std::nullopt;
  };
  // The preferred file may be missing under that name: the listing is looked through then.
  if (isXmlName(preferred) && preferred != skip)
    if (auto found = look(preferred)) return found;
  for (const FilingFile& file : filingFiles(run, filing)) {
    if (!isXmlName(file.name) || file.name == preferred || file.name == skip) continue;
    if (auto found = look(file.name)) return found;
  }
  if (unreadable) throw *unreadable;
  return std::nullopt;
}

}  // namespace quorvane::clients::sec::xml

namespace quorvane::clients::sec {

std::string fetchFilingXml(ServiceRun& run, const Filing& filing, const std::string& name) {
  std::string body = fetchFilingFile(run, filing, name);
  xml::readFileOrForget(run, filing, name, [&] {
    pugi::xml_document doc;
    auto parsed = doc.load_buffer(body.data(), body.size());
    if (!parsed)
      throw SecError(name + " of filing " + filing.accession_number + " is not well-formed XML: " +
                     parsed.description());
  });
  return body;
}

}  // namespace quorvane::clients::sec
