/*
 * Implements table cells: date-times with or without a zone, their text and JSON forms, ordering,
 * and arithmetic on cells and columns. A Timestamp is a microsecond count plus an optional zone;
 * with a zone the count is a UTC instant, without one it is a wall-clock reading, and wall() gives
 * the local reading in both cases. Ordering ranks cells by kind first and compares values only
 * within a rank. Each operator ends in arith(), so missing values, mixed kinds and integer
 * overflow follow the same rules everywhere.
 */
#include "velkit/table/cell.hpp"

#include <fmt/format.h>

#include <cmath>
#include <sstream>

#include "velkit/errors.hpp"
#include "velkit/table/column.hpp"

namespace velkit {

// ---- Timestamp ----

Timestamp Timestamp::naive(date::local_time<Micros> wall) {
  Timestamp t;
  t.us_ = wall.time_since_epoch().count();
  return t;
}

Timestamp Timestamp::zoned(date::sys_time<Micros> instant, const date::time_zone* zone) {
  if (!zone) throw ValueError("Timestamp::zoned needs a zone");
  Timestamp t;
  t.us_ = instant.time_since_epoch().count();
  t.zone_ = zone;
  return t;
}

Timestamp Timestamp::zoned(date::local_time<Micros> wall, const date::time_zone* zone) {
  if (!zone) throw ValueError("Timestamp::zoned needs a zone");
  // A reading that occurs twice when clocks go back takes the first: 02:30 in Berlin on the
  // October change night is the summer-time one, 00:30 UTC. A reading skipped when clocks go
  // forward becomes the instant of the change.
  return zoned(date::sys_time<Micros>(zone->to_sys(wall, date::choose::earliest)), zone);
}

date::local_time<Micros> Timestamp::wall() const {
  if (!zone_) return date::local_time<Micros>(Micros(us_));
  return zone_->to_local(instant());
}

// The calendar day on the cell's own clock. Flooring keeps times before 1970 on the right day,
// where truncation would move them forward.
date::year_month_day Timestamp::date() const { return date::year_month_day(date::floor<date::days>(wall())); }

// Keeps the instant and changes the clock it is read on; localize() does the reverse, keeping the
// reading and fixing the instant.
Timestamp Timestamp::to(const date::time_zone* zone) const {
  if (!zone_) throw ValueError("cannot convert a date-time without zone; localize it first");
  return zoned(instant(), zone);
}

Timestamp Timestamp::localize(const date::time_zone* zone) const {
  if (zone_) throw ValueError("date-time already has a zone; convert it instead");
  return zoned(wall(), zone);
}

std::string Timestamp::text() const {
  if (!zone_) return wallText(wall(), std::nullopt);
  // Zone rules are looked up by whole seconds. The same offset then shifts the instant and forms
  // the suffix, so the two always agree.
  const auto offset = zone_->get_info(date::floor<std::chrono::seconds>(instant())).offset;
  return wallText(date::local_time<Micros>((instant() + offset).time_since_epoch()), offset);
}

std::string Timestamp::format(const char* fmt) const {
  auto secs = date::floor<std::chrono::seconds>(instant());
  if (zone_) return date::format(fmt, date::make_zoned(zone_, secs));
  // Without a zone the count is already a wall reading, so it is only relabelled as local time,
  // not shifted. Both branches drop the fraction of a second.
  return date::format(fmt, date::local_seconds(secs.time_since_epoch()));
}

// ---- wall-clock text ----

namespace {

// Holds for 0 to 99 only; 100 would write ':' as its first character.
void twoDigits(char* at, long value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

// The text of a wall time in years 1000 to 9999, written digit by digit into `text` (room for
// "YYYY-MM-DD HH:MM:SS.ffffff+HH:MM"); answers its length, or 0 for another year.
std::size_t writeWallText(char* text, date::local_time<Micros> wall, std::optional<std::chrono::seconds> offset) {
  const auto day = date::floor<date::days>(wall);
  const date::year_month_day ymd(day);
  const int year = static_cast<int>(ymd.year());
  if (year < 1000 || year > 9999) return 0;
  // Never negative, because `day` is floored: one microsecond before 1970 gives 23:59:59.999999 on
  // the day before.
  const auto us = (wall - day).count();
  const auto secs = us / 1'000'000, fraction = us % 1'000'000;
  twoDigits(text, year / 100);
  twoDigits(text + 2, year % 100);
  text[4] = '-';
  twoDigits(text + 5, static_cast<unsigned>(ymd.month()));
  text[7] = '-';
  twoDigits(text + 8, static_cast<unsigned>(ymd.day()));
  text[10] = ' ';
  // 3725 seconds give 01, then 62 % 60 = 02, then 05.
  twoDigits(text + 11, secs / 3600);
  text[13] = ':';
  twoDigits(text + 14, secs / 60 % 60);
  text[16] = ':';
  twoDigits(text + 17, secs % 60);
  std::size_t size = 19;
  if (fraction) {
    text[size++] = '.';
    // Always six digits, leading zeros kept: 1500 microseconds become ".001500".
    for (long scale = 100'000; scale > 0; scale /= 10) text[size++] = static_cast<char>('0' + fraction / scale % 10);
  }
  if (offset) {
    // Seconds of an offset are cut off. The sign is written apart from the digits, so -210 minutes
    // give "-03:30".
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(*offset).count();
    text[size] = minutes < 0 ? '-' : '+';
    twoDigits(text + size + 1, std::abs(minutes) / 60);
    text[size + 3] = ':';
    twoDigits(text + size + 4, std::abs(minutes) % 60);
    size += 6;
  }
  return size;
}

}  // namespace

std::string wallText(date::local_time<Micros> wall, std::optional<std::chrono::seconds> offset) {
  // The longest text is exactly 32 characters: 19 for date and time, 7 for the fraction, 6 for the
  // offset. No terminator is stored, so the length is passed on.
  char text[32];
  if (std::size_t size = writeWallText(text, wall, offset)) return std::string(text, size);
  // Years of other widths, as the date library writes them.
  const auto secs = date::floor<std::chrono::seconds>(wall);
  std::string out = date::format("%F %T", secs);
  // The remainder is non-negative because secs is floored, also for times before 1970.
  if (auto us = (wall - secs).count()) out += fmt::format(".{:06d}", us);
  if (offset) {
    const auto mins = std::chrono::duration_cast<std::chrono::minutes>(*offset).count();
    out += fmt::format("{}{:02d}:{:02d}", mins < 0 ? '-' : '+', std::abs(mins) / 60, std::abs(mins) % 60);
  }
  return out;
}

// ---- cells ----

bool isMissing(const Cell& c) {
  // NaN counts as missing here, though isNumber() accepts it and arith() computes with it.
  if (std::holds_alternative<std::monostate>(c)) return true;
  if (auto* d = std::get_if<double>(&c)) return std::isnan(*d);
  return false;
}

// Text is not parsed; it gives no number. Integers beyond 2^53 may be rounded.
std::optional<double> asNumber(const Cell& c) {
  if (auto* d = std::get_if<double>(&c)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&c)) return static_cast<double>(*i);
  if (auto* b = std::get_if<bool>(&c)) return *b ? 1.0 : 0.0;
  return std::nullopt;
}

bool isNumber(const Cell& c) {
  return std::holds_alternative<double>(c) || std::holds_alternative<std::int64_t>(c) ||
         std::holds_alternative<bool>(c);
}

Cell cellFromValue(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean: return v.get<bool>();
    case Value::value_t::number_integer: return v.get<std::int64_t>();
    case Value::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      // Integers above 9223372036854775807 do not fit the signed cell and become reals, possibly
      // rounded.
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return static_cast<double>(u);
      return static_cast<std::int64_t>(u);
    }
    case Value::value_t::number_float: return v.get<double>();
    case Value::value_t::string: return v.get<std::string>();
    case Value::value_t::null:
    case Value::value_t::discarded: return std::monostate{};
    // Arrays and objects have no cell kind of their own and are kept as their JSON text.
    default: return v.dump();
  }
}

