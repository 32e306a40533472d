#include "quorvane/clients/sec_form4.hpp"

#include <date/date.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "quorvane/clients/sec_folder_xml.hpp"
#include "velkit/datetext/isodate.hpp"

namespace quorvane::clients::sec {

namespace {

constexpr const char* kOwnershipRoot = "ownershipDocument";

bool flag(const std::string& text) { return text == "1" || text == "true" || text == "TRUE" || text == "True"; }

// The amount under `node`'s <value>; none when absent or empty.
std::optional<double> amount(const pugi::xml_node& node, std::initializer_list<std::string_view> path) {
  std::string text = xml::text(xml::descend(node, path), {"value"});
  if (text.empty()) return std::nullopt;
  std::string_view s = text;
  if (s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v))
    throw SecError("malformed ownership document: the amount '" + text + "' is not a number");
  return v;
}

// "YYYY-MM-DD" as a date; none for anything else.
std::optional<date::year_month_day> parseDay(std::string_view s) { return velkit::readIsoDate(s); }

// A date of the document as "YYYY-MM-DD" (a zone offset after it is dropped); "" when absent.
std::string isoDate(const std::string& text) {
  if (text.empty()) return "";
  if (text.size() < 10 || !parseDay(std::string_view(text).substr(0, 10)))
    throw SecError("malformed ownership document: '" + text + "' is not a date");
  return text.substr(0, 10);
}

std::string valueText(const pugi::xml_node& node, std::initializer_list<std::string_view> path) {
  return xml::text(xml::descend(node, path), {"value"});
}

// The footnote ids beneath `node`, in document order, each once. Walked without recursion: a
// document may nest elements arbitrarily deep.
void collectFootnotes(const pugi::xml_node& node, std::vector<std::string>& ids) {
  std::unordered_set<std::string> seen(ids.begin(), ids.end());
  pugi::xml_node c = node.first_child();
  while (c && c != node) {
    bool descend = false;
    if (c.type() == pugi::node_element) {
      if (xml::localName(c) == "footnoteId") {
        std::string id = c.attribute("id").value();
        if (!id.empty() && seen.insert(id).second) ids.push_back(std::move(id));
      } else {
        descend = static_cast<bool>(c.first_child());
      }
    }
    if (descend) {
      c = c.first_child();
      continue;
    }
    while (c && c != node && !c.next_sibling()) c = c.parent();
    if (c && c != node) c = c.next_sibling();
  }
}

Form4Entry readEntry(const pugi::xml_node& row, bool derivative, bool transaction) {
  Form4Entry e;
  e.derivative = derivative;
  e.security = valueText(row, {"securityTitle"});
  if (transaction) {
    e.date = isoDate(valueText(row, {"transactionDate"}));
    e.form_type = xml::text(row, {"transactionCoding", "transactionFormType"});
    e.code = xml::text(row, {"transactionCoding", "transactionCode"});
    e.equity_swap = flag(xml::text(row, {"transactionCoding", "equitySwapInvolved"}));
    e.shares = amount(row, {"transactionAmounts", "transactionShares"});
    e.price = amount(row, {"transactionAmounts", "transactionPricePerShare"});
    e.acquired_disposed = valueText(row, {"transactionAmounts", "transactionAcquiredDisposedCode"});
  }
  e.shares_after = amount(row, {"postTransactionAmounts", "sharesOwnedFollowingTransaction"});
  e.ownership = valueText(row, {"ownershipNature", "directOrIndirectOwnership"});
  e.nature_of_ownership = valueText(row, {"ownershipNature", "natureOfOwnership"});
  if (derivative) {
    e.exercise_price = amount(row, {"conversionOrExercisePrice"});
    e.exercise_date = isoDate(valueText(row, {"exerciseDate"}));
    e.expiration_date = isoDate(valueText(row, {"expirationDate"}));
    e.underlying_security = valueText(row, {"underlyingSecurity", "underlyingSecurityTitle"});
    e.underlying_shares = amount(row, {"underlyingSecurity", "underlyingSecurityShares"});
  }
  collectFootnotes(row, e.footnotes);
  return e;
}

// The rows named `name` of the table `table` (non-derivative or derivative).
std::vector<Form4Entry> readRows(const pugi::xml_node& table, std::string_view name, bool derivative,
                                 bool transaction) {
  std::vector<Form4Entry> rows;
  for (pugi::xml_node c = table.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && xml::localName(c) == name)
      rows.push_back(readEntry(c, derivative, transaction));
  return rows;
}

Form4Owner readOwner(const pugi::xml_node& node) {
  Form4Owner o;
  o.cik = xml::text(node, {"reportingOwnerId", "rptOwnerCik"});
  o.name = xml::text(node, {"reportingOwnerId", "rptOwnerName"});
  pugi::xml_node rel = xml::child(node, "reportingOwnerRelationship");
  o.is_director = flag(xml::text(rel, {"isDirector"}));
  o.is_officer = flag(xml::text(rel, {"isOfficer"}));
  o.is_ten_percent_owner = flag(xml::text(rel, {"isTenPercentOwner"}));
  o.is_other = flag(xml::text(rel, {"isOther"}));
  o.officer_title = xml::text(rel, {"officerTitle"});
  o.other_text = xml::text(rel, {"otherText"});
  return o;
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

velkit::Cell real(const std::optional<double>& v) {
  return v ? velkit::Cell(std::in_place_type<double>, *v) : velkit::Cell();
}

}  // namespace

std::string Form4Owner::position() const {
  std::vector<std::string> roles;
  if (is_officer) roles.push_back(officer_title.empty() ? "Officer" : officer_title);
  if (is_director) roles.push_back("Director");
  if (is_ten_percent_owner) roles.push_back("10% Owner");
  if (is_other) roles.push_back(other_text.empty() ? "Other" : other_text);
  return join(roles, ", ");
}

std::string form4TransactionType(const std::string& code) {
  static const std::unordered_map<std::string, std::string> words = {
      {"P", "Purchase"},
      {"S", "Sale"},
      {"V", "Voluntary Report"},
      {"A", "Grant/Award"},
      {"D", "Disposition to Issuer"},
      {"F", "Tax Withholding"},
      {"I", "Discretionary Transaction"},
      {"M", "Option Exercise"},
      {"C", "Conversion"},
      {"E", "Expiration of Short Derivative"},
      {"H", "Expiration of Long Derivative"},
      {"O", "Out-of-the-Money Exercise"},
      {"X", "In-the-Money Exercise"},
      {"G", "Gift"},
      {"L", "Small Acquisition"},
      {"W", "Inheritance"},
      {"Z", "Voting Trust"},
      {"J", "Other"},
      {"K", "Equity Swap"},
      {"U", "Tender of Shares"},
  };
  auto it = words.find(code);
  return it == words.end() ? code : it->second;
}

Form4 Form4::parse(const std::string& body) {
  pugi::xml_document doc;
  xml::parseDocument(doc, body, kOwnershipRoot, "the ownership document");
  pugi::xml_node root = doc.document_element();
  Form4 f;
  f.document_type = xml::text(root, {"documentType"});
  if (f.document_type != "4" && f.document_type != "4/A")
    throw SecError("the ownership document is of a Form " + f.document_type + ", not of a Form 4");
  f.period_of_report = isoDate(xml::text(root, {"periodOfReport"}));
  f.issuer_cik = xml::text(root, {"issuer", "issuerCik"});
  f.issuer_name = xml::text(root, {"issuer", "issuerName"});
  f.issuer_ticker = xml::text(root, {"issuer", "issuerTradingSymbol"});
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view name = xml::localName(c);
    if (name == "reportingOwner") {
      f.reporting_owners.push_back(readOwner(c));
    } else if (name == "nonDerivativeTable") {
      f.non_derivative_transactions = readRows(c, "nonDerivativeTransaction", false, true);
      f.non_derivative_holdings = readRows(c, "nonDerivativeHolding", false, false);
    } else if (name == "derivativeTable") {
      f.derivative_transactions = readRows(c, "derivativeTransaction", true, true);
      f.derivative_holdings = readRows(c, "derivativeHolding", true, false);
    } else if (name == "footnotes") {
      for (pugi::xml_node n = c.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element && xml::localName(n) == "footnote")
          f.footnotes[n.attribute("id").value()] = xml::text(n, {});
    } else if (name == "remarks") {
      f.remarks = xml::text(c, {});
    } else if (name == "ownerSignature" && f.signature_name.empty()) {
      f.signature_name = xml::text(c, {"signatureName"});
      f.signature_date = isoDate(xml::text(c, {"signatureDate"}));
    }
  }
  return f;
}

