#include "quorvane/clients/yahoo_json.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "quorvane/clients/yahoo_session.hpp"
#include "quorvane/clients/yahoo_ticker.hpp"
#include "velkit/datetext/daterange.hpp"
#include "velkit/datetext/isodate.hpp"
#include "velkit/dispatch.hpp"
#include "velkit/errors.hpp"

namespace quorvane::clients::yahoojson {

using velkit::Cell;
using velkit::Value;


// A JSON null that stays valid (a default-made element has no document behind it).
element nullElement() {
  static simdjson::dom::parser parser;
  static const element null = parser.parse(std::string_view("null")).value();
  return null;
}

// The element as a list or map held in a local (ranging over a temporary result dangles); an
// empty one for any other kind.
simdjson::dom::array arrayOf(const element& e) {
  static simdjson::dom::parser parser;
  static const simdjson::dom::array none = parser.parse(std::string_view("[]")).get_array().value();
  simdjson::dom::array a;
  if (e.get(a)) return none;
  return a;
}

simdjson::dom::object objectOf(const element& e) {
  static simdjson::dom::parser parser;
  static const simdjson::dom::object none = parser.parse(std::string_view("{}")).get_object().value();
  simdjson::dom::object o;
  if (e.get(o)) return none;
  return o;
}

// A figure as the service writes it: a number, or {"raw": number, "fmt": text}; {} and null
// are no figure.
bool figure(element e, element& out) {
  if (e.is_object()) {
    if (e["raw"].get(out)) return false;
  } else {
    out = e;
  }
  return !out.is_null();
}

bool isNum(const element& e) {
  auto t = e.type();
  return t == element_type::DOUBLE || t == element_type::INT64 || t == element_type::UINT64;
}

double numOf(const element& e) {
  switch (e.type()) {
    case element_type::DOUBLE: return e.get_double().value_unsafe();
    case element_type::INT64: return static_cast<double>(e.get_int64().value_unsafe());
    case element_type::UINT64: return static_cast<double>(e.get_uint64().value_unsafe());
    default: return kNaN;
  }
}

// The member's figure as a real; NaN when absent, null, empty or not a number.
double realAt(const element& obj, std::string_view key) {
  element v, f;
  if (obj[key].get(v) || !figure(v, f) || !isNum(f)) return kNaN;
  return numOf(f);
}

// The member's figure as a cell: numbers as they are (integers stay whole), texts as texts.
Cell cellAt(const element& obj, std::string_view key) {
  element v, f;
  if (obj[key].get(v) || !figure(v, f)) return {};
  switch (f.type()) {
    case element_type::INT64: return f.get_int64().value_unsafe();
    case element_type::UINT64: return static_cast<double>(f.get_uint64().value_unsafe());
    case element_type::DOUBLE: return f.get_double().value_unsafe();
    case element_type::STRING: return std::string(f.get_string().value_unsafe());
    case element_type::BOOL: return f.get_bool().value_unsafe();
    default: return {};
  }
}

std::string textAt(const element& obj, std::string_view key) {
  std::string_view s;
  if (obj[key].get(s)) return "";
  return std::string(s);
}

RangeTally::~RangeTally() {
  if (count_ > 0) spdlog::warn("Yahoo Finance {}: {} figure(s) out of range taken as missing", reading_, count_);
}

std::optional<date::sys_seconds> RangeTally::moment(double s) {
  if (std::isnan(s)) return std::nullopt;
  // Compared as reals before any cast: figures past the supported dates never reach an integer.
  auto bound = [](std::chrono::system_clock::time_point t) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
  };
  if (!(s >= bound(velkit::firstSupportedMoment()) && s <= bound(velkit::lastSupportedMoment()))) {
    ++count_;
    return std::nullopt;
  }
  return date::sys_seconds(std::chrono::seconds(static_cast<long long>(s)));
}

std::optional<date::year_month_day> RangeTally::day(double epoch) {
  auto when = moment(epoch);
  if (!when) return std::nullopt;
  return date::year_month_day(date::floor<date::days>(*when));
}

Cell RangeTally::dateAt(const element& obj, std::string_view key) {
  auto d = day(realAt(obj, key));
  return d ? Cell(*d) : Cell();
}

Cell RangeTally::whole(double x, Cell none) {
  if (std::isnan(x)) return none;
  auto n = velkit::wholeOfReal(x);
  if (!n) {
    ++count_;
    return {};
  }
  return Cell(std::in_place_type<std::int64_t>, *n);
}

