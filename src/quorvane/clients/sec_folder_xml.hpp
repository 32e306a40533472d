#pragma once
// XML documents of SEC filings: element lookup by local name (filers use any namespace prefix,
// or none) and the finding of a document of one kind in a filing's folder.
#include <pugixml.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quorvane/clients/sec_edgar.hpp"
#include "quorvane/clients/sec_transport.hpp"

namespace quorvane::clients::sec::xml {

// The element name without its namespace prefix.
std::string_view localName(const pugi::xml_node& node);
// The first child element named `name` (local name), or an empty node.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name);
// The element reached by following `path` (local names), or an empty node.
pugi::xml_node descend(pugi::xml_node node, std::initializer_list<std::string_view> path);
// The trimmed text of the element reached by `path`; "" when absent.
std::string text(const pugi::xml_node& node, std::initializer_list<std::string_view> path);

// Parses `body`; throws SecError naming `what` when it is not XML or its root element is not
// named `root` (local name).
void parseDocument(pugi::xml_document& doc, const std::string& body, std::string_view root,
                   const std::string& what);
// The local name of the root element of `body`, or "" when it is not XML.
std::string rootName(const std::string& body);

// Throws SecError unless the filing's accession number has the shape 0000000000-00-000000.
void requireAccessionShape(const Filing& filing);

// Answers read() on the body of the filing's file `name`; a SecError from it drops that file
// from the day cache first.
template <class Read>
auto readFileOrForget(const ServiceRun& run, const Filing& filing, const std::string& name, Read&& read) {
  return readOrForget(run, filing.folderUrl() + "/" + name, std::forward<Read>(read));
}
// The file name of a primary document named with a rendering folder ("xslF345X05/form4.xml"
// gives "form4.xml").
std::string baseName(const std::string& document);

// A document of the filing's folder whose root element is `root`: the file `preferred` when
// it is such a document (fetched without listing the folder), else the first of the folder's
// other XML files that is one, `skip` left out. None when no file matches; when a file was
// not well-formed XML (and so dropped from the cache), that failure instead of none.
struct FolderXml {
  std::string name;
  std::string body;
};
std::optional<FolderXml> findFolderXml(ServiceRun& run, const Filing& filing, std::string_view root, const std::string& preferred,
                                       const std::string& skip = "");

}  // namespace quorvane::clients::sec::xml