std::string Form4::insider() const {
  std::vector<std::string> names;
  for (const auto& o : reporting_owners) names.push_back(o.name);
  return join(names, "; ");
}

std::string Form4::position() const {
  std::vector<std::string> positions;
  for (const auto& o : reporting_owners) {
    std::string p = o.position();
    if (std::find(positions.begin(), positions.end(), p) == positions.end()) positions.push_back(p);
  }
  return join(positions, "; ");
}

velkit::Table Form4::to_dataframe() const {
  velkit::Table t({"Date", "Transaction Type", "Code", "Shares", "Price", "Value", "Insider", "Position",
                   "Remaining Shares", "Security", "Derivative", "AcquiredDisposed", "Ownership", "Footnotes"});
  const std::string who = insider();
  const std::string role = position();
  std::int64_t label = 0;
  auto add = [&](const Form4Entry& e) {
    velkit::Cell when;
    if (auto day = parseDay(e.date)) when = *day;
    std::optional<double> value;
    if (e.shares && e.price) value = *e.shares * *e.price;
    t.addRow(velkit::Cell(std::in_place_type<std::int64_t>, label++),
             {{"Date", when},
              {"Transaction Type", form4TransactionType(e.code)},
              {"Code", e.code},
              {"Shares", real(e.shares)},
              {"Price", real(e.price)},
              {"Value", real(value)},
              {"Insider", who},
              {"Position", role},
              {"Remaining Shares", real(e.shares_after)},
              {"Security", e.security},
              {"Derivative", velkit::Cell(std::in_place_type<bool>, e.derivative)},
              {"AcquiredDisposed", e.acquired_disposed},
              {"Ownership", e.ownership},
              {"Footnotes", join(e.footnotes, ",")}});
  };
  for (const auto& e : non_derivative_transactions) add(e);
  for (const auto& e : derivative_transactions) add(e);
  return t;
}

std::optional<Form4> form4Report(ServiceRun& run, const Filing& filing) {
  if (filing.form != "4" && filing.form != "4/A") return std::nullopt;
  auto doc = xml::findFolderXml(run, filing, kOwnershipRoot, xml::baseName(filing.primary_document));
  if (!doc) throw SecError("Form 4 filing " + filing.accession_number + " has no ownership document");
  return xml::readFileOrForget(run, filing, doc->name, [&] { return Form4::parse(doc->body); });
}

}  // namespace quorvane::clients::sec