// "YYYY-MM-DDTHH:MM:SS" (anything after the seconds ignored) read as UTC.
date::sys_time<velkit::Micros> utcTime(std::string_view text) {
  auto day = text.size() >= 19 && text[10] == 'T' ? velkit::readIsoDate(text.substr(0, 10)) : std::nullopt;
  auto time = day ? velkit::readTimeOfDay(text.substr(11, 8)) : std::nullopt;
  if (!day || !time || !velkit::supportedDay(*day))
    throw yahooUnreadable("Yahoo Finance time is unreadable: " + std::string(text));
  return date::sys_days(*day) + *time;
}

std::string dateText(const date::year_month_day& d) { return date::format("%F", d); }

namespace {

// A map the service writes where a figure has no value: {} or only its display texts.
bool figureWithoutValue(const element& e) {
  for (auto [k, v] : objectOf(e)) {
    (void)v;
    if (k != "fmt" && k != "longFmt") return false;
  }
  return true;
}

}  // namespace

Value toValue(const element& e) {
  switch (e.type()) {
    case element_type::OBJECT: {
      element raw;
      if (!e["raw"].get(raw)) return toValue(raw);
      if (figureWithoutValue(e)) return nullptr;
      Value out = Value::object();
      for (auto [k, v] : objectOf(e)) out[std::string(k)] = toValue(v);
      return out;
    }
    case element_type::ARRAY: {
      Value out = Value::array();
      for (element v : arrayOf(e)) out.push_back(toValue(v));
      return out;
    }
    case element_type::INT64: return e.get_int64().value_unsafe();
    case element_type::UINT64: return e.get_uint64().value_unsafe();
    case element_type::DOUBLE: return e.get_double().value_unsafe();
    case element_type::STRING: return std::string(e.get_string().value_unsafe());
    case element_type::BOOL: return e.get_bool().value_unsafe();
    default: return nullptr;
  }
}

double percentOfFraction(double fraction) {
  // Shifting the decimal point of the shortest text keeps 0.0041 from becoming 0.41000000000000003.
  char text[64];
  auto [end, err] = std::to_chars(text, text + sizeof text, fraction, std::chars_format::scientific);
  if (err != std::errc() || !std::isfinite(fraction)) return fraction * 100;
  std::string_view written(text, static_cast<std::size_t>(end - text));
  auto e = written.find('e');
  int exponent = std::stoi(std::string(written.substr(e + 1))) + 2;
  return std::strtod((std::string(written.substr(0, e)) + "e" + std::to_string(exponent)).c_str(), nullptr);
}

Value figureValue(const element& obj, std::string_view key) {
  double x = realAt(obj, key);
  return std::isnan(x) ? Value(nullptr) : Value(x);
}

element listAt(const element& obj, std::string_view key) {
  element v;
  if (obj[key].get(v) || v.is_null()) return nullElement();
  if (!v.is_array()) throw yahooUnreadable("Yahoo Finance \"" + std::string(key) + "\" is not a list");
  return v;
}

const date::time_zone* zoneNamed(std::string_view name) {
  try {
    return date::locate_zone(name.empty() ? kNewYork : name);
  } catch (const std::exception&) {
    return date::locate_zone(kNewYork);
  }
}

void parseInto(simdjson::dom::parser& parser, const std::string& body, element& doc, const std::string& what) {
  if (auto err = parser.parse(body).get(doc))
    throw yahooUnreadable("Yahoo Finance " + what + " answer is not JSON: " + simdjson::error_message(err));
  if (!doc.is_object()) throw yahooUnreadable("Yahoo Finance " + what + " answer is not a map");
}

// {"<top>": {"result": [first, ...], "error": ...}}: the first result, or a null element when
// the list is empty or null. An error member throws YahooError.
element firstResult(const element& doc, std::string_view top, const std::string& what) {
  element inner;
  if (doc[top].get(inner) || !inner.is_object())
    throw yahooUnreadable("Yahoo Finance " + what + " answer lacks \"" + std::string(top) + "\"");
  element err;
  if (!inner["error"].get(err) && !err.is_null()) {
    std::string_view desc;
    std::string text = err["description"].get(desc) ? std::string(simdjson::to_string(err)) : std::string(desc);
    throw YahooError("Yahoo Finance error for " + what + ": " + text);
  }
  element result;
  if (inner["result"].get(result) || result.is_null()) return nullElement();
  if (!result.is_array()) throw yahooUnreadable("Yahoo Finance " + what + " \"result\" is not a list");
  auto arr = result.get_array().value_unsafe();
  if (arr.size() == 0) return nullElement();
  element first = arr.at(0).value_unsafe();
  if (!first.is_object()) throw yahooUnreadable("Yahoo Finance " + what + " result is not a map");
  return first;
}

bool present(const element& e) { return e.type() == element_type::OBJECT; }

void requireSymbol(const std::string& symbol) {
  if (!isUsableSymbol(symbol)) throw velkit::ValueError("Not a usable symbol: \"" + symbol + "\"");
}


}  // namespace quorvane::clients::yahoojson
