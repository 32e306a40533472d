#pragma once
// Picking a filing's XBRL documents out of its folder.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/clients/sec_edgar.hpp"

namespace quorvane::clients::sec::xbrlread {

struct XbrlFileNames {
  std::string instance, schema, presentation, label, calculation, definition;  // "" when absent
};

// The instance (an inline document's extracted "_htm.xml" first, else the ".xml" that is no
// linkbase nor filing summary), the schema and the four linkbases; none without an instance.
std::optional<XbrlFileNames> xbrlFileNames(const std::vector<FilingFile>& files);

// The document of the named files, each body read through `fetch`; a linkbase that is missing,
// not found or unreadable is left out, and the log names it with `about` (the filing). A
// transport failure, time-out or refusal of any document fails the call.
XbrlDocument loadXbrl(const XbrlFileNames& names, const std::function<std::string(const std::string&)>& fetch,
                      const std::string& about);

}  // namespace quorvane::clients::sec::xbrlread
