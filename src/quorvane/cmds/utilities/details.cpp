// Command: details
// Category: Utilities
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <map>
#include <sstream>

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/utils.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/futsexchanges.hpp"
#include "quorvane/core/quote_view.hpp"
#include "velkit/async.hpp"
#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

namespace {

using IncrementRule = std::vector<PriceIncrement>;

std::string contractJsonText(const Contract& c) { return toValue(c).dump(); }

// Empty pieces are kept, so positions stay aligned between two lists: `A,,B` gives three pieces
// and an empty text gives one empty piece. On the last piece `comma` is `npos`, and `substr` cuts
// the oversized length at the end of the text.
std::vector<std::string> splitComma(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto comma = text.find(',', start);
    out.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// The whole piece must be one integer that fits an `int`. An empty piece, a leading blank or
// trailing letters as in `26x` throw, which makes `rulesOf` fail for that contract.
int ruleId(const std::string& piece) {
  int id = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), id);
  if (ec != std::errc() || end != piece.data() + piece.size())
    throw velkit::ValueError("invalid literal for int() with base 10: " + velkit::pyReprText(piece));
  return id;
}

// Equal rules give equal texts.
std::string incrementRuleText(const IncrementRule& rule) {
  std::vector<std::string> parts;
  for (const auto& inc : rule)
    parts.push_back(fmt::format("PriceIncrement(lowEdge={}, increment={})", velkit::pyRepr(inc.lowEdge),
                                velkit::pyRepr(inc.increment)));
  // A single increment gets a trailing comma, the way Python writes a tuple of one element. The
  // text serves as a key in `exchangeRules`.
  if (parts.size() == 1) return "(" + parts[0] + ",)";
  return fmt::format("({})", fmt::join(parts, ", "));
}

Value sessionsValue(const std::vector<TradingSession>& sessions) {
  Value out = Value::array();
  for (const auto& s : sessions) out.push_back({{"start", s.start}, {"end", s.end}});
  return out;
}

Value detailsValue(const ContractDetails& d) {
  return {{"contract", toValue(d.contract)},   {"longName", d.longName},       {"minTick", d.minTick},
          {"marketRuleIds", d.marketRuleIds},   {"validExchanges", d.validExchanges},
          {"tradingHours", d.tradingHours},     {"liquidHours", d.liquidHours}, {"timeZoneId", d.timeZoneId},
          {"underSymbol", d.underSymbol},       {"underConId", d.underConId}};
}

Value notFound(const std::string& symbol) {
  return {{"symbol", symbol}, {"error", "Contract details not found"}};
}

// Exchanges grouped by equal rules, in the order of each rule's first exchange.
using RuleGroups = std::vector<std::pair<IncrementRule, std::vector<std::string>>>;

// What `rulesOf` gathers for one contract, read by both `entryOf` and `logDetails`. `ridsAll` and
// `exchanges` keep the broker's order and duplicates, and an exchange is paired with the rule id
// at the same index.
struct ContractRules {
  ContractDetails record;
  std::vector<int> ridsAll;
  std::vector<std::string> exchanges;
  RuleGroups rulesWithExchanges;
};

}  // namespace

// Turns typed words into contracts, qualifies them in one batch, then fetches details and price
// rules contract by contract. A word or contract that fails becomes an error entry in the results,
// so the others are still answered.
struct IOpDetails : IOp {
  static constexpr const char* doc = R"(Show the IBKR contract market details for a symbol.

    Usage:
        details <symbol> [symbol ...]

    Arguments:
        * symbol: One or more symbols to check for contract details.

    Returns:
        Dictionary with keys:
            - details: List of contract detail results, each containing:
                - symbol: Contract local symbol
                - conId: Contract ID
                - secType: Security type
                - exchange: Primary exchange
                - validExchanges: List of valid exchanges
                - marketRuleIds: Market rule IDs for price increments
                - contract: Contract details (symbol, multiplier, strike, expiry, right)
                - tradingSessions: Trading session times
                - exchangeRules: Mapping of rule IDs to exchanges
            - count: Number of contracts processed

    Examples:
        # Get details for a single symbol
        details AAPL

        # Get details for multiple symbols
        details AAPL MSFT NVDA

