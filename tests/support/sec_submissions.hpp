/*
 * Builds JSON texts from its arguments alone, with no files or shared state, for a test to serve.
 * A filer's recent filings are laid out as parallel arrays, where one index across all of them
 * describes one filing. Values a test cannot choose are filled with fixed ones.
 */
#pragma once
// Hand-made SEC bodies for the local SEC stand-in: a filer's submissions in the recorded shape
// (tests/fixtures/sec/submissions) listing the given filings, and a filing folder's index.json.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// One filing as the test describes it; its texts go into the JSON unchecked.
struct SubmittedFiling {
  std::string accession;
  std::string form;
  std::string filingDate;
  std::string reportDate;
  std::string primaryDocument;
  bool xbrl = false;  // listed with XBRL data (isXBRL, isInlineXBRL)
};

// The path of a filer's submissions: "/submissions/CIK##########.json".
inline std::string submissionsPath(long long cik) {
  char buf[48];
  // Pads with zeros to ten digits: 320193 gives "/submissions/CIK0000320193.json".
  std::snprintf(buf, sizeof buf, "/submissions/CIK%010lld.json", cik);
  return buf;
}

// The submissions of filer `cik` named `name`, listing `filings` (newest first) as recent.
inline std::string submissionsBody(long long cik, const std::string& name, const std::vector<std::string>& tickers,
                                   const std::vector<SubmittedFiling>& filings) {
  using nlohmann::json;
  // Each array is made up front, so a filer without filings still has every key, with an empty
  // list.
  json recent = {{"accessionNumber", json::array()}, {"filingDate", json::array()},
                 {"reportDate", json::array()},      {"acceptanceDateTime", json::array()},
                 {"act", json::array()},             {"form", json::array()},
                 {"fileNumber", json::array()},      {"filmNumber", json::array()},
                 {"items", json::array()},           {"core_type", json::array()},
                 {"size", json::array()},            {"isXBRL", json::array()},
                 {"isInlineXBRL", json::array()},    {"primaryDocument", json::array()},
                 {"primaryDocDescription", json::array()}};
  // Each turn must add exactly one entry to every array, or later filings would be read with
  // another's values. The given order is kept; nothing is sorted here.
  for (const auto& f : filings) {
    recent["accessionNumber"].push_back(f.accession);
    recent["filingDate"].push_back(f.filingDate);
    recent["reportDate"].push_back(f.reportDate);
    // A filing date of 2025-05-02 becomes "2025-05-02T16:05:12.000Z".
    recent["acceptanceDateTime"].push_back(f.filingDate + "T16:05:12.000Z");
    recent["act"].push_back("34");
    recent["form"].push_back(f.form);
    recent["fileNumber"].push_back("");
    recent["filmNumber"].push_back("");
    recent["items"].push_back("");
    recent["core_type"].push_back(f.form);
    recent["size"].push_back(4383);
    // Both flags follow the one field and are the numbers 1 or 0, not JSON booleans.
    recent["isXBRL"].push_back(f.xbrl ? 1 : 0);
    recent["isInlineXBRL"].push_back(f.xbrl ? 1 : 0);
    recent["primaryDocument"].push_back(f.primaryDocument);
    recent["primaryDocDescription"].push_back("");
  }
  char padded[16];
  // The number goes into the body as text, since a JSON number could not keep its leading zeros.
  std::snprintf(padded, sizeof padded, "%010lld", cik);
  json body = {{"cik", padded},
               {"entityType", "other"},
               {"sic", ""},
               {"sicDescription", ""},
               {"name", name},
               {"tickers", tickers},
               {"exchanges", json::array()},
               {"filings", {{"recent", recent}, {"files", json::array()}}}};
  return body.dump();
}

// A filing folder's index.json listing `names`.
inline std::string folderListing(const std::string& folder, const std::vector<std::string>& names) {
  using nlohmann::json;
  // Made as an array at once, because a default json value would come out as null when `names` is
  // empty.
  json items = json::array();
  for (const auto& n : names)
    items.push_back({{"last-modified", "2025-05-02 06:01:39"}, {"name", n}, {"type", "text.gif"}, {"size", "5396"}});
  // The library turns a braced list of pairs that each begin with a string into an object, hence
  // the nested braces.
  return json{{"directory", {{"item", items}, {"name", folder}, {"parent-dir", ""}}}}.dump();
}

}  // namespace testsupport
