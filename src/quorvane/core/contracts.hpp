#pragma once
// The session's contracts: qualification through the broker, the cache of qualified contracts
// and the names, keys, price decimals and option chains of contracts.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvane/core/broker.hpp"
#include "quorvane/core/contract.hpp"
#include "quorvane/core/instruments.hpp"

namespace quorvane {


// The smallest quantity of an order and the step of quantities above it.
struct SizeRule {
  double minSize = 1.0;
  double increment = 1.0;
};

// The contract services as the rest of the session sees them; `ContractBook` is the broker's.
class Contracts {
 public:
  virtual ~Contracts() = default;

  // Aligned with the inputs: the qualified contract, or nothing for a failure. Contracts
  // already held (by id, or an option by its terms in one trading class) are answered from the
  // cache unless `overwrite` asks the broker again; every contract the broker qualifies is
  // kept, with the price decimals its details give (see `decimals`).
  virtual boost::asio::awaitable<std::vector<std::optional<Contract>>> qualify(std::vector<Contract> contracts,
                                                                              bool overwrite = false) = 0;
  // Expiration (YYYYMMDD) to its strikes in ascending order, for the options of a contract
  // template over YYYYMM months. A stock, index or future stands for its options in every
  // trading class; an option template lists its own class.
  virtual boost::asio::awaitable<Value> fetchContractExpirations(Contract tmpl, std::vector<std::string> months) = 0;

  // The held qualified contract of an id; nothing when none is held.
  virtual std::optional<Contract> cached(long long conId) const = 0;
  // Keeps a qualified contract (id not 0) unless one with its id is held already.
  virtual void remember(const Contract& c) = 0;
  // Asks the broker for the details and market rules of a qualified single contract this book
  // has not asked about (one it did not qualify itself), so that its price decimals, price
  // increment and size rule are known as a qualified one's are. Once per contract the broker
  // answered (with details or with none); a request that failed (logged as a warning) is asked
  // again at the next call.
  virtual boost::asio::awaitable<void> learnRules(Contract c) = 0;
  // Looks spread legs up among the held contracts.
  virtual ConIdLookup legLookup() const = 0;
  // Qualifies, in one call, the legs of the spreads among `contracts` that are not held yet,
  // so that names, multipliers and decimals of the spreads can be read from their legs.
  boost::asio::awaitable<void> qualifyLegs(const std::vector<Contract>& contracts);

  // The display name and the quote key of a contract, spread legs named from the held
  // contracts.
  virtual std::string nameForContract(const Contract& c) const = 0;
  virtual std::string lookupKey(const Contract& c) const = 0;
  // Decimals of the instrument's prices: the most decimals among the increments of its market
  // rules, else of its minimum tick, as its details gave them when it was qualified; a spread's
  // are its first leg's. 2 when nothing is known of the contract.
  virtual int decimals(const Contract& c) const = 0;
  // The price increment an order price of the contract must keep at `price`: the increment of
  // its first market rule at that price, as its details gave it when it was qualified; a
  // spread's, the step of its decimals once its first leg is held; nothing for a contract whose
  // rule is not known.
  virtual std::optional<double> priceIncrement(const Contract& c, double price) const = 0;
  // The multiplier of a contract (Contract::multiplierValue); a spread's is its first leg's,
  // when that leg is held, else 1.
  virtual double multiplierOf(const Contract& c) const = 0;
  // The quantities an order for the contract may have, as its details gave them when it was
  // qualified; whole units (1 and steps of 1) for a spread or a contract nothing is known of.
  virtual SizeRule sizeRule(const Contract& c) const = 0;
};

class ContractBook : public Contracts {
 public:
  explicit ContractBook(Broker* ib) : ib_(ib) {}

  boost::asio::awaitable<std::vector<std::optional<Contract>>> qualify(std::vector<Contract> contracts,
                                                                      bool overwrite = false) override;
  boost::asio::awaitable<Value> fetchContractExpirations(Contract tmpl, std::vector<std::string> months) override;
  std::optional<Contract> cached(long long conId) const override;
  void remember(const Contract& c) override;
  boost::asio::awaitable<void> learnRules(Contract c) override;
  ConIdLookup legLookup() const override;
  std::string nameForContract(const Contract& c) const override;
  std::string lookupKey(const Contract& c) const override;
  int decimals(const Contract& c) const override;
  std::optional<double> priceIncrement(const Contract& c, double price) const override;
  double multiplierOf(const Contract& c) const override;
  SizeRule sizeRule(const Contract& c) const override;

 private:
  // The one held option with the terms of `c` (named without an id); nothing when none or
  // several trading classes match.
  std::optional<Contract> heldOption(const Contract& c) const;
  // Learns the price decimals and size rules of qualified contracts not asked about yet.
  boost::asio::awaitable<void> learnDecimals(const std::vector<Contract>& contracts);
  // The decimals of a contract's details: the most among the increments of its market rules,
  // else those of its minimum tick.
  boost::asio::awaitable<std::optional<int>> detailsDecimals(const ContractDetails& d);
  // The most decimals among a market rule's increments (asked once per rule).
  boost::asio::awaitable<std::optional<int>> ruleDecimals(int ruleId);

  Broker* ib_;
  std::unordered_map<long long, Contract> byId_;
  std::unordered_map<long long, std::optional<int>> decimals_;  // contract id to price decimals, once asked
  std::unordered_map<long long, SizeRule> sizeRules_;  // contract id to its size rule, when its details gave one
  std::unordered_map<int, int> ruleDecimals_;     // market rule id to the decimals of its increments
  std::unordered_map<int, std::vector<PriceIncrement>> rules_;  // market rule id to its increments, once asked
  std::unordered_map<long long, int> priceRules_;  // contract id to its first market rule's id
};

}  // namespace quorvane
