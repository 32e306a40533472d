// A filing's XBRL data, read from its folder.
#include "quorvane/clients/sec_xbrl_files.hpp"

namespace quorvane::clients::sec {

std::optional<XbrlDocument> xbrl(const Filing& filing) {
  auto names = xbrlread::xbrlFileNames(filingFiles(filing));
  if (!names) return std::nullopt;
  return xbrlread::loadXbrl(*names, [&](const std::string& name) { return fetchFilingFile(filing, name); });
}

}  // namespace quorvane::clients::sec
