#include "velkit/json/json.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace velkit {
namespace {

namespace dom = simdjson::dom;

static_assert(kJsonPadding >= simdjson::SIMDJSON_PADDING);

// Each thread keeps one simdjson parser, and its buffers (about 14 bytes of address space for
// each byte of text, of which a document touches only what its values need), for documents up
// to this size: reading a large document again then costs no fresh pages. After a larger one
// the buffers are given back.
constexpr std::size_t kKeptCapacity = std::size_t{64} << 20;
// Objects with up to this many members look for a duplicate key by a plain scan.
constexpr std::size_t kScannedMembers = 16;

thread_local dom::parser threadParser{};

// Gives back the thread's parser buffers when the last document was a large one.
void trimParser() {
  if (threadParser.capacity() > kKeptCapacity) threadParser = dom::parser{};
}

// Thrown by the builder when only nlohmann's own reading gives the right result.
struct LeaveToNlohmann {};

// True when the text holds the integer token "-0" (a minus, a zero, and no digit, fraction or
// exponent after it). simdjson reads it as the integer 0, nlohmann as number_integer 0 rather
// than the number_unsigned it gives "0". A match inside a string only costs the slower path.
// Texts full of dates ("2024-01-02") hold many "-0": the scan looks at 16 places at once.
bool holdsNegativeZeroInteger(std::string_view t) {
  auto endsNumber = [](char c) { return !(c >= '0' && c <= '9') && c != '.' && c != 'e' && c != 'E'; };
  using Bytes16 = char __attribute__((vector_size(16)));
  std::size_t i = 0;
  for (; i + 18 <= t.size(); i += 16) {
    Bytes16 a, b, c;  // the bytes at i, i + 1 and i + 2 of each of the 16 places
    std::memcpy(&a, t.data() + i, 16);
    std::memcpy(&b, t.data() + i + 1, 16);
    std::memcpy(&c, t.data() + i + 2, 16);
    auto hit = (a == '-') & (b == '0') & ~((c >= '0') & (c <= '9')) & (c != '.') & (c != 'e') & (c != 'E');
    std::uint64_t halves[2];
    std::memcpy(halves, &hit, 16);
    if (halves[0] | halves[1]) return true;
  }
  for (; i + 1 < t.size(); ++i) {
    if (t[i] == '-' && t[i + 1] == '0' && (i + 2 == t.size() || endsNumber(t[i + 2]))) return true;
  }
  return false;
}

// Where the builder constructs a value, from the argument of one of Value's constructors: at
// the end of an array, as a new member of an object, or over a slot (the root, the value of a
// duplicate key). Each answers the value it made.
struct AtEnd {
  Value::array_t& vec;
  template <class A>
  Value& operator()(A&& a) { return vec.emplace_back(std::forward<A>(a)); }
};
struct AsMember {
  Value::object_t& map;
  std::string_view key;
  template <class A>
  Value& operator()(A&& a) { return map.emplace_back(key, std::forward<A>(a)).second; }
};
struct Over {
  Value& slot;
  template <class A>
  Value& operator()(A&& a) { return slot = Value(std::forward<A>(a)); }
};

// Builds the Value tree from simdjson's document. Each value is constructed in its final place
// with its kind, and containers are then filled in place: no temporary Value is made, moved or
// destroyed on the way.
class Builder {
 public:
  explicit Builder(std::string_view text) : text_(text) {}

  Value build(dom::element root) {
    Value out;
    put(Over{out}, root);
    return out;
  }

 private:
  template <class Place>
  void put(Place place, dom::element el) {
    switch (el.type()) {
      case dom::element_type::ARRAY: {
        dom::array items = el.get_array().value_unsafe();
        auto& vec = *place(Value::value_t::array).template get_ptr<Value::array_t*>();
        vec.reserve(items.size());
        for (dom::element item : items) put(AtEnd{vec}, item);
        break;
      }
      case dom::element_type::OBJECT:
        fillObject(*place(Value::value_t::object).template get_ptr<Value::object_t*>(), el.get_object().value_unsafe());
        break;
      case dom::element_type::STRING:
        place(el.get_string().value_unsafe());
        break;
      case dom::element_type::INT64: {
        std::int64_t v = el.get_int64().value_unsafe();
        if (v == 0 && zeroMayBeNegative()) throw LeaveToNlohmann{};
        if (v >= 0)
          place(static_cast<std::uint64_t>(v));
        else
          place(v);
        break;
      }
      case dom::element_type::UINT64:
        place(el.get_uint64().value_unsafe());
        break;
      case dom::element_type::DOUBLE:
        place(el.get_double().value_unsafe());
        break;
      case dom::element_type::BOOL:
        place(el.get_bool().value_unsafe());
        break;
      case dom::element_type::NULL_VALUE:
        place(nullptr);
        break;
    }
  }