namespace {
std::string dateText(const date::year_month_day& d) { return date::format("%F", d); }
}  // namespace

std::string realText(double x) {
  if (std::isnan(x)) return "NaN";
  std::string s = fmt::format("{}", x);
  // Only digits and a sign means a whole number, so 3.0 prints "3" and becomes "3.0"; "inf" and
  // "1e+20" contain other characters and stay.
  if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
  return s;
}

// Dates and date-times become text, so reading them back with cellFromValue() yields text cells.
// NaN becomes null, as JSON has no such number.
Value cellToValue(const Cell& c) {
  return std::visit(
      [](const auto& x) -> Value {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return nullptr;
        else if constexpr (std::is_same_v<T, date::year_month_day>) return dateText(x);
        else if constexpr (std::is_same_v<T, Timestamp>) return x.text();
        else if constexpr (std::is_same_v<T, double>) return std::isnan(x) ? Value(nullptr) : Value(x);
        else return x;
      },
      c);
}

// A missing cell gives empty text, while a NaN real gives "NaN".
std::string cellText(const Cell& c) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return "";
        else if constexpr (std::is_same_v<T, bool>) return x ? "True" : "False";
        else if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(x);
        else if constexpr (std::is_same_v<T, double>) return realText(x);
        else if constexpr (std::is_same_v<T, std::string>) return x;
        else if constexpr (std::is_same_v<T, date::year_month_day>) return dateText(x);
        else return x.text();
      },
      c);
}

