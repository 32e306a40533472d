#pragma once
// What the research commands share: the symbol rule (the SEC ones use it too), and for the Yahoo
// ones the result envelope with its date, the error maps, and guarded sections of a blocking fetch.
#include <date/date.h>
#include <spdlog/spdlog.h>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quorvane/clients/service_error.hpp"
#include "velkit/errors.hpp"
#include "velkit/value.hpp"

namespace quorvane::research {

using velkit::Value;

inline constexpr const char* kSource = "tickerwell";

// The symbol field upper-cased and trimmed of white space at both ends ("" stays "").
std::string normalizeSymbol(const std::string& field);

// The usage answer of a command run without its symbol (cmds::usageAnswer):
// {"error": "Symbol is required. Usage: <usage>"}.
Value symbolRequired(std::string_view usage);

// {"symbol": symbol, "error": message}: a fetch that found nothing.
Value noDataError(const std::string& symbol, const std::string& message);

// {"symbol", "source": "tickerwell", "as_of": "YYYY-MM-DD" of `asOf`}; the command's own keys follow.
Value envelope(const std::string& symbol, date::year_month_day asOf);

// What a blocking fetch read, and the first failure of the service met by one of its sections.
struct Fetched {
  Value data = Value::object();
  std::optional<clients::ServiceError> serviceFailure;
};

// The readings of one fetch of `command`, each guarded: an ordinary failure inside a section is
// logged as the warning "[<command>] tickerwell <section> failed: <message>" and ends that
// section only; the first one that is a ServiceError is kept.
class Sections {
 public:
  explicit Sections(std::string_view command) : command_(command) {}

  template <class F>
  void guard(std::string_view section, F&& body) {
    try {
      body();
    } catch (const clients::ServiceError& e) {
      if (!serviceFailure_) serviceFailure_.emplace(e);
      warn(section, e);
    } catch (const std::exception& e) {
      velkit::rethrowIfCancelled(std::current_exception());
      warn(section, e);
    }
  }

  // `data` with the service failure kept.
  Fetched fetched(Value data) const { return Fetched{std::move(data), serviceFailure_}; }

 private:
  void warn(std::string_view section, const std::exception& e) const {
    spdlog::warn("[{}] tickerwell {} failed: {}", command_, section, e.what());
  }

  std::string command_;
  std::optional<clients::ServiceError> serviceFailure_;
};

}  // namespace quorvane::research
