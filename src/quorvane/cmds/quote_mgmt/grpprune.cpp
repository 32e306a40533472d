#include "quorvane/cmds/market_time.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "quorvane/cmds/quote_mgmt/groups.hpp"
#include "quorvane/core/instruments.hpp"

namespace quorvane {
namespace {

// Options of a day stay live until 16:15 US/Eastern; before then the previous calendar day
// is the last expired one.
date::year_month_day lastExpiredDay() {
  auto local = easternNow().get_local_time();
  auto day = date::floor<date::days>(local);
  date::hh_mm_ss tod{std::chrono::floor<std::chrono::minutes>(local - day)};
  bool beforeCutoff = tod.hours().count() < 16 || (tod.hours().count() == 16 && tod.minutes().count() < 15);
  return date::year_month_day{beforeCutoff ? day - date::days{1} : day};
}

// An option name (trading-class suffix allowed) expired on or before `cutoff`; a spread
// expires with its first expired leg. Other names never expire.
bool expired(const std::string& name, date::year_month_day cutoff) {
  if (auto legs = parseSpread(name)) {
    for (const auto& leg : *legs)
      if (expired(leg.name, cutoff)) return true;
    return false;
  }
  auto fields = parseContractOptionFields(velkit::upper(name));
  if (!fields) return false;
  try {
    return parseYyyymmdd(fields->date) <= cutoff;
  } catch (const velkit::ValueError&) {
    return false;  // digits that are no calendar date
  }
}

struct IOpQuoteClean : IOp {
  static constexpr const char* doc = R"(Remove expired options from a quote group.

Usage:
    grpprune <group>

Arguments:
    * group: Quote group name to clean

Returns:
    No return value.

Examples:
    grpprune mygroup)";

  std::string group;

  std::vector<DArg> argmap() override { return {velkit::arg("group", group)}; }

  asio::awaitable<Value> run() override {
    auto data = cache->get(groups::groupKey(group));
    if (!data || !truthy(*data)) {
      spdlog::error("No quote group found for name: {}", group);
      co_return nullptr;
    }
    // Names of a set or list; a map offers only its keys, which are no option names.
    std::vector<std::string> members;
    if (auto names = groups::memberNames(*data)) members = *names;
    else if (data->is_object())
      for (const auto& [k, v] : data->items()) members.push_back(k);

    auto cutoff = lastExpiredDay();
    std::vector<std::string> words{group};
    for (const auto& m : members)
      if (expired(m, cutoff)) {
        spdlog::info("Removing expired quote: {}", m);
        words.push_back(m);
      }
    std::string argtext = velkit::joinWords(words);
    co_await runoplive("grpdrop", argtext);
    co_return nullptr;
  }
};

}  // namespace
}  // namespace quorvane

QUORVANE_COMMAND(quote_mgmt, grpprune, IOpQuoteClean, "grpprune")
