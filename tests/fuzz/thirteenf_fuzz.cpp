// Fuzz entry for the 13F reader: the input holds the primary document and the information table,
// separated by the first form feed (none: no information table), read in dollars and in
// thousands. A refusal (SecError with a reason) is an ordinary answer; anything else that is
// thrown, a sanitizer report, or a holdings table that is not whole stops the run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quorvane/clients/sec_thirteenf.hpp"
#include "sec_fuzz_checks.hpp"

namespace {

using quorvane::clients::sec::SecError;
using quorvane::clients::sec::ThirteenF;
using quorvane::clients::sec::ValueUnit;

constexpr const char* kReader = "13F reader";

void readOnce(const std::string& primary, const std::string& table, ValueUnit unit) {
  try {
    auto report = ThirteenF::parse(primary, table, unit);
    secfuzz::checkTable(kReader, report.holdings);
    if (report.total_holdings() != static_cast<long long>(report.holdings.rowCount()))
      secfuzz::stop(kReader, "total_holdings differs from the holdings' rows");
    (void)report.total_value();
    // A report against itself: every holding compares to itself.
    auto compared = quorvane::clients::sec::compareHoldingTables(report.holdings, report.holdings);
    secfuzz::checkTable(kReader, compared);
  } catch (const SecError& e) {
    if (std::string_view(e.what()).empty()) secfuzz::stop(kReader, "refused without a reason");
  } catch (const std::exception& e) {
    secfuzz::stop(kReader, std::string("threw: ") + e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = secfuzz::quiet();
  (void)quiet;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto cut = input.find('\f');
  std::string primary(input.substr(0, cut));
  std::string table(cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1));
  readOnce(primary, table, ValueUnit::Dollars);
  readOnce(primary, table, ValueUnit::Thousands);
  return 0;
}
