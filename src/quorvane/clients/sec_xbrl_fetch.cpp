// A filing's XBRL data, read from its folder.
#include "quorvane/clients/sec_folder_xml.hpp"
#include "quorvane/clients/sec_xbrl_files.hpp"

namespace quorvane::clients::sec {

namespace {

// The failure being handled, its message prefixed by `about`; kind, status and type kept.
[[noreturn]] void rethrowAbout(const std::string& about) {
  try {
    throw;
  } catch (const SecError& e) {
    throw SecError(about + ": " + e.message(), e.kind, e.status);
  } catch (const ServiceError& e) {
    throw ServiceError(e.service, e.kind, about + ": " + e.message(), e.status);
  }
}

}  // namespace

std::optional<XbrlDocument> xbrl(ServiceRun& run, const Filing& filing) {
  try {
    auto names = xbrlread::xbrlFileNames(filingFiles(run, filing));
    if (!names) return std::nullopt;
    // An instance that is XML but not XBRL is dropped from the cache too.
    return xml::readFileOrForget(run, filing, names->instance, [&] {
      auto fetch = [&](const std::string& name) { return fetchFilingXml(run, filing, name); };
      return xbrlread::loadXbrl(*names, fetch, "filing " + filing.accession_number);
    });
  } catch (const ServiceError&) {
    rethrowAbout("XBRL data of filing " + filing.accession_number + " (" + filing.form + ", period " +
                 filing.period_of_report + ") cannot be read");
  }
}

}  // namespace quorvane::clients::sec
