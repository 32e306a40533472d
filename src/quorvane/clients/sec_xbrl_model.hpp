#pragma once
// The parsed contents of one filing's XBRL set, shared by the readers and the statement builder.
#include <pugixml.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvane/clients/sec_edgar.hpp"

namespace quorvane::clients::sec::xbrlread {

inline constexpr std::string_view kInstanceNs = "http://www.xbrl.org/2003/instance";
inline constexpr std::string_view kLinkNs = "http://www.xbrl.org/2003/linkbase";
inline constexpr std::string_view kXlinkNs = "http://www.w3.org/1999/xlink";
inline constexpr std::string_view kDimInstanceNs = "http://xbrl.org/2006/xbrldi";
inline constexpr std::string_view kSchemaNs = "http://www.w3.org/2001/XMLSchema";
inline constexpr std::string_view kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";

// ---- namespaces (elements are matched by namespace URI and local name) ----

std::string_view localName(std::string_view qname);
std::string_view prefixOf(std::string_view qname);

// Namespace lookups over one parsed document. Declarations on the root are read once; only a
// document that declares namespaces below its root pays for walking up the tree.
class Xml {
 public:
  // `text` is the document's source, when at hand: it spares walking the tree for declarations.
  explicit Xml(const pugi::xml_document& doc, std::string_view text = {});
  // The URI bound to `prefix` ("" for the default namespace) where `node` stands; "" when unbound.
  std::string_view uri(pugi::xml_node node, std::string_view prefix) const;
  // Whether the element is `local` in namespace `uri`.
  bool is(pugi::xml_node node, std::string_view uri, std::string_view local) const;
  // The attribute `local` in namespace `uri` ("" when absent).
  const char* attr(pugi::xml_node node, std::string_view uri, std::string_view local) const;
  // The first child element `local` in namespace `uri`.
  pugi::xml_node child(pugi::xml_node node, std::string_view uri, std::string_view local) const;
  // Whether some element below the root declares namespaces.
  bool nested() const { return nested_; }

 private:
  std::vector<std::pair<std::string_view, std::string_view>> root_;  // prefix -> URI
  bool nested_ = false;
};

// A concept name as "prefix_local" from an xlink:href fragment ("...xsd#us-gaap_Revenues").
std::string_view conceptOfHref(std::string_view href);

// ---- instance ----

// A period: an instant (start == end, instant true) or a span of days since the epoch.
struct Period {
  int start = 0;
  int end = 0;
  bool instant = false;
  friend bool operator<(const Period& a, const Period& b) {
    if (a.instant != b.instant) return a.instant < b.instant;
    if (a.end != b.end) return a.end < b.end;
    return a.start < b.start;
  }
  friend bool operator==(const Period& a, const Period& b) = default;
};

struct Context {
  Period period;
  bool valid = false;
  // Explicit members as (axis, member) concept names; a typed member makes `typed` true.
  std::vector<std::pair<std::string, std::string>> dims;
  bool typed = false;
};

struct Fact {
  int context = -1;
  double value = 0;
};

struct Instance {
  std::vector<Context> contexts;
  // Numeric, non-nil facts by concept name, in document order.
  std::unordered_map<std::string, std::vector<Fact>> facts;
  // Text of the document-information facts by local name (first one wins).
  std::map<std::string, std::string, std::less<>> dei;
};

// Concept names take the prefix of their taxonomy ("us-gaap", "srt", "dei"), the one the filer's
// schema gives its own namespace (`own`: namespace URI -> prefix), else the instance's prefix.
// Throws SecError when the text is not an XBRL instance.
Instance readInstance(const std::string& text, const std::map<std::string, std::string>& own = {});

// ---- schema and linkbases ----

struct Role {
  std::string uri;
  std::string definition;
};

struct SchemaInfo {
  std::vector<Role> roles;  // in document order
  std::string targetNamespace;
  std::string prefix;  // of the schema's element ids ("aapl" for "aapl_IPhoneMember")
  std::unordered_map<std::string, std::string> balance;  // concept -> "debit" / "credit"
  std::unordered_map<std::string, bool> abstract;        // concept -> abstract attribute
};

// Arcs and labels are views into their linkbase's parsed document, which the reader is given
// to keep.
struct Arc {
  std::string_view from;
  std::string_view to;
  double order = 0;
  double weight = 1;
  std::string_view arcrole;
  std::string_view preferredLabel;
};

// The arcs of every extended link of one kind, by role URI, in document order.
using ArcsByRole = std::map<std::string_view, std::vector<Arc>, std::less<>>;

// (label role URI, text) pairs by concept.
using Labels = std::unordered_map<std::string_view, std::vector<std::pair<std::string_view, std::string_view>>>;

// Each reader answers nothing for an empty or malformed text.
std::optional<SchemaInfo> readSchema(const std::string& text);
std::optional<ArcsByRole> readArcs(const std::string& text, pugi::xml_document& keep, std::string_view linkName,
                                   std::string_view arcName);
std::optional<Labels> readLabels(const std::string& text, pugi::xml_document& keep);

// ---- fiscal calendar and period columns ----

// The fiscal year's end as month and day.
struct FiscalYearEnd {
  unsigned month = 12;
  unsigned day = 31;
};
FiscalYearEnd fiscalYearEnd(const Instance& instance);
// The fiscal quarter (1 to 4) that ends with the day `end`.
int fiscalQuarter(int end, FiscalYearEnd fye);
// "2025-03-29 (Q2)", "2024-09-28 (FY)", "2025-03-29 (Q2 YTD)" or "2025-03-29"; none for a span
// that is neither a quarter, a year-to-date span nor a year.
std::optional<std::string> periodLabel(const Period& period, FiscalYearEnd fye);
// Column order: quarters, then longer spans, then instants; newest first within each.
bool columnBefore(const Period& a, const Period& b);
std::string dayText(int days);
// Days since the epoch of "YYYY-MM-DD..." ; none when malformed.
std::optional<int> parseDay(std::string_view text);

}  // namespace quorvane::clients::sec::xbrlread

namespace quorvane::clients::sec {

struct XbrlDocument::Impl {
  pugi::xml_document presentationXml, calculationXml, definitionXml, labelXml;
  xbrlread::Instance instance;
  std::optional<xbrlread::SchemaInfo> schema;
  std::optional<xbrlread::ArcsByRole> presentation;
  std::optional<xbrlread::ArcsByRole> calculation;
  std::optional<xbrlread::ArcsByRole> definition;
  std::optional<xbrlread::Labels> labels;
};

namespace xbrlread {
// The statement's table built from the parsed set; none when the set lacks it.
std::optional<velkit::Table> buildStatement(const XbrlDocument::Impl& doc, StatementKind kind, bool detailed);
}  // namespace xbrlread

}  // namespace quorvane::clients::sec
