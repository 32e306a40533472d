#pragma once
// A double as JSON text: byte for byte what Value(v).dump() writes, written into a buffer.
//
// dump writes the shortest decimal that reads back as the same double. Its digit search finds
// the shortest decimal inside the double's rounding interval narrowed on each side by under
// 1/128 of its half-width, and its layout is fixed (digits, a point and at least one digit after
// it) from 10^-4 up to below 10^15, with an exponent elsewhere.
//
// Most reals are the double nearest a decimal of at most 15 significant digits (prices, and
// numbers read from text in general); those digits are found directly, with no search. At 15
// digits or fewer such decimals lie further apart than a rounding interval is wide, so at most
// one of them rounds to the double, and a shorter one would be it too. A decimal found inside
// the interval with 1/32 of the half-width clear of both edges (more than the search narrows
// it) is therefore the search's answer as well. A double whose decimal lies nearer an edge, or
// that needs more digits, or lies outside 10^-7 up to 10^15, takes dump's own search; digits
// found directly below 10^-4 take dump's own layout.
//
// dump's search and layout are called here by their internal names in nlohmann_json
// (nlohmann::detail::dtoa_impl::grisu2 and format_buffer), and the narrowing above is that of
// its search. Both were checked against nlohmann_json 3.11.2 (NLOHMANN_JSON_VERSION_MAJOR,
// _MINOR, _PATCH 3, 11, 2; Debian package nlohmann-json3-dev 3.11.2-2). The writer's tests
// compare this text with dump's across the whole range of doubles: after an upgrade of the
// library they fail where the two part.
#include <cstddef>

namespace velkit {

// Room a real's text takes: a sign, 17 digits, a point and an exponent, or the fixed layouts,
// whose whole-word stores may reach past the text's end.
inline constexpr std::size_t kRealTextRoom = 32;

// Writes `v` at `p` as dump writes it ("null" when it is not finite) and answers the end of the
// text. `p` has kRealTextRoom bytes of room.
char* putRealText(char* p, double v);

}  // namespace velkit
