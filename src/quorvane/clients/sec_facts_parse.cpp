// Reading a company-facts document: only the us-gaap concepts of the statement lines, in their
// units, walked with simdjson's on-demand reader (the document is never built as a whole).
#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "quorvane/clients/sec_facts_impl.hpp"
#include "quorvane/clients/sec_json.hpp"
#include "quorvane/clients/sec_transport.hpp"

namespace quorvane::clients::sec {

namespace {

namespace od = simdjson::ondemand;

// Concept -> the unit its line is read in.
const std::unordered_map<std::string_view, std::string_view>& wantedUnits() {
  static const auto units = [] {
    std::unordered_map<std::string_view, std::string_view> out;
    for (const auto* lines : {&incomeLines(), &balanceLines()})
      for (const auto& line : *lines)
        for (const auto& c : line.concepts) out.emplace(c, line.unit);
    return out;
  }();
  return units;
}

[[noreturn]] void malformed(const std::string& why) { throw SecError("Malformed company facts: " + why); }

void check(simdjson::error_code err, const char* where) {
  if (err) malformed(fmt::format("{} ({})", where, simdjson::error_message(err)));
}

// One fact object; false when it lacks an end, a value or a filing date.
bool readFact(od::object obj, Fact& f) {
  bool hasEnd = false, hasValue = false, hasFiled = false, goodStart = true;
  for (auto field : obj) {
    std::string_view key;
    check(field.unescaped_key().get(key), "fact key");
    std::string_view text;
    if (key == "start") {
      check(field.value().get_string().get(text), "fact start");
      goodStart = parseDay(text, f.start);
    } else if (key == "end") {
      check(field.value().get_string().get(text), "fact end");
      hasEnd = parseDay(text, f.end);
    } else if (key == "filed") {
      check(field.value().get_string().get(text), "fact filing date");
      hasFiled = parseDay(text, f.filed);
    } else if (key == "val") {
      hasValue = !field.value().get_double().get(f.value);
    }
  }
  return goodStart && hasEnd && hasValue && hasFiled;
}

std::vector<Fact> readFacts(od::array arr) {
  std::vector<Fact> out;
  for (auto item : arr) {
    od::object obj;
    check(item.get_object().get(obj), "fact");
    Fact f;
    if (readFact(obj, f)) out.push_back(f);
  }
  return out;
}

// Facts reported by several filings for the same period: the latest filed wins (on a tie, the
// one listed last).
void keepLatestFiled(std::vector<Fact>& facts) {
  std::stable_sort(facts.begin(), facts.end(), [](const Fact& a, const Fact& b) {
    return std::tie(a.start, a.end, a.filed) < std::tie(b.start, b.end, b.filed);
  });
  std::vector<Fact> out;
  for (const auto& f : facts) {
    if (!out.empty() && out.back().start == f.start && out.back().end == f.end)
      out.back() = f;
    else
      out.push_back(f);
  }
  facts = std::move(out);
}

void readGaap(od::object gaap, CompanyFacts::Impl& impl) {
  const auto& wanted = wantedUnits();
  for (auto field : gaap) {
    std::string_view name;
    check(field.unescaped_key().get(name), "concept name");
    auto it = wanted.find(name);
    if (it == wanted.end()) continue;
    od::object body;
    check(field.value().get_object().get(body), "concept");
    for (auto part : body) {
      std::string_view key;
      check(part.unescaped_key().get(key), "concept member");
      if (key != "units") continue;
      od::object units;
      check(part.value().get_object().get(units), "units");
      for (auto unit : units) {
        std::string_view unitName;
        check(unit.unescaped_key().get(unitName), "unit name");
        if (unitName != it->second) continue;
        od::array arr;
        check(unit.value().get_array().get(arr), "unit facts");
        auto facts = readFacts(arr);
        keepLatestFiled(facts);
        impl.facts[std::string(name)] = std::move(facts);
      }
    }
  }
}

// The end of the latest twelve-month fact of any line: the company's fiscal-year end.
int latestYearEnd(const CompanyFacts::Impl& impl) {
  int latest = 0;
  for (const auto& [name, facts] : impl.facts)
    for (const auto& f : facts)
      if (f.start != Fact::kInstant && f.end - f.start >= 350 && f.end - f.start <= 380) latest = std::max(latest, f.end);
  return latest;
}

// Each thread keeps its reader, and the reader's buffers for documents up to this size: a
// facts file read again costs no fresh pages. After a larger one the buffers are given back.
constexpr std::size_t kKeptCapacity = std::size_t{64} << 20;

CompanyFacts readFacts(simdjson::padded_string_view json) {
  thread_local od::parser parser;
  struct Trim {
    ~Trim() {
      if (parser.capacity() > kKeptCapacity) parser = od::parser{};
    }
  } trim;
  auto impl = std::make_shared<CompanyFacts::Impl>();
  od::document doc;
  check(parser.iterate(json).get(doc), "not JSON");
  od::object root;
  check(doc.get_object().get(root), "not an object");
  bool sawFacts = false;
  for (auto field : root) {
    std::string_view key;
    check(field.unescaped_key().get(key), "member name");
    if (key != "facts") continue;
    sawFacts = true;
    od::object taxonomies;
    check(field.value().get_object().get(taxonomies), "facts");
    for (auto taxonomy : taxonomies) {
      std::string_view name;
      check(taxonomy.unescaped_key().get(name), "taxonomy name");
      if (name != "us-gaap") continue;
      od::object gaap;
      check(taxonomy.value().get_object().get(gaap), "us-gaap");
      readGaap(gaap, *impl);
    }
  }
  if (!sawFacts) malformed("no facts");
  impl->calendar = FiscalCalendar(latestYearEnd(*impl));
  return CompanyFacts(std::move(impl));
}

}  // namespace

CompanyFacts CompanyFacts::parse(std::string_view json) {
  simdjson::padded_string padded(json);
  return readFacts(padded);
}

std::optional<CompanyFacts> getFacts(ServiceRun& run, const Company& company) {
  auto url = run.settings().secDataUrl + "/api/xbrl/companyfacts/" + cikFileName(company.cik) + ".json";
  auto body = secFetchOptional(run, url);
  if (!body) return std::nullopt;
  simdjson::padded_string copy;
  return readOrForget(run, url, [&] { return readFacts(paddedBody(*body, copy)); });
}

}  // namespace quorvane::clients::sec
