#include "quorvane/cmds/indicators/open_interest.hpp"

#include <spdlog/spdlog.h>

#include "quorvane/cmds/service_reply.hpp"

namespace quorvane::indicators {

boost::asio::awaitable<clients::OpenInterestMap> openInterestOrNone(clients::ServiceRunPtr run, std::string symbol,
                                                                   std::string expiration) {
  auto fetch = clients::getOptionChainOIFromTradier(std::move(run), std::move(symbol), std::move(expiration));
  auto asking = askService(std::move(fetch));
  auto reply = co_await std::move(asking);
  if (reply.value) co_return std::move(*reply.value);
  if (reply.failure->kind != clients::ServiceFailure::NotConfigured) spdlog::warn("[tradier] {}", reply.failure->what());
  co_return clients::OpenInterestMap{};
}

}  // namespace quorvane::indicators
