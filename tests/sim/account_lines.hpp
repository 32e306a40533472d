// Builders shared by the account tests: the account summary as numbers and the margin lines of
// a position of any kind.
#pragma once

#include <map>
#include <string>

#include "fixture.hpp"
#include "quorvane/sim/margin.hpp"

namespace simtest {

inline std::map<std::string, double> accountOf(SimBroker& b) {
  std::map<std::string, double> v;
  for (const auto& a : b.accountSummary()) v[a.tag] = std::stod(a.value);
  return v;
}

inline sim::MarginLine plainLine(ContractKind kind, const char* product, double qty, double price,
                                 double multiplier = 1) {
  sim::MarginLine l;
  l.kind = kind;
  l.product = product;
  l.quantity = qty;
  l.price = price;
  l.multiplier = multiplier;
  return l;
}

inline sim::MarginLine optionLine(ContractKind kind, const char* product, double qty, double price, double strike,
                                  bool call, double underlying, double multiplier = 100,
                                  const char* expiry = "20260515") {
  sim::MarginLine l = plainLine(kind, product, qty, price, multiplier);
  l.strike = strike;
  l.call = call;
  l.expiry = expiry;
  l.tradingClass = product;
  l.underlying = underlying;
  return l;
}

}  // namespace simtest
