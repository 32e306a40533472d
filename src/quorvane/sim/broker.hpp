#pragma once
// The deterministic simulated broker: an instrument universe with listed options, seeded
// prices, order handling with fills, portfolio and account. The same calendar, seed and clock
// give the same universe, prices, chains and orders.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/broker.hpp"
#include "velkit/ordered_map.hpp"
#include "velkit/stop_token.hpp"

namespace quorvane {

namespace sim {
class Universe;
class Market;
struct Quote;
enum class QuoteScope;
struct SettlementTerms;
struct MarginLine;
struct Margin;
struct Position;
struct AccountFigures;
}  // namespace sim

// A position the simulated account starts with.
struct SimPosition {
  Contract contract;         // qualified on construction
  double position = 0;
  double averageCost = 0;    // per unit, multiplier included; 0 takes the previous close
};

struct SimBrokerOptions {
  std::chrono::milliseconds tickInterval{500};
  std::string accountId = "DU1234567";
  bool seedOrders = true;  // a few resting orders appear at the first connect
  double startingCash = 1'000'000;
  std::vector<SimPosition> positions;
  // A request of many historical bars gives up between bars, with operation_aborted, once this
  // stop is requested (the session's end); none by default.
  velkit::StopToken stop;
};

class SimBroker : public Broker {
 public:
  using Options = SimBrokerOptions;

  // Trading days, expirations, session hours and bar times follow `calendar`, which must be
  // complete (std::invalid_argument otherwise).
  SimBroker(boost::asio::any_io_executor ex, BrokerCalendar calendar, std::uint64_t seed, Options opts = {});
  ~SimBroker() override;
  SimBroker(const SimBroker&) = delete;
  SimBroker& operator=(const SimBroker&) = delete;

  bool isConnected() const override { return connected_; }
  void disconnect() override;
  boost::asio::awaitable<void> connect(int clientId) override;
  std::vector<std::string> managedAccounts() const override { return {opts_.accountId}; }

  boost::asio::awaitable<std::vector<std::optional<Contract>>> qualifyContractsAsync(
      std::vector<Contract> contracts) override;
  boost::asio::awaitable<std::vector<ContractDetails>> reqContractDetailsAsync(Contract c) override;
  boost::asio::awaitable<std::vector<PriceIncrement>> reqMarketRuleAsync(int marketRuleId) override;

  std::shared_ptr<Ticker> reqMktData(const Contract& c) override;
  void cancelMktData(const Contract& c) override;
  boost::asio::awaitable<std::optional<Ticker>> reqSnapshotAsync(Contract c) override;
  std::shared_ptr<DepthBook> reqMktDepth(const Contract& c, int numRows = 55, bool isSmartDepth = true) override;
  void cancelMktDepth(const Contract& c, bool isSmartDepth = true) override;
  boost::asio::awaitable<std::vector<BarData>> reqHistoricalDataAsync(Contract c, std::string endDateTime,
                                                                      std::string durationStr,
                                                                      std::string barSizeSetting,
                                                                      std::string whatToShow, bool useRTH,
                                                                      bool keepUpToDate = false,
                                                                      double timeout = 60) override;
  boost::asio::awaitable<std::string> reqFundamentalDataAsync(Contract c, std::string reportType) override;

  std::vector<std::shared_ptr<Trade>> openTrades() override;
  std::vector<std::shared_ptr<Trade>> trades() override { return trades_; }
  // An order whose orderId names a live trade modifies that trade.
  std::shared_ptr<Trade> placeOrder(const Contract& c, const Order& o) override;
  std::shared_ptr<Trade> cancelOrder(const Order& o) override;
  boost::asio::awaitable<std::optional<BrokerError>> whatIfOrderAsync(Contract c, Order o) override;
  double commissionEstimate(const Contract& c, const std::vector<LegPrice>& legs) const override;

  std::vector<PortfolioItem> portfolio() override;
  std::vector<Fill> fills() override;
  std::shared_ptr<PnLSingle> reqPnLSingle(const std::string& account, const std::string& modelCode,
                                          long long conId) override;
  std::vector<AccountValue> accountSummary() override;

  // Let a timer on the executor advance the walk every tick interval, and stop it.
  void start();
  void stop();

  // Test hooks.
  // Advance the walk by `n` ticks at once (tickers, books, resting orders and P&L follow), so a
  // test sees the same ticks whatever the timing.
  void step(int n = 1);
  // The model price of a contract now (an option's theoretical value, a bag's net value).
  std::optional<double> referencePrice(const Contract& c);
  // Depth subscriptions open now (one per contract), to see that cancelling frees them.
  std::size_t openDepthSubscriptions() const { return depth_.size(); }

