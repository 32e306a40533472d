// Building a statement's table: presentation lines in order, their dimensional lines, and one
// column per reporting period of the statement.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "quorvane/clients/sec_xbrl_dimensions.hpp"
#include "quorvane/clients/sec_xbrl_model.hpp"
#include "quorvane/clients/sec_xbrl_roles.hpp"

namespace quorvane::clients::sec::xbrlread {

namespace {

constexpr std::string_view kStandardLabel = "http://www.xbrl.org/2003/role/label";
constexpr std::string_view kTerseLabel = "http://www.xbrl.org/2003/role/terseLabel";
// Bounds the recursion of visit and remember. A concept deeper than this is dropped together with
// what lies below it.
constexpr int kMaxDepth = 64;
// A presentation that shares subtrees over and over cannot make the table grow without bound.
constexpr std::size_t kMaxLines = 20000;

bool endsWith(std::string_view s, std::string_view tail) { return s.ends_with(tail); }

// Cuts at the first underscore, so "us-gaap_Assets" gives "Assets" and later underscores stay in
// the name.
std::string_view localOf(std::string_view cname) {
  auto sep = cname.find('_');
  return sep == std::string_view::npos ? cname : cname.substr(sep + 1);
}

bool isNegated(std::string_view role) { return role.find("negated") != std::string_view::npos; }

// A few common concepts under the names the statements' readers know them by.
std::optional<std::string> standardConcept(std::string_view local) {
  // The keys carry no prefix, so a concept in a filer's own namespace with the same local name
  // gets the same standard name. Several keys may share one result, as the four revenue concepts
  // do.
  static const std::unordered_map<std::string_view, std::string_view> names{
      {"Revenues", "Revenue"},
      {"RevenueFromContractWithCustomerExcludingAssessedTax", "Revenue"},
      {"RevenueFromContractWithCustomerIncludingAssessedTax", "Revenue"},
      {"SalesRevenueNet", "Revenue"},
      {"CostOfRevenue", "CostOfRevenue"},
      {"CostOfGoodsAndServicesSold", "CostOfRevenue"},
      {"GrossProfit", "GrossProfit"},
      {"OperatingExpenses", "OperatingExpenses"},
      {"ResearchAndDevelopmentExpense", "ResearchAndDevelopmentExpense"},
      {"SellingGeneralAndAdministrativeExpense", "SellingGeneralAndAdminExpenses"},
      {"OperatingIncomeLoss", "OperatingIncomeLoss"},
      {"NonoperatingIncomeExpense", "NonoperatingIncomeExpense"},
      {"IncomeLossFromContinuingOperationsBeforeIncomeTaxesExtraordinaryItemsNoncontrollingInterest", "PretaxIncomeLoss"},
      {"IncomeTaxExpenseBenefit", "IncomeTaxExpense"},
      {"NetIncomeLoss", "NetIncome"},
      {"EarningsPerShareBasic", "EarningsPerShareBasic"},
      {"EarningsPerShareDiluted", "EarningsPerShareDiluted"},
      {"WeightedAverageNumberOfSharesOutstandingBasic", "SharesAverageBasic"},
      {"WeightedAverageNumberOfDilutedSharesOutstanding", "SharesAverageDiluted"},
      {"Assets", "Assets"},
      {"Liabilities", "Liabilities"},
      {"StockholdersEquity", "StockholdersEquity"},
      {"LiabilitiesAndStockholdersEquity", "LiabilitiesAndStockholdersEquity"},
      {"CashAndCashEquivalentsAtCarryingValue", "CashAndCashEquivalents"},
      {"NetCashProvidedByUsedInOperatingActivities", "NetCashFromOperatingActivities"},
      {"NetCashProvidedByUsedInInvestingActivities", "NetCashFromInvestingActivities"},
      {"NetCashProvidedByUsedInFinancingActivities", "NetCashFromFinancingActivities"},
  };
  auto it = names.find(local);
  if (it == names.end()) return std::nullopt;
  return std::string(it->second);
}

// One row of the table. An ordinary line leaves dims empty and so reads facts without dimensions;
// a dimensional line repeats its concept's cname and holds one axis and member pair. An abstract
// line has no sign or weight, and its values stay empty.
struct Line {
  std::string label;
  std::string cname;
  int level = 0;
  bool abstract = false;
  bool dimension = false;
  std::string axis, member, memberLabel, dimensionLabel;
  std::optional<double> weight;
  std::optional<int> sign;
  std::string parent, parentAbstract;
  std::vector<std::optional<double>> values;  // per column, filled once the columns are known
  // Which facts the line reads; an opening balance reads the instant before its span.
  std::vector<std::pair<std::string, std::string>> dims;
  bool periodStart = false;
};

using DimKey = std::pair<std::string, std::string>;

// Turns the presentation arcs of one role into a table. The constructor indexes the arcs, then
// build walks them into lines_, derives columns_ from the facts of those lines, fills the cells
// and writes the table. The document must outlive the object, which keeps a reference to it and
// pointers to its arcs. Call build once, as it appends to its state without clearing it.
class Builder {
 public:
  Builder(const XbrlDocument::Impl& doc, std::string role, StatementKind kind, bool detailed)
      : doc_(doc), role_(std::move(role)), kind_(kind), detailed_(detailed) {
    // The role must be present, since at throws otherwise; statementRole returns none but roles
    // with arcs.
    for (const auto& arc : doc_.presentation->at(role_)) {
      children_[arc.from].push_back(&arc);
      targets_.insert(arc.to);
    }
    // Sorting is stable so that siblings with equal order values stay as the arcs list them.
    for (auto& [from, list] : children_)
      std::stable_sort(list.begin(), list.end(), [](const Arc* a, const Arc* b) { return a->order < b->order; });
    // A root is a concept that has children but is nobody's child. This takes a second pass
    // because targets_ must be complete first. If the arcs form nothing but a cycle there is no
    // root, and build returns none.
    for (const auto& arc : doc_.presentation->at(role_))
      if (!targets_.contains(arc.from) && std::find(roots_.begin(), roots_.end(), arc.from) == roots_.end())
        roots_.push_back(arc.from);
    // When a concept adds into several totals of the role, try_emplace keeps the weight of the
    // first arc.
    if (doc_.calculation)
      if (auto calc = doc_.calculation->find(role_); calc != doc_.calculation->end())
        for (const auto& arc : calc->second) weights_.try_emplace(arc.to, arc.weight);
    dims_ = roleDimensions(doc_.definition, role_);
    fye_ = fiscalYearEnd(doc_.instance);
  }