  void fillObject(Value::object_t& map, dom::object members) {
    const std::size_t n = members.size();
    map.reserve(n);  // the pairs' keys are const: growing the vector would copy them
    const bool unique = n > kScannedMembers && !hasDuplicateKey(members, n);
    for (dom::key_value_pair m : members) {
      Value* slot = nullptr;
      if (!unique) {
        for (auto& kv : map) {
          if (sameKey(kv.first, m.key)) {
            slot = &kv.second;  // nlohmann's way: the last value, at the first key's place
            break;
          }
        }
      }
      if (slot)
        put(Over{*slot}, m.value);
      else
        put(AsMember{map, m.key}, m.value);
    }
  }

  // Most keys of one object differ in length or in their first byte: those are told apart
  // without a call to compare the rest.
  static bool sameKey(const std::string& a, std::string_view b) {
    return a.size() == b.size() && (b.empty() || (a[0] == b[0] && std::memcmp(a.data(), b.data(), b.size()) == 0));
  }

  bool hasDuplicateKey(dom::object members, std::size_t n) {
    keys_.clear();
    keys_.reserve(n);
    for (dom::key_value_pair m : members) keys_.push_back(m.key);
    std::sort(keys_.begin(), keys_.end());
    return std::adjacent_find(keys_.begin(), keys_.end()) != keys_.end();
  }

  bool zeroMayBeNegative() {
    if (negativeZero_ < 0) negativeZero_ = holdsNegativeZeroInteger(text_) ? 1 : 0;
    return negativeZero_ == 1;
  }

  std::string_view text_;
  int negativeZero_ = -1;  // unknown until an integer 0 is met
  std::vector<std::string_view> keys_;
};

// Finds where a text simdjson refused goes wrong by nlohmann's reading of it, stopping at
// nlohmann's first fault or at the first array or object nested past kJsonMaxDepth.
struct FaultFinder : Value::json_sax_t {
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool key(string_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    byte = position;
    id = ex.id >= 100 && ex.id < 200 ? ex.id : 101;
    message = describe(ex.what());
    return false;
  }

  bool enter() {
    if (++depth <= kJsonMaxDepth) return true;
    tooDeep = true;
    return false;
  }
  bool leave() {
    --depth;
    return true;
  }

  // nlohmann's message less its "[json.exception.<kind>.<id>] " prefix and its own position.
  static std::string describe(std::string_view what) {
    if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    if (what.starts_with("parse error")) {
      if (auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
    }
    return std::string(what);
  }

  std::size_t depth = 0;
  bool tooDeep = false;
  std::size_t byte = 0;  // set on a fault nlohmann reports
  int id = 101;
  std::string message;
};

// The offset (from 1) of the bracket that opens level kJsonMaxDepth + 1, in a text whose
// beginning up to there is well-formed.
std::size_t deepBracketOffset(std::string_view t) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kJsonMaxDepth) return i + 1;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return t.size() + 1;
}

// What a text simdjson refused reads as: a parse_error naming the fault, or, for the few
// texts nlohmann reads and simdjson does not (integers beyond 64 bits), nlohmann's Value.
Value readRefused(std::string_view text) {
  FaultFinder finder;
  Value::sax_parse(text, &finder);
  if (finder.byte != 0) throw Value::parse_error::create(finder.id, finder.byte, finder.message, nullptr);
  if (finder.tooDeep)
    throw Value::parse_error::create(
        101, deepBracketOffset(text),
        "arrays and objects nest deeper than " + std::to_string(kJsonMaxDepth) + " levels", nullptr);
  // nlohmann ends its input at a NUL byte and ignores what follows; a NUL that it did not
  // refuse as a fault comes after the whole value.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    throw Value::parse_error::create(101, nul + 1, "a NUL byte after the JSON value", nullptr);
  return Value::parse(text);
}

Value read(std::string_view text, bool padded) {
  std::string_view body = text;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);  // nlohmann skips a byte order mark
  auto doc = threadParser.parse(body.data(), body.size(), !padded);
  if (doc.error()) {
    trimParser();
    if (doc.error() == simdjson::MEMALLOC) throw std::bad_alloc();
    return readRefused(text);
  }
  Value out;
  try {
    out = Builder(body).build(doc.value_unsafe());
  } catch (const LeaveToNlohmann&) {
    trimParser();
    return Value::parse(text);
  } catch (...) {
    trimParser();
    throw;
  }
  trimParser();
  return out;
}

}  // namespace

Value parseJson(std::string_view text) { return read(text, false); }

Value parseJson(const std::string& text) { return read(text, text.capacity() - text.size() >= kJsonPadding); }

Value parseJson(const char* text) { return read(std::string_view(text), false); }

}  // namespace velkit
