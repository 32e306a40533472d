/*
 * Holds the pure steps behind a `sec` report: reading the request words, reading period labels,
 * picking key metrics out of a statement table, comparing periods and selecting which to show. The
 * functions keep no state; they pass on a metrics object that maps a metric name to a record whose
 * "values" are keyed by column label. _extract_metrics builds those records, and
 * _calculate_comparisons must follow with the same labels to add "yoy" and "qoq". Two label styles
 * are understood, dated statement columns such as "2024-09-28 (Q3)" and facts columns such as "Q3
 * 2024", and period matching handles each in its own way.
 */
#include "quorvane/cmds/quotes/sec/sec_report.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "velkit/datetext/isodate.hpp"
#include "velkit/dispatch.hpp"
#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane::sec {

namespace {

std::optional<long long> wholeNumber(std::string_view text) {
  try {
    return velkit::pyInt(text);
  } catch (const velkit::ValueError&) {
    return std::nullopt;
  }
}

struct MetricKeywords {
  std::string_view name;
  std::vector<std::string_view> words;
};

// The names are also the keys of the result, and addOperatingMargin looks two of them up by
// spelling. The words are matched as substrings of lower-cased text, so they must be lower case
// themselves. The joined "earningspershare" is there for concept names, which carry no spaces:
// "us-gaap_earningspersharediluted" would not match the spaced form.
const std::array<MetricKeywords, 4> kKeyMetrics{{
    {"Revenue", {"revenue", "net sales", "total revenue"}},
    {"Operating Income", {"operating income", "income from operations", "operating income (loss)"}},
    {"Net Income", {"net income", "net income (loss)", "net income attributable to"}},
    {"EPS",
     {"earnings per share", "earningspershare", "eps", "basic earnings per share", "diluted earnings per share"}},
}};
const std::string_view kEps = "EPS";
// Rows matching one of these keep their figures as reported, while the others are divided by
// kScale.
const std::array<std::string_view, 4> kPerShareWords{"per share", "eps", "earnings per share", "earningspershare"};

template <class Words>
bool anyIn(const Words& words, const std::string& label, const std::string& conceptText) {
  for (auto w : words)
    if (holds(label, w) || holds(conceptText, w)) return true;
  return false;
}

// A concept's local name as lower-case words: "OperatingIncomeLoss" reads "operating income
// loss", "EBITDAMargin" reads "ebitda margin".
std::string conceptWords(std::string_view name) {
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // A capital opens a word after a small letter or digit, or when it ends a run of capitals and
    // a small letter or digit follows. In "EBITDAMargin" the M qualifies by the second rule, while
    // the A before it does not, because the next character is a capital.
    bool wordStart = i > 0 && upper(c) &&
                     (lowerOrDigit(name[i - 1]) || (upper(name[i - 1]) && i + 1 < name.size() && lowerOrDigit(name[i + 1])));
    if (wordStart) out += ' ';
    out += upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// The row's label as the keyword tests read it. A filing without a label linkbase labels its
// lines by their concepts' local names ("OperatingIncomeLoss" on the line of
// "us-gaap_OperatingIncomeLoss"); such a label is read as the concept's words.
std::string labelText(const velkit::Table& df, const velkit::Column* labels, const velkit::Column* concepts,
                      std::size_t row) {
  // A table without a label column is read by its row labels, lower-cased but otherwise untouched.
  if (!labels) return velkit::lower(velkit::cellText(df.label(row)));
  std::string label = velkit::cellText((*labels)[row]);
  if (concepts) {
    std::string conceptName = velkit::cellText((*concepts)[row]);
    auto cut = conceptName.find('_');
    // Only the text after the first underscore is compared, and it must equal the label exactly,
    // case included; a real label is left to the clean-up below.
    if (!label.empty() && cut != std::string::npos && std::string_view(conceptName).substr(cut + 1) == label)
      return conceptWords(label);
  }
  std::string out;
  for (char c : velkit::lower(label)) {
    // Dropping commas and turning line breaks into spaces lets a phrase match across them:
    // "Net\nIncome" reads "net income".
    if (c == ',') continue;
    out += c == '\n' ? ' ' : c;
  }
  return out;
}

}  // namespace

// ---- request ----

namespace {

// Being noreturn, it can end a catch block in a function that returns a value.
[[noreturn]] void refuseWord(const char* what, const std::string& word, const std::string& allowed) {
  throw velkit::ArgumentError(fmt::format("{}: {} ({})", what, word, allowed));
}

bool isQuarterWord(const std::string& word) { return velkit::lower(word).starts_with('q'); }
// Looks at the first letter only, to tell which kind of word fills the year slot; _parse_periods
// then decides whether the rest is valid.
bool isPeriodsWord(const std::string& word) {
  std::string low = velkit::lower(word);
  return low == "all" || low.starts_with('p');
}

}  // namespace

int _parse_year(const std::string& text, int latestYear) {
  try {
    return velkit::toWhole<int>(text, kFirstYear, latestYear);
  } catch (const velkit::ValueError&) {
    refuseWord("Not a year", text, fmt::format("years run from {} to {}", kFirstYear, latestYear));
  }
}

// Takes each digit by itself and skips q, p and hyphens, so "q1-3" gives {1, 3} and not the
// quarters between. Order and repeats are kept. An empty result stands for every quarter and comes
// from "all" alone; a word without digits, such as "q", is refused.
std::vector<int> _parse_quarter(const std::string& text) {
  std::vector<int> out;
  std::string low = velkit::lower(text);
  if (low == "all") return out;  // every quarter
  bool readable = true;
  for (char c : low) {
    if (c >= '1' && c <= '4') out.push_back(c - '0');
    else if (c != 'q' && c != 'p' && c != '-') readable = false;
  }
  if (!readable || out.empty()) refuseWord("Not a quarter", text, "quarters are q1 to q4");
  return out;
}

std::optional<long long> _parse_periods(const std::string& text) {
  std::string low = velkit::lower(text);
  // None means no limit, which later sends the request to the trend over the facts.
  if (low == "all" || low == "p0") return std::nullopt;
  try {
    return velkit::toWhole<long long>(low.starts_with('p') ? low.substr(1) : low, 1, kMostPeriods);
  } catch (const velkit::ValueError&) {
    refuseWord("Not a number of periods", text, fmt::format("periods are p1 to p{}, or all", kMostPeriods));
  }
}

SecRequest secRequest(const std::string& symbol, const std::string& yearWord, const std::string& quarterWord,
                      const std::string& periodsWord, int latestYear) {
  SecRequest r;
  r.symbol = velkit::upper(symbol);
  // Two levels are needed: the outer tells whether a periods word was given, the inner is none for
  // "all". One level could not tell "all" from silence, and the default below would turn it into
  // 1.
  std::optional<std::optional<long long>> periods;
  auto setPeriods = [&](const std::string& word) {
    if (periods) refuseWord("Periods given twice", word, "give one of pN or all");
    periods = _parse_periods(word);
  };
  std::vector<int> yearSlotQuarters;
  if (yearWord.empty()) {
    // no year, quarter or periods word
  } else if (isPeriodsWord(yearWord)) {
    setPeriods(yearWord);
  } else if (isQuarterWord(yearWord)) {
    yearSlotQuarters = _parse_quarter(yearWord);
  } else {
    r.year = _parse_year(yearWord, latestYear);
  }
  if (!quarterWord.empty()) r.quarters = _parse_quarter(quarterWord);
  if (!periodsWord.empty()) setPeriods(periodsWord);
  if (!yearSlotQuarters.empty()) {
    // Quarters from both slots are joined, sorted and without repeats: q3 in the year slot with
    // "q1q3" after it gives {1, 3}.
    std::set<int> distinct(r.quarters.begin(), r.quarters.end());
    distinct.insert(yearSlotQuarters.begin(), yearSlotQuarters.end());
    r.quarters.assign(distinct.begin(), distinct.end());
  }
  // With no periods word the count is 1, which selects the single-filing report.
  r.periods = periods ? *periods : 1;
  return r;
}

std::string requestText(const std::optional<long long>& v) { return v ? std::to_string(*v) : "None"; }

std::string requestText(const std::vector<int>& quarters) {
  std::string out = "[";
  for (std::size_t i = 0; i < quarters.size(); ++i) out += (i ? ", " : "") + std::to_string(quarters[i]);
  return out + "]";
}

bool _is_single_period(const std::optional<long long>& periods) { return periods && *periods == 1; }

// ---- period labels ----

std::optional<StatementPeriod> statementPeriod(std::string_view label) {
  // Text that is no date returns here, ahead of label.substr(10), which would throw on a label
  // shorter than ten characters.
  auto end = velkit::readIsoDate(label.substr(0, 10));
  if (!end) return std::nullopt;
  StatementPeriod p;
  p.end = *end;
  std::string_view rest = label.substr(10);
  if (holds(rest, "(FY")) {
    p.span = StatementPeriod::Span::Year;
  } else if (auto q = rest.find("(Q"); q != std::string_view::npos) {
    if (q + 2 >= rest.size() || rest[q + 2] < '1' || rest[q + 2] > '4') return std::nullopt;
    p.quarter = rest[q + 2] - '0';
    // "2024-09-28 (Q3 YTD)" and "2024-09-28 (Q3)" share an end date and a quarter, so the span is
    // what keeps nine-month figures from being taken for three-month ones.
    p.span = holds(rest, "YTD") ? StatementPeriod::Span::YearToDate : StatementPeriod::Span::Quarter;
  } else if (rest.find_first_not_of(' ') != std::string_view::npos) {
    return std::nullopt;
  }
  return p;
}

// The fixed length of seven fits "FY 2024" and "Q3 2024" alike. Quarter 0 marks a fiscal year,
// which lets priorPeriod match years with the same test as quarters.
std::optional<FactsPeriod> factsPeriod(std::string_view label) {
  if (label.size() != 7 || label[2] != ' ') return std::nullopt;
  FactsPeriod p;
  if (label.starts_with("FY")) {
    p.quarter = 0;
  } else if (label[0] == 'Q' && label[1] >= '1' && label[1] <= '4') {
    p.quarter = label[1] - '0';
  } else {
    return std::nullopt;
  }
  auto year = velkit::digitsValue(label.substr(3));  // four digits
  if (!year) return std::nullopt;
  p.year = static_cast<int>(*year);
  return p;
}

// The first column with a fiscal mark decides. "(Q3)" gives 3, but "(Q3 YTD)" leaves "3 YTD",
// which is no integer, and ends the search with none. The period inside the result can be empty
// when the label does not start with a date, so callers check it separately.
std::optional<OwnPeriod> ownPeriod(const std::vector<std::string>& columns) {
  for (const auto& label : columns) {
    if (holds(label, "(FY")) return OwnPeriod{4, statementPeriod(label)};
    auto q = label.rfind("(Q");
    if (q == std::string::npos) continue;
    auto close = label.find(')', q);
    auto n = wholeNumber(std::string_view(label).substr(q + 2, close == std::string::npos ? std::string::npos
                                                                                           : close - q - 2));
    if (!n) return std::nullopt;
    return OwnPeriod{static_cast<int>(*n), statementPeriod(label)};
  }
  return std::nullopt;
}

// Whatever is not listed as metadata counts as a period, in table order; later steps take the
// first match or the leading columns, so that order matters.
std::vector<std::string> periodColumns(const velkit::Table& table, const std::vector<std::string>& metadata) {
  std::vector<std::string> out;
  for (const auto& c : table.columns())
    if (std::find(metadata.begin(), metadata.end(), c) == metadata.end()) out.push_back(c);
  return out;
}

// ---- metrics ----

std::optional<double> _safe_parse(const velkit::Cell& v) {
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  // A numeric cell is settled here, and NaN or infinity counts as missing so that it cannot reach
  // the sums and ratios.
  if (auto n = velkit::asNumber(v)) return std::isfinite(*n) ? n : std::nullopt;
  std::string text;
  // Percent signs and thousands commas are dropped without rescaling: "1,234" gives 1234 and
  // "12.5%" gives 12.5.
  for (char c : velkit::cellText(v))
    if (c != '%' && c != ',') text += c;
  auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
  if (text == "-" || text == "N/A" || text == "nan") return std::nullopt;
  try {
    double x = velkit::pyFloat(text);
    return std::isfinite(x) ? std::optional<double>(x) : std::nullopt;
  } catch (const velkit::ValueError&) {
    return std::nullopt;
  }
}

// Walks the rows once, and the first matching row with a readable value claims a metric. A row may
// feed several metrics. Every name in period_cols should be a column of the table, since the
// columns are looked up before the walk.
Value _extract_metrics(const velkit::Table* df, const std::vector<std::string>& period_cols) {
  Value result = Value::object();
  if (!df || df->empty() || period_cols.empty()) return result;
  const velkit::Column* labels = df->has("label") ? &(*df)["label"] : nullptr;
  const velkit::Column* concepts = df->has("concept") ? &(*df)["concept"] : nullptr;
  bool dilutedEps = false;  // whether "EPS" holds a diluted figure
  std::vector<const velkit::Column*> cells;
  for (const auto& c : period_cols) cells.push_back(&(*df)[c]);

  for (std::size_t row = 0; row < df->rowCount(); ++row) {
    std::string label = labelText(*df, labels, concepts, row);
    std::string conceptText = concepts ? velkit::lower(velkit::cellText((*concepts)[row])) : "";
    bool diluted = holds(label, "diluted") || holds(conceptText, "diluted");
    for (const auto& metric : kKeyMetrics) {
      const std::string name(metric.name);
      if (!anyIn(metric.words, label, conceptText)) continue;
      // EPS is the exception to first come, first kept: a diluted row replaces a basic one, once.
      // Basic 1.53 followed by diluted 1.50 ends as 1.50, and a later row of either kind changes
      // nothing.
      if (result.contains(name) && !(metric.name == kEps && diluted && !dilutedEps)) continue;
      Value values = Value::object();
      for (std::size_t i = 0; i < period_cols.size(); ++i)
        if (auto v = _safe_parse((*cells[i])[row])) values[period_cols[i]] = *v;
      // A heading line such as "Revenue" with no figures must not claim the metric, or the real
      // row below it would be skipped.
      if (values.empty()) continue;
      if (!anyIn(kPerShareWords, label, conceptText))
        for (auto& v : values) v = v.get<double>() / kScale;
      result[name] = Value{{"values", std::move(values)}};
      // Set only after the record is stored, so a diluted row without figures does not block a
      // later one.
      if (metric.name == kEps) dilutedEps = diluted;
    }
  }
  addOperatingMargin(result, period_cols);
  return result;
}

// Stores a fraction, so 30 over 120 gives 0.25, for periods that have both figures and a non-zero
// revenue. The is_ratio mark tells _calculate_comparisons to subtract margins instead of dividing
// them.
void addOperatingMargin(Value& metrics, const std::vector<std::string>& period_cols) {
  if (!metrics.contains("Operating Income") || !metrics.contains("Revenue")) return;
  const Value& op = metrics["Operating Income"]["values"];
  const Value& rev = metrics["Revenue"]["values"];
  Value margins = Value::object();
  for (const auto& col : period_cols) {
    if (!op.contains(col) || !rev.contains(col) || rev[col].get<double>() == 0) continue;
    margins[col] = op[col].get<double>() / rev[col].get<double>();
  }
  if (!margins.empty()) metrics["Operating Margin"] = Value{{"values", std::move(margins)}, {"is_ratio", true}};
}

std::optional<std::size_t> priorPeriod(const std::vector<std::string>& labels, std::size_t i, bool years) {
  using Span = StatementPeriod::Span;
  if (auto cur = statementPeriod(labels[i])) {
    // The windows allow for fiscal calendars that end on a weekday: 2024-09-28 is 364 days after
    // 2023-09-30 and 91 days after 2024-06-29. A later period gives a negative distance and falls
    // outside both.
    auto [lo, hi] = years ? std::pair{350, 380} : std::pair{80, 100};
    for (std::size_t j = 0; j < labels.size(); ++j) {
      auto prior = statementPeriod(labels[j]);
      if (j == i || !prior || prior->span != cur->span) continue;
      // A fiscal year has no preceding quarter to stand against, and year-to-date columns, tested
      // below, cover different lengths from one quarter to the next.
      if (cur->span == Span::Year && !years) continue;
      if (years && prior->quarter != cur->quarter) continue;
      if (!years && cur->span == Span::YearToDate) continue;
      auto days = (date::sys_days(cur->end) - date::sys_days(prior->end)).count();
      if (days >= lo && days <= hi) return j;
    }
    // A dated label without a partner stops here; the name-based match below is for facts labels.
    return std::nullopt;
  }
  auto cur = factsPeriod(labels[i]);
  if (!cur || (!years && cur->quarter == 0)) return std::nullopt;
  // Q1 2024 looks for Q4 2023 as the quarter before and Q1 2023 as the year before; FY 2024 looks
  // for FY 2023. The derived fourth-quarter report also uses this path, with labels such as "Q4
  // 2024".
  FactsPeriod want = years ? FactsPeriod{cur->quarter, cur->year - 1}
                           : (cur->quarter == 1 ? FactsPeriod{4, cur->year - 1}
                                                : FactsPeriod{cur->quarter - 1, cur->year});
  for (std::size_t j = 0; j < labels.size(); ++j) {
    auto prior = factsPeriod(labels[j]);
    if (prior && prior->quarter == want.quarter && prior->year == want.year) return j;
  }
  return std::nullopt;
}

Value& _calculate_comparisons(Value& metrics, const std::vector<std::string>& period_cols) {
  if (period_cols.size() < 2) return metrics;
  // Pairing depends on the labels alone, so it is worked out once and reused for each metric.
  std::vector<std::optional<std::size_t>> qoq, yoy;
  for (std::size_t i = 0; i < period_cols.size(); ++i) {
    qoq.push_back(priorPeriod(period_cols, i, false));
    yoy.push_back(priorPeriod(period_cols, i, true));
  }
  for (auto& [name, record] : metrics.items()) {
    if (!record.contains("values")) continue;
    bool ratio = record.value("is_ratio", false);
    const Value& values = record["values"];
    auto entries = [&](const std::vector<std::optional<std::size_t>>& pairing) {
      Value out = Value::object();
      for (std::size_t i = 0; i < period_cols.size(); ++i) {
        const auto& col = period_cols[i];
        if (!values.contains(col) || !pairing[i] || !values.contains(period_cols[*pairing[i]])) continue;
        const auto& priorCol = period_cols[*pairing[i]];
        double cur = values[col].get<double>(), prev = values[priorCol].get<double>();
        // A zero prior has no relative change, so the period gets no entry; ratios follow the same
        // rule.
        if (prev == 0) continue;
        // Amounts give relative change, 120 against 100 being 0.2; ratios give the difference,
        // 0.25 against 0.20 being 0.05.
        out[col] = Value{{"value", ratio ? cur - prev : (cur - prev) / prev},
                         {"prior_period", priorCol},
                         {"current", cur},
                         {"prior", prev}};
      }
      return out;
    };
    // Both sets are built before either is stored, so the record stays unchanged while entries
    // reads its values by reference.
    Value y = entries(yoy), q = entries(qoq);
    if (!y.empty()) record["yoy"] = std::move(y);
    if (!q.empty()) record["qoq"] = std::move(q);
  }
  return metrics;
}

// ---- period selection ----

std::vector<std::string> _filter_periods(const std::vector<std::string>& period_cols, std::optional<long long> year,
                                         const std::vector<int>& quarters) {
  std::vector<std::string> filtered;
  for (const auto& col : period_cols) {
    // Year and quarter are plain substring tests on the label, and both must hold. A year of 0 is
    // no filter. Asking for quarter 4 drops "FY 2024", which contains no "q4".
    if (year && *year != 0 && !holds(col, std::to_string(*year))) continue;
    std::string low = velkit::lower(col);
    if (!quarters.empty() &&
        std::none_of(quarters.begin(), quarters.end(), [&](int q) { return holds(low, fmt::format("q{}", q)); }))
      continue;
    filtered.push_back(col);
  }
  return filtered;
}

std::vector<std::string> _extract_display_periods(const std::vector<std::string>& all_period_cols,
                                                  std::optional<long long> year, const std::vector<int>& quarters,
                                                  std::optional<long long> periods) {
  bool hasYear = year && *year != 0;
  std::vector<std::string> display =
      (hasYear || !quarters.empty()) ? _filter_periods(all_period_cols, hasYear ? year : std::nullopt, quarters)
                                     : all_period_cols;
  if (periods && *periods != 0) {
    long long n = static_cast<long long>(display.size());
    // Works like a Python slice from the start: 3 keeps the first three, -2 of five drops the last
    // two, and a count past either end is clamped. The result is at most n, so the resize below
    // shrinks the list and adds no blank labels.
    long long keep = *periods > 0 ? std::min(*periods, n) : std::max(0LL, n + *periods);
    display.resize(static_cast<std::size_t>(keep));
  }
  return display;
}

}  // namespace quorvane::sec