  std::optional<velkit::Table> build() {
    for (const auto& root : roots_) visit(root, "", 0, "", "", 0);
    if (lines_.empty()) return std::nullopt;
    // The order matters: columns are chosen from the facts of the walked lines, values are sized
    // by the number of columns, and table reads them by column index.
    chooseColumns();
    fillValues();
    return table();
  }

 private:
  // ---- labels ----
  std::optional<std::string> labelIn(std::string_view cname, std::string_view role) const {
    if (!doc_.labels) return std::nullopt;
    auto c = doc_.labels->find(cname);
    if (c == doc_.labels->end()) return std::nullopt;
    for (const auto& [r, text] : c->second)
      if (r == role) return std::string(text);
    return std::nullopt;
  }
  std::string label(std::string_view cname, std::string_view preferred) const {
    // The local name at the end makes sure a concept without any label still gets a text.
    if (!preferred.empty())
      if (auto l = labelIn(cname, preferred)) return *l;
    if (auto l = labelIn(cname, kStandardLabel)) return *l;
    if (auto l = labelIn(cname, kTerseLabel)) return *l;
    return std::string(localOf(cname));
  }
  // Axis and member captions: the role's presentation label, else terse, else the standard
  // label without its " [Member]" / " [Axis]" tag.
  std::string caption(std::string_view cname) const {
    std::optional<std::string> shown;
    // shownWith_ is filled by remember during the walk, so a caption depends on the enclosing
    // table having been remembered first.
    if (auto p = shownWith_.find(cname); p != shownWith_.end()) shown = labelIn(cname, p->second);
    if (!shown) shown = labelIn(cname, kTerseLabel);
    std::string l = shown ? *shown : label(cname, "");
    // The tag is stripped whichever label was found, so "Products [Member]" shows as "Products".
    for (std::string_view tag : {" [Member]", " [Axis]", " [Domain]"})
      if (endsWith(l, tag)) l.erase(l.end() - static_cast<std::ptrdiff_t>(tag.size()), l.end());
    return l;
  }

  bool isAbstract(std::string_view cname) const {
    // The schema decides when it knows the concept. After that the name's ending is tried, and
    // last the shape: children but no facts means a heading, while a total that has both is an
    // ordinary line.
    if (doc_.schema)
      if (auto a = doc_.schema->abstract.find(std::string(cname)); a != doc_.schema->abstract.end()) return a->second;
    if (endsWith(cname, "Abstract")) return true;
    return !doc_.instance.facts.contains(std::string(cname)) && children_.contains(cname);
  }

