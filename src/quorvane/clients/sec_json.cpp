/*
 * Parses JSON answers into a caller-owned simdjson parser and reads single members from the
 * result, turning a missing or mistyped member into a fallback instead of an error.
 */
#include "quorvane/clients/sec_json.hpp"

#include <fmt/format.h>

#include <charconv>

#include "quorvane/clients/sec_edgar.hpp"
#include "velkit/dispatch.hpp"

namespace quorvane::clients::sec {

simdjson::padded_string_view paddedBody(const std::string& body, simdjson::padded_string& copy) {
  // simdjson may read past the end of the text, so the spare capacity must cover SIMDJSON_PADDING
  // bytes; otherwise the view points into `copy`, which has to outlive it.
  if (body.capacity() - body.size() >= simdjson::SIMDJSON_PADDING)
    return simdjson::padded_string_view(body.data(), body.size(), body.capacity());
  copy = simdjson::padded_string(body);
  return copy;
}

simdjson::dom::element parseSecJson(simdjson::dom::parser& parser, const std::string& body, const std::string& what) {
  simdjson::dom::element root;
  simdjson::padded_string copy;
  if (auto err = parser.parse(paddedBody(body, copy)).get(root))
    throw SecError(fmt::format("Malformed {}: {}", what, simdjson::error_message(err)));
  // The element points into `parser`, so it holds until that parser is destroyed or parses again;
  // `copy` may go, as the parser keeps its own strings.
  return root;
}

std::string textOf(simdjson::dom::element e, std::string_view key, std::string fallback) {
  std::string_view v;
  if (e[key].get_string().get(v)) return fallback;
  return std::string(v);
}

long long integerOf(simdjson::dom::element e, std::string_view key, long long fallback) {
  auto member = e[key];
  if (member.error()) return fallback;
  std::int64_t i;
  if (!member.get_int64().get(i)) return i;
  double d;
  if (!member.get_double().get(d)) return velkit::wholeOfReal(d).value_or(fallback);
  std::string_view s;
  if (!member.get_string().get(s)) {
    long long out = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The number must take up the whole text: "42" gives 42, "42 shares" the fallback.
    if (ec == std::errc() && p == s.data() + s.size()) return out;
  }
  return fallback;
}

long long cikOf(simdjson::simdjson_result<simdjson::dom::element> e) {
  if (e.error()) return 0;
  std::int64_t i;
  if (!e.get_int64().get(i)) return i;
  std::string_view s;
  if (!e.get_string().get(s) || s.empty()) return 0;
  long long out = 0;
  // Leading zeros are read as decimal, so "0000001234" gives 1234.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() ? out : 0;
}

std::string cikFileName(long long cik) { return fmt::format("CIK{:010d}", cik); }

}  // namespace quorvane::clients::sec
