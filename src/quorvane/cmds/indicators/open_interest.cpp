/*
 * Turns a failed chain request into an ordinary reply with empty open interest and a reason, so
 * callers test `oi` alone and pass the same reply on for the error text.
 */
#include "quorvane/cmds/indicators/open_interest.hpp"

#include "quorvane/cmds/service_reply.hpp"

namespace quorvane::indicators {

boost::asio::awaitable<OpenInterestReply> openInterestOrNone(clients::ServiceRunPtr run, std::string symbol,
                                                             std::string expiration) {
  auto fetch = clients::getOptionChainOIFromTradier(std::move(run), std::move(symbol), std::move(expiration));
  auto asking = askService(std::move(fetch));
  auto reply = co_await std::move(asking);
  if (reply.value) co_return OpenInterestReply{std::move(*reply.value), {}};
  co_return OpenInterestReply{{}, reply.failure->what()};
}

std::string noOpenInterestMessage(const std::string& lead, const OpenInterestReply& reply) {
  // Lead "No data" with reason "timeout" gives "No data: timeout".
  return reply.reason.empty() ? lead : lead + ": " + reply.reason;
}

}  // namespace quorvane::indicators
