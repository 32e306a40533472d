#pragma once
// Order services of the session: console questions, changes of open orders, the order
// language, positions to close, order prices and the scale-in ladder.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvane/core/broker.hpp"
#include "quorvane/core/questions.hpp"
#include "quorvane/core/request_lang.hpp"
#include "quorvane/core/session_stop.hpp"

namespace quorvane {

class Contracts;
struct QuoteRecord;
struct ScaleRung;
class QuoteView;
class SessionValues;

// Changes of an open order; each is absent when it does not change.
struct OrderChanges {
  std::optional<double> lmtPrice, stop, totalQuantity;
  bool empty() const { return !lmtPrice && !stop && !totalQuantity; }
};

// A position to close: the contract, the quantity signed as held, and the estimated price.
struct PositionEntry {
  Contract contract;
  double quantity = 0;
  double delayedEstimatedMarketPrice = 0;
};

class OrderServices {
 public:
  OrderServices(Broker* ib, int clientId, Contracts& contracts, QuoteView& quotes, SessionValues& session,
                const SessionStop& stop)
      : ib_(ib), clientId_(clientId), contracts_(contracts), quotes_(quotes), session_(session), stop_(stop) {}

  BrokerLink* ib() const { return ib_; }
  // The session's stop: no order or change leaves once it is requested; a cancel still does
  // (see the order gateway below).
  const SessionStop& stop() const { return stop_; }
  int clientId() const { return clientId_; }
  Contracts& contracts() const { return contracts_; }

  // --- questions ---
  // Answers questions instead of the terminal when set (scripts, tests).
  std::function<boost::asio::awaitable<Value>(std::vector<Question>)> qaskSource;
  // Reads the answers asked at the terminal (the console's line editor sets it while its
  // prompt runs); plain lines of standard input when unset.
  AnswerReader answerReader;
  // Why a question may not be asked at the terminal now (the console's line editor sets it
  // beside answerReader); asked whenever standard input is a terminal when unset.
  AskRefusal askRefusal;
  // Answers a map from question label to answer, false when cancelled, or nothing (null) when
  // the questions could not be asked (the refusal is logged).
  boost::asio::awaitable<Value> qask(std::vector<Question> questions);

  // --- open orders (private below: the gateway's own checks) ---
  RequestLang requestlang;
  // Why `price` (a limit or stop price, named by `what`) is off the instrument's price
  // increment at that price; empty when it keeps it or the increment is not known.
  std::string tickRefusal(const Contract& contract, const char* what, double price) const;

  // --- the order gateway ---
  // Every order, change and cancel of the session leaves through these, so that each passes
  // the same steps once: the order checks (orderRefusal), nothing sent once the session is
  // ending (the line then ends cancelled), and the broker's answer read back from the trade's
  // log (refusalSince): the broker answers a refusal as the order is placed. A cancel is the
  // one thing that leaves after the session's stop, on purpose: it only takes risk away, and a
  // scale-in stopped by the ending cancels its own resting rungs through it.
  struct Sent {
    std::shared_ptr<Trade> trade;  // the broker's trade; null when nothing was sent
    std::string refusal;           // why the checks or the broker refused it; empty when taken
    bool sent = false;             // it reached the broker
  };
  // Places a new order.
  boost::asio::awaitable<Sent> place(Contract contract, Order order);
  // Changes an open order (safeModify's checks, then as `place`); a refused change leaves it
  // as it was. Logs the update it submits.
  boost::asio::awaitable<Sent> change(std::shared_ptr<Trade> trade, OrderChanges changes);
  // What placing the order would meet, placing nothing: the checks' refusal (not sent), else
  // the broker's what-if answer (sent, no trade; no refusal when it would take it), with what
  // the order would cost now (orderCost) when it can be valued.
  struct Previewed : Sent {
    std::optional<double> value, commission;
  };
  boost::asio::awaitable<Previewed> preview(Contract contract, Order order);
  // Cancels an open order. Allowed after the session's stop: a cancel only takes risk away,
  // and a stopped scale-in cancels its rungs.
  std::shared_ptr<Trade> cancel(const Order& order);

