#pragma once
// Cells of the data table: nothing, bools, integers, reals (NaN allowed), texts, dates and
// date-times with or without a zone.
#include <date/date.h>
#include <date/tz.h>

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velkit/value.hpp"

namespace velkit {

using Micros = std::chrono::microseconds;

// A date-time to the microsecond: either an instant shown in a zone, or a wall-clock time
// without zone ("naive").
class Timestamp {
 public:
  Timestamp() = default;
  static Timestamp naive(date::local_time<Micros> wall);
  // `zone` must not be null.
  static Timestamp zoned(date::sys_time<Micros> instant, const date::time_zone* zone);
  // The wall-clock time read in `zone`; an ambiguous time takes the earlier instant, a
  // skipped time the instant of the transition.
  static Timestamp zoned(date::local_time<Micros> wall, const date::time_zone* zone);

  bool hasZone() const { return zone_ != nullptr; }
  const date::time_zone* zone() const { return zone_; }
  // The instant (a naive time counts as UTC wall clock).
  date::sys_time<Micros> instant() const { return date::sys_time<Micros>(Micros(us_)); }
  // The wall clock in its zone (a naive time as it is).
  date::local_time<Micros> wall() const;
  date::year_month_day date() const;

  // The same instant shown in another zone; a naive time throws ValueError.
  Timestamp to(const date::time_zone* zone) const;
  // A naive time read as wall clock in `zone`; a zoned time throws ValueError.
  Timestamp localize(const date::time_zone* zone) const;
  // The wall clock without its zone.
  Timestamp withoutZone() const { return naive(wall()); }

  // "2024-03-01 09:30:00", with ".ffffff" when there are microseconds and "-05:00" when zoned.
  std::string text() const;
  // strftime-like text of the wall clock, whole seconds (date::format; %z and %Z need a
  // zone).
  std::string format(const char* fmt) const;

  // Same kind (zoned or naive) and same instant (zones may differ).
  friend bool operator==(const Timestamp& a, const Timestamp& b) {
    return a.us_ == b.us_ && a.hasZone() == b.hasZone();
  }
  // Instants in order; at an equal instant a naive time sorts before a zoned one.
  friend std::strong_ordering operator<=>(const Timestamp& a, const Timestamp& b) {
    if (auto c = a.us_ <=> b.us_; c != 0) return c;
    return a.hasZone() <=> b.hasZone();
  }

 private:
  std::int64_t us_ = 0;  // microseconds since the epoch: UTC when zoned, wall clock when naive
  const date::time_zone* zone_ = nullptr;
};

// A wall-clock time as Timestamp::text() shows it: "2024-03-01 09:30:00", ".ffffff" when there
// are microseconds, and "-05:00" when an offset is given.
std::string wallText(date::local_time<Micros> wall, std::optional<std::chrono::seconds> offset);

using Cell = std::variant<std::monostate, bool, std::int64_t, double, std::string, date::year_month_day, Timestamp>;

// Nothing, or a NaN real.
bool isMissing(const Cell& c);
// Bools, integers and reals as a double; nullopt for anything else (a NaN real stays NaN).
std::optional<double> asNumber(const Cell& c);
bool isNumber(const Cell& c);

// JSON values to cells and back: null is nothing, lists and maps become their JSON text; a
// NaN or missing cell becomes null, dates "YYYY-MM-DD" and date-times their text().
Cell cellFromValue(const Value& v);
Value cellToValue(const Cell& c);

// Display text: "" for nothing, True/False, realText for reals, "YYYY-MM-DD",
// Timestamp::text().
std::string cellText(const Cell& c);
// Shortest round-trip text of a real, with ".0" on whole numbers ("2.5", "10.0", "1e+20",
// "NaN", "inf").
std::string realText(double x);

// A total order over present cells: numbers (bools, integers and reals compared by value)
// before texts (by code point), then dates, then date-times; nothing and NaN last.
std::weak_ordering compareCells(const Cell& a, const Cell& b);

// Arithmetic of two cells, as Column (column.hpp) describes it.
Cell operator+(const Cell& a, const Cell& b);
Cell operator-(const Cell& a, const Cell& b);
Cell operator*(const Cell& a, const Cell& b);
Cell operator/(const Cell& a, const Cell& b);

}  // namespace velkit
