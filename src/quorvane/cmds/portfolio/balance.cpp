/*
 * Logs the session's account summary as indented JSON, either whole or cut down to the fields
 * whose names start with one of the given words. The cut affects the log alone: the full summary
 * is returned either way.
 */
#include "quorvane/cmds/base.hpp"
#include "quorvane/core/session_values.hpp"

namespace quorvane {

struct IOpBalance : IOp {
  static constexpr const char* doc = R"(Display account balance summary with available funds and buying power.

Usage:
    balance [field...]

Arguments:
    * field: Specific balance fields to display (optional). Partial match supported.

Examples:
    # Show full balance
    balance

    # Show specific field
    balance AvailableFunds

    # Show multiple fields
    balance AvailableFunds BuyingPower)";

  std::vector<std::string> fields;

  std::vector<DArg> argmap() override { return {velkit::arg("*fields", fields)}; }

  asio::awaitable<Value> run() override {
    Value summary = state->session().summary();
    if (fields.empty()) {
      spdlog::info("{}", summary.dump(4));
      co_return summary;
    }
    std::vector<std::string> prefixes;
    for (const auto& f : fields) prefixes.push_back(velkit::lower(f));
    Value shown = Value::object();
    for (const auto& [name, value] : summary.items()) {
      const std::string lname = velkit::lower(name);
      // Both sides are in lower case, so "avail" picks AvailableFunds while "funds" does not. One
      // matching prefix is enough, hence the break.
      for (const auto& p : prefixes)
        if (lname.starts_with(p)) {
          shown[name] = value;
          break;
        }
    }
    spdlog::info("{}", shown.dump(4));
    co_return summary;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(portfolio, balance, IOpBalance, "balance")
