#pragma once
// Reading SEC EDGAR JSON answers with simdjson: a malformed or wrongly shaped body is a SecError
// naming what was read.
#include <simdjson.h>

#include <string>
#include <string_view>

namespace quorvane::clients::sec {

// `body` with simdjson's padding after it: the body itself when its spare capacity holds the
// padding (a body read from the day cache does), else a padded copy made in `copy`.
simdjson::padded_string_view paddedBody(const std::string& body, simdjson::padded_string& copy);

// Parses `body` into `parser` (in place when it is padded, see paddedBody); SecError
// "Malformed <what>: <reason>" on failure.
simdjson::dom::element parseSecJson(simdjson::dom::parser& parser, const std::string& body, const std::string& what);

// Members read leniently: a missing member or one of another type gives the fallback.
std::string textOf(simdjson::dom::element e, std::string_view key, std::string fallback = "");
long long integerOf(simdjson::dom::element e, std::string_view key, long long fallback = 0);

// A CIK written as digits (leading zeros allowed) or as a number; 0 when it is neither.
long long cikOf(simdjson::simdjson_result<simdjson::dom::element> e);

// "CIK" and the CIK padded to ten digits.
std::string cikFileName(long long cik);

}  // namespace quorvane::clients::sec
