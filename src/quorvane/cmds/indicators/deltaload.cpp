#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/indicators/load_run.hpp"

namespace quorvane {

struct IOpDeltaload : IOp {
  static constexpr const char* doc = "";

  std::string symbol;
  std::string expiration;
  std::vector<std::string> method;

  std::vector<DArg> argmap() override {
    return {velkit::arg("symbol", symbol), velkit::arg("expiration", expiration), velkit::arg("*method", method)};
  }

  asio::awaitable<Value> run() override {
    co_return co_await indicators::runLoad(*state, indicators::Greek::Delta, symbol, expiration, method);
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(indicators, deltaload, IOpDeltaload, "deltaload")