namespace {
int rank(const Cell& c) {
  // Tested before the kind, so NaN joins the missing cells, which sort last, and compareNumbers()
  // never sees one. Booleans, integers and reals share rank 0 and compare by value; text, dates
  // and date-times follow.
  if (isMissing(c)) return 4;
  switch (c.index()) {
    case 1:
    case 2:
    case 3: return 0;
    case 4: return 1;
    case 5: return 2;
    default: return 3;
  }
}

std::weak_ordering compareNumbers(const Cell& a, const Cell& b) {
  auto ia = std::get_if<std::int64_t>(&a);
  auto ib = std::get_if<std::int64_t>(&b);
  // Two integers compare exactly. Mixed pairs go through long double, which holds every 64-bit
  // integer where its mantissa has 64 bits: 9007199254740993 then stays above the real
  // 9007199254740992.0, though both would be equal as doubles.
  if (ia && ib) return *ia <=> *ib;
  auto wide = [](const Cell& c) -> long double {
    if (auto* i = std::get_if<std::int64_t>(&c)) return static_cast<long double>(*i);
    return static_cast<long double>(*asNumber(c));
  };
  long double x = wide(a), y = wide(b);
  return x < y ? std::weak_ordering::less : y < x ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}
}  // namespace

std::weak_ordering compareCells(const Cell& a, const Cell& b) {
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra <=> rb;
  switch (ra) {
    case 0: return compareNumbers(a, b);
    // Compares bytes, so "B" sorts before "a".
    case 1: return std::get<std::string>(a).compare(std::get<std::string>(b)) <=> 0;
    case 2: {
      auto x = date::sys_days(std::get<date::year_month_day>(a)), y = date::sys_days(std::get<date::year_month_day>(b));
      return x.time_since_epoch().count() <=> y.time_since_epoch().count();
    }
    case 3: return std::get<Timestamp>(a) <=> std::get<Timestamp>(b);
    // Missing cells are all equivalent, NaN included, which keeps the order consistent for
    // sorting.
    default: return std::weak_ordering::equivalent;
  }
}

// ---- arithmetic ----