  // ---- presentation walk ----
  void remember(std::string_view cname, int depth) {
    // Axis, domain and member captions shown in the role, for the dimensional lines.
    if (depth > kMaxDepth || !remembered_.insert(cname).second) return;
    // The insert above runs before the descent, so a cycle or a shared subtree is walked once, and
    // try_emplace below keeps the first preferred label met for a concept.
    auto it = children_.find(cname);
    if (it == children_.end()) return;
    for (const Arc* a : it->second) {
      if (!a->preferredLabel.empty()) shownWith_.try_emplace(a->to, a->preferredLabel);
      if (!endsWith(a->to, "LineItems")) remember(a->to, depth + 1);
    }
  }

  void visit(std::string_view cname, std::string_view preferred, int level, const std::string& parent,
             const std::string& parentAbstract, int depth) {
    // onPath_ holds the concepts from the root down to this one, which stops cycles yet lets a
    // concept appear in two branches, such as cash at the start and at the end of a period. The
    // insert is tested last so that a call refused for depth or size leaves no entry behind.
    if (depth > kMaxDepth || lines_.size() >= kMaxLines || !onPath_.insert(cname).second) return;
    auto kids = children_.find(cname);
    auto walkChildren = [&](int childLevel, const std::string& p, const std::string& pa) {
      if (kids == children_.end()) return;
      for (const Arc* a : kids->second) visit(a->to, a->preferredLabel, childLevel, p, pa, depth + 1);
    };
    if (endsWith(cname, "Table")) {
      // This must come before the line items are visited, because their dimensional lines ask
      // caption for the labels gathered here. Neither the table nor its line items produce a line,
      // so the level passes through unchanged.
      remember(cname, depth);
      if (kids != children_.end())
        for (const Arc* a : kids->second)
          if (endsWith(a->to, "LineItems")) visit(a->to, a->preferredLabel, level, parent, parentAbstract, depth + 1);
    } else if (endsWith(cname, "LineItems")) {
      walkChildren(level, parent, parentAbstract);
    } else if (!endsWith(cname, "Axis") && !endsWith(cname, "Domain") && !endsWith(cname, "Member")) {
      Line line;
      line.cname = std::string(cname);
      line.label = label(cname, preferred);
      line.level = level;
      line.abstract = isAbstract(cname);
      line.parent = parent;
      line.parentAbstract = parentAbstract;
      line.periodStart = preferred.find("periodStart") != std::string::npos;
      if (!line.abstract) {
        // The sign is information for the reader of the table; fillValues stores the facts' values
        // without applying it.
        line.sign = isNegated(preferred) ? -1 : 1;
        if (auto w = weights_.find(cname); w != weights_.end()) line.weight = w->second;
      }
      // The line is copied, not moved, because it is still used below. A reference into lines_
      // would not do, since the vector may reallocate as more lines are added.
      lines_.push_back(line);
      if (detailed_ && !line.abstract) addDimensionalLines(line);
      // Children carry the nearest abstract ancestor along. With heading A over total B over item
      // C, C gets parent B and parentAbstract A.
      walkChildren(level + 1, line.cname, line.abstract ? line.cname : parentAbstract);
    }
    // Leaving the path allows the concept to be shown again elsewhere in the role.
    onPath_.erase(cname);
  }

  // The (axis, member) pairs of the concept's facts with exactly one explicit member, in order.
  std::vector<DimKey> factMembers(const std::string& cname) const {
    std::vector<DimKey> out;
    auto facts = doc_.instance.facts.find(cname);
    if (facts == doc_.instance.facts.end()) return out;
    for (const auto& f : facts->second) {
      const auto& ctx = doc_.instance.contexts[f.context];
      // A fact split by two axes at once belongs to no single-member line, so it is passed over,
      // as are typed dimensions.
      if (ctx.typed || ctx.dims.size() != 1) continue;
      if (std::find(out.begin(), out.end(), ctx.dims[0]) == out.end()) out.push_back(ctx.dims[0]);
    }
    return out;
  }

