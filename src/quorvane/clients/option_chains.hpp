#pragma once
// The option-chain service: one expiration's chain of an underlying, and its open interest by
// strike and side, reached as the run's settings say.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/clients/service_error.hpp"
#include "quorvane/clients/service_run.hpp"

namespace quorvane::clients {

inline constexpr const char* kOptionChainPath = "/v1/markets/options/chains";

// The largest strike and open interest a record may carry; above them it is no real option.
inline constexpr double kMaxStrike = 1e7;
inline constexpr double kMaxOpenInterest = 1e10;

// One option record of a chain answer, as the indicators read it.
struct ChainRecord {
  double strike = 0;          // 0 when missing, null, zero or an empty text
  bool strikeNotNumber = false;  // present but neither a number nor an empty text
  std::string type;           // "option_type"; empty when missing or null
  double openInterest = 0;    // 0 when missing or null
  bool hasExpiration = false;  // "expiration_date" present, not null and not an empty text
  std::string expiration;     // its text ("" when it is no text)
  char occRight = 0;          // 'C' or 'P' read from the record's option name, 0 when none
};

// A decoded chain answer. `empty`: the body was JSON null or an empty map (the service gave
// nothing). Records keep the service's order; "options": null gives none. Records with an
// impossible number (a strike or open interest below 0 or above its maximum) are left out and
// counted in `skipped`.
struct ChainAnswer {
  bool empty = false;
  std::vector<ChainRecord> records;
  std::size_t skipped = 0;
};

// Open interest of one (strike, side) entry: a call when the type was "call", else a put.
struct OpenInterest {
  double strike = 0;
  bool call = false;
  double openInterest = 0;
};
using OpenInterestMap = std::vector<OpenInterest>;

// Reads a chain body (simdjson). Throws velkit::ValueError for a body that is not JSON or whose
// shape is not a chain: a top level other than a map or null, "options" other than a map or
// null, records that are not maps, an open interest that is not a number.
ChainAnswer parseChain(std::string_view body);

// GET the chain of `symbol` for `expiration` (YYYY-MM-DD) from <tradierUrl>, limited to
// optionChainTimeout, through the run (a service the run already closed fails at once).
// Skipped records are logged in one warning line. Failures throw ServiceError:
// NotConfigured without a token (nothing is sent), Transport or Timeout with a message naming
// the request, Refused for a status other than 2xx ("HTTP <status>: <the service's text>"),
// Unreadable for a body that is not a chain.
boost::asio::awaitable<ChainAnswer> fetchChain(ServiceRunPtr run, std::string symbol, std::string expiration);

// Open interest by (strike, side) of one expiration, failing as fetchChain does. A record
// without "option_type" takes its side from its option name; records without a strike or a
// side are left out.
boost::asio::awaitable<OpenInterestMap> getOptionChainOIFromTradier(ServiceRunPtr run, std::string symbol,
                                                                   std::string expiration);

}  // namespace quorvane::clients