namespace {

// The caller must have checked isIntLike(); for other kinds std::get throws.
std::int64_t asInt(const Cell& c) {
  if (auto* b = std::get_if<bool>(&c)) return *b ? 1 : 0;
  return std::get<std::int64_t>(c);
}

bool isIntLike(const Cell& c) { return std::holds_alternative<std::int64_t>(c) || std::holds_alternative<bool>(c); }

[[noreturn]] void unsupported(char op, const Cell& a, const Cell& b) {
  throw ValueError(fmt::format("unsupported operand kinds for {}: '{}' and '{}'", op, cellText(a), cellText(b)));
}

Cell arith(char op, const Cell& a, const Cell& b) {
  // Comes before the kind checks, so missing plus text is missing, not an error.
  if (std::holds_alternative<std::monostate>(a) || std::holds_alternative<std::monostate>(b)) return std::monostate{};
  if (op == '+' && std::holds_alternative<std::string>(a) && std::holds_alternative<std::string>(b))
    return std::get<std::string>(a) + std::get<std::string>(b);
  if (!isNumber(a) || !isNumber(b)) unsupported(op, a, b);
  // Division skips this branch, so 7 / 2 is 3.5. Booleans count as 0 and 1, and true + true is the
  // integer 2.
  if (op != '/' && isIntLike(a) && isIntLike(b)) {
    std::int64_t x = asInt(a), y = asInt(b), r = 0;
    bool overflow = op == '+'   ? __builtin_add_overflow(x, y, &r)
                    : op == '-' ? __builtin_sub_overflow(x, y, &r)
                                : __builtin_mul_overflow(x, y, &r);
    // On overflow the result is computed again as a real: 9223372036854775807 + 1 gives about
    // 9.22e18 instead of wrapping.
    if (!overflow) return r;
  }
  double x = *asNumber(a), y = *asNumber(b);
  switch (op) {
    case '+': return x + y;
    case '-': return x - y;
    case '*': return x * y;
    // Only '/' gets here. Dividing by zero does not throw: it gives an infinity, or NaN for 0 / 0.
    default: return x / y;
  }
}

// Pairs cells by position; the lengths must match, and a cell pair that arith() refuses abandons
// the whole result.
Column zipColumns(char op, const Column& a, const Column& b) {
  if (a.size() != b.size())
    throw ValueError(fmt::format("columns of different lengths ({} and {})", a.size(), b.size()));
  Column out;
  out.reserve(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out.push_back(arith(op, a[i], b[i]));
  return out;
}

// The scalar is the right-hand operand, which matters for '-' and '/'.
Column withScalar(char op, const Column& a, const Cell& b) {
  Column out;
  out.reserve(a.size());
  for (const auto& c : a) out.push_back(arith(op, c, b));
  return out;
}

}  // namespace

Cell operator+(const Cell& a, const Cell& b) { return arith('+', a, b); }
Cell operator-(const Cell& a, const Cell& b) { return arith('-', a, b); }
Cell operator*(const Cell& a, const Cell& b) { return arith('*', a, b); }
Cell operator/(const Cell& a, const Cell& b) { return arith('/', a, b); }

Column operator+(const Column& a, const Column& b) { return zipColumns('+', a, b); }
Column operator-(const Column& a, const Column& b) { return zipColumns('-', a, b); }
Column operator*(const Column& a, const Column& b) { return zipColumns('*', a, b); }
Column operator/(const Column& a, const Column& b) { return zipColumns('/', a, b); }
Column operator+(const Column& a, const Cell& b) { return withScalar('+', a, b); }
Column operator-(const Column& a, const Cell& b) { return withScalar('-', a, b); }
Column operator*(const Column& a, const Cell& b) { return withScalar('*', a, b); }
Column operator/(const Column& a, const Cell& b) { return withScalar('/', a, b); }
// Multiplying by -1 brings in the rules of arith(): missing stays missing, true becomes -1, text
// throws, and the lowest 64-bit integer, whose negation does not fit, becomes a real.
Column operator-(const Column& a) { return withScalar('*', a, Cell(std::int64_t{-1})); }

}  // namespace velkit