  void addDimensionalLines(const Line& line) {
    auto present = factMembers(line.cname);
    if (present.empty()) return;
    std::vector<std::string> axes;
    // With a definition linkbase, a concept it gives no axes gets no dimensional lines, even if
    // its facts use some. Without one, the axes come from the facts in order of first use.
    if (doc_.definition) {
      if (auto it = dims_.axesOf.find(line.cname); it != dims_.axesOf.end()) axes = it->second;
    } else {
      for (const auto& [axis, member] : present)
        if (std::find(axes.begin(), axes.end(), axis) == axes.end()) axes.push_back(axis);
    }
    for (const auto& axis : axes) {
      // The definition's members of the axis when it lists any, else those the facts use.
      std::vector<std::string> members;
      auto listed = dims_.membersOf.find(axis);
      if (listed != dims_.membersOf.end() && !listed->second.empty()) {
        // The definition sets the order of the members, and the facts decide which of them appear.
        for (const auto& m : listed->second)
          if (std::find(present.begin(), present.end(), DimKey{axis, m}) != present.end()) members.push_back(m);
      } else {
        for (const auto& [a, m] : present)
          if (a == axis) members.push_back(m);
      }
      for (const auto& member : members) {
        Line d;
        d.cname = line.cname;
        d.level = line.level + 1;
        d.dimension = true;
        d.axis = axis;
        d.member = member;
        d.memberLabel = caption(member);
        d.label = d.memberLabel;
        d.dimensionLabel = caption(axis) + ": " + d.memberLabel;
        d.sign = line.sign;
        // The parent is the concept's own name, as the line breaks down the ordinary line above
        // it; the weight stays empty.
        d.parent = line.cname;
        d.parentAbstract = line.parentAbstract;
        // fillValues compares this list with a context's dimensions for equality, so exactly this
        // one pair must match.
        d.dims = {DimKey{axis, member}};
        d.periodStart = line.periodStart;
        lines_.push_back(std::move(d));
      }
    }
  }

  // ---- periods ----
  bool wanted(const Period& p) const { return kind_ == StatementKind::Balance ? p.instant : !p.instant; }

  void chooseColumns() {
    // Counts, for each period, how many different concepts of the statement report it. A concept
    // shown on two lines counts once, thanks to seen.
    std::map<Period, int> counts;
    std::set<std::string> seen;
    for (const auto& line : lines_) {
      if (line.dimension || line.abstract || !seen.insert(line.cname).second) continue;
      auto facts = doc_.instance.facts.find(line.cname);
      if (facts == doc_.instance.facts.end()) continue;
      // The set makes several facts of one concept in the same period count once.
      std::set<Period> periods;
      for (const auto& f : facts->second) {
        const auto& ctx = doc_.instance.contexts[f.context];
        // Facts with dimensions have no say, so a period that is reported just for segments does
        // not become a column.
        if (ctx.dims.empty() && !ctx.typed && wanted(ctx.period)) periods.insert(ctx.period);
      }
      for (const auto& p : periods) ++counts[p];
    }
    int most = 0;
    for (const auto& [p, n] : counts) most = std::max(most, n);
    // Periods that only a stray line reports (an equity roll-forward's dates, say) stay out.
    std::vector<Period> chosen;
    // A period needs at least a quarter of the best count: with 20 as the highest, 5 concepts are
    // enough (5 * 4 = 20) and 4 are not (16). Spans without a label, shorter than 80 or longer
    // than 380 days, drop out too.
    for (const auto& [p, n] : counts)
      if (n * 4 >= most && periodLabel(p, fye_)) chosen.push_back(p);
    // Sorting comes before the duplicate check below, because the first period with a given label
    // wins. Of two year-long spans ending on the same day, the one that starts later is kept.
    std::stable_sort(chosen.begin(), chosen.end(), columnBefore);
    std::set<std::string> labels;
    for (const auto& p : chosen) {
      auto text = *periodLabel(p, fye_);
      if (!labels.insert(text).second) continue;
      // Both vectors grow together, so an index into columns_ also finds its label.
      columns_.push_back(p);
      columnLabels_.push_back(text);
    }
  }

  // Whether a fact of `fact`'s period fills the line's cell in the column: the same period, or,
  // in a span's column, the balance at the span's end (or, for an opening balance, its start).
  static bool reads(const Line& line, const Period& fact, const Period& column) {
    if (fact == column) return true;
    if (!fact.instant || column.instant) return false;
    // Days are plain numbers here: for a span starting on day 100, an opening balance is the
    // instant of day 99. Columns that are instants themselves match by equality alone, above.
    return line.periodStart ? fact.end == column.start - 1 : fact.end == column.end;
  }

  void fillValues() {
    for (auto& line : lines_) {
      // Abstract lines are sized as well, since table indexes the values of whatever line it
      // meets.
      line.values.assign(columns_.size(), std::nullopt);
      if (line.abstract) continue;
      auto facts = doc_.instance.facts.find(line.cname);
      if (facts == doc_.instance.facts.end()) continue;
      for (const auto& f : facts->second) {
        const auto& ctx = doc_.instance.contexts[f.context];
        // An ordinary line has an empty list and so skips facts that carry dimensions, which keeps
        // a segment's figure out of the total's row.
        if (ctx.typed || ctx.dims != line.dims) continue;
        auto col = std::find_if(columns_.begin(), columns_.end(), [&](const Period& c) { return reads(line, ctx.period, c); });
        if (col == columns_.end()) continue;
        auto& cell = line.values[col - columns_.begin()];
        // The first value found for a cell stays; a repeated fact does not replace it.
        if (!cell) cell = f.value;
      }
    }
    // A dimensional line without a value in any column is left out.
    std::erase_if(lines_, [](const Line& l) {
      // Ordinary lines and headings remain even when empty, so the statement keeps its structure.
      return l.dimension && std::none_of(l.values.begin(), l.values.end(), [](const auto& v) { return v.has_value(); });
    });
  }

