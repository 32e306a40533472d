/*
 * Clears parts of the shared state: highs and lows of spread quotes, profit fields of the account
 * status, or whole quote rows. The first argument picks one branch of `run`. The first two kinds
 * change the state directly, while row removal goes through the `rm` command, fed with row
 * positions or contract ids. Positions are valid only for the list they were read from, so each
 * helper builds them from a fresh listing just before the call.
 */
#include <fmt/ranges.h>

#include <algorithm>
#include <set>

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/market_time.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/quote_view.hpp"
#include "quorvane/core/session_values.hpp"

namespace quorvane {

struct IOpClearDetails : IOp {
  static constexpr const char* doc = R"(Clear toolbar or account status details.

Usage:
    clear <what> [extra]

Arguments:
    * what: What to clear ('highlow', 'pnl', 'noquote', 'opt', 'expired', 'unused')
    * extra: Optional extra parameter (e.g., 'today' for expired)

Returns:
    None (operates on state directly)

Examples:
    # Clear high/low values
    clear highlow

    # Clear PnL fields
    clear pnl

    # Remove quotes without bids
    clear noquote

    # Remove all option quotes
    clear opt

    # Remove expired options
    clear exp)";

  std::string what;
  std::string extra;

  // Both words are lower-cased here, which is why `run` and `removeExpired` can compare them with
  // lower-case literals. A `what` that matches no branch changes nothing and answers null.
  std::vector<DArg> argmap() override {
    return {velkit::arg("what", what, velkit::lower),
            velkit::arg("extra", extra, velkit::lower, {.deflt = std::string()})};
  }

  asio::awaitable<Value> run() override {
    if (what == "highlow") {
      spdlog::info("Clearing all High/Low values for spreads...");
      for (const auto& [sym, rec] : state->quotes().quotesPositional())
        if (rec->contract.isBag() && rec->ticker) {
          rec->ticker->high.reset();
          rec->ticker->low.reset();
        }
    } else if (what == "pnl") {
      spdlog::info("Clearing PnL account status fields...");
      // The keys are copied first because erasing entries while walking the same container would
      // disturb the loop. The match ignores case, so a key such as `RealizedPnL` is dropped.
      std::vector<std::string> names;
      for (const auto& [k, v] : state->session().accountStatus) names.push_back(k);
      std::sort(names.begin(), names.end());
      for (const auto& n : names)
        if (velkit::lower(n).find("pnl") != std::string::npos) state->session().accountStatus.erase(n);
    } else if (what == "noquote") {
      spdlog::info("Clearing quotes without bids...");
      // One missing side is enough: a row with a bid but no ask goes too. Rows that are neither
      // options nor bags stay, whatever their quote.
      co_await removeRows([](const QuoteRecord& r) {
        return (r.contract.isOptionKind() || r.contract.isBag()) && (!r.bid() || !r.ask());
      });
    } else if (what == "opt" || what == "options") {
      // An extra word stops the command before anything is removed, since `clear opt today` was
      // more likely meant for expired options than for wiping all of them.
      if (!extra.empty()) {
        spdlog::warn("[clear {}] No arguments needed here. Did you mean `clear expire {}` instead?", what, extra);
        co_return nullptr;
      }
      spdlog::info("Removing ALL option quotes...");
      co_await removeRows([](const QuoteRecord& r) { return r.contract.isOptionKind() || r.contract.isBag(); });
    } else if (what == "exp" || what == "expired") {
      co_await removeExpired();
    } else if (what == "unused") {
      co_await removeUnused();
    }
    co_return nullptr;
  }

 private:
  // Hands the references of the rows examined (in ascending row order) to `rm` in one call.
  asio::awaitable<void> removeSelected(const std::vector<std::string>& removals) {
    if (removals.empty()) {
      spdlog::info("No quotes found to remove!");
      co_return;
    }
    std::string removal = fmt::format("{}", fmt::join(removals, " "));
    spdlog::info("Found for removal: {}", removal);
    co_await runoplive("rm", removal);
  }