        # Get details for futures
        details /ES /NQ)";

  std::vector<std::string> symbols;

  std::vector<DArg> argmap() override {
    return {velkit::arg("*symbols", symbols, {.desc = "Symbols to check for contract details"})};
  }

  asio::awaitable<Value> run() override {
    std::vector<Contract> contracts;
    // Grows in step with `contracts`, so one index leads from a qualified contract back to the
    // word typed for it. Rejected words enter neither list.
    std::vector<std::string> typed;  // the word of each usable contract
    Value results = Value::array();
    for (const auto& word : symbols) {
      auto [found, contract] = co_await state->quotes().positionalQuoteRepopulate(word);
      // Bags are refused along with words that resolve to nothing. Their error entries are added
      // before any qualified contract is handled, so they come first in the answer whatever the
      // typing order.
      if (!contract || contract->isBag()) {
        std::string text = contract ? contractJsonText(*contract) : "None";
        spdlog::warn("[{}] Contract not usable for detail request: {}", word, text);
        results.push_back({{"symbol", word}, {"error", "Contract not usable for detail request"}, {"contract", text}});
        continue;
      }
      contracts.push_back(*contract);
      typed.push_back(word);
    }

    // The loop below relies on one answer per contract in the order given, with an empty optional
    // for an unknown one.
    auto qualified = co_await state->contracts().qualify(contracts);
    std::map<int, IncrementRule> ruleCache;
    for (std::size_t i = 0; i < qualified.size(); ++i) {
      // A contract the broker does not know is reported under the word typed for it.
      if (!qualified[i]) {
        spdlog::error("Contract details not found for: {}", contractJsonText(contracts.at(i)));
        results.push_back(notFound(typed.at(i)));
        continue;
      }
      const Contract& contract = *qualified[i];
      std::optional<ContractRules> rules;
      // Cancellation is passed on so that it still ends the command. Other standard exceptions are
      // logged at debug level and leave `rules` empty, which turns into a not-found entry under
      // the contract's symbol.
      try {
        rules = co_await rulesOf(contract, ruleCache);
      } catch (const std::exception&) {
        velkit::rethrowIfCancelled(std::current_exception());
        spdlog::debug("[{}] {}", contract.symbol, velkit::describe(std::current_exception()));
      }
      if (!rules) {
        spdlog::error("Contract details not found for: {}", contractJsonText(contract));
        results.push_back(notFound(contract.symbol));
        continue;
      }
      results.push_back(entryOf(*rules));
      logDetails(*rules);
    }
    // The count covers the error entries too: three words of which one fails still give 3.
    co_return Value{{"details", results}, {"count", results.size()}};
  }

 private:
  // The details record of a contract and its rules by exchange; fails when the broker answers
  // no or several records, an id is no integer, or a rule request fails.
  asio::awaitable<ContractRules> rulesOf(const Contract& contract, std::map<int, IncrementRule>& ruleCache) {
    auto records = co_await ib->reqContractDetailsAsync(contract);
    if (records.size() != 1)
      throw velkit::ValueError(fmt::format("{} contract details records", records.size()));
    ContractRules r{records.front(), {}, {}, {}};
    for (const auto& piece : splitComma(r.record.marketRuleIds)) r.ridsAll.push_back(ruleId(piece));
    r.exchanges = splitComma(r.record.validExchanges);

    // Exchange to rule id: first pairing keeps the place, last pairing the id.
    std::vector<std::pair<std::string, int>> mapping;
    // Pairing stops at the shorter list, so surplus exchanges or ids are ignored here. With
    // exchanges `A,B,A` and ids `1,2,3` the result is A to 3, then B to 2.
    for (std::size_t i = 0; i < std::min(r.exchanges.size(), r.ridsAll.size()); ++i) {
      auto it = std::find_if(mapping.begin(), mapping.end(), [&](const auto& m) { return m.first == r.exchanges[i]; });
      if (it == mapping.end()) mapping.emplace_back(r.exchanges[i], r.ridsAll[i]);
      else it->second = r.ridsAll[i];
    }
    // Repeated ids are dropped in order of first appearance, so each rule is requested once per
    // contract: `26,26,32` leads to two requests.
    std::vector<int> rids;
    for (int id : r.ridsAll)
      if (std::find(rids.begin(), rids.end(), id) == rids.end()) rids.push_back(id);

    std::vector<asio::awaitable<IncrementRule>> requests;
    for (int id : rids) requests.push_back(ib->reqMarketRuleAsync(id));
    // The requests are awaited together and their answers are matched to `rids` by index. All of
    // them are stored before the next loop reads the cache, so its `at` finds each id in
    // `mapping`.
    auto answers = co_await velkit::gatherAll(std::move(requests));
    for (std::size_t i = 0; i < rids.size(); ++i) ruleCache[rids[i]] = answers[i];

    for (const auto& [exchange, id] : mapping) {
      const IncrementRule& rule = ruleCache.at(id);
      // Groups are matched by the content of the rule and not by its id. If ids 26 and 32 carry
      // the same increments, their exchanges land in one group.
      auto group = std::find_if(r.rulesWithExchanges.begin(), r.rulesWithExchanges.end(),
                                [&](const auto& g) { return g.first == rule; });
      if (group == r.rulesWithExchanges.end()) {
        r.rulesWithExchanges.emplace_back(rule, std::vector<std::string>{});
        // `emplace_back` may move the vector's storage and invalidate iterators, so `group` is
        // taken again from the end before it is used.
        group = std::prev(r.rulesWithExchanges.end());
      }
      group->second.push_back(exchange);
    }
    co_return r;
  }

  // The rule's text is the key, because an object can't be keyed by a list of increments. Groups
  // hold rules that differ, which is what keeps one from overwriting another here.
  static Value exchangeRules(const RuleGroups& groups) {
    Value out = Value::object();
    for (const auto& [rule, exchanges] : groups) out[incrementRuleText(rule)] = exchanges;
    return out;
  }

  // Builds the structured answer for one contract. The exchanges and rule ids are the full lists
  // as received, duplicates included, while `exchangeRules` holds the merged view.
  static Value entryOf(const ContractRules& r) {
    const Contract& c = r.record.contract;
    Value entry = Value::object();
    entry["symbol"] = c.localSymbol;
    entry["conId"] = c.conId;
    entry["secType"] = c.secType;
    entry["exchange"] = c.exchange;
    entry["validExchanges"] = r.exchanges;
    entry["marketRuleIds"] = r.ridsAll;
    entry["contract"] = {{"symbol", c.symbol},
                         {"localSymbol", c.localSymbol},
                         {"primaryExchange", c.primaryExchange},
                         {"currency", c.currency},
                         {"multiplier", c.multiplier},
                         {"strike", c.strike},
                         {"expiry", c.lastTradeDateOrContractMonth},
                         {"right", c.right}};
    entry["tradingSessions"] = sessionsValue(r.record.tradingSessions());
    entry["exchangeRules"] = exchangeRules(r.rulesWithExchanges);
    auto tick = FUTS_TICK_DETAIL.find(c.symbol);
    // A symbol without an entry in the futures tables gets null, so both keys are present for
    // every contract, futures or not.
    entry["futTickDetail"] = tick == FUTS_TICK_DETAIL.end() ? Value() : tick->second.toValue();
    auto exchange = FUTS_EXCHANGE.find(c.symbol);
    entry["futExchange"] = exchange == FUTS_EXCHANGE.end() ? Value() : Value(exchange->second);
    return entry;
  }

  // Writes the same findings to the log for a person to read. Unlike `entryOf`, it leaves out
  // futures lines that have no data instead of showing null.
  static void logDetails(const ContractRules& r) {
    const Contract& c = r.record.contract;
    spdlog::info("[{}] Details: {}", c.localSymbol, prettyValue(detailsValue(r.record)));
    // The extra lines stop at the first table that lacks the symbol.
    if (auto tick = FUTS_TICK_DETAIL.find(c.symbol); tick != FUTS_TICK_DETAIL.end()) {
      spdlog::info("[{}] Extra: {}", c.localSymbol, prettyValue(tick->second.toValue()));
      if (auto ex = FUTS_EXCHANGE.find(c.symbol); ex != FUTS_EXCHANGE.end())
        spdlog::info("[{}] Extra: {}", c.localSymbol, prettyValue(Value(ex->second)));
    }
    spdlog::info("[{}] Trading Sessions: {}", c.localSymbol, prettyValue(sessionsValue(r.record.tradingSessions())));
    spdlog::info("[{}] Exchange Rule Pairs:\n{}", c.localSymbol, prettyValue(exchangeRules(r.rulesWithExchanges)));
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(utilities, details, IOpDetails, "details")
