#pragma once
// Open interest from the option-chain service, as the open-interest indicators read it.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "quorvane/clients/option_chains.hpp"

namespace quorvane::indicators {

// The open interest of one expiration; `oi` is empty when the service gave none or the request
// failed, and `reason` then says why the request failed (empty when it was answered).
struct OpenInterestReply {
  clients::OpenInterestMap oi;
  std::string reason;
};
boost::asio::awaitable<OpenInterestReply> openInterestOrNone(clients::ServiceRunPtr run, std::string symbol,
                                                             std::string expiration);

// The indicators' answer when no open interest came: `lead`, then the failure's reason if any.
std::string noOpenInterestMessage(const std::string& lead, const OpenInterestReply& reply);

}  // namespace quorvane::indicators
