#pragma once
// The broker interface (`ib`): what the console asks of a broker connection. One
// implementation today, the deterministic simulated broker (sim/broker.hpp).
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <date/date.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvane/core/contract.hpp"
#include "velkit/listeners.hpp"

namespace velkit {
class LogOrigin;
}

namespace quorvane {

using TimePoint = std::chrono::system_clock::time_point;

struct Greeks {
  std::optional<double> impliedVol, delta, gamma, theta, vega, optPrice, undPrice;
};

// Live market data of one contract, updated in place by the broker while subscribed.
// Absent values are nullopt; a price of zero is present.
struct Ticker {
  Contract contract;
  std::optional<double> bid, ask, last, high, low, open, close, vwap;
  std::optional<double> bidSize, askSize, lastSize, volume;
  std::optional<Greeks> modelGreeks;
  // Implied volatility as a fraction: an underlying's at-the-money volatility, an option's own.
  std::optional<double> impliedVolatility;
  TimePoint time{};
};

// One trading session in the contract's zone, as "YYYY-MM-DDTHH:MM:SS".
struct TradingSession {
  std::string start, end;
};

struct ContractDetails {
  Contract contract;
  std::string longName;
  double minTick = 0.01;
  double minSize = 1.0;        // the smallest quantity an order may have
  double sizeIncrement = 1.0;  // the step of quantities above it
  std::string marketRuleIds;   // comma-separated, one per entry of validExchanges
  std::string validExchanges;  // comma-separated
  std::string tradingHours;
  std::string liquidHours;
  std::string timeZoneId = "US/Eastern";
  std::string underSymbol;
  long long underConId = 0;

  // The sessions of `tradingHours` ("YYYYMMDD:HHMM-YYYYMMDD:HHMM;..."), closed days left out.
  // A malformed entry fails with ValueError.
  std::vector<TradingSession> tradingSessions() const;
};

struct Order {
  long long orderId = 0;
  long long parentId = 0;
  long long permId = 0;
  int clientId = 0;
  std::string account;
  std::string action = "BUY";  // BUY or SELL
  double totalQuantity = 0;
  std::string orderType = "LMT";  // LMT, MKT, STP, STP LMT, REL, ...
  std::string tif = "DAY";
  std::optional<double> lmtPrice;
  std::optional<double> auxPrice;
  std::optional<double> trailStopPrice;
  std::optional<double> cashQty;
  std::optional<double> volatility;
  std::string algoStrategy;  // e.g. "Adaptive"
  std::vector<std::pair<std::string, std::string>> algoParams;
  bool outsideRth = false;
  bool transmit = true;
  std::string orderRef;
};

// A market order for the opening auction (MOO): type MKT with time in force OPG, in any case.
bool isMarketOnOpen(const Order& o);

struct OrderStatus {
  long long orderId = 0;
  int clientId = 0;
  std::string status;  // PendingSubmit, PreSubmitted, Submitted, Filled, Cancelled, Inactive, ...
  double filled = 0;
  double remaining = 0;
  double avgFillPrice = 0;
};

struct TradeLogEntry {
  TimePoint time{};
  std::string status;
  std::string message;
  int errorCode = 0;
};

struct Execution {
  std::string execId;
  TimePoint time{};
  std::string acctNumber;
  std::string exchange;
  std::string side;  // BOT or SLD
  double shares = 0;
  double price = 0;
  long long permId = 0;
  int clientId = 0;
  long long orderId = 0;
  double cumQty = 0;
  double avgPrice = 0;
  std::string orderRef;
};

struct CommissionReport {
  std::string execId;
  double commission = 0;
  std::string currency = "USD";
  double realizedPNL = 0;
};

struct Fill {
  Contract contract;
  Execution execution;
  CommissionReport commissionReport;
  TimePoint time{};
};

struct Trade {
  Contract contract;
  Order order;
  OrderStatus orderStatus;
  std::vector<Fill> fills;
  std::vector<TradeLogEntry> log;  // oldest first; never empty for an open trade
  // The log origin that placed the order (a typed line, a rule, a task), set as it is placed.
  std::weak_ptr<velkit::LogOrigin> placer;
  bool isDone() const;
  bool isActive() const;
};

// An error the broker sends: its code and text, and the order it concerns (0: none).
struct BrokerError {
  long long orderId = 0;
  int errorCode = 0;
  std::string errorString;

