#pragma once
// Order services of the core: console questions, changes of open orders, the order language,
// positions to close and the scale-in ladder.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quorvane/core/broker.hpp"
#include "velkit/value.hpp"

namespace quorvane {

using velkit::Value;

// ---------------------------------------------------------------- console questions

// One choice of a picker: its title and the value answered when it is chosen.
using Choices = std::vector<std::pair<std::string, Value>>;

struct Question {
  enum class Kind { Text, Select, Checkbox };
  Kind kind = Kind::Text;
  std::string label;
  Choices choices;
};

// A free answer (a text; "" when nothing was typed).
Question Q(std::string label);
// A picker of one choice: answers the chosen choice's value (nothing when it has no choices).
Question Q(std::string label, Choices choices);
// A multi-select: answers the list of the ticked choices' values.
Question CB(std::string label, Choices choices);

// The console's own picker on standard input and output, one line per answer: a picker takes
// a choice's number, a multi-select numbers separated by blanks or commas (an empty line ticks
// none), a free question the line as typed. "q" in a picker, or the end of input, cancels:
// the answer is then false, else the map from label to answer.
boost::asio::awaitable<Value> askAtTerminal(std::vector<Question> questions);

// ---------------------------------------------------------------- open orders

// Changes of an open order; each is absent when it does not change.
struct OrderChanges {
  std::optional<double> lmtPrice, stop, totalQuantity;
  bool empty() const { return !lmtPrice && !stop && !totalQuantity; }
};

// The key by which pickers sort trades: symbol, local symbol, order id.
std::tuple<std::string, std::string, long long> tradeOrderCmp(const Trade& t);

// The status of a trade's last log entry (its order status when the log is empty).
std::string lastStatus(const Trade& t);

// The trades an order picker offers: those placed by `clientId` whose last status is not
// "Inactive", sorted by tradeOrderCmp (equal keys keep the broker's order).
std::vector<std::shared_ptr<Trade>> pickableTrades(const std::vector<std::shared_ptr<Trade>>& open, int clientId);

// A quantity as its plain number text: "2", "0.5".
std::string quantityText(double q);

// Text forms of an order and a trade for log lines.
std::string orderText(const Order& o);
std::string tradeText(const Trade& t);

// ---------------------------------------------------------------- the order language

// One order written in the order language:
//   <symbol> <quantity | $amount> [kind] [@ price | price] [preview] [key=value ...]
// A negative quantity (or amount) sells. The kind is one of MKT, LMT (LIM), AF, AS, MIDPRICE,
// PRTMKT, REL, MOO, MOC. Settings are kept in `config` as integers, reals or texts.
// A symbol holding blanks (a spread) is written in single or double quotes.
struct OrderRequest {
  std::string symbol;
  std::optional<double> qty;
  std::optional<double> amount;
  std::string algo;
  std::optional<double> limit;
  bool preview = false;
  Value config = Value::object();

  // The setting under `key`, or `deflt` when it is not set.
  Value get(const std::string& key, Value deflt) const;
  bool isBuy() const;
  // The text form for log lines.
  std::string text() const;
};

class RequestLang {
 public:
  // Throws velkit::ValueError for a word the language does not know.
  OrderRequest parse(const std::string& text) const;
};

// ---------------------------------------------------------------- positions

// A position to close: the contract, the quantity signed as held, and the estimated price.
struct PositionEntry {
  Contract contract;
  double quantity = 0;
  double delayedEstimatedMarketPrice = 0;
};

// ---------------------------------------------------------------- scale-in

struct ScaleRung {
  double quantity = 0;
  double price = 0;
};

// The ladder of a scale-in: `total` (a positive whole quantity) split over at most `rungs`
// orders, the first at `start`, each next one a step further from the market (lower for a
// buy, higher for a sale). Steps widen evenly from `tickLow` (the first) to `tickHigh` (the
// last). Prices are rounded to `increment`.
std::vector<ScaleRung> scaleInLadder(double total, int rungs, double start, bool buy, double tickLow,
                                     double tickHigh, double increment);

class AppCore;
// The ladder a scale-in of `request` would place now: the request's limit price, or the
// live quote's midpoint (the side that trades at once for MKT, AF, AS and PRTMKT), starts it;
// the setting "rungs" (default 4) counts its orders. Nothing when no price is known.
// Throws velkit::ValueError for a request without a quantity or with a bad "rungs".
std::optional<std::vector<ScaleRung>> scaleInPlan(AppCore& core, const Contract& contract,
                                                  const OrderRequest& request, double tickLow, double tickHigh);

}  // namespace quorvane
