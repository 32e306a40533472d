/*
 * Answers questions about contracts from maps filled by broker requests. Qualifying stores each
 * contract under its id, then asks for its details and market rules, from which the decimals,
 * price increments and size rules are kept. The plain lookups read only those maps and never wait
 * for the broker, so they give defaults until a contract has been qualified or passed to
 * learnRules. Spreads are read through their legs, which must be held first; qualifyLegs sees to
 * that. Option chains are fetched anew on each call and are not stored.
 */
#include "quorvane/core/contracts.hpp"

#include <spdlog/spdlog.h>

#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

#include "quorvane/core/broker.hpp"
#include "velkit/errors.hpp"
#include "velkit/numeric/numeric.hpp"

namespace quorvane {

namespace asio = boost::asio;

namespace {

// The size rule of a contract's details; whole units where they give no positive finite sizes.
SizeRule sizeRuleOf(const ContractDetails& d) {
  // Each size falls back on its own: a minimum of 0.001 with a NaN increment gives 0.001 and 1.
  // Zero, negative and infinite values are replaced too.
  auto positive = [](double v, double fallback) { return std::isfinite(v) && v > 0 ? v : fallback; };
  return SizeRule{positive(d.minSize, 1.0), positive(d.sizeIncrement, 1.0)};
}

}  // namespace

std::optional<Contract> ContractBook::cached(long long conId) const {
  auto it = byId_.find(conId);
  if (it == byId_.end()) return std::nullopt;
  return it->second;
}

void ContractBook::remember(const Contract& c) {
  // emplace leaves an entry already held untouched, whereas qualify assigns and so replaces it
  // with the broker's newer answer.
  if (c.conId) byId_.emplace(c.conId, c);
}

ConIdLookup ContractBook::legLookup() const {
  // The returned function captures this book by pointer and must not outlive it. It reads the map
  // when called, so contracts added later are found.
  return [this](long long id) { return cached(id); };
}

std::optional<Contract> ContractBook::heldOption(const Contract& c) const {
  // Every term that identifies an option must be given, since a missing one could match several
  // contracts. With an id there is nothing to search for by terms.
  if (c.conId || !c.isOptionKind() || c.symbol.empty() || c.lastTradeDateOrContractMonth.empty() ||
      c.right.empty() || c.strike <= 0)
    return std::nullopt;
  const Contract* hit = nullptr;
  for (const auto& [id, known] : byId_) {
    if (known.kind != c.kind || known.strike != c.strike || known.right != c.right || known.symbol != c.symbol ||
        known.lastTradeDateOrContractMonth != c.lastTradeDateOrContractMonth)
      continue;
    if (!c.tradingClass.empty() && known.tradingClass != c.tradingClass) continue;
    if (hit && hit->tradingClass != known.tradingClass) return std::nullopt;  // which class is meant?
    hit = &known;
  }
  if (!hit) return std::nullopt;
  return *hit;
}

// Answers what it can from the cache and sends the rest in one request, with where mapping each
// answer back to its input. If only the second of three inputs is unknown, ask holds that contract
// and where holds 1, so the first answer lands in out[1].
asio::awaitable<std::vector<std::optional<Contract>>> ContractBook::qualify(std::vector<Contract> contracts,
                                                                            bool overwrite) {
  std::vector<std::optional<Contract>> out(contracts.size());
  std::vector<Contract> ask;
  std::vector<std::size_t> where;
  for (std::size_t i = 0; i < contracts.size(); ++i) {
    const auto& c = contracts[i];
    if (!overwrite && c.conId)
      if (auto it = byId_.find(c.conId); it != byId_.end())
        if (c.kind == ContractKind::Plain || c.kind == it->second.kind) {
          out[i] = it->second;
          continue;
        }
    if (!overwrite)
      if (auto held = heldOption(c)) {
        out[i] = std::move(held);
        continue;
      }
    ask.push_back(c);
    where.push_back(i);
  }
  // Without a broker the inputs not found in the cache stay empty in the result.
  if (!ask.empty() && ib_) {
    auto got = co_await ib_->qualifyContractsAsync(ask);
    std::vector<Contract> fresh;
    // Both bounds are checked, so an answer list shorter or longer than the request cannot index
    // past either vector.
    for (std::size_t j = 0; j < got.size() && j < where.size(); ++j) {
      out[where[j]] = got[j];
      if (got[j] && got[j]->conId) {
        byId_[got[j]->conId] = *got[j];
        fresh.push_back(*got[j]);
      }
    }
    // A failed details request is only logged there, so the contracts just qualified are still
    // returned.
    co_await learnDecimals(fresh);
  }
  co_return out;
}

// Legs without an id, already held or repeated across spreads are skipped. The result of qualify
// is not needed, because it stores the legs in the book.
asio::awaitable<void> Contracts::qualifyLegs(const std::vector<Contract>& contracts) {
  std::vector<Contract> legs;
  std::set<long long> seen;
  for (const auto& c : contracts)
    if (c.isBag())
      for (const auto& leg : c.comboLegs)
        if (leg.conId && !cached(leg.conId) && seen.insert(leg.conId).second) legs.push_back(makeContract(leg.conId));
  if (!legs.empty()) co_await qualify(std::move(legs));
}

asio::awaitable<std::optional<int>> ContractBook::ruleDecimals(int ruleId) {
  if (auto it = ruleDecimals_.find(ruleId); it != ruleDecimals_.end()) co_return it->second;
  std::optional<int> most;
  std::vector<PriceIncrement> kept;
  for (const auto& inc : co_await ib_->reqMarketRuleAsync(ruleId))
    if (std::isfinite(inc.lowEdge) && std::isfinite(inc.increment) && inc.increment > 0) {
      most = std::max(most.value_or(0), velkit::decimalsOf(inc.increment));
      kept.push_back(inc);
    }
  // Both maps are filled together, and only when some increment was usable; otherwise the rule is
  // asked for again next time. Increments of 0.01 and 0.005 give 3 decimals.
  if (most) {
    ruleDecimals_[ruleId] = *most;
    rules_[ruleId] = std::move(kept);
  }
  co_return most;
}

asio::awaitable<std::optional<int>> ContractBook::detailsDecimals(const ContractDetails& d) {
  std::optional<int> most;
  std::istringstream ids(d.marketRuleIds);
  for (std::string id; std::getline(ids, id, ',');) {
    int rule = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), rule);
    // Only a token that is wholly a number counts. For "26,x,98" the price rule is 26, x is
    // skipped, and 98 can only raise the number of decimals.
    if (ec != std::errc() || end != id.data() + id.size()) continue;
    if (!priceRules_.count(d.contract.conId)) priceRules_[d.contract.conId] = rule;
    if (auto n = co_await ruleDecimals(rule)) most = std::max(most.value_or(0), *n);
  }
  if (!most && std::isfinite(d.minTick) && d.minTick > 0) most = velkit::decimalsOf(d.minTick);
  co_return most;
}

