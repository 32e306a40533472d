// A filing's XBRL documents from its folder.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>

#include "quorvane/clients/sec_xbrl_files.hpp"
#include "velkit/words.hpp"

namespace quorvane::clients::sec {

namespace xbrlread {

namespace {

// The tails are lower case, so the name must be lowered before the call.
bool isLinkbase(const std::string& name) {
  for (auto tail : {"_pre.xml", "_lab.xml", "_cal.xml", "_def.xml"})
    if (name.ends_with(tail)) return true;
  return false;
}

}  // namespace

// Sorts the files by name ending in one pass. The tests run from specific to general: "_htm.xml"
// and the linkbase endings must come before plain ".xml", which would match them as well.
std::optional<XbrlFileNames> xbrlFileNames(const std::vector<FilingFile>& files) {
  XbrlFileNames out;
  std::string plainInstance;
  for (const auto& f : files) {
    auto name = velkit::lower(f.name);
    // The first file of each kind wins. Matching uses the lowered name, but the slot keeps the
    // name as the folder spells it, since that is what gets fetched.
    auto set = [&](std::string& slot) {
      if (slot.empty()) slot = f.name;
    };
    if (name.ends_with("_htm.xml")) set(out.instance);
    else if (name.ends_with("_pre.xml")) set(out.presentation);
    else if (name.ends_with("_lab.xml")) set(out.label);
    else if (name.ends_with("_cal.xml")) set(out.calculation);
    else if (name.ends_with("_def.xml")) set(out.definition);
    else if (name.ends_with(".xsd")) set(out.schema);
    else if (name.ends_with(".xml") && !isLinkbase(name) && name != "filingsummary.xml" && !name.starts_with("primary_doc"))
      set(plainInstance);
  }
  // The plain instance is held apart until the end, so an "_htm.xml" wins even when a plain ".xml"
  // is listed before it.
  if (out.instance.empty()) out.instance = plainInstance;
  if (out.instance.empty()) return std::nullopt;
  return out;
}

XbrlDocument loadXbrl(const XbrlFileNames& names, const std::function<std::string(const std::string&)>& fetch,
                      const std::string& about) {
  // A linkbase missing from the folder, or one whose answer is not there or unreadable, is left
  // out, and the log names it; a service that does not answer fails the document.
  auto optional = [&](const std::string& name, const char* document, const char* without) -> std::string {
    // A document the folder lacks costs no request, and the empty text makes its reader answer
    // none.
    if (name.empty()) {
      spdlog::warn("XBRL of {} has no {}: {}", about, document, without);
      return {};
    }
    try {
      return fetch(name);
    } catch (const SecError& e) {
      // A refusal is thrown on, because it tells of the service and not of this document. Errors
      // that are not SecError are not caught here and pass through as well.
      if (e.kind != ServiceFailure::NotFound && e.kind != ServiceFailure::Unreadable) throw;
      spdlog::warn("XBRL of {}: {} {} left out ({}): {}", about, document, name, without, e.what());
      return {};
    }
  };
  XbrlDocument::Sources sources;
  // The instance is fetched first and without the lenient wrapper: nothing can be answered without
  // it, so its failure ends the call before the other documents are requested.
  sources.instance = fetch(names.instance);
  sources.schema = optional(names.schema, "schema", "statements found by their roles' names only");
  sources.presentation = optional(names.presentation, "presentation linkbase", "no statements");
  sources.label = optional(names.label, "label linkbase", "lines labelled by their concept names");
  sources.calculation = optional(names.calculation, "calculation linkbase", "no weights");
  sources.definition = optional(names.definition, "definition linkbase", "no dimension defaults");
  return XbrlDocument::parse(sources);
}

}  // namespace xbrlread

}  // namespace quorvane::clients::sec
