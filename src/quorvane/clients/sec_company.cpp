// Companies: the ticker map (kept in memory for the day) and a filer's submissions.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <unordered_map>

#include "quorvane/clients/sec_edgar.hpp"
#include "quorvane/clients/sec_json.hpp"
#include "quorvane/clients/sec_transport.hpp"
#include "velkit/dispatch.hpp"

namespace quorvane::clients::sec {

namespace {

// The parsed ticker map of one source (address, cache directory) and day.
struct TickerMap {
  std::string key;
  std::unordered_map<std::string, long long> cikByTicker;
};
// Guards tickerMap, which all runs in the process share. Callers get a shared pointer to a const
// map, so one that is still being read survives its replacement.
std::mutex tickerMu;
std::shared_ptr<const TickerMap> tickerMap;

std::shared_ptr<const TickerMap> loadTickerMap(ServiceRun& run, const std::string& url, std::string key) {
  auto body = secFetch(run, url);
  // Declared out here because entries refers into the parser's memory and is read after the
  // callback has returned.
  simdjson::dom::parser parser;
  simdjson::dom::object entries;
  readOrForget(run, url, [&] {
    if (parseSecJson(parser, body, "ticker map from " + url).get_object().get(entries))
      throw SecError("Malformed ticker map from " + url + ": not an object");
  });
  auto map = std::make_shared<TickerMap>();
  map->key = std::move(key);
  for (auto [index, entry] : entries) {
    std::string ticker = textOf(entry, "ticker");
    long long cik = cikOf(entry["cik_str"]);
    if (ticker.empty() || cik <= 0) continue;
    // Keys are upper-cased as findCompany does with its input, so "abc" finds "ABC". The unsigned
    // char matters: toupper is undefined for negative values other than EOF.
    std::transform(ticker.begin(), ticker.end(), ticker.begin(), [](unsigned char c) { return std::toupper(c); });
    map->cikByTicker.emplace(std::move(ticker), cik);  // the first (largest) filer of a ticker wins
  }
  return map;
}

std::shared_ptr<const TickerMap> currentTickerMap(ServiceRun& run) {
  auto url = run.settings().secArchivesUrl + "/files/company_tickers.json";
  auto key = url + "\n" + run.settings().secCacheDir.string() + "\n" + easternDay();
  // Held during the load as well, so callers that arrive together wait for one load instead of
  // each starting their own.
  std::lock_guard lock(tickerMu);
  // If the load throws, the assignment does not happen: the former map and key stay, and the next
  // call with a new key tries again.
  if (!tickerMap || tickerMap->key != key) tickerMap = loadTickerMap(run, url, key);
  return tickerMap;
}

std::string trimmed(const std::string& s) {
  auto begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  auto end = s.find_last_not_of(" \t\r\n");
  return s.substr(begin, end - begin + 1);
}

}  // namespace

Company findCompany(ServiceRun& run, long long cik) {
  // Checked before the address is built, so a number out of range costs no request and fails with
  // the same message as an unknown filer.
  if (cik <= 0 || cik > kLargestCik)
    throw SecError(fmt::format("No company found for CIK {}", cik), ServiceFailure::NotFound);
  auto url = run.settings().secDataUrl + "/submissions/" + cikFileName(cik) + ".json";
  auto body = secFetchOptional(run, url);
  if (!body) throw SecError(fmt::format("No company found for CIK {}", cik), ServiceFailure::NotFound);
  simdjson::dom::parser parser;
  Company company;
  // The parser lives outside the callback because the returned root is still read below for the
  // CIK and the tickers.
  auto root = readOrForget(run, url, [&] {
    auto root = parseSecJson(parser, *body, "submissions from " + url);
    company.name = textOf(root, "name");
    if (company.name.empty()) throw SecError("Malformed submissions from " + url + ": no company name");
    return root;
  });
  company.cik = cikOf(root["cik"]);
  // Falls back to the number asked for when the answer carries no usable one, so the result has a
  // positive CIK.
  if (company.cik <= 0) company.cik = cik;
  simdjson::dom::array tickers;
  // A missing list leaves the tickers empty, and entries that are not text are passed over;
  // neither fails the lookup.
  if (!root["tickers"].get_array().get(tickers)) {
    for (auto t : tickers) {
      std::string_view v;
      if (!t.get_string().get(v)) company.tickers.emplace_back(v);
    }
  }
  return company;
}

Company findCompany(ServiceRun& run, const std::string& tickerOrCik) {
  auto word = trimmed(tickerOrCik);
  // A word of digits is taken as a CIK and is not looked up as a ticker, so this path does not
  // load the ticker map.
  if (velkit::plainDigits(word)) {
    auto cik = velkit::digitsValue(word, kLargestCik);
    if (!cik) throw SecError("No company found for " + word, ServiceFailure::NotFound);
    return findCompany(run, static_cast<long long>(*cik));
  }
  std::string ticker = word;
  std::transform(ticker.begin(), ticker.end(), ticker.begin(), [](unsigned char c) { return std::toupper(c); });
  // Tested before the map is loaded, so blank input fails without a fetch.
  if (ticker.empty()) throw SecError("No company found for an empty ticker", ServiceFailure::NotFound);
  auto map = currentTickerMap(run);
  auto it = map->cikByTicker.find(ticker);
  if (it == map->cikByTicker.end()) throw SecError("No company found for " + ticker, ServiceFailure::NotFound);
  return findCompany(run, it->second);
}

}  // namespace quorvane::clients::sec