  // The broker's notice that an order ended, as asked or at its time in force's end.
  static constexpr int kOrderCancelled = 202;
};

struct PortfolioItem {
  Contract contract;
  double position = 0;
  double marketPrice = 0;
  double marketValue = 0;
  double averageCost = 0;  // per unit, multiplier included
  double unrealizedPNL = 0;
  double realizedPNL = 0;
  std::string account;
};

struct PnLSingle {
  std::string account;
  long long conId = 0;
  std::optional<double> dailyPnL, unrealizedPnL, realizedPnL;
  double position = 0;
  std::optional<double> value;
};

struct AccountValue {
  std::string account;
  std::string tag;
  std::string value;
  std::string currency;
};

// One historical bar. Intraday bars start at `date`, read in US/Eastern; daily and longer bars
// (`daily`) stand for a calendar date: `date` is that date's US/Eastern midnight.
struct BarData {
  TimePoint date{};
  bool daily = false;
  double open = 0, high = 0, low = 0, close = 0, volume = 0, average = 0;
  long long barCount = 0;
};

struct DepthRow {
  double price = 0;
  double size = 0;
  std::string marketMaker;
};

struct DepthBook {
  Contract contract;
  std::vector<DepthRow> bids, asks;  // best first
};

struct PriceIncrement {
  double lowEdge = 0;
  double increment = 0.01;
  bool operator==(const PriceIncrement&) const = default;
};

// The increment of a market rule (edges ascending) at `price`: that of the highest edge at or
// below it, the first's below every edge; nothing for an empty rule. Inline: bars round every
// minute's prices through it.
inline std::optional<double> incrementAt(const std::vector<PriceIncrement>& rule, double price) {
  if (rule.empty()) return std::nullopt;
  double step = rule.front().increment;
  for (const auto& inc : rule) {
    if (price < inc.lowEdge - 1e-9) break;
    step = inc.increment;
  }
  return step;
}

// The highest price an order may carry: every price up to it is tested exactly against its
// increment (onIncrement), and its value stays far inside a double's whole numbers.
inline constexpr double kPriceCeiling = 1e9;

// Whether `price` is a whole number of increments `tick`: the double nearest to such a multiple
// written in decimals (as a typed price reads), or its neighbour (as a multiple computed in
// binary lands). Exact to the last bit for prices up to kPriceCeiling and increments of at most
// 6 decimals; beyond, within rounding of the binary value.
bool onIncrement(double price, double tick);

// The exchange dates and wall-clock times a broker lays its sessions, expirations and bars out
// by. Whoever builds a broker gives it one (core/market_calendar.hpp has the US market's).
struct BrokerCalendar {
  std::function<bool(date::year_month_day)> isTradingDay;
  // The exchange's date of a moment, and the moment at an exchange date and time of day. The
  // exchange's zone is a whole number of quarter hours off UTC on every supported date (as every
  // zone is since standard time), so its date changes only on a quarter hour of UTC.
  std::function<date::year_month_day(TimePoint)> dateOf;
  std::function<TimePoint(date::year_month_day, std::chrono::seconds)> momentAt;
  // The regular session's open and close on a trading day, as exchange times of day (an early
  // close ends sooner).
  std::function<std::pair<std::chrono::seconds, std::chrono::seconds>(date::year_month_day)> hoursOf;

  struct Session {
    TimePoint open, close;
  };

