// The XBRL document: parsing a filing's XBRL set and answering its statements.
#include "quorvane/clients/sec_xbrl_model.hpp"

namespace quorvane::clients::sec {

// The list is built once, and the returned reference stays valid for the rest of the program.
const std::vector<std::string>& statementMetadataColumns() {
  static const std::vector<std::string> columns{
      "label",     "concept", "standard_concept",      "level",
      "abstract",  "dimension", "is_breakdown",        "dimension_axis",
      "dimension_member", "dimension_member_label", "dimension_label", "balance",
      "weight",    "preferred_sign", "parent_concept", "parent_abstract_concept"};
  return columns;
}

XbrlDocument XbrlDocument::parse(const Sources& sources) {
  auto impl = std::make_shared<Impl>();
  // The schema is read first because the instance reader needs its namespace and prefix to name
  // the filer's own concepts. Without a schema `own` stays empty and those names fall back to the
  // instance's prefixes.
  impl->schema = xbrlread::readSchema(sources.schema);
  std::map<std::string, std::string> own;
  if (impl->schema && !impl->schema->prefix.empty()) own.emplace(impl->schema->targetNamespace, impl->schema->prefix);
  impl->instance = xbrlread::readInstance(sources.instance, own);
  // Arcs and labels are views into the XML documents held by the same Impl, so both must live and
  // die together. The heap-allocated Impl keeps the documents in place when the XbrlDocument is
  // copied or moved.
  impl->presentation = xbrlread::readArcs(sources.presentation, impl->presentationXml, "presentationLink", "presentationArc");
  impl->calculation = xbrlread::readArcs(sources.calculation, impl->calculationXml, "calculationLink", "calculationArc");
  impl->definition = xbrlread::readArcs(sources.definition, impl->definitionXml, "definitionLink", "definitionArc");
  impl->labels = xbrlread::readLabels(sources.label, impl->labelXml);
  XbrlDocument doc;
  doc.impl_ = std::move(impl);
  return doc;
}

std::optional<velkit::Table> XbrlDocument::statement(StatementKind kind, bool detailed) const {
  // A default-constructed document has no Impl and answers none for each statement.
  if (!impl_) return std::nullopt;
  return xbrlread::buildStatement(*impl_, kind, detailed);
}

}  // namespace quorvane::clients::sec
