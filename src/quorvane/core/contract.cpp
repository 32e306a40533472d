/*
 * Builds contracts, reads their multipliers and converts them to and from map values. One table
 * ties each kind to its name and its secType; the factories fill both fields from it, and the map
 * form stores the kind by name so that reading can restore it. The factories check none of their
 * arguments, while reading a map first tests that it looks like a contract and then replaces
 * missing or mistyped top-level fields with defaults. No state is kept between calls.
 */
#include "quorvane/core/contract.hpp"

#include <cmath>

#include "velkit/dispatch.hpp"
#include "velkit/errors.hpp"

namespace quorvane {

namespace {
struct KindRow {
  ContractKind kind;
  const char* name;
  const char* secType;
};
// The Plain row must stay first, because row falls back to the first entry. A kind added to the
// enum without a row here would be named "Contract", get an empty secType and be read back from a
// map as Plain.
constexpr KindRow kKinds[] = {
    {ContractKind::Plain, "Contract", ""},       {ContractKind::Stock, "Stock", "STK"},
    {ContractKind::Index, "Index", "IND"},       {ContractKind::Future, "Future", "FUT"},
    {ContractKind::ContFuture, "ContFuture", "CONTFUT"}, {ContractKind::Option, "Option", "OPT"},
    {ContractKind::FuturesOption, "FuturesOption", "FOP"}, {ContractKind::Warrant, "Warrant", "WAR"},
    {ContractKind::Bag, "Bag", "BAG"},
};
const KindRow& row(ContractKind k) {
  for (const auto& r : kKinds)
    if (r.kind == k) return r;
  return kKinds[0];
}
// The factories other than makeContract come through here, so kind and secType agree at
// construction. Both are plain fields afterwards, and changing one does not update the other.
Contract base(ContractKind k, std::string symbol, std::string exchange, std::string currency) {
  Contract c;
  c.kind = k;
  c.secType = row(k).secType;
  c.symbol = std::move(symbol);
  c.exchange = std::move(exchange);
  c.currency = std::move(currency);
  return c;
}
}  // namespace

std::string kindName(ContractKind k) { return row(k).name; }
std::string defaultSecType(ContractKind k) { return row(k).secType; }

std::optional<ContractKind> optionKindOf(ContractKind underlying) {
  switch (underlying) {
    case ContractKind::Stock:
    case ContractKind::Index:
      return ContractKind::Option;
    case ContractKind::Future:
    case ContractKind::ContFuture:
      return ContractKind::FuturesOption;
    // Options, warrants, spreads and plain contracts end here; fetchContractExpirations then uses
    // such a template with its own secType and trading class.
    default:
      return std::nullopt;
  }
}

// The inverse of kindName: the match is exact and case-sensitive, so "Stock" is found and "stock"
// or "STK" is not. "Contract" gives Plain.
std::optional<ContractKind> kindFromName(const std::string& s) {
  for (const auto& r : kKinds)
    if (s == r.name) return r.kind;
  return std::nullopt;
}

double Contract::multiplierValue() const {
  // The secType test covers a contract whose kind is Plain but whose secType was set to an
  // option's. An empty text gives 100 for an option and 1 for a stock.
  if (multiplier.empty()) return isOptionKind() || secType == "OPT" || secType == "FOP" ? 100 : 1;
  try {
    double m = velkit::toFloat(multiplier);
    // A text of "50" gives 50, while "0" and "-5" parse but give 1, so callers can multiply or
    // divide by the result without a zero or infinite factor.
    return std::isfinite(m) && m > 0 ? m : 1;
  } catch (const velkit::ValueError&) {
    return 1;
  }
}

// Kind stays Plain and secType empty, so the id alone identifies the contract.
// ContractBook::qualify accepts a held contract of any kind for such a request.
Contract makeContract(long long conId) {
  Contract c;
  c.conId = conId;
  return c;
}

Contract Stock(std::string symbol, std::string exchange, std::string currency) {
  return base(ContractKind::Stock, std::move(symbol), std::move(exchange), std::move(currency));
}
Contract Index(std::string symbol, std::string exchange, std::string currency) {
  return base(ContractKind::Index, std::move(symbol), std::move(exchange), std::move(currency));
}
Contract Future(std::string symbol, std::string month, std::string exchange, std::string currency) {
  auto c = base(ContractKind::Future, std::move(symbol), std::move(exchange), std::move(currency));
  c.lastTradeDateOrContractMonth = std::move(month);
  return c;
}
Contract ContFuture(std::string symbol, std::string exchange, std::string currency) {
  return base(ContractKind::ContFuture, std::move(symbol), std::move(exchange), std::move(currency));
}
// The shared body of Option and FuturesOption. Several neighbouring parameters are strings, so a
// swapped pair still compiles: exchange comes before tradingClass, and currency is last.
static Contract optionLike(ContractKind k, std::string symbol, std::string date, double strike, std::string right,
                           std::string exchange, std::string tradingClass, std::string currency) {
  auto c = base(k, std::move(symbol), std::move(exchange), std::move(currency));
  c.lastTradeDateOrContractMonth = std::move(date);
  c.strike = strike;
  c.right = std::move(right);
  c.tradingClass = std::move(tradingClass);
  return c;
}
Contract Option(std::string symbol, std::string date, double strike, std::string right, std::string exchange,
                std::string tradingClass, std::string currency) {
  return optionLike(ContractKind::Option, std::move(symbol), std::move(date), strike, std::move(right),
                    std::move(exchange), std::move(tradingClass), std::move(currency));
}
Contract FuturesOption(std::string symbol, std::string date, double strike, std::string right, std::string exchange,
                       std::string tradingClass, std::string currency) {
  return optionLike(ContractKind::FuturesOption, std::move(symbol), std::move(date), strike, std::move(right),
                    std::move(exchange), std::move(tradingClass), std::move(currency));
}
Contract Warrant(std::string symbol, std::string exchange, std::string currency) {
  return base(ContractKind::Warrant, std::move(symbol), std::move(exchange), std::move(currency));
}
// The order of the legs matters: ContractBook takes a spread's decimals and multiplier from the
// first one.
Contract Bag(std::string symbol, std::vector<ComboLeg> legs, std::string exchange, std::string currency) {
  auto c = base(ContractKind::Bag, std::move(symbol), std::move(exchange), std::move(currency));
  c.comboLegs = std::move(legs);
  return c;
}

// The keys written here are the ones contractFromValue reads, so a field added to Contract has to
// be added in both places or it is lost on a round trip.
Value toValue(const Contract& c) {
  Value v = Value::object();
  v["kind"] = kindName(c.kind);
  v["secType"] = c.secType;
  v["conId"] = c.conId;
  v["symbol"] = c.symbol;
  v["lastTradeDateOrContractMonth"] = c.lastTradeDateOrContractMonth;
  v["strike"] = c.strike;
  v["right"] = c.right;
  v["multiplier"] = c.multiplier;
  v["exchange"] = c.exchange;
  v["primaryExchange"] = c.primaryExchange;
  v["currency"] = c.currency;
  v["localSymbol"] = c.localSymbol;
  v["tradingClass"] = c.tradingClass;
  Value legs = Value::array();
  for (const auto& l : c.comboLegs)
    legs.push_back({{"conId", l.conId}, {"ratio", l.ratio}, {"action", l.action}, {"exchange", l.exchange}});
  v["comboLegs"] = legs;
  return v;
}

// The tests run left to right, so "kind" is known to exist and to be a string before it is looked
// up by name. For conId and secType only presence is required; contractFromValue deals with their
// types.
bool isContractValue(const Value& v) {
  return v.is_object() && v.contains("kind") && v["kind"].is_string() && kindFromName(v["kind"]) &&
         v.contains("conId") && v.contains("secType");
}

Contract contractFromValue(const Value& v) {
  if (!isContractValue(v)) throw velkit::ValueError("not a contract: " + v.dump());
  Contract c;
  // The dereference relies on isContractValue having already found this name in the table.
  c.kind = *kindFromName(v["kind"]);
  // A missing key and a value that is not a string both read as an empty string, so a map lacking
  // the optional fields still loads.
  auto str = [&](const char* k) { return v.contains(k) && v[k].is_string() ? v[k].get<std::string>() : std::string(); };
  c.secType = str("secType");
  // An id that is not a number becomes 0, which ContractBook treats as having no id.
  c.conId = v["conId"].is_number() ? v["conId"].get<long long>() : 0;
  c.symbol = str("symbol");
  c.lastTradeDateOrContractMonth = str("lastTradeDateOrContractMonth");
  c.strike = v.contains("strike") && v["strike"].is_number() ? v["strike"].get<double>() : 0.0;
  c.right = str("right");
  c.multiplier = str("multiplier");
  c.exchange = str("exchange");
  c.primaryExchange = str("primaryExchange");
  c.currency = str("currency");
  c.localSymbol = str("localSymbol");
  c.tradingClass = str("tradingClass");
  if (v.contains("comboLegs") && v["comboLegs"].is_array())
    for (const auto& l : v["comboLegs"]) {
      ComboLeg leg;
      // Keys absent from a leg take the same defaults as ComboLeg's own members: id 0, ratio 1,
      // BUY and SMART.
      leg.conId = l.value("conId", 0LL);
      leg.ratio = l.value("ratio", 1);
      leg.action = l.value("action", std::string("BUY"));
      leg.exchange = l.value("exchange", std::string("SMART"));
      c.comboLegs.push_back(leg);
    }
  return c;
}

}  // namespace quorvane