  // Every member is set.
  bool complete() const { return isTradingDay && dateOf && momentAt && hoursOf; }
  // The last trading day on or before `d`; throws velkit::ValueError when the year before it
  // holds none (a calendar that never trades).
  date::year_month_day tradingDayOnOrBefore(date::year_month_day d) const;
  // The regular session of `d`; nothing on a day the exchange does not trade.
  std::optional<Session> sessionOn(date::year_month_day d) const;
  // True from a session's open up to, not including, its close.
  bool isOpen(TimePoint t) const;
  // The first session opening, and the first closing, after `t`.
  TimePoint nextOpen(TimePoint t) const;
  TimePoint nextClose(TimePoint t) const;
  // The last session closing at or before `t`.
  TimePoint lastClose(TimePoint t) const;
  // The moment whose prices hold at `t`: `t` itself in a session, else the last close.
  TimePoint heldAt(TimePoint t) const { return isOpen(t) ? t : lastClose(t); }
  // The moment a contract expiring on `d` stops trading: the close of that day's session
  // (13:00 on an early close), 16:00 on a day without one.
  TimePoint expiryMoment(date::year_month_day d) const;
};

// A request made while the broker is not connected: nothing was sent, placed or changed.
struct NotConnected : std::runtime_error {
  NotConnected() : std::runtime_error("Not connected") {}
};

// While the broker is not connected, every request fails with NotConnected and changes
// nothing: qualification, contract details, market rules, market data and depth, bars,
// fundamental reports, orders, modifications and cancels, executions, P&L and the account
// summary. What it sent before stays readable (managed accounts, trades, open trades,
// portfolio, fills), and cancelling a market-data or depth subscription only forgets it.
class BrokerLink {
 public:
  virtual ~BrokerLink() = default;

  // Connection.
  virtual bool isConnected() const = 0;
  virtual void disconnect() = 0;
  virtual boost::asio::awaitable<void> connect(int clientId) = 0;
  virtual std::vector<std::string> managedAccounts() const = 0;
  // Throws NotConnected unless connected; every request begins with it.
  void requireConnected() const {
    if (!isConnected()) throw NotConnected();
  }
  // How every asynchronous request begins: requireConnected(), then, for a caller already
  // cancelled (its line stopped), operation_aborted. A request is a wait on the broker, and a
  // cancelled caller's wait ends before anything is asked, even where the answer would be at hand.
  boost::asio::awaitable<void> requestBegins() const;

  // Contracts: each answer aligned with the inputs; nullopt for a contract that is unknown
  // or ambiguous. Qualification fills conId, localSymbol, tradingClass, multiplier, exchange.
  virtual boost::asio::awaitable<std::vector<std::optional<Contract>>> qualifyContractsAsync(
      std::vector<Contract> contracts) = 0;
  // Every contract matching a template: empty fields and a zero strike match anything;
  // lastTradeDateOrContractMonth matches as a prefix (YYYYMM selects a month).
  virtual boost::asio::awaitable<std::vector<ContractDetails>> reqContractDetailsAsync(Contract c) = 0;
  virtual boost::asio::awaitable<std::vector<PriceIncrement>> reqMarketRuleAsync(int marketRuleId) = 0;

