/*
 * Walks the option chain of one symbol and qualifies the put and call of each strike that expires
 * within a window of days starting today. The chain command supplies the data as nested maps:
 * chain key, then expiration, then strikes. Names are built from these, turned into contracts and
 * passed to the contract store one expiration at a time. The command answers null, so its outcome
 * shows only in the log and in what the store keeps.
 */
#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/market_time.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/instruments.hpp"

namespace quorvane {

struct IOpPreQualify : IOp {
  static constexpr const char* doc = R"(Pre-qualify FOP contracts ahead of time for same-day expiration trading.

IBKR refuses to qualify valid FOP contracts on the day they expire, but we can cache them ahead of time.

Usage:
    prequalify <symbol> [days] [verbose] [overwrite] [tradingClass]

Arguments:
    * symbol: Underlying symbol
    * days: Calendar days ahead to qualify (default: 15)
    * verbose: Any word logs the qualification results (default: off)
    * overwrite: Any word qualifies again contracts already cached (default: off)
    * tradingClass: If you need to disambiguate your contracts, you can add a custom trading class. Default: unused

Returns:
    Contracts pre-qualified and cached. No return value.

Examples:
    prequalify AAPL
    prequalify AAPL 30)";

  // A century either way: past every listed expiration, and the window's end stays a date.
  static constexpr long long kDaysLimit = 36600;

  std::string symbol;
  // 0 leaves only today's expirations; a negative number puts the window's end before today, so
  // nothing is qualified.
  long long days = 15;
  bool verbose = false;
  bool overwrite = false;
  std::string tradingClass;

  std::vector<DArg> argmap() override {
    // Tests only that a word is there: "no" or "false" switches the flag on too.
    auto flag = [](const std::string& w) { return !w.empty(); };
    return {
        velkit::arg("symbol", symbol, velkit::upper),
        velkit::arg("days", days, [](const std::string& w) { return velkit::toWhole<long long>(w, -kDaysLimit, kDaysLimit); },
                    {.deflt = 15}),
        velkit::arg("verbose", verbose, flag, {.deflt = false}),
        velkit::arg("overwrite", overwrite, flag, {.deflt = false}),
        velkit::arg("tradingClass", tradingClass, {.deflt = std::string(),
                    .desc = "If you need to disambiguate your contracts, you can add a custom trading class. Default: unused"}),
    };
  }

  asio::awaitable<Value> run() override {
    auto local = easternNow().get_local_time();
    // Takes the calendar day in Eastern time and relabels it as sys_days without shifting it, so
    // the window does not depend on the host's time zone.
    date::sys_days today{date::floor<date::days>(local).time_since_epoch()};
    date::sys_days last = today + date::days(days);
    std::string suffix = tradingClass.empty() ? "" : "-" + tradingClass;

    Value chains = co_await runoplive("chain", symbol);
    if (!chains.is_object()) throw velkit::ValueError("chain answered no result map");
    for (const auto& [key, expirations] : chains.items()) {
      if (!expirations.is_object()) throw velkit::ValueError("chain entry for " + key + " is no expiration map");
      Value dates = Value::array();
      for (const auto& [exp, strikes] : expirations.items()) dates.push_back(exp);
      spdlog::info("[{}] Qualifying contracts for dates between {} and {}: {}", key,
                   date::format("%Y-%m-%d", today), date::format("%Y-%m-%d", last), dates.dump());
      for (const auto& [exp, strikes] : expirations.items()) {
        date::sys_days d{parseYyyymmdd(exp)};
        // Both ends count: with 15 days from 1 March, expirations from 1 to 16 March are kept.
        if (d < today || d > last) continue;
        std::vector<std::string> names;
        for (const auto& s : strikes) {
          double strike = s.get<double>();
          // Two names for each strike, so 40 strikes give 80 names.
          for (const char* right : {"P", "C"})
            names.push_back(occName(symbol, exp, right, strike) + suffix);
        }
        spdlog::info("[{} :: {}] Qualifying {} contracts (overwrite: {})...", symbol, exp, names.size(),
                     overwrite ? "True" : "False");
        std::vector<Contract> contracts;
        // A name that yields no contract is dropped, so fewer contracts may be sent than the log
        // line above counts.
        for (const auto& name : names)
          if (auto c = contractForName(name)) contracts.push_back(*c);
        auto got = co_await state->contracts().qualify(contracts, overwrite);
        if (verbose) {
          Value shown = Value::array();
          // A contract that came back empty is shown as false, which keeps the list in step with
          // the answers.
          for (const auto& g : got) shown.push_back(g ? toValue(*g) : Value(false));
          spdlog::info("{}", shown.dump());
        }
      }
    }
    co_return nullptr;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(quotes, prequalify, IOpPreQualify, "prequalify")
