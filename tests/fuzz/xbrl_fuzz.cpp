// Fuzz entry for the XBRL reader: the input holds a filing's XBRL documents in the order
// instance, schema, presentation, label, calculation and definition linkbase, separated by form
// feeds (missing trailing ones are absent documents). Every statement is built in both views.
// A refusal of the instance (SecError) is an ordinary answer; anything else that is thrown, a
// sanitizer report, or a statement table that is not whole stops the run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quorvane/clients/sec_edgar.hpp"
#include "sec_fuzz_checks.hpp"

namespace {

using quorvane::clients::sec::SecError;
using quorvane::clients::sec::StatementKind;
using quorvane::clients::sec::XbrlDocument;

constexpr const char* kReader = "XBRL reader";

XbrlDocument::Sources split(std::string_view input) {
  XbrlDocument::Sources s;
  std::string* slots[] = {&s.instance, &s.schema, &s.presentation, &s.label, &s.calculation, &s.definition};
  std::size_t i = 0;
  for (char c : input) {
    if (c == '\f' && i + 1 < std::size(slots)) {
      ++i;
      continue;
    }
    *slots[i] += c;
  }
  return s;
}

// The statement table's columns begin with the structural ones, in their order.
void checkStatement(const velkit::Table& t) {
  secfuzz::checkTable(kReader, t);
  const auto& meta = quorvane::clients::sec::statementMetadataColumns();
  if (t.columns().size() < meta.size()) secfuzz::stop(kReader, "a statement without its structural columns");
  for (std::size_t i = 0; i < meta.size(); ++i)
    if (t.columns()[i] != meta[i]) secfuzz::stop(kReader, "column " + std::to_string(i) + " is '" + t.columns()[i] + "'");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = secfuzz::quiet();
  (void)quiet;
  auto sources = split(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    XbrlDocument doc;
    try {
      doc = XbrlDocument::parse(sources);
    } catch (const SecError& e) {
      if (std::string_view(e.what()).empty()) secfuzz::stop(kReader, "refused without a reason");
      return 0;
    }
    for (auto kind : {StatementKind::Income, StatementKind::Balance, StatementKind::CashFlow})
      for (bool detailed : {true, false})
        if (auto t = doc.statement(kind, detailed)) checkStatement(*t);
  } catch (const std::exception& e) {
    secfuzz::stop(kReader, std::string("threw: ") + e.what());
  }
  return 0;
}