  // --- prices ---
  // What an order would cost now, as the broker would fill and charge it: each leg at its touch
  // (a buy at the ask, a sale at the bid; a midpoint order at the midpoint; a side the quote
  // lacks at the current price), a limit order never past its limit and at it when it rests, an
  // order with only a stop at its stop; plus the broker's commission of the whole order (a
  // spread's legs share one minimum). Quotes are read from the live view, else from a snapshot
  // awaited for at most snapshotWait. An order with no quote is valued at its own price with
  // its commission; nothing when it has neither.
  struct OrderCost {
    double price = 0;       // a unit's fill price, signed as the instrument's are (a spread may be a credit)
    double commission = 0;  // of the whole order
    double value = 0;       // the quantity times the multiplier times |price|, plus the commission
  };
  boost::asio::awaitable<std::optional<OrderCost>> orderCost(const Contract& contract, const Order& order) const;
  // A typed price as an order carries it: at the instrument's decimals when it differs from
  // them only by the binary noise of a typed decimal (under a millionth of their step), else as
  // typed, so that a price off the instrument's increment is refused, never moved.
  double typedPrice(const Contract& c, double price) const;
  // A price the console makes for an order (from quotes, price steps or ladder rungs) on the
  // instrument's price increment at that price, else on the step of its decimals: rounded down
  // with `down`, else up. An order made at a price rounds a buy down and a sale up, so that it
  // never pays more than the price it was made from.
  double tickPrice(const Contract& c, double price, bool down) const;

  // --- positions ---
  // The held positions whose local symbol matches `sym` (a name or a shell pattern), each with
  // the quantity to close: the whole position, or at most `qty` of it.
  std::vector<PositionEntry> contractsForPosition(const std::string& sym, std::optional<double> qty);
  // Asks the broker for the session's executions again; answers the fills held afterwards.
  boost::asio::awaitable<std::vector<Fill>> loadExecutions();

  // --- closing estimates ---
  // The open orders the closing estimates read, taken from the broker once (a command reads
  // them once for all its rows): by contract id, and the combination orders by their first
  // leg, each list in the broker's order.
  struct OpenOrders {
    std::unordered_map<long long, std::vector<std::shared_ptr<Trade>>> byContract;
    std::unordered_map<long long, std::vector<std::pair<std::size_t, std::shared_ptr<Trade>>>> combosByFirstLeg;
  };
  OpenOrders openOrders() const;
  // The price that would close `position` of a contract, sells negative: the open closing
  // order's price when one order covers the whole position, a list of [size, price] pairs
  // when open orders close parts of it, else the live quote's closing side; null when
  // nothing is known.
  Value orderPriceForContract(const Contract& c, double position, const OpenOrders& open);
  // What closing a spread of these contracts would fetch, read once for any quantity of it.
  struct SpreadClosing {
    bool known = false;         // some contracts, and a broker to ask
    Value combo;                // the open combination order's price; null without one
    std::optional<double> net;  // closing every held leg; nothing when none is held or one has no price
    // The net price per unit of closing `quantity` units, sells negative: the open
    // combination order's, else the held legs' at their live quotes; null when nothing is
    // known or the quantity is 0.
    Value per(double quantity) const;
  };
  // An open combination order over these legs (the broker's first), and the held legs' live quotes.
  SpreadClosing spreadClosing(const std::vector<Contract>& contracts, const OpenOrders& open);

  // --- entry prices ---
  // The price to enter an order at from the live quote (added when missing), on the instrument's
  // tick (tickPrice: a buy's down, a sale's up): the midpoint, or with `marketable` the side
  // that trades at once; the last price when a side is missing. A spread is priced from its
  // legs' quotes.
  std::optional<double> entryPriceForContract(const Contract& c, bool buy, bool marketable = false);
  // The entry price of a spread from its legs' live quotes; nothing when a leg is not held or
  // has no two-sided quote.
  std::optional<double> entryPriceForSpread(const Contract& bag, bool buy, bool marketable = false);

