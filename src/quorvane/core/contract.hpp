#pragma once
// Broker contracts: a value type with a kind separate from secType. Copies never alias.
#include <optional>
#include <string>
#include <vector>

#include "velkit/value.hpp"

namespace quorvane {

using velkit::Value;

enum class ContractKind { Plain, Stock, Index, Future, ContFuture, Option, FuturesOption, Warrant, Bag };

std::string kindName(ContractKind k);               // "Stock", "FuturesOption", "Contract" for Plain
std::optional<ContractKind> kindFromName(const std::string& s);
std::string defaultSecType(ContractKind k);         // "STK", "IND", "FUT", "CONTFUT", "OPT", "FOP", "WAR", "BAG", ""

// The kind of the options listed on an underlying of kind `underlying`: stocks and indexes list
// options, futures and continuous futures list futures options; nothing else lists any.
std::optional<ContractKind> optionKindOf(ContractKind underlying);

struct ComboLeg {
  long long conId = 0;
  int ratio = 1;
  std::string action = "BUY";  // BUY or SELL
  std::string exchange = "SMART";
  bool operator==(const ComboLeg&) const = default;
};

struct Contract {
  ContractKind kind = ContractKind::Plain;
  std::string secType;
  long long conId = 0;
  std::string symbol;
  std::string lastTradeDateOrContractMonth;
  double strike = 0.0;
  std::string right;       // "C", "P" or ""
  std::string multiplier;  // text, as brokers answer it ("100", "50", "")
  std::string exchange;
  std::string primaryExchange;
  std::string currency;
  std::string localSymbol;
  std::string tradingClass;
  std::vector<ComboLeg> comboLegs;

  bool operator==(const Contract&) const = default;

  bool isOptionKind() const { return kind == ContractKind::Option || kind == ContractKind::FuturesOption; }
  bool isBag() const { return kind == ContractKind::Bag; }
  // An option's right read as a call, written either way.
  bool isCall() const { return right == "C" || right == "CALL"; }
  // The multiplier as a number: the text when it reads as a positive number; without one,
  // 100 for an option or futures option (by kind or secType) and 1 for anything else; 1 for
  // a text that is no positive number.
  double multiplierValue() const;
};

// Constructors named after the kinds.
Contract makeContract(long long conId);  // a plain contract built from a contract id alone
Contract Stock(std::string symbol, std::string exchange = "SMART", std::string currency = "USD");
Contract Index(std::string symbol, std::string exchange = "", std::string currency = "USD");
Contract Future(std::string symbol, std::string lastTradeDateOrContractMonth = "", std::string exchange = "",
                std::string currency = "USD");
Contract ContFuture(std::string symbol, std::string exchange = "", std::string currency = "USD");
Contract Option(std::string symbol, std::string lastTradeDateOrContractMonth, double strike, std::string right,
                std::string exchange = "SMART", std::string tradingClass = "", std::string currency = "USD");
Contract FuturesOption(std::string symbol, std::string lastTradeDateOrContractMonth, double strike,
                       std::string right, std::string exchange = "", std::string tradingClass = "",
                       std::string currency = "USD");
Contract Warrant(std::string symbol, std::string exchange = "SMART", std::string currency = "USD");
Contract Bag(std::string symbol, std::vector<ComboLeg> legs, std::string exchange = "SMART",
             std::string currency = "USD");

// Contracts render into results (and the persistent store) as maps carrying their kind.
Value toValue(const Contract& c);
Contract contractFromValue(const Value& v);  // throws velkit::ValueError when not a contract map
bool isContractValue(const Value& v);

}  // namespace quorvane