 private:
  struct Holding {
    Contract contract;
    double position = 0;
    double averageCost = 0;  // per unit, multiplier and opening commissions included
    double realized = 0;
    double dayCost = 0;  // value at the previous close plus today's net purchases and commissions
    date::year_month_day costDay;  // the trading day dayCost is of
    std::shared_ptr<const sim::SettlementTerms> settlement;  // none for what never expires
  };
  // The account's figures before they are written as texts.
  // An order's leg as it would trade now: signed quantity, price and the model price.
  struct LegTrade {
    Contract contract;
    double qty = 0, price = 0, mark = 0;
  };
  std::optional<std::vector<LegTrade>> legsAtTouch(const Contract& c, bool buy, double qty);
  std::vector<double> commissionsOf(const std::vector<LegTrade>& legs, bool spread) const;
  std::vector<double> commissionsOf(const std::vector<LegPrice>& legs, bool spread) const;
  bool closesOnly(const std::vector<LegTrade>& legs);
  // Starts a holding's day at its value at the previous close once a new session has begun.
  void startDay(Holding& h);

  TimePoint now() const;
  void refreshUniverse();
  std::optional<Contract> resolve(const Contract& c);
  std::optional<sim::Quote> quoteOf(const Contract& c, sim::QuoteScope scope);
  void updateTicker(Ticker& t);
  void updateDepth(DepthBook& book, int rows);
  void refreshMarketViews();
  void scheduleTick();

  // Orders and account (orders.cpp).
  void seedRestingOrders();
  std::shared_ptr<Trade> submit(const Contract& c, Order o, int clientId);
  void setStatus(const std::shared_ptr<Trade>& t, const std::string& status, const std::string& message = "",
                 int errorCode = 0);
  std::optional<BrokerError> refusal(const Contract& asked, const std::optional<Contract>& resolved, const Order& o);
  void reject(const std::shared_ptr<Trade>& t, const BrokerError& error);
  void sendError(const BrokerError& error);
  // The refusal of an order that would take the available funds below zero.
  std::optional<BrokerError> marginRefusal(const Contract& c, const Order& o);
  // A position of `qty` of `c` at `price` a unit, as the margin rules see it.
  sim::MarginLine marginLine(const Contract& c, double qty, double price);
  std::vector<sim::Position> positions();  // what the account holds, at market prices
  sim::AccountFigures accountFigures();
  std::vector<AccountValue> accountValues();  // the account summary, connected or not
  double priceIncrement(const Contract& c, double price) const;
  bool offTick(const Contract& c, const Order& o) const;
  std::optional<TimePoint> lastTradingMoment(const Contract& c) const;
  bool expired(const Contract& c) const;
  void scheduleAuction(const std::shared_ptr<Trade>& t);
  void scheduleDayEnd(const std::shared_ptr<Trade>& t);
  void evaluateAuction(const std::shared_ptr<Trade>& t, TimePoint at);
  void evaluate(const std::shared_ptr<Trade>& t);
  void evaluateOpenOrders();
  void fillTrade(const std::shared_ptr<Trade>& t, double price, const sim::Quote& q);
  Fill recordFill(const std::shared_ptr<Trade>& t, const Contract& c, bool buy, double qty, double price,
                  double commission);
  // Books an execution of `order` at moment `at` into the account.
  Fill bookFill(const Order& order, const Contract& c, bool buy, double qty, double price, double commission,
                TimePoint at);
  double commissionRate(const Contract& c, double qty, double price) const;
  double commissionFor(const Contract& c, double qty, double price) const;
  double applyToHolding(const Contract& c, double signedQty, double price, double commission);
  double markOf(const Holding& h);
  PortfolioItem itemFor(const Holding& h);
  // Settlement at expiry (settlement.cpp): every position whose contract has stopped trading is
  // settled, options before the futures they may deliver.
  void settleExpired();
  void settle(long long conId);
  // A new holding of `c`, with how it settles.
  void openHolding(Holding& h, const Contract& c);
  void refreshPnl();
  // One subscription's figures from the holding of its contract (none held: unchanged).
  void refreshPnlOf(long long conId, PnLSingle& p);

  boost::asio::any_io_executor ex_;
  BrokerCalendar calendar_;
  std::uint64_t seed_;
  Options opts_;
  std::unique_ptr<sim::Universe> universe_;
  std::unique_ptr<sim::Market> market_;
  bool connected_ = false;
  int clientId_ = 0;
  bool seeded_ = false;

  std::map<std::string, std::shared_ptr<Ticker>> tickers_;
  struct DepthSub {
    std::shared_ptr<DepthBook> book;
    int rows = 0;
  };
  std::map<std::string, DepthSub> depth_;

  std::vector<std::shared_ptr<Trade>> trades_;
  std::map<long long, TimePoint> auction_;  // moments of the auction orders, by order id
  std::map<long long, TimePoint> dayEnds_;  // the closes that end the DAY orders, by order id
  // The last trading moments of the resting orders' contracts, by order id, known when placed
  // (the legs of a spread are no longer listed once they have expired).
  std::map<long long, TimePoint> lastMoments_;
  velkit::OrderedMap<long long, Holding> holdings_;
  std::vector<Fill> fills_;
  std::map<long long, std::shared_ptr<PnLSingle>> pnl_;
  double cash_ = 0;
  TimePoint nextSettlement_ = TimePoint::max();  // the first moment a holding settles
  bool settling_ = false;
  long long nextOrderId_ = 1;
  long long nextPermId_ = 0;
  long long execSeq_ = 0;

  std::shared_ptr<boost::asio::steady_timer> timer_;
  std::shared_ptr<bool> alive_;
};

}  // namespace quorvane
