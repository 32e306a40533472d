// Fuzz entry for the Form 4 reader: each input is read as an ownership document, and a document
// read is turned into its transaction table. A refusal (SecError with a reason) is an ordinary
// answer; anything else that is thrown, a sanitizer report, or a table that is not whole or has
// another row count than the transactions read stops the run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quorvane/clients/sec_form4.hpp"
#include "sec_fuzz_checks.hpp"

namespace {

using quorvane::clients::sec::Form4;
using quorvane::clients::sec::SecError;

constexpr const char* kReader = "Form 4 reader";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = secfuzz::quiet();
  (void)quiet;
  std::string xml(reinterpret_cast<const char*>(data), size);
  try {
    Form4 form;
    try {
      form = Form4::parse(xml);
    } catch (const SecError& e) {
      if (std::string_view(e.what()).empty()) secfuzz::stop(kReader, "refused without a reason");
      return 0;
    }
    auto table = form.to_dataframe();
    secfuzz::checkTable(kReader, table);
    auto transactions = form.non_derivative_transactions.size() + form.derivative_transactions.size();
    if (table.rowCount() != transactions)
      secfuzz::stop(kReader, std::to_string(table.rowCount()) + " rows for " + std::to_string(transactions) + " transactions");
    (void)form.insider();
    (void)form.position();
  } catch (const std::exception& e) {
    secfuzz::stop(kReader, std::string("threw: ") + e.what());
  }
  return 0;
}
