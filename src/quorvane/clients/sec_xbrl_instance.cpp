// Reading the XBRL instance: contexts, numeric facts and the document-information facts.
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "quorvane/clients/sec_xbrl_model.hpp"

namespace quorvane::clients::sec::xbrlread {

namespace {

// Only the start of the URI is compared, because what follows it varies with the taxonomy's
// release.
constexpr std::string_view kDeiNsStart = "http://xbrl.sec.gov/dei/";

// The result is a view into the argument and is valid only as long as that text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::strchr(" \t\r\n", s.front())) s.remove_prefix(1);
  while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.remove_suffix(1);
  return s;
}

// The prefix a standard taxonomy's namespace goes by: "http://fasb.org/us-gaap/2024" -> "us-gaap".
std::string taxonomyPrefix(std::string_view uri) {
  for (std::string_view host : {"http://fasb.org/", "http://xbrl.sec.gov/"}) {
    if (!uri.starts_with(host)) continue;
    auto rest = uri.substr(host.size());
    return std::string(rest.substr(0, rest.find('/')));
  }
  return {};
}

// Turns qualified names into "prefix_local" concept names that do not depend on the prefixes an
// instance happens to choose, so that facts match the names in the linkbases. It keeps a reference
// to the Xml and views into its document, so both must outlive it.
class Names {
 public:
  Names(const Xml& xml, pugi::xml_node root, const std::map<std::string, std::string>& own) : xml_(xml) {
    for (auto a : root.attributes()) {
      std::string_view name = a.name();
      if (!name.starts_with("xmlns:")) continue;
      std::string prefix = taxonomyPrefix(a.value());
      // The filer's own prefix overrides a standard taxonomy's, and the declared prefix is the
      // last resort; substr(6) drops "xmlns:". If two prefixes are bound to one URI, the first
      // declaration decides.
      if (auto it = own.find(a.value()); it != own.end()) prefix = it->second;
      if (prefix.empty()) prefix = name.substr(6);
      prefixes_.emplace(a.value(), prefix);
    }
  }
  // A qualified name written at `where`, as "prefix_local".
  std::string cname(pugi::xml_node where, std::string_view qname) const {
    auto prefix = prefixOf(qname);
    auto local = localName(qname);
    // Gives the nested case's temporary a home, so that `resolved` can be a reference in both
    // cases and the cached case copies nothing.
    std::string nestedPrefix;
    const std::string& resolved =
        xml_.nested() ? (nestedPrefix = resolve(xml_.uri(where, prefix), prefix)) : rootPrefix(prefix);
    std::string out;
    out.reserve(resolved.size() + 1 + local.size());
    out += resolved;
    out += '_';
    out += local;
    return out;
  }

 private:
  // The concept prefix for a name written with `prefix` bound to `uri`.
  std::string resolve(std::string_view uri, std::string_view prefix) const {
    // A URI not declared on the root is tried as a standard taxonomy, then falls back to the
    // prefix as written.
    auto it = prefixes_.find(std::string(uri));
    std::string out = it != prefixes_.end() ? it->second : taxonomyPrefix(uri);
    if (out.empty()) out = prefix;
    return out;
  }
  // Where only the root declares namespaces, a prefix resolves the same everywhere.
  const std::string& rootPrefix(std::string_view prefix) const {
    for (const auto& [p, resolved] : rootCache_)
      if (p == prefix) return resolved;
    // The reference points into a vector, so the next new prefix may invalidate it. The caller
    // must use it before resolving another name, as cname does.
    return rootCache_.emplace_back(prefix, resolve(xml_.uri(pugi::xml_node{}, prefix), prefix)).second;
  }

