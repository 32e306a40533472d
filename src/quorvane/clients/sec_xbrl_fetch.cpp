// A filing's XBRL data, read from its folder.
#include "quorvane/clients/sec_folder_xml.hpp"
#include "quorvane/clients/sec_xbrl_files.hpp"

namespace quorvane::clients::sec {

std::optional<XbrlDocument> xbrl(ServiceRun& run, const Filing& filing) {
  auto names = xbrlread::xbrlFileNames(filingFiles(run, filing));
  if (!names) return std::nullopt;
  // An instance that is XML but not XBRL is dropped from the cache too.
  return xml::readFileOrForget(run, filing, names->instance, [&] {
    return xbrlread::loadXbrl(*names, [&](const std::string& name) { return fetchFilingXml(run, filing, name); });
  });
}

}  // namespace quorvane::clients::sec
