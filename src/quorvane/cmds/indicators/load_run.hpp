#pragma once
// The run shared by deltaload and gammaload, which differ only in the Greek they read.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/indicators/exposure.hpp"
#include "quorvane/core/app_core.hpp"

namespace quorvane::indicators {

boost::asio::awaitable<Value> runLoad(AppCore& state, Greek greek, std::string symbol, const std::string& expiration,
                                      const std::vector<std::string>& method);

}  // namespace quorvane::indicators

namespace quorvane {

// The command over `runLoad` for one Greek. Each command derives from it and gives its own
// help text (`doc`), which the template leaves out so that no command registers without one.
template <indicators::Greek G>
struct IOpLoad : IOp {
  std::string symbol;
  std::string expiration;
  std::vector<std::string> method;

  std::vector<DArg> argmap() override {
    return {velkit::arg("symbol", symbol), velkit::arg("expiration", expiration), velkit::arg("*method", method)};
  }

  asio::awaitable<Value> run() override {
    co_return co_await indicators::runLoad(*state, G, symbol, expiration, method);
  }
};

}  // namespace quorvane