  const Xml& xml_;
  std::unordered_map<std::string, std::string> prefixes_;
  // Mutable because the const cname fills it as prefixes turn up. The keys are views of prefixes
  // as they stand in the document. A linear scan suits the few prefixes an instance uses.
  mutable std::vector<std::pair<std::string_view, std::string>> rootCache_;
};

// An instant is stored with start equal to end. A period lacking a readable start or end day gives
// none, which leaves its context invalid.
std::optional<Period> readPeriod(const Xml& xml, pugi::xml_node period) {
  if (auto instant = xml.child(period, kInstanceNs, "instant")) {
    auto day = parseDay(trim(instant.child_value()));
    if (!day) return std::nullopt;
    return Period{*day, *day, true};
  }
  auto start = parseDay(trim(xml.child(period, kInstanceNs, "startDate").child_value()));
  auto end = parseDay(trim(xml.child(period, kInstanceNs, "endDate").child_value()));
  if (!start || !end) return std::nullopt;
  return Period{*start, *end, false};
}

Context readContext(const Xml& xml, pugi::xml_node node, const Names& names) {
  Context ctx;
  if (auto p = readPeriod(xml, xml.child(node, kInstanceNs, "period"))) {
    ctx.period = *p;
    ctx.valid = true;
  }
  auto entity = xml.child(node, kInstanceNs, "entity");
  // Dimensions may stand in the entity's segment or in the context's scenario, so both are
  // gathered into one list. A missing holder has no children and adds nothing.
  for (auto holder : {xml.child(entity, kInstanceNs, "segment"), xml.child(node, kInstanceNs, "scenario")}) {
    for (auto m : holder.children()) {
      if (xml.is(m, kDimInstanceNs, "explicitMember")) {
        ctx.dims.emplace_back(names.cname(m, m.attribute("dimension").value()), names.cname(m, trim(m.child_value())));
      } else if (m.type() == pugi::node_element) {
        // Every element other than an explicit member sets the flag, so the context is not
        // mistaken for one fully described by `dims`.
        ctx.typed = true;
      }
    }
  }
  return ctx;
}

std::optional<double> number(std::string_view text) {
  text = trim(text);
  // std::from_chars does not accept a leading plus sign, so it is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed: "+1.5e3" gives 1500, while "12 USD" and an empty text give
  // none.
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

// Reads in two passes, contexts before facts, because a fact may precede the context it refers to.
// The result holds its own strings, so the parsed document can end with the call.
Instance readInstance(const std::string& text, const std::map<std::string, std::string>& own) {
  pugi::xml_document doc;
  auto parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
  if (!parsed) throw SecError(std::string("XBRL instance is not well-formed XML: ") + parsed.description());
  auto root = doc.document_element();
  Xml xml(doc, text);
  if (!xml.is(root, kInstanceNs, "xbrl")) throw SecError("not an XBRL instance document");

  Names names(xml, root, own);
  Instance out;
  std::unordered_map<std::string, int> contextIds;
  for (auto node : root.children()) {
    if (node.type() != pugi::node_element) continue;
    if (xml.is(node, kInstanceNs, "context")) {
      // The size before the push is the new context's index. Contexts with unreadable periods are
      // stored too, which keeps the indices in step. For a repeated id the first context stays
      // bound.
      contextIds.emplace(node.attribute("id").value(), static_cast<int>(out.contexts.size()));
      out.contexts.push_back(readContext(xml, node, names));
    }
  }
  for (auto node : root.children()) {
    auto ref = node.attribute("contextRef");
    if (!ref) continue;
    std::string_view qname = node.name();
    auto uri = xml.uri(node, prefixOf(qname));
    // Taken before the unit test below, since most document-information facts are text and have no
    // unit.
    if (uri.starts_with(kDeiNsStart)) out.dei.try_emplace(std::string(localName(qname)), std::string(trim(node.child_value())));
    // A unitRef is what marks a fact as numeric, so text facts stop here.
    if (!node.attribute("unitRef")) continue;
    if (std::string_view(xml.attr(node, kXsiNs, "nil")) == "true") continue;
    auto ctx = contextIds.find(ref.value());
    // A fact with an unknown context or one without a usable period is dropped, so each index
    // stored in `facts` points to a valid context.
    if (ctx == contextIds.end() || !out.contexts[ctx->second].valid) continue;
    auto value = number(node.child_value());
    if (!value) continue;
    out.facts[names.cname(node, qname)].push_back(Fact{ctx->second, *value});
  }
  return out;
}

}  // namespace quorvane::clients::sec::xbrlread
