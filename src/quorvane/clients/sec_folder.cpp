// A filing's folder: its listing, the document table of its index page, and its files.
#include <fmt/format.h>

#include <map>
#include <regex>

#include "quorvane/clients/sec_edgar.hpp"
#include "quorvane/clients/sec_json.hpp"
#include "quorvane/clients/sec_transport.hpp"

namespace quorvane::clients::sec {

namespace {

struct DocumentRow {
  std::string type;
  std::string description;
};

std::string stripTags(const std::string& html) {
  static const std::regex tag("<[^>]*>");
  std::string text = std::regex_replace(html, tag, " ");
  static const std::regex entity("&nbsp;|&#160;");
  text = std::regex_replace(text, entity, " ");
  for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}})
    text = std::regex_replace(text, std::regex(from), to);
  static const std::regex blanks("\\s+");
  text = std::regex_replace(text, blanks, " ");
  auto b = text.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

// The document table of a filing index page: rows of (Seq, Description, Document, Type, Size),
// the document named by its link's text. Keyed by document name.
std::map<std::string, DocumentRow> documentTable(const std::string& html) {
  static const std::regex row("<tr[^>]*>([\\s\\S]*?)</tr>", std::regex::icase);
  static const std::regex cell("<td[^>]*>([\\s\\S]*?)</td>", std::regex::icase);
  static const std::regex link("<a[^>]*>([\\s\\S]*?)</a>", std::regex::icase);
  std::map<std::string, DocumentRow> out;
  for (std::sregex_iterator r(html.begin(), html.end(), row), end; r != end; ++r) {
    const std::string inner = (*r)[1].str();
    std::vector<std::string> cells;
    for (std::sregex_iterator c(inner.begin(), inner.end(), cell); c != end; ++c) cells.push_back((*c)[1].str());
    if (cells.size() < 4) continue;
    std::smatch a;
    std::string name = std::regex_search(cells[2], a, link) ? stripTags(a[1].str()) : stripTags(cells[2]);
    if (auto blank = name.find(' '); blank != std::string::npos) name.resize(blank);  // "x.htm iXBRL"
    if (name.empty()) continue;
    out.emplace(name, DocumentRow{stripTags(cells[3]), stripTags(cells[1])});
  }
  return out;
}

// A file name inside the folder: relative, no "..", no empty segment.
void checkFileName(const std::string& name) {
  bool bad = name.empty() || name.front() == '/' || name.back() == '/' || name.find('\\') != std::string::npos ||
             name.find("//") != std::string::npos || name.find('?') != std::string::npos ||
             name.find('#') != std::string::npos;
  for (std::size_t start = 0; !bad && start <= name.size();) {
    auto end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    auto segment = std::string_view(name).substr(start, end - start);
    bad = segment == ".." || segment == ".";
    start = end + 1;
  }
  if (bad) throw SecError("Bad file name \"" + name + "\" for a filing's folder");
}

}  // namespace

std::vector<FilingFile> filingFiles(ServiceRun& run, const Filing& filing) {
  auto url = filing.folderUrl() + "/index.json";
  auto body = secFetchOptional(run, url);
  if (!body) throw SecError("No folder found for filing " + filing.accession_number, ServiceFailure::NotFound);
  simdjson::dom::parser parser;
  auto what = "folder listing from " + url;
  simdjson::dom::array items;
  readOrForget(run, url, [&] {
    if (parseSecJson(parser, *body, what)["directory"]["item"].get_array().get(items))
      throw SecError("Malformed " + what + ": no directory items");
  });

  std::map<std::string, DocumentRow> documents;
  if (auto index = secFetchOptional(run, filing.url())) documents = documentTable(*index);

  std::vector<FilingFile> out;
  for (auto item : items) {
    FilingFile file;
    file.name = textOf(item, "name");
    if (file.name.empty()) continue;
    file.size = integerOf(item, "size");
    if (auto it = documents.find(file.name); it != documents.end()) {
      file.type = it->second.type;
      file.description = it->second.description;
    }
    out.push_back(std::move(file));
  }
  return out;
}

std::string fetchFilingFile(ServiceRun& run, const Filing& filing, const std::string& name) {
  checkFileName(name);
  auto body = secFetchOptional(run, filing.folderUrl() + "/" + name);
  if (!body) throw SecError("No file " + name + " in filing " + filing.accession_number, ServiceFailure::NotFound);
  return std::move(*body);
}

std::vector<Exhibit> exhibits(ServiceRun& run, const Filing& filing) {
  std::vector<Exhibit> out;
  for (auto& file : filingFiles(run, filing)) {
    if (file.type.rfind("EX-", 0) != 0) continue;
    out.push_back({file.type.substr(3), std::move(file.description), std::move(file.name)});
  }
  return out;
}

}  // namespace quorvane::clients::sec
