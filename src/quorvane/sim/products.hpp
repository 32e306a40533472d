#pragma once
// The simulated broker's product table: every underlying it lists, with the rules of its
// futures and options, and the market rules (price increments) the instruments refer to.
#include <string_view>
#include <vector>

#include "quorvane/core/broker.hpp"
#include "quorvane/core/contract.hpp"

namespace quorvane::sim {

enum class OptStyle { None, Equity, Index, Futures };
enum class FutCycle { None, Quarterly, Monthly, Gold };

// One underlying of the universe and everything listed on it.
struct Product {
  int code = 0;  // stable number carried in option contract ids (1..127)
  const char* symbol = "";
  ContractKind kind = ContractKind::Stock;
  const char* longName = "";
  const char* exchange = "SMART";
  const char* primaryExchange = "";
  double refPrice = 0;
  double vol = 0.2;     // at-the-money implied volatility
  double skew = -1.0;   // implied-vol slope per unit of log-moneyness
  double yield = 0;     // dividend yield; for futures the carry of the curve
  const char* driver = "";  // symbol whose walk moves this one ("" for its own walk)
  double tick = 0.01;
  int rule = 26;  // market rule of the instrument
  // Futures.
  const char* multiplier = "";
  FutCycle cycle = FutCycle::None;
  int listed = 0;
  // Options.
  OptStyle options = OptStyle::None;
  bool daily = false, weekly = false, monthly = false;
  unsigned weeklyDay = 5;  // weekday of the weekly expirations (0 Sunday ... 6 Saturday)
  bool wednesdayMonthly = false;  // monthly expiry 30 days before next month's third Friday
  const char* monthlyClass = "";
  const char* weeklyClass = "";  // futures options append the week of the month
  const char* optExchange = "SMART";
  int optRule = 32;
  double innerStep = 1, innerPct = 0.2, outerStep = 1, range = 0.2;  // strike grid around refPrice
};

const std::vector<Product>& products();
const Product* productBySymbol(std::string_view symbol);

// Price increments of a market rule id; empty for an unknown id.
const std::vector<PriceIncrement>& marketRule(int id);
// The increment that applies at `price` under `increments`; a cent where they are empty.
inline double tickAt(const std::vector<PriceIncrement>& increments, double price) {
  return incrementAt(increments, price).value_or(0.01);
}
// The increment that applies at `price` under rule `id`.
inline double tickAt(int id, double price) { return tickAt(marketRule(id), price); }

}  // namespace quorvane::sim
