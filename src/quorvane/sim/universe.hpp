#pragma once
// The simulated broker's instrument universe: stocks, ETFs, indexes, futures and their listed
// options. Option chains are listed from the current US/Eastern date; contract ids are stable:
// base instruments get a hash of their identity, options carry their identity packed in the id.
#include <date/date.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/broker.hpp"
#include "quorvane/core/contract.hpp"
#include "quorvane/sim/products.hpp"

namespace quorvane::sim {

struct FutureDef {
  const Product* product = nullptr;
  date::year_month_day lastTrade;
  date::year_month contractMonth;
  Contract contract;
};

struct Expiry {
  date::year_month_day date;
  int cls = 0;  // 0: the monthly trading class, 1: the weekly (or daily) class
  bool operator<(const Expiry& o) const {
    return date != o.date ? date < o.date : cls < o.cls;
  }
  bool operator==(const Expiry&) const = default;
};

// What an option contract id stands for.
struct OptionKey {
  const Product* product = nullptr;
  Expiry expiry;
  long long strikeMilli = 0;
  bool call = true;
};

// The date of a contract's lastTradeDateOrContractMonth ("YYYYMMDD"); ValueError otherwise.
date::year_month_day contractDate(const Contract& c);

class Universe {
 public:
  // An underlying's price that its strikes are listed around.
  using StrikeCentre = std::function<double(const Product&)>;

  // The universe listed at `now`: the contracts still trading, their expirations and hours laid
  // out by `calendar`, each product's strikes around `centre` of it.
  Universe(const BrokerCalendar& calendar, TimePoint now, const StrikeCentre& centre);

  // The first date whose expirations still trade at `now`: its US/Eastern date until the
  // expiry moment of that day, the next date after it.
  static date::year_month_day firstLiveDay(const BrokerCalendar& calendar, TimePoint now);

  date::year_month_day today() const { return today_; }
  date::year_month_day firstLiveDay() const { return firstLive_; }

  // Base instruments (stocks, indexes, futures) in table order.
  const std::vector<Contract>& instruments() const { return base_; }
  const Contract* underlyingContract(const Product& s) const;  // stock or index; front future for futures
  const std::vector<FutureDef>& futures(const Product& s) const;
  const FutureDef* frontFuture(const Product& s) const;
  const FutureDef* futureById(long long conId) const;
  // The future an option expiring on `expiry` exercises into.
  const FutureDef* futureFor(const Product& s, date::year_month_day expiry) const;

  const std::vector<Expiry>& expirations(const Product& s) const;
  const std::vector<long long>& strikesMilli(const Product& s) const;
  std::string tradingClass(const Product& s, const Expiry& e) const;
  // A listed option: a strike of today's grid on a listed expiration.
  std::optional<Contract> option(const Product& s, const Expiry& e, long long strikeMilli, bool call) const;
  std::optional<OptionKey> optionKey(long long conId) const;

  std::optional<Contract> byConId(long long conId) const;
  // The underlying product of any contract of the universe (an option's underlying; a bag's first leg).
  const Product* productOf(const Contract& c) const;

  // Every contract matching a template, and the single one it names (nullopt when unknown or
  // ambiguous; an undated future names the front month).
  std::vector<Contract> match(const Contract& tmpl) const;
  std::optional<Contract> qualify(const Contract& tmpl) const;

  ContractDetails details(Contract c) const;
  // The exchanges a contract trades on, SMART first where it routes.
  static std::vector<std::string> validExchanges(const Contract& c, const Product& s);
  int marketRuleId(const Contract& c) const;

 private:
  std::vector<Contract> matchBase(const Contract& tmpl, ContractKind kind) const;
  std::vector<Contract> matchOptions(const Contract& tmpl, ContractKind kind) const;
  // An option of a listed expiration at any strike its product's grid can hold, so an option
  // listed on an earlier day stays known by its id after the grid has moved with the price.
  std::optional<Contract> optionOnExpiry(const Product& s, const Expiry& e, long long strikeMilli, bool call) const;
  // The id of that option, with no contract built (nullopt where it is not listed).
  std::optional<long long> optionIdOnExpiry(const Product& s, const Expiry& e, long long strikeMilli, bool call) const;

  date::year_month_day today_, firstLive_;
  std::vector<Contract> base_;
  std::map<long long, std::size_t> baseById_;
  std::map<int, std::vector<FutureDef>> futures_;
  std::map<int, std::vector<Expiry>> expirations_;
  std::map<int, std::vector<long long>> strikes_;
  std::string regularHours_;  // a week of sessions from today
};

}  // namespace quorvane::sim
