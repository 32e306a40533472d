#pragma once
// Open interest from the option-chain service, as the open-interest indicators read it.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "quorvane/clients/option_chains.hpp"

namespace quorvane::indicators {

// The open interest of one expiration; empty when the service gave none or the request failed.
// A failure other than a missing token is logged at warning level ("[tradier] <reason>").
boost::asio::awaitable<clients::OpenInterestMap> openInterestOrNone(clients::ServiceRunPtr run, std::string symbol,
                                                                   std::string expiration);

}  // namespace quorvane::indicators