// An entry in decimals_ marks a contract as asked, even when its value is empty. It is written
// last, so an exception from the details or a market rule leaves the contract unmarked and the
// next call tries again.
asio::awaitable<void> ContractBook::learnDecimals(const std::vector<Contract>& contracts) {
  for (const auto& c : contracts) {
    if (c.isBag() || decimals_.count(c.conId)) continue;
    try {
      auto details = co_await ib_->reqContractDetailsAsync(makeContract(c.conId));
      std::optional<int> known;  // stays unknown without details
      if (!details.empty()) {
        known = co_await detailsDecimals(details.front());
        sizeRules_[c.conId] = sizeRuleOf(details.front());
      }
      decimals_[c.conId] = known;
    } catch (const std::exception& e) {
      // Cancellation has to leave the loop here, or it would be logged as a failed request and the
      // remaining contracts would still be asked for.
      velkit::rethrowIfCancelled(std::current_exception());
      spdlog::warn("[{}] Price decimals unknown: {}", c.conId, e.what());
    }
  }
}

asio::awaitable<void> ContractBook::learnRules(Contract c) {
  if (!c.conId || !ib_) co_return;
  const std::vector<Contract> one(1, std::move(c));
  co_await learnDecimals(one);
}

std::string ContractBook::nameForContract(const Contract& c) const { return quorvane::nameForContract(c, legLookup()); }

std::string ContractBook::lookupKey(const Contract& c) const { return quorvane::lookupKey(c, legLookup()); }

SizeRule ContractBook::sizeRule(const Contract& c) const {
  auto it = sizeRules_.find(c.conId);
  return c.isBag() || it == sizeRules_.end() ? SizeRule{} : it->second;
}

int ContractBook::decimals(const Contract& c) const {
  long long id = c.conId;
  // A spread without legs uses id 0, which has no entry because qualify and learnRules both skip
  // it, so the answer is 2.
  if (c.isBag()) id = c.comboLegs.empty() ? 0 : c.comboLegs.front().conId;
  auto it = decimals_.find(id);
  return it == decimals_.end() ? 2 : it->second.value_or(2);
}

std::optional<double> ContractBook::priceIncrement(const Contract& c, double price) const {
  // A spread's price keeps the step of its legs' decimals.
  if (c.isBag())
    return c.comboLegs.empty() || !cached(c.comboLegs.front().conId) ? std::nullopt
                                                                      : std::optional(std::pow(10.0, -decimals(c)));
  // Two steps: contract id to rule id, then rule id to increments. The second can miss as well,
  // when the rule gave no usable increment. The price's sign is dropped, so -1.5 is looked up as
  // 1.5.
  auto id = priceRules_.find(c.conId);
  if (id == priceRules_.end()) return std::nullopt;
  auto rule = rules_.find(id->second);
  return rule == rules_.end() ? std::nullopt : incrementAt(rule->second, std::fabs(price));
}

double ContractBook::multiplierOf(const Contract& c) const {
  if (!c.isBag()) return c.multiplierValue();
  if (c.comboLegs.empty()) return 1;
  auto leg = cached(c.comboLegs.front().conId);
  // An unheld leg gives 1 even if it is an option, so qualifyLegs should have run before a
  // spread's value is worked out.
  return leg ? leg->multiplierValue() : 1;
}

asio::awaitable<Value> ContractBook::fetchContractExpirations(Contract tmpl, std::vector<std::string> months) {
  // The sets sort the strikes and merge duplicates: a strike of 100 listed by two trading classes
  // on one date appears once.
  std::map<std::string, std::set<double>> byDate;
  // An underlying stands for all its options: stocks and indexes list options, futures list
  // futures options, in every trading class (the underlying's own class names none of them).
  if (auto optionKind = optionKindOf(tmpl.kind)) {
    tmpl.secType = defaultSecType(*optionKind);
    tmpl.tradingClass.clear();
  }
  for (const auto& m : months) {
    Contract t = tmpl;
    t.lastTradeDateOrContractMonth = m;
    // Strike, id and local symbol would each narrow the request to particular contracts, so they
    // are cleared to list the whole month.
    t.strike = 0;
    t.conId = 0;
    t.localSymbol.clear();
    if (!ib_) break;
    for (const auto& d : co_await ib_->reqContractDetailsAsync(t))
      byDate[d.contract.lastTradeDateOrContractMonth].insert(d.contract.strike);
  }
  Value out = Value::object();
  for (const auto& [date, strikes] : byDate) out[date] = Value(strikes);
  co_return out;
}

}  // namespace quorvane
