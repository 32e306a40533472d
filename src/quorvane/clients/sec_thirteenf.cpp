/*
 * Turns the two XML documents of a 13F filing into a cover with dollar totals and a holdings
 * table, and compares two such tables. The cover is read first, since its period can decide the
 * value unit and its report type whether an information table is needed. Entries then pass through
 * parseEntries, aggregate and holdingsTable, whether the texts come from parse() or from a filing.
 * A comparison finds the previous quarter's filing, reads it the same way and pairs rows by CUSIP
 * and put/call. Values, totals and vote counts past 64 bits become missing instead of failing the
 * report.
 */
#include "quorvane/clients/sec_thirteenf.hpp"

#include <date/date.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "quorvane/clients/sec_folder_xml.hpp"
#include "velkit/datetext/daterange.hpp"
#include "velkit/datetext/isodate.hpp"
#include "velkit/dispatch.hpp"

namespace quorvane::clients::sec {

namespace {

constexpr const char* kSubmissionRoot = "edgarSubmission";
constexpr const char* kInformationTableRoot = "informationTable";
// Filings made from this day on state values in dollars.
constexpr const char* kDollarFilingsFrom = "2023-01-03";
// Without a filing date: the last period whose reports were all filed in thousands.
constexpr const char* kLastThousandsPeriod = "2022-09-30";

std::optional<long long> parseInteger(const std::string& text) {
  long long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it cannot use, so the end check is what refuses
  // "1,000", which would otherwise read as 1.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// An integer count, or a real one when it has a fraction.
std::optional<velkit::Cell> parseAmount(const std::string& text) {
  // The integer reading comes first so that "1500" stays an exact integer; "1500.25" falls through
  // to a real, and so do digits past 64 bits, with a real's precision.
  if (auto whole = parseInteger(text)) return velkit::Cell(std::in_place_type<std::int64_t>, *whole);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars also accepts "inf" and "nan" for a real, hence the finiteness check.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(v))
    return std::nullopt;
  return velkit::Cell(std::in_place_type<double>, v);
}

// "MM-DD-YYYY" (the cover's layout) or "YYYY-MM-DD" as "YYYY-MM-DD"; "" for anything else.
std::string coverDate(const std::string& text) {
  if (text.size() != 10) return "";
  std::string_view s = text;
  // The position of the dashes tells the layouts apart: "09-30-2023" has them at 2 and 5 and
  // becomes "2023-09-30". Just the shape is checked here, not whether the month and day exist.
  if (s[2] == '-' && s[5] == '-' && velkit::plainDigits(s.substr(0, 2)) && velkit::plainDigits(s.substr(3, 2)) && velkit::plainDigits(s.substr(6, 4)))
    return text.substr(6, 4) + "-" + text.substr(0, 2) + "-" + text.substr(3, 2);
  if (s[4] == '-' && s[7] == '-' && velkit::plainDigits(s.substr(0, 4)) && velkit::plainDigits(s.substr(5, 2)) && velkit::plainDigits(s.substr(8, 2)))
    return text;
  return "";
}

// "Put" or "Call" whatever the case; "" for anything else.
std::string putCallWord(const std::string& text) {
  std::string u = velkit::upper(text);
  if (u == "PUT") return "Put";
  if (u == "CALL") return "Call";
  return "";
}

// The value in dollars; nothing when that passes 64 bits.
std::optional<long long> scaled(long long value, ValueUnit unit) {
  if (unit != ValueUnit::Thousands) return value;
  // Checked before multiplying, because signed overflow is undefined: the limit is
  // 9223372036854775, whose thousandfold still fits.
  constexpr long long kMost = std::numeric_limits<long long>::max() / 1000;
  if (value > kMost || value < -kMost) return std::nullopt;
  return value * 1000;
}

// The cell as a whole number, with 0 for a cell that has none, so a missing value counts as 0 in
// comparisons.
std::int64_t integerCell(const velkit::Cell& c) {
  if (const auto* whole = std::get_if<std::int64_t>(&c)) return *whole;
  auto n = velkit::asNumber(c);
  return n ? velkit::wholeOfReal(*n).value_or(0) : 0;
}

// a + b; none when either is missing or the sum passes 64 bits.
std::optional<long long> checkedSum(std::optional<long long> a, std::optional<long long> b) {
  long long out = 0;
  if (!a || !b || __builtin_add_overflow(*a, *b, &out)) return std::nullopt;
  return out;
}

// A whole number that a figure states; none, counted in `outOfRange`, for digits past 64 bits
// (or past them once scaled to dollars); a text that is no whole number stays a failure (none,
// `bad` set).
std::optional<long long> statedFigure(const std::string& text, ValueUnit unit, int& outOfRange, bool& bad) {
  auto value = parseInteger(text);
  if (!value) {
    // parseInteger fails alike for text that is no number and for a number too large, so the
    // digits are looked at again, without their sign: "99999999999999999999" counts as out of
    // range, "1.5" sets `bad`.
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    if (velkit::plainDigits(digits)) ++outOfRange;
    else bad = true;
    return std::nullopt;
  }
  auto dollars = scaled(*value, unit);
  if (!dollars) ++outOfRange;
  return dollars;
}

// Stands for the side of a comparison that lacks the position; an integer 0 rather than a missing
// cell, so the changes can still be computed.
velkit::Cell zeroCell() { return velkit::Cell(std::in_place_type<std::int64_t>, 0); }

// Holdings of one information table, one row per entry in table order.
struct Entry {
  std::string issuer, cls, cusip, type, putCall;
  std::optional<long long> value;  // none: out of range
  velkit::Cell shares;
  // 0 when the entry states no readable count, none when the count is out of range.
  std::optional<long long> sole = 0, shared = 0, none = 0;
};

std::vector<Entry> parseEntries(const std::string& body, ValueUnit unit) {
  pugi::xml_document doc;
  xml::parseDocument(doc, body, kInformationTableRoot, "the information table");
  std::vector<Entry> entries;
  int outOfRange = 0;
  std::size_t n = 0;
  for (pugi::xml_node row = doc.document_element().first_child(); row; row = row.next_sibling()) {
    // Comments and other elements are passed over without being counted, so `n` is the entry's
    // place among the infoTable elements, from 1, and the error texts can name it.
    if (row.type() != pugi::node_element || xml::localName(row) != "infoTable") continue;
    ++n;
    auto malformed = [&](const std::string& why) {
      return SecError("malformed information table: entry " + std::to_string(n) + " " + why);
    };
    Entry e;
    e.issuer = xml::text(row, {"nameOfIssuer"});
    e.cls = xml::text(row, {"titleOfClass"});
    // Upper case because the CUSIP is half of the key in aggregate and compareHoldingTables; rows
    // that differ in letter case alone must meet under one key.
    e.cusip = velkit::upper(xml::text(row, {"cusip"}));
    if (e.cusip.empty()) throw malformed("has no CUSIP");
    std::string valueText = xml::text(row, {"value"});
    bool bad = false;
    e.value = statedFigure(valueText, unit, outOfRange, bad);
    if (bad) throw malformed("has the value '" + valueText + "'");
    std::string sharesText = xml::text(row, {"shrsOrPrnAmt", "sshPrnamt"});
    auto shares = parseAmount(sharesText);
    if (!shares) throw malformed("has the amount '" + sharesText + "'");
    e.shares = *shares;
    e.type = xml::text(row, {"shrsOrPrnAmt", "sshPrnamtType"});
    e.putCall = putCallWord(xml::text(row, {"putCall"}));
    // Voting counts are read more leniently than the value: unreadable or absent text gives 0
    // instead of failing the entry. They are share counts, so they are read with the unit Dollars,
    // which leaves the number unscaled.
    auto voting = [&](std::string_view which) -> std::optional<long long> {
      std::string text = xml::text(row, {"votingAuthority", which});
      bool unreadable = false;
      auto n = statedFigure(text, ValueUnit::Dollars, outOfRange, unreadable);
      return unreadable ? std::optional<long long>(0) : n;  // no count stated: none held
    };
    e.sole = voting("Sole");
    e.shared = voting("Shared");
    e.none = voting("None");
    entries.push_back(std::move(e));
  }
  // One warning for the whole table, however many figures were dropped.
  if (outOfRange > 0) spdlog::warn("13F information table: {} figures out of range left missing", outOfRange);
  return entries;
}

// Entries of one CUSIP and put/call summed into one, in order of first appearance.
std::vector<Entry> aggregate(std::vector<Entry> entries) {
  std::vector<Entry> out;
  std::map<std::pair<std::string, std::string>, std::size_t> at;
  for (Entry& e : entries) {
    // The key is copied before the entry is moved away below, and out.size() is the index the
    // entry is about to get. For a key already seen, the index of its first entry stays.
    auto [it, fresh] = at.try_emplace({e.cusip, e.putCall}, out.size());
    if (fresh) {
      out.push_back(std::move(e));
      continue;
    }
    Entry& into = out[it->second];
    // A missing figure makes the sum missing for good, so a partial total is not shown as a full
    // one: 500, none and 200 give none, not 700.
    into.value = checkedSum(into.value, e.value);
    // Cells are added here instead of integers because an amount may be a real.
    into.shares = into.shares + e.shares;
    into.sole = checkedSum(into.sole, e.sole);
    into.shared = checkedSum(into.shared, e.shared);
    into.none = checkedSum(into.none, e.none);
  }
  return out;
}

velkit::Table holdingsTable(const std::vector<Entry>& entries) {
  velkit::Table t(holdingsColumns());
  std::int64_t label = 0;
  for (const Entry& e : entries) {
    auto integer = [](std::optional<long long> v) {
      return v ? velkit::Cell(std::in_place_type<std::int64_t>, *v) : velkit::Cell();
    };
    // Labels follow the order of first appearance, as they are given before the sort. Ticker is
    // left out of the row because an entry carries none.
    t.addRow(velkit::Cell(std::in_place_type<std::int64_t>, label++),
             {{"Issuer", e.issuer},
              {"Class", e.cls},
              {"Cusip", e.cusip},
              {"Value", integer(e.value)},
              {"SharesPrnAmount", e.shares},
              {"Type", e.type},
              {"PutCall", e.putCall},
              {"SoleVoting", integer(e.sole)},
              {"SharedVoting", integer(e.shared)},
              {"NoneVoting", integer(e.none)}});
  }
  t.sortBy({{"Value", false}});
  return t;
}

// Fills the cover and summary fields with the figures as stated. The caller must run scaleSummary
// once afterwards, since the unit may depend on the period read here.
void readCover(ThirteenF& report, const std::string& body) {
  pugi::xml_document doc;
  xml::parseDocument(doc, body, kSubmissionRoot, "the 13F primary document");
  pugi::xml_node form = xml::child(doc.document_element(), "formData");
  if (!form) throw SecError("the 13F primary document has no form data");
  pugi::xml_node cover = xml::child(form, "coverPage");
  report.management_company_name = xml::text(cover, {"filingManager", "name"});
  report.report_period = coverDate(xml::text(cover, {"reportCalendarOrQuarter"}));
  // The header's period is used when the cover's is absent or in neither known layout.
  if (report.report_period.empty())
    report.report_period =
        coverDate(xml::text(doc.document_element(), {"headerData", "filerInfo", "periodOfReport"}));
  report.report_type = xml::text(cover, {"reportType"});
  pugi::xml_node signature = xml::child(form, "signatureBlock");
  report.signer_name = xml::text(signature, {"name"});
  report.signer_title = xml::text(signature, {"title"});
  report.signature_date = coverDate(xml::text(signature, {"signatureDate"}));
  pugi::xml_node summary = xml::child(form, "summaryPage");
  report.table_entry_total = parseInteger(xml::text(summary, {"tableEntryTotal"}));
  report.table_value_total = parseInteger(xml::text(summary, {"tableValueTotal"}));
}

// Must run exactly once per report, as a second call would multiply a total in thousands again.
// The entry total is a count and stays as it is.
void scaleSummary(ThirteenF& report, ValueUnit unit) {
  // A stated total whose dollars pass 64 bits is no total.
  if (report.table_value_total) report.table_value_total = scaled(*report.table_value_total, unit);
}

// A blank report type is not a notice, so such a filing must have an information table.
bool isNotice(const ThirteenF& report) { return velkit::upper(report.report_type).find("NOTICE") != std::string::npos; }

}  // namespace

ValueUnit thirteenFValueUnit(const std::string& filingDate, const std::string& reportPeriod) {
  // ISO dates of equal length sort as text in calendar order. A known filing date settles the unit
  // whatever the period: a report for 2022-09-30 filed on 2023-02-14 is in dollars, one filed on
  // 2022-11-14 in thousands.
  if (!filingDate.empty()) return filingDate < kDollarFilingsFrom ? ValueUnit::Thousands : ValueUnit::Dollars;
  if (!reportPeriod.empty() && reportPeriod <= kLastThousandsPeriod) return ValueUnit::Thousands;
  return ValueUnit::Dollars;
}

std::string previousQuarterEnd(const std::string& period) {
  auto day = velkit::readIsoDate(coverDate(period));
  if (!day) throw SecError("not a report period: '" + period + "'");
  if (!velkit::supportedDay(*day))
    throw SecError("report period '" + period + "' is outside the supported dates " + velkit::supportedDaysText());
  // The last day of the quarter before: the day before the first day of this quarter.
  auto month = static_cast<unsigned>(day->month());
  // Integer division rounds the month down to its quarter's first: November gives (11 - 1) / 3 * 3
  // + 1 = 10, so the day before October 1 is September 30. A period inside a quarter therefore
  // gives the same answer as its end.
  date::year_month_day quarterStart{day->year(), date::month((month - 1) / 3 * 3 + 1), date::day(1)};
  return velkit::isoDateText(date::sys_days(quarterStart) - date::days(1));
}

const std::vector<std::string>& holdingsColumns() {
  static const std::vector<std::string> cols = {"Issuer", "Class",   "Cusip",      "Ticker",       "Value",     "SharesPrnAmount",
                                                "Type",   "PutCall", "SoleVoting", "SharedVoting", "NoneVoting"};
  return cols;
}

const std::vector<std::string>& comparisonColumns() {
  static const std::vector<std::string> cols = {
      "Status", "Issuer",     "Ticker",      "Cusip",          "PutCall",     "Value",         "Shares",
      "PrevValue", "PrevShares", "ShareChange", "ShareChangePct", "ValueChange", "ValueChangePct"};
  return cols;
}

// Pairs the rows of both tables by CUSIP and put/call, then derives the figures of each pair. It
// relies on each table having one row per key, as aggregate ensures.
velkit::Table compareHoldingTables(const velkit::Table& current, const velkit::Table& previous) {
  struct Side {
    const velkit::Table* table = nullptr;
    // None when this side lacks the position; at() may be called just when it is set.
    std::optional<std::size_t> row;
    velkit::Cell at(const std::string& col) const { return table->at(*row, col); }
  };
  struct Pair {
    Side now, before;
  };
  std::vector<Pair> pairs;
  std::map<std::pair<std::string, std::string>, std::size_t> at;
  auto key = [](const velkit::Table& t, std::size_t r) {
    return std::make_pair(velkit::cellText(t.at(r, "Cusip")), velkit::cellText(t.at(r, "PutCall")));
  };
  for (std::size_t r = 0; r < current.rowCount(); ++r) {
    at.emplace(key(current, r), pairs.size());
    pairs.push_back({{&current, r}, {&previous, std::nullopt}});
  }
  for (std::size_t r = 0; r < previous.rowCount(); ++r) {
    // A key already held by a current row gets the previous row attached to that pair; a new key
    // is a position that was closed.
    auto [it, fresh] = at.try_emplace(key(previous, r), pairs.size());
    if (fresh)
      pairs.push_back({{&current, std::nullopt}, {&previous, r}});
    else
      pairs[it->second].before.row = r;
  }

  velkit::Table out(comparisonColumns());
  std::int64_t label = 0;
  for (const Pair& p : pairs) {
    // Every pair has at least one row, so the names come from the current report when it has the
    // position, else from the previous one.
    const Side& named = p.now.row ? p.now : p.before;
    velkit::Cell value = p.now.row ? velkit::Cell(std::in_place_type<std::int64_t>, integerCell(p.now.at("Value")))
                                   : zeroCell();
    velkit::Cell prevValue = p.before.row
                                 ? velkit::Cell(std::in_place_type<std::int64_t>, integerCell(p.before.at("Value")))
                                 : zeroCell();
    velkit::Cell shares = p.now.row ? p.now.at("SharesPrnAmount") : zeroCell();
    velkit::Cell prevShares = p.before.row ? p.before.at("SharesPrnAmount") : zeroCell();
    velkit::Cell shareChange = shares - prevShares;
    velkit::Cell valueChange = value - prevValue;
    auto percentOf = [](const velkit::Cell& change, const velkit::Cell& base) {
      double b = velkit::asNumber(base).value_or(0.0);
      // No percentage exists over a base of 0, so a new position gets a missing cell. From 100 to
      // 150 shares the change of 50 gives 50 / 100 * 100 = 50, and a closed position gives -100.
      if (b == 0.0 || std::isnan(b)) return velkit::Cell();
      return velkit::Cell(std::in_place_type<double>, velkit::asNumber(change).value_or(0.0) / b * 100.0);
    };
    double delta = velkit::asNumber(shareChange).value_or(0.0);
    // A missing side decides before the share change does, so a new position is INCREASED even
    // when it states 0 shares. Changes in value alone leave the status UNCHANGED.
    std::string status = !p.before.row ? "INCREASED"
                         : !p.now.row  ? "DECREASED"
                         : delta > 0   ? "INCREASED"
                         : delta < 0   ? "DECREASED"
                                       : "UNCHANGED";
    out.addRow(velkit::Cell(std::in_place_type<std::int64_t>, label++),
               {{"Status", status},
                {"Issuer", named.at("Issuer")},
                {"Ticker", named.table->has("Ticker") ? named.at("Ticker") : velkit::Cell()},
                {"Cusip", named.at("Cusip")},
                {"PutCall", named.at("PutCall")},
                {"Value", value},
                {"Shares", shares},
                {"PrevValue", prevValue},
                {"PrevShares", prevShares},
                {"ShareChange", shareChange},
                {"ShareChangePct", percentOf(shareChange, prevShares)},
                {"ValueChange", valueChange},
                {"ValueChangePct", percentOf(valueChange, prevValue)}});
  }
  // Closed positions all have the Value 0, so the second key orders them by what they were worth
  // before.
  out.sortBy({{"Value", false}, {"PrevValue", false}});
  return out;
}

ThirteenF ThirteenF::parse(const std::string& primaryDocument, const std::string& informationTable, ValueUnit unit) {
  ThirteenF report;
  readCover(report, primaryDocument);
  // Here the unit comes from the caller and is not derived from the dates on the cover.
  scaleSummary(report, unit);
  report.holdings = informationTable.empty() ? velkit::Table(holdingsColumns())
                                             : holdingsTable(aggregate(parseEntries(informationTable, unit)));
  return report;
}

ThirteenF::ThirteenF(ServiceRun& run, const Filing& f) {
  if (f.form != "13F-HR" && f.form != "13F-HR/A")
    throw SecError("filing " + f.accession_number + " is a " + f.form + ", not a 13F-HR");
  auto primary = xml::findFolderXml(run, f, kSubmissionRoot, xml::baseName(f.primary_document));
  if (!primary) throw SecError("13F filing " + f.accession_number + " has no primary document");
  xml::readFileOrForget(run, f, primary->name, [&] { readCover(*this, primary->body); });
  // Needs report_period, so it has to come after readCover.
  ValueUnit unit = thirteenFValueUnit(f.filing_date, report_period);
  scaleSummary(*this, unit);
  // Set before the notice check so that a notice report still has the columns, with no rows.
  holdings = velkit::Table(holdingsColumns());
  if (!isNotice(*this)) {
    auto table = xml::findFolderXml(run, f, kInformationTableRoot, "", primary->name);
    if (!table) throw SecError("13F filing " + f.accession_number + " has no information table");
    holdings = xml::readFileOrForget(run, f, table->name,
                                     [&] { return holdingsTable(aggregate(parseEntries(table->body, unit))); });
  }
  // A filled accession number here marks the report as read from a filing, which
  // previous_holding_report requires.
  filing = f;
}

long long ThirteenF::total_holdings() const { return static_cast<long long>(holdings.rowCount()); }

std::optional<long long> ThirteenF::total_value() const {
  // A stated total that scaleSummary dropped for its size is none here as well, so the rows are
  // summed instead.
  if (table_value_total) return *table_value_total;
  std::optional<long long> sum = 0;
  if (holdings.has("Value"))
    for (const auto& c : holdings["Value"])
      if (!velkit::isMissing(c)) sum = checkedSum(sum, integerCell(c));
  return sum;
}

std::optional<ThirteenF> ThirteenF::previous_holding_report(ServiceRun& run) const {
  if (filing.accession_number.empty()) throw SecError("the 13F report was not read from a filing");
  std::string want = previousQuarterEnd(report_period);
  FilingQuery query;
  query.form = "13F-HR";
  query.amendments = false;
  for (const Filing& f : getFilings(run, Company{filing.cik, filing.company, {}}, query)) {
    // The report's own filing is excluded, and the first filing listed for the wanted period is
    // taken. Passing the period through coverDate lets either date layout match.
    if (f.accession_number != filing.accession_number && coverDate(f.period_of_report) == want)
      return ThirteenF(run, f);
  }
  return std::nullopt;
}

std::optional<HoldingsComparison> ThirteenF::compare_holdings(ServiceRun& run) const {
  auto previous = previous_holding_report(run);
  if (!previous) return std::nullopt;
  // Both tables are in dollars already, as each report was scaled by its own unit, so a report
  // filed in thousands compares directly with one filed in dollars.
  return HoldingsComparison{compareHoldingTables(holdings, previous->holdings), report_period,
                            previous->report_period};
}

}  // namespace quorvane::clients::sec
