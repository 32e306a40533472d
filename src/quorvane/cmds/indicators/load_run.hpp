#pragma once
// The run shared by deltaload and gammaload, which differ only in the Greek they read.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "quorvane/cmds/indicators/exposure.hpp"
#include "quorvane/core/app_core.hpp"

namespace quorvane::indicators {

boost::asio::awaitable<Value> runLoad(AppCore& state, Greek greek, std::string symbol, const std::string& expiration,
                                      const std::vector<std::string>& method);

}  // namespace quorvane::indicators