  // --- scale-in ---
  // The scale-in operation (not started): places `ladder` (as scaleInPlan made and checked it)
  // and follows it until every rung is done; stopping it cancels the rungs still open.
  std::function<boost::asio::awaitable<void>()> positionActiveLifecycleDoctrine(Contract contract, bool buy,
                                                                                std::vector<ScaleRung> ladder);
  std::chrono::steady_clock::duration scaleInPoll = std::chrono::seconds(1);  // how often it looks
  // The longest the order checks wait for the broker's snapshot of an instrument the view does
  // not hold before they find no price.
  std::chrono::steady_clock::duration snapshotWait = std::chrono::seconds(10);

 private:
  // The ladder check of a scale-in reads the order checks.
  friend boost::asio::awaitable<std::optional<std::vector<ScaleRung>>> scaleInPlan(OrderServices&, Contract,
                                                                                   OrderRequest, double, double);

  // The order to submit for `changes` of an open order: a new order carrying them (prices as
  // typedPrice gives them), or the very `order` given (the same pointer), with a warning and
  // the reason, when the order is no longer open or a change does not fit it: a price off the
  // instrument's price increment (learnt from the broker for a contract not qualified here)
  // among them, and a changed order the order checks (check) refuse. The order is read again
  // after the checks' waits: one that ended meanwhile is refused.
  struct Modified {
    std::shared_ptr<const Order> order;
    std::string refusal;  // why the change was refused; empty when `order` is a new one
  };
  boost::asio::awaitable<Modified> safeModify(const Contract& contract, std::shared_ptr<const Order> order,
                                              const OrderChanges& changes);
  // Why an order must not reach the broker (empty when it may), and what it would cost now.
  // Refused: a quantity that is not a positive finite number, is below the instrument's
  // smallest size or off its size increment (Contracts::sizeRule), or is beyond the user
  // variable "maxquantity"; a price (limit or stop) that is not finite, beyond kPriceCeiling,
  // for a single instrument not positive at its decimals, or off the instrument's price
  // increment (tickRefusal); a value (orderCost) beyond "maxordervalue". Refused too when no
  // price can be had to value it.
  struct Checked {
    std::string refusal;
    std::optional<OrderCost> cost;
  };
  boost::asio::awaitable<Checked> check(const Contract& contract, const Order& order) const;
  boost::asio::awaitable<std::string> orderRefusal(const Contract& contract, const Order& order) const;
  // Sends an order or a change of `existing` (null for a new order) past the stop.
  Sent send(const Contract& contract, const Order& order, const std::shared_ptr<Trade>& existing);
  // A single instrument's bid, ask and current price (the midpoint, else the last price).
  struct Touch {
    std::optional<double> bid, ask;
    double current = 0;
  };
  // A ticker's: its positive sides and its current price; nothing without a current price.
  static std::optional<Touch> touchOfTicker(const Ticker& t);
  // Of its live quote when the view holds one that has a price; nothing else.
  std::optional<Touch> liveTouch(const Contract& contract) const;
  // Of a one-off snapshot from the broker awaited for at most snapshotWait; nothing without a
  // price in time.
  boost::asio::awaitable<std::optional<Touch>> snapshotTouch(Contract contract) const;
  // The legs an order of `contract` trades, each with the units of it one unit of the order
  // buys (sells negative): a single instrument is its own leg, a spread's are its combo legs as
  // the contract book holds them. Nothing for a spread with no legs or a leg not known here.
  struct OrderLegs {
    std::vector<Contract> held;                            // a spread's leg contracts
    std::vector<std::pair<const Contract*, double>> legs;  // each leg (into `held` or the order's own) and its units
  };
  std::optional<OrderLegs> legsOf(const Contract& contract) const;
  // The live record of a contract's quote; null when the view holds none.
  const QuoteRecord* liveRecord(const Contract& c) const;
  // The price the live quote offers a closing order of `position` (the bid to sell a long, the
  // ask to buy back a short), else its current price; nothing without a live quote.
  std::optional<double> closingSide(const Contract& c, double position) const;

  Broker* ib_;
  int clientId_;
  Contracts& contracts_;
  QuoteView& quotes_;
  SessionValues& session_;
  const SessionStop& stop_;
};

}  // namespace quorvane
