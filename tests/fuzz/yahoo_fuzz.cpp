// Fuzz entry for the Yahoo Finance answer readers: each input is read as a quote-summary answer
// (every reading of its modules), a chart answer (history and actions), a search answer (news)
// and a visualization answer (report dates), with no request sent. A refusal (ServiceError for
// an unreadable or refused answer, ValueError) is an ordinary answer. Anything else stops the
// run: another exception, a sanitizer report, or a reading that answers NaN where a map or a
// list is expected.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

#include <spdlog/spdlog.h>

#include "quorvane/clients/service_error.hpp"
#include "quorvane/clients/yahoo_ticker.hpp"
#include "velkit/errors.hpp"

namespace {

using quorvane::clients::YahooTicker;

[[noreturn]] void stop(const char* reading, const std::string& why) {
  std::fprintf(stderr, "reading %s: %s\n", reading, why.c_str());
  std::abort();
}

void readOnce(const char* reading, const std::function<void()>& read) {
  try {
    read();
  } catch (const quorvane::clients::ServiceError& e) {
    if (std::string(e.what()).empty()) stop(reading, "refused without a reason");
  } catch (const velkit::ValueError& e) {
    if (std::string(e.what()).empty()) stop(reading, "refused without a reason");
  } catch (const std::exception& e) {
    stop(reading, std::string("threw another exception: ") + e.what());
  } catch (...) {
    stop(reading, "threw something that is no exception");
  }
}

void requireStructured(const char* reading, const velkit::Value& v) {
  if (v.is_number_float() && std::isnan(v.get<double>())) stop(reading, "answered NaN");
}

}  // namespace

// The readings' warnings about out-of-range figures are ordinary; kept quiet, they do not slow
// the run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  YahooTicker t(quorvane::clients::makeServiceRun({}), "AAPL");
  bool accepted = false;
  readOnce("quote summary", [&] {
    t.acceptQuoteSummary(body, YahooTicker::allModules());
    accepted = true;
  });
  if (accepted) {
    using F = quorvane::clients::StatementFrequency;
    readOnce("info", [&] { requireStructured("info", t.info()); });
    readOnce("statements", [&] {
      for (F f : {F::Annual, F::Quarterly}) {
        t.incomeStmt(f);
        t.balanceSheet(f);
        t.cashflow(f);
      }
    });
    readOnce("estimates", [&] {
      t.earningsEstimate();
      t.revenueEstimate();
      t.epsTrend();
      t.epsRevisions();
      t.growthEstimates();
    });
    readOnce("earnings history", [&] { t.earningsHistory(); });
    readOnce("calendar", [&] { requireStructured("calendar", t.calendar()); });
    readOnce("recommendations", [&] { t.recommendations(); });
    readOnce("price targets", [&] { requireStructured("price targets", t.analystPriceTargets()); });
    readOnce("valuation", [&] { t.valuation(); });
    readOnce("ownership", [&] {
      t.majorHolders();
      t.institutionalHolders();
      t.insiderTransactions();
    });
  }
  readOnce("history", [&] { t.readHistory(body); });
  readOnce("actions", [&] { t.readActions(body); });
  readOnce("news", [&] { requireStructured("news", t.readNews(body)); });
  readOnce("earnings dates", [&] { t.readEarningsDates(body); });
  return 0;
}