  // ---- table ----
  velkit::Table table() const {
    using velkit::Cell;
    using velkit::Column;
    const auto& names = statementMetadataColumns();
    // The metadata columns come first and the periods follow. The fixed indexes 0 to 15 below rely
    // on the order of statementMetadataColumns, so a change there has to be matched here.
    std::vector<Column> cols(names.size() + columns_.size());
    auto text = [](Column& c, const std::string& s) {
      // An empty string means the line has no such property and is written as an empty cell.
      if (s.empty()) c.emplace_back(std::in_place_type<std::monostate>);
      else c.emplace_back(std::in_place_type<std::string>, s);
    };
    auto schemaBalance = [&](const std::string& cname) -> std::string {
      if (!doc_.schema) return {};
      auto it = doc_.schema->balance.find(cname);
      return it == doc_.schema->balance.end() ? std::string{} : it->second;
    };
    // Each pass must add one cell to each column, empty ones included, or the rows would shift
    // against each other.
    for (const auto& l : lines_) {
      cols[0].emplace_back(std::in_place_type<std::string>, l.label);
      cols[1].emplace_back(std::in_place_type<std::string>, l.cname);
      if (auto s = standardConcept(localOf(l.cname))) cols[2].emplace_back(std::in_place_type<std::string>, *s);
      else cols[2].emplace_back(std::in_place_type<std::monostate>);
      cols[3].emplace_back(std::in_place_type<std::int64_t>, l.level);
      cols[4].emplace_back(std::in_place_type<bool>, l.abstract);
      cols[5].emplace_back(std::in_place_type<bool>, l.dimension);
      cols[6].emplace_back(std::in_place_type<bool>, l.dimension);
      text(cols[7], l.axis);
      text(cols[8], l.member);
      text(cols[9], l.memberLabel);
      text(cols[10], l.dimensionLabel);
      text(cols[11], schemaBalance(l.cname));
      if (l.weight) cols[12].emplace_back(std::in_place_type<double>, *l.weight);
      else cols[12].emplace_back(std::in_place_type<std::monostate>);
      if (l.sign) cols[13].emplace_back(std::in_place_type<std::int64_t>, *l.sign);
      else cols[13].emplace_back(std::in_place_type<std::monostate>);
      text(cols[14], l.parent);
      text(cols[15], l.parentAbstract);
      for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (l.values[i]) cols[names.size() + i].emplace_back(std::in_place_type<double>, *l.values[i]);
        else cols[names.size() + i].emplace_back(std::in_place_type<std::monostate>);
      }
    }
    velkit::Table out;
    for (std::size_t i = 0; i < names.size(); ++i) out.setColumn(names[i], std::move(cols[i]));
    for (std::size_t i = 0; i < columns_.size(); ++i) out.setColumn(columnLabels_[i], std::move(cols[names.size() + i]));
    return out;
  }

  const XbrlDocument::Impl& doc_;
  std::string role_;
  StatementKind kind_;
  bool detailed_;
  FiscalYearEnd fye_;
  // The pointers refer to arcs owned by the document; the lists are in display order once the
  // constructor has sorted them.
  std::unordered_map<std::string_view, std::vector<const Arc*>> children_;
  std::unordered_set<std::string_view> targets_;
  std::vector<std::string_view> roots_;
  std::unordered_map<std::string_view, double> weights_;
  std::unordered_map<std::string_view, std::string_view> shownWith_;
  RoleDimensions dims_;
  std::unordered_set<std::string_view> onPath_;
  std::unordered_set<std::string_view> remembered_;
  std::vector<Line> lines_;
  std::vector<Period> columns_;
  std::vector<std::string> columnLabels_;
};

}  // namespace

std::optional<velkit::Table> buildStatement(const XbrlDocument::Impl& doc, StatementKind kind, bool detailed) {
  auto role = statementRole(doc, kind);
  // None is returned both when no role fits and when the role's walk yields no lines.
  if (!role) return std::nullopt;
  return Builder(doc, *role, kind, detailed).build();
}

}  // namespace quorvane::clients::sec::xbrlread