  template <class Pred>
  asio::awaitable<void> removeRows(Pred pred) {
    std::vector<std::string> removals;
    auto rows = state->quotes().quotesPositional();
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (pred(*rows[i].second)) removals.push_back(":" + std::to_string(i));
    co_await removeSelected(removals);
  }

  // A row goes when its date sorts strictly before a cutoff day. At 10:00 Eastern on 15 March the
  // cutoff is the 15th, so options expiring that day stay; with `today`, or from 16:00 on, it is
  // the 16th and they go; with `tomorrow` it is the 17th.
  asio::awaitable<void> removeExpired() {
    auto now = easternNow().get_local_time();
    int booster = extra == "tomorrow" ? 1 : 0;
    auto day = date::floor<date::days>(now);
    auto tod = date::make_time(now - day);
    if (extra == "today" || extra == "tomorrow" || tod.hours().count() >= 16) day += date::days(1 + booster);
    std::string today = yyyymmdd(date::year_month_day(day));
    spdlog::info("Removing EXPIRED option quotes OLDER than {}...", today);

    // The rows examined are the rows removed: each selected row's contract is remembered and
    // its reference re-resolved after the waits for qualification.
    std::vector<Contract> selected;
    auto rows = state->quotes().quotesPositional();
    for (const auto& [sym, rec] : rows) {
      const Contract& c = rec->contract;
      if (c.isOptionKind()) {
        if (c.lastTradeDateOrContractMonth < today) selected.push_back(c);
      } else if (c.isBag()) {
        std::vector<Contract> legs;
        // The legs of a bag are looked up by contract id to learn their dates. One expired leg
        // condemns the whole bag; legs that stay unresolved or carry no date don't count.
        for (const auto& l : c.comboLegs) legs.push_back(makeContract(l.conId));
        auto inner = co_await state->contracts().qualify(legs);
        bool expired = std::any_of(inner.begin(), inner.end(), [&](const std::optional<Contract>& leg) {
          return leg && !leg->lastTradeDateOrContractMonth.empty() && leg->lastTradeDateOrContractMonth < today;
        });
        if (expired) selected.push_back(c);
      }
    }
    std::vector<std::string> removals;
    auto now_rows = state->quotes().quotesPositional();
    for (std::size_t i = 0; i < now_rows.size(); ++i)
      if (std::find(selected.begin(), selected.end(), now_rows[i].second->contract) != selected.end())
        removals.push_back(":" + std::to_string(i));
    co_await removeSelected(removals);
  }

  asio::awaitable<void> removeUnused() {
    spdlog::info("[{}] Removing option quotes not used by spreads...", what);
    std::set<long long> allSingleLegIds, allBagLegIds, save;
    for (const auto& [sym, rec] : state->quotes().quotesPositional()) {
      const Contract& c = rec->contract;
      if (c.isOptionKind())
        allSingleLegIds.insert(c.conId);
      else if (c.isBag())
        for (const auto& l : c.comboLegs) allBagLegIds.insert(l.conId);
      else
        save.insert(c.conId);
    }
    // Both inputs are `std::set`, so they have the sorted order this algorithm requires. Option
    // ids that also occur as a bag leg cancel out and are kept.
    std::set<long long> setremove;
    std::set_symmetric_difference(allSingleLegIds.begin(), allSingleLegIds.end(), allBagLegIds.begin(),
                                  allBagLegIds.end(), std::inserter(setremove, setremove.end()));
    // A stock leg sits in the leg set but not among the single options, so it survives the
    // difference above. Taking out the ids of rows that are neither options nor bags keeps those
    // rows.
    for (long long id : save) setremove.erase(id);
    if (setremove.empty()) co_return;
    std::string removal = fmt::format("{}", fmt::join(setremove, " "));
    spdlog::info("Found single contracts not used by spreads: {}", removal);
    co_await runoplive("rm", removal);
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(utilities, clear, IOpClearDetails, "clear")
