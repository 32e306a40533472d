// A company's filings from its submissions (the recent list and, on request, the older pages).
#include <fmt/format.h>

#include "quorvane/clients/sec_edgar.hpp"
#include "quorvane/clients/sec_json.hpp"
#include "quorvane/clients/sec_transport.hpp"

namespace quorvane::clients::sec {

namespace {

std::string withoutDashes(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '-') out += c;
  return out;
}

// One column of the parallel arrays; an absent column reads as empty cells.
struct Parallel {
  simdjson::dom::array array;
  bool present = false;
  std::size_t size() const { return present ? array.size() : 0; }
  simdjson::simdjson_result<simdjson::dom::element> at(std::size_t i) const {
    if (!present) return simdjson::NO_SUCH_FIELD;
    return array.at(i);
  }
};

Parallel columnOf(simdjson::dom::object page, std::string_view key) {
  Parallel p;
  p.present = !page[key].get_array().get(p.array);
  return p;
}

std::string textAt(const Parallel& a, std::size_t i) {
  std::string_view v;
  if (a.at(i).get_string().get(v)) return "";
  return std::string(v);
}

long long integerAt(const Parallel& a, std::size_t i) {
  auto e = a.at(i);
  std::int64_t n;
  if (!e.get_int64().get(n)) return n;
  bool b;
  if (!e.get_bool().get(b)) return b ? 1 : 0;
  return 0;
}

bool matches(const FilingQuery& q, std::string_view form, std::string_view accession) {
  if (q.accession_number && accession != *q.accession_number) return false;
  if (!q.form) return true;
  return form == *q.form || (q.amendments && form == *q.form + "/A");
}

// The filings of one page of parallel arrays (the recent list or an older page) matching `q`.
void readPage(simdjson::dom::object page, const Company& company, const FilingQuery& q, const std::string& what,
              std::vector<Filing>& out) {
  auto accession = columnOf(page, "accessionNumber");
  auto form = columnOf(page, "form");
  if (accession.size() != form.size()) throw SecError("Malformed " + what + ": filing arrays differ in length");
  auto filingDate = columnOf(page, "filingDate"), reportDate = columnOf(page, "reportDate"),
       acceptance = columnOf(page, "acceptanceDateTime"), act = columnOf(page, "act"),
       fileNumber = columnOf(page, "fileNumber"), filmNumber = columnOf(page, "filmNumber"),
       items = columnOf(page, "items"), size = columnOf(page, "size"), isXbrl = columnOf(page, "isXBRL"),
       isInline = columnOf(page, "isInlineXBRL"), primaryDocument = columnOf(page, "primaryDocument"),
       primaryDescription = columnOf(page, "primaryDocDescription");
  for (std::size_t i = 0; i < accession.size(); ++i) {
    auto acc = textAt(accession, i);
    auto f = textAt(form, i);
    if (!matches(q, f, acc)) continue;
    Filing filing;
    filing.cik = company.cik;
    filing.company = company.name;
    filing.accession_number = std::move(acc);
    filing.form = std::move(f);
    filing.filing_date = textAt(filingDate, i);
    filing.period_of_report = textAt(reportDate, i);
    filing.acceptance_datetime = textAt(acceptance, i);
    filing.act = textAt(act, i);
    filing.file_number = textAt(fileNumber, i);
    filing.film_number = textAt(filmNumber, i);
    filing.items = textAt(items, i);
    filing.size = integerAt(size, i);
    filing.is_xbrl = integerAt(isXbrl, i) != 0;
    filing.is_inline_xbrl = integerAt(isInline, i) != 0;
    filing.primary_document = textAt(primaryDocument, i);
    filing.primary_doc_description = textAt(primaryDescription, i);
    out.push_back(std::move(filing));
  }
}

// A page name from the submissions is used as one path segment only.
bool safePageName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
         name.find("..") == std::string::npos;
}

}  // namespace

