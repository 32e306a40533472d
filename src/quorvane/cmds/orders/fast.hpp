#pragma once
// The option form of the fast command: the words of a quick option order and the choices they
// make among listed expirations, strikes and prices.
//   fast <underlying> <c|p> <strike> <expiration> [price] [quantity] [preview]
#include <date/date.h>

#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/broker.hpp"

namespace quorvane::fast {

struct OptionWords {
  std::string underlying;
  std::string right;                // "C" or "P"
  std::optional<int> strikeSteps;   // ":N": N listed strikes out of the money from the money
  double strike = 0;                // otherwise the strike itself
  std::optional<std::string> date;  // an expiration typed as YYYYMMDD (or YYYY-MM-DD)
  int days = 0;                     // otherwise days to expiration
  std::optional<int> priceSteps;    // ":N": the midpoint plus N price steps (minus for a sale)
  std::optional<double> limit;      // a typed limit price
  bool adaptive = true;             // the adaptive algorithm works the order
  double quantity = 1;              // contracts, negative to sell
  bool preview = false;
  bool buy() const { return quantity > 0; }
};

// Whether the words ask for an option order: their second word is c, p, call or put.
bool isOptionOrder(const std::vector<std::string>& words);

// Reads the words of an option order; throws velkit::ValueError naming the word it cannot read.
OptionWords readOptionWords(const std::vector<std::string>& words);

// The expiration among `expirations` (YYYYMMDD, ascending): the typed date when listed, else the
// first on or after `days` days from `firstDay`, the first day whose options still trade.
std::optional<std::string> pickExpiration(const OptionWords& o, const std::vector<std::string>& expirations,
                                          date::year_month_day firstDay);

// The strike among `strikes` (ascending): the typed strike when listed; else the strike nearest
// `price` moved `strikeSteps` strikes out of the money (up for calls, down for puts). Nothing
// when the strike is not listed or the steps run off the list.
std::optional<double> pickStrike(const OptionWords& o, const std::vector<double>& strikes, double price);

// The limit `steps` price steps above the midpoint of bid and ask for a buy (below for a sale),
// moved onto a multiple of `step` toward the side that trades (up for a buy, down for a sale),
// and at least one step.
double stepLimit(double bid, double ask, int steps, double step, bool buy);

}  // namespace quorvane::fast