  // Market data: the ticker is updated in place until cancelled.
  virtual std::shared_ptr<Ticker> reqMktData(const Contract& c) = 0;
  virtual void cancelMktData(const Contract& c) = 0;
  // The contract's market data now, once, subscribing to nothing; nothing when the broker has
  // none for it. A broker may take as long as its market data does: a caller bounds its own
  // wait (the order checks wait OrderServices::snapshotWait, then have no price).
  virtual boost::asio::awaitable<std::optional<Ticker>> reqSnapshotAsync(Contract) {
    co_await requestBegins();
    co_return std::nullopt;
  }
  // Notified after a subscribed ticker has been updated in place.
  velkit::Listeners<const Ticker&> onTickerUpdate;
  // The book is updated in place until cancelled; one subscription per contract.
  virtual std::shared_ptr<DepthBook> reqMktDepth(const Contract& c, int numRows = 55, bool isSmartDepth = true) = 0;
  virtual void cancelMktDepth(const Contract& c, bool isSmartDepth = true) = 0;
  // Bars of `barSizeSetting` over `durationStr` ("N S|D|W|M|Y") ending at `endDateTime` (empty:
  // now; "YYYYMMDD" or "YYYY-MM-DD": the end of that date), oldest first; empty when there are
  // none. `keepUpToDate` is not supported (false only); the answer comes within `timeout`
  // seconds (0: no limit) or the request fails.
  virtual boost::asio::awaitable<std::vector<BarData>> reqHistoricalDataAsync(
      Contract c, std::string endDateTime, std::string durationStr, std::string barSizeSetting,
      std::string whatToShow, bool useRTH, bool keepUpToDate = false, double timeout = 60) = 0;
  // The fundamental report `reportType` (ReportsFinSummary, ReportsOwnership, ReportSnapshot,
  // ReportsFinStatements, RESC, CalendarReport) of a qualified contract, as the broker's XML
  // text; a report the broker cannot give (unknown word, no fundamentals for the instrument)
  // fails with the broker's message.
  virtual boost::asio::awaitable<std::string> reqFundamentalDataAsync(Contract c, std::string reportType) = 0;

  // Orders (trades are shared: the broker updates them in place).
  virtual std::vector<std::shared_ptr<Trade>> openTrades() = 0;
  virtual std::vector<std::shared_ptr<Trade>> trades() = 0;
  // Notified of every trade whose status changes.
  velkit::Listeners<const std::shared_ptr<Trade>&> onOrderStatus;
  // Notified of every error the broker sends, a refused order or change among them; an order's
  // error comes before the status it brings.
  velkit::Listeners<const BrokerError&> onError;

  // Portfolio and account.
  virtual std::vector<PortfolioItem> portfolio() = 0;
  virtual std::vector<Fill> fills() = 0;
  // Asks for the session's executions again; answers the fills held afterwards.
  virtual boost::asio::awaitable<std::vector<Fill>> reqExecutionsAsync() {
    co_await requestBegins();
    co_return fills();
  }
  virtual std::shared_ptr<PnLSingle> reqPnLSingle(const std::string& account, const std::string& modelCode,
                                                  long long conId) = 0;
  virtual std::vector<AccountValue> accountSummary() = 0;
};

// The price of one leg of an order at its fill, for the broker's commission.
struct LegPrice {
  const Contract* contract = nullptr;  // the leg (the order's own contract for a single instrument)
  double quantity = 0;                 // units of the leg the order trades, unsigned
  std::optional<double> price;         // nothing when no price is known
};

// The whole broker: its link, and the entry of orders. Only the order gateway
// (OrderServices) holds it; everything else of the session is handed the link.
class Broker : public BrokerLink {
 public:
  virtual std::shared_ptr<Trade> placeOrder(const Contract& c, const Order& o) = 0;
  virtual std::shared_ptr<Trade> cancelOrder(const Order& o) = 0;
  // The commission the broker charges for a fill of an order of `contract` whose legs trade as
  // `legs` (one for a single instrument; a spread's legs in its order): a spread's legs share
  // the order's minimum. 0 when the broker does not say.
  virtual double commissionEstimate(const Contract& /*contract*/, const std::vector<LegPrice>& /*legs*/) const {
    return 0;
  }
  // What the broker would answer to placing the order, placing nothing: the error it would
  // send, or nothing when it would take the order.
  virtual boost::asio::awaitable<std::optional<BrokerError>> whatIfOrderAsync(Contract, Order) {
    co_await requestBegins();
    co_return std::nullopt;
  }

 protected:
  // The trade of a new order, stamped with the log origin placing it; a broker makes every new
  // order's trade here, before it reports anything of it.
  static std::shared_ptr<Trade> newTrade();
};

}  // namespace quorvane