std::string Filing::folderUrl() const {
  return fmt::format("{}/Archives/edgar/data/{}/{}", archives_url, cik, withoutDashes(accession_number));
}

std::string Filing::url() const { return folderUrl() + "/" + accession_number + "-index.htm"; }

std::vector<Filing> getFilings(ServiceRun& run, const Company& company, const FilingQuery& query) {
  const auto& settings = run.settings();
  auto url = settings.secDataUrl + "/submissions/" + cikFileName(company.cik) + ".json";
  auto body = secFetchOptional(run, url);
  if (!body) throw SecError(fmt::format("No company found for CIK {}", company.cik), ServiceFailure::NotFound);
  simdjson::dom::parser parser;
  auto what = "submissions from " + url;
  std::vector<Filing> out;
  std::vector<std::string> pages;
  readOrForget(run, url, [&] {
    auto root = parseSecJson(parser, *body, what);
    simdjson::dom::object recent;
    if (root["filings"]["recent"].get_object().get(recent)) throw SecError("Malformed " + what + ": no recent filings");
    readPage(recent, company, query, what, out);
    simdjson::dom::array files;
    if (!root["filings"]["files"].get_array().get(files))
      for (auto f : files) pages.push_back(textOf(f, "name"));
    for (const auto& name : pages)
      if (query.trigger_full_load && !safePageName(name)) throw SecError("Malformed " + what + ": bad page name \"" + name + "\"");
  });
  auto listed = [&] {
    for (auto& f : out) f.archives_url = settings.secArchivesUrl;
    return std::move(out);
  };
  if (!query.trigger_full_load) return listed();

  for (const auto& name : pages) {
    auto pageUrl = settings.secDataUrl + "/submissions/" + name;
    auto page = secFetch(run, pageUrl);
    readOrForget(run, pageUrl, [&] {
      simdjson::dom::parser pageParser;
      simdjson::dom::object older;
      if (parseSecJson(pageParser, page, "submissions page from " + pageUrl).get_object().get(older))
        throw SecError("Malformed submissions page from " + pageUrl + ": not an object");
      readPage(older, company, query, "submissions page from " + pageUrl, out);
    });
  }
  return listed();
}

velkit::Table filingsTable(const std::vector<Filing>& filings) {
  static const std::vector<std::string> columns = {
      "accession_number", "filing_date", "reportDate", "acceptanceDateTime", "act", "form", "fileNumber",
      "filmNumber", "items", "size", "isXBRL", "isInlineXBRL", "primaryDocument", "primaryDocDescription"};
  std::vector<velkit::Record> records;
  records.reserve(filings.size());
  for (const auto& f : filings) {
    velkit::Record r;
    r.reserve(columns.size());
    r.emplace_back("accession_number", f.accession_number);
    r.emplace_back("filing_date", f.filing_date);
    // Left out when empty: a key a record lacks is a missing cell of its column.
    if (!f.period_of_report.empty()) r.emplace_back("reportDate", f.period_of_report);
    r.emplace_back("acceptanceDateTime", f.acceptance_datetime);
    r.emplace_back("act", f.act);
    r.emplace_back("form", f.form);
    r.emplace_back("fileNumber", f.file_number);
    r.emplace_back("filmNumber", f.film_number);
    r.emplace_back("items", f.items);
    r.emplace_back("size", velkit::Cell(std::in_place_type<std::int64_t>, f.size));
    r.emplace_back("isXBRL", velkit::Cell(std::in_place_type<bool>, f.is_xbrl));
    r.emplace_back("isInlineXBRL", velkit::Cell(std::in_place_type<bool>, f.is_inline_xbrl));
    r.emplace_back("primaryDocument", f.primary_document);
    r.emplace_back("primaryDocDescription", f.primary_doc_description);
    records.push_back(std::move(r));
  }
  return velkit::Table::fromRecords(records, columns);
}

}  // namespace quorvane::clients::sec
