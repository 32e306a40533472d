// Fuzz entry for the free-text date reader: each input is read as a date text against a day in
// the middle of the supported dates and against each of their ends. A refusal (ValueError with a
// reason) is an ordinary answer. Anything else stops the run: another exception, a sanitizer
// report, a reading of an over-long text, a moment off the supported dates, or a moment whose
// own written form does not read back to it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "velkit/datetext/datetext.hpp"
#include "velkit/datetext/daterange.hpp"
#include "velkit/errors.hpp"

namespace {

using Moment = date::local_time<std::chrono::microseconds>;

constexpr date::year_month_day kTodays[] = {
    date::year(2026) / 4 / 10,
    velkit::kFirstSupportedDay,
    velkit::kLastSupportedDay,
};

[[noreturn]] void stop(std::string_view text, date::year_month_day today, const std::string& why) {
  std::fprintf(stderr, "date text '%.*s' (today %s): %s\n", static_cast<int>(text.size()), text.data(),
               date::format("%F", today).c_str(), why.c_str());
  std::abort();
}

// "YYYY-MM-DD HH:MM:SS.ffffff": a form the reader takes, so it must give the same moment back.
std::string written(Moment t) { return date::format("%F %T", t); }

void checkReading(std::string_view text, date::year_month_day today, Moment t) {
  if (text.size() > velkit::kMaxDateTextLength) stop(text, today, "read a text past the length bound");
  auto day = date::floor<date::days>(t);
  if (!velkit::supportedDay(date::year_month_day{day})) stop(text, today, "read " + written(t) + ", off the supported dates");
  auto timeOfDay = t - day;
  if (timeOfDay < Moment::duration::zero() || timeOfDay >= date::days{1})
    stop(text, today, "read " + written(t) + ", a time of day off the day");
  std::string again = written(t);
  try {
    if (velkit::readDateTime(again, today) != t) stop(text, today, "'" + again + "' reads back to another moment");
  } catch (const velkit::ValueError& e) {
    stop(text, today, "'" + again + "' is refused on reading back: " + e.what());
  }
}

void readOnce(std::string_view text, date::year_month_day today) {
  Moment t;
  try {
    t = velkit::readDateTime(text, today);
  } catch (const velkit::ValueError& e) {
    if (std::string_view(e.what()).empty()) stop(text, today, "refused without a reason");
    return;
  } catch (const std::exception& e) {
    stop(text, today, std::string("threw another exception: ") + e.what());
  } catch (...) {
    stop(text, today, "threw something that is no exception");
  }
  checkReading(text, today, t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto today : kTodays) readOnce(text, today);
  return 0;
}
