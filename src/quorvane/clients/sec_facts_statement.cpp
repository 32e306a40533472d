// Income statement and balance sheet tables from company facts.
//
// Periods: a duration of 80 to 100 days is a quarter, 350 to 380 days a fiscal year; the
// balance sheet reads instants at fiscal quarter ends. A period is named by its end date on
// the company's fiscal calendar ("Q3 2026", "FY 2026"), never by the facts' fy/fp fields,
// which name the filing. A fiscal year's fourth quarter without a three-month fact is the year
// less its three quarters, for amounts only (not per-share figures or share counts).
//
// Rows: one per statement line that has a value in a shown period, labelled by the concept
// that supplied most of its cells. Structural cells: label (caption), depth (0 for totals and
// headline lines, 1 for their components), is_abstract (always false: every row carries
// figures), is_total, section (the statement part), confidence (the share of the shown
// periods that have a value for the line, 0 to 1).
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "quorvane/clients/sec_facts_impl.hpp"

namespace quorvane::clients::sec {

namespace {

// A period column: its sort key (fiscal year, then quarter; 5 for a whole year) and label.
struct PeriodKey {
  int year = 0;
  int quarter = 0;
  bool operator<(const PeriodKey& o) const { return std::tie(year, quarter) < std::tie(o.year, o.quarter); }
  std::string label() const {
    return quarter == 5 ? fmt::format("FY {}", year) : fmt::format("Q{} {}", quarter, year);
  }
};

enum class Span { Quarter, Year, Instant, Other };

Span spanOf(const Fact& f) {
  if (f.start == Fact::kInstant) return Span::Instant;
  int days = f.end - f.start;
  if (days >= 80 && days <= 100) return Span::Quarter;
  if (days >= 350 && days <= 380) return Span::Year;
  return Span::Other;
}

// Period -> value of one concept for the statement's kind of period. Where two facts fall in
// one period, the later-ending wins.
using Values = std::map<PeriodKey, std::pair<int, double>>;  // period -> (end, value)

void put(Values& values, PeriodKey key, int end, double value) {
  auto [it, fresh] = values.try_emplace(key, end, value);
  if (!fresh && end >= it->second.first) it->second = {end, value};
}

Values conceptValues(const std::vector<Fact>& facts, const FiscalCalendar& cal, bool balance, bool annual,
                     bool additive) {
  Values values, years;
  for (const auto& f : facts) {
    auto span = spanOf(f);
    auto p = cal.of(f.end);
    if (balance) {
      if (span != Span::Instant || !p.quarterEnd || (annual && !p.yearEnd)) continue;
      put(values, {p.year, annual ? 5 : p.quarter}, f.end, f.value);
    } else if (span == Span::Year && p.yearEnd) {
      put(annual ? values : years, {p.year, 5}, f.end, f.value);
    } else if (span == Span::Quarter && !annual) {
      put(values, {p.year, p.quarter}, f.end, f.value);
    }
  }
  if (!additive) return values;
  for (const auto& [key, year] : years) {
    PeriodKey q4{key.year, 4};
    if (values.count(q4)) continue;
    double rest = 0;
    bool all = true;
    for (int q = 1; q <= 3 && all; ++q) {
      auto it = values.find({key.year, q});
      all = it != values.end();
      if (all) rest += it->second.second;
    }
    if (all) values.emplace(q4, std::pair{year.first, year.second - rest});
  }
  return values;
}

struct LineValues {
  const FactLine* line;
  std::map<PeriodKey, double> cells;
  std::map<PeriodKey, const std::string*> source;  // the concept of each cell
};

// The line's value in each period: per period, the first of its concepts that has one.
LineValues lineValues(const FactLine& line, const CompanyFacts::Impl& impl, bool balance, bool annual) {
  LineValues out{&line, {}, {}};
  for (const auto& name : line.concepts) {
    auto it = impl.facts.find(name);
    if (it == impl.facts.end()) continue;
    for (const auto& [key, v] : conceptValues(it->second, impl.calendar, balance, annual, line.additive)) {
      if (out.cells.emplace(key, v.second).second) out.source.emplace(key, &name);
    }
  }
  return out;
}

std::optional<velkit::Table> statementTable(const std::vector<FactLine>& lines, const CompanyFacts::Impl& impl,
                                            int periods, bool balance, bool annual) {
  std::vector<LineValues> all;
  std::set<PeriodKey> keys;
  for (const auto& line : lines) {
    all.push_back(lineValues(line, impl, balance, annual));
    for (const auto& [key, v] : all.back().cells) keys.insert(key);
  }
  if (keys.empty()) return std::nullopt;
  std::vector<PeriodKey> shown(keys.rbegin(), keys.rend());
  if (periods > 0 && shown.size() > static_cast<std::size_t>(periods)) shown.resize(static_cast<std::size_t>(periods));

  velkit::Column labels, caption, depth, isAbstract, isTotal, section, confidence;
  std::vector<velkit::Column> columns(shown.size());
  for (const auto& lv : all) {
    std::map<const std::string*, int> supplied;
    std::size_t present = 0;
    for (const auto& key : shown) {
      if (auto it = lv.cells.find(key); it != lv.cells.end()) {
        ++present;
        ++supplied[lv.source.at(key)];
      }
    }
    if (present == 0) continue;
    const std::string* rowConcept = nullptr;
    int best = 0;
    for (const auto& c : lv.line->concepts)  // most cells; on a tie the first concept of the line
      for (const auto& [src, n] : supplied)
        if (*src == c && n > best) best = n, rowConcept = src;
    labels.emplace_back(std::in_place_type<std::string>, *rowConcept);
    caption.emplace_back(std::in_place_type<std::string>, lv.line->label);
    depth.emplace_back(std::in_place_type<std::int64_t>, lv.line->depth);
    isAbstract.emplace_back(std::in_place_type<bool>, false);
    isTotal.emplace_back(std::in_place_type<bool>, lv.line->is_total);
    section.emplace_back(std::in_place_type<std::string>, lv.line->section);
    confidence.emplace_back(std::in_place_type<double>, static_cast<double>(present) / static_cast<double>(shown.size()));
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (auto it = lv.cells.find(shown[i]); it != lv.cells.end())
        columns[i].emplace_back(std::in_place_type<double>, it->second);
      else
        columns[i].emplace_back();
    }
  }
  velkit::Table t;
  t.setColumn("label", std::move(caption));
  t.setColumn("depth", std::move(depth));
  t.setColumn("is_abstract", std::move(isAbstract));
  t.setColumn("is_total", std::move(isTotal));
  t.setColumn("section", std::move(section));
  t.setColumn("confidence", std::move(confidence));
  for (std::size_t i = 0; i < shown.size(); ++i) t.setColumn(shown[i].label(), std::move(columns[i]));
  t.setLabels(std::move(labels));
  t.setLabelName("concept");
  return t;
}

}  // namespace

const std::vector<std::string>& factsMetadataColumns() {
  static const std::vector<std::string> columns = {"label", "depth", "is_abstract", "is_total", "section", "confidence"};
  return columns;
}

std::optional<velkit::Table> CompanyFacts::incomeStatement(int periods, bool annual) const {
  if (!impl_) return std::nullopt;
  return statementTable(incomeLines(), *impl_, periods, false, annual);
}

std::optional<velkit::Table> CompanyFacts::balanceSheet(int periods, bool annual) const {
  if (!impl_) return std::nullopt;
  return statementTable(balanceLines(), *impl_, periods, true, annual);
}

}  // namespace quorvane::clients::sec
