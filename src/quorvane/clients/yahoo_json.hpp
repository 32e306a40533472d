#pragma once
// Reading Yahoo Finance answers with simdjson: figures in either of the service's forms, the
// envelope of its answers, and texts, dates and zones of its members. Shared by the readings.
#include <date/tz.h>
#include <simdjson.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "velkit/table/cell.hpp"
#include "velkit/value.hpp"

namespace quorvane::clients::yahoojson {

using simdjson::dom::element;
using simdjson::dom::element_type;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr const char* kNewYork = "America/New_York";
// A JSON null that stays valid (a default-made element has no document behind it).
element nullElement();
// The element as a list or map held in a local (ranging over a temporary result dangles); an
// empty one for any other kind.
simdjson::dom::array arrayOf(const element& e);
simdjson::dom::object objectOf(const element& e);
// A figure as the service writes it: a number, or {"raw": number, "fmt": text}; {} and null
// are no figure.
bool figure(element e, element& out);
bool isNum(const element& e);
// A number element as a real (NaN for any other kind).
double numOf(const element& e);
// The member's figure as a real; NaN when absent, null, empty or not a number.
double realAt(const element& obj, std::string_view key);
// The member's figure as a cell: numbers as they are (integers stay whole), texts as texts.
velkit::Cell cellAt(const element& obj, std::string_view key);
// The member's text; "" when absent or not a text.
std::string textAt(const element& obj, std::string_view key);
// A date's "YYYY-MM-DD".
std::string dateText(const date::year_month_day& d);
// "YYYY-MM-DDTHH:MM:SS" (anything after the seconds ignored) read as UTC.
date::sys_time<velkit::Micros> utcTime(std::string_view text);
// Figures of one reading that lie outside what they stand for (a time outside the supported
// dates, a count past 64 bits): each is taken as missing, so one absurd figure costs only
// itself, and the reading logs one warning with their number when it ends. NaN is the
// service's own "no figure" and is not counted.
class RangeTally {
 public:
  explicit RangeTally(std::string reading) : reading_(std::move(reading)) {}
  ~RangeTally();
  RangeTally(const RangeTally&) = delete;
  RangeTally& operator=(const RangeTally&) = delete;

  // Epoch seconds as a moment; nothing for NaN or a figure outside the supported dates.
  std::optional<date::sys_seconds> moment(double epoch);
  // The UTC calendar date of epoch seconds; nothing as for moment().
  std::optional<date::year_month_day> day(double epoch);
  // A member's epoch-seconds figure as a UTC date cell; nothing when absent or out of range.
  velkit::Cell dateAt(const element& obj, std::string_view key);
  // A figure meant as a whole number as an integer cell: `none` for NaN, nothing past 64 bits.
  velkit::Cell whole(double x, velkit::Cell none = {});
  int count() const { return count_; }

 private:
  std::string reading_;
  int count_ = 0;
};
// A fraction (0.0041) as the percentage it stands for (0.41), scaled in decimal.
double percentOfFraction(double fraction);
// The element as a JSON value, figures unwrapped to their raw number; a figure without a value
// ({} or only its display texts) is null.
velkit::Value toValue(const element& e);
// The member's figure as a number, null when there is none.
velkit::Value figureValue(const element& obj, std::string_view key);
// The member as a list; a null element when absent or null; ValueError for another kind.
element listAt(const element& obj, std::string_view key);
// Whether the element is a map (a module or entry the service sent).
bool present(const element& e);
// The named zone; New York for an empty or unknown name.
const date::time_zone* zoneNamed(std::string_view name);
// Parses `body` into `doc`; ValueError naming `what` when it is not JSON or not a map.
void parseInto(simdjson::dom::parser& parser, const std::string& body, element& doc, const std::string& what);
// {"<top>": {"result": [first, ...], "error": ...}}: the first result, or a null element when
// the list is empty or null. An error member throws YahooError.
element firstResult(const element& doc, std::string_view top, const std::string& what);
// ValueError for a symbol isUsableSymbol refuses.
void requireSymbol(const std::string& symbol);

}  // namespace quorvane::clients::yahoojson
