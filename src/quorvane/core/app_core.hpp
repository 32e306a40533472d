#pragma once
// The application core (`state`): the broker connection, the live quote view, contracts,
// the persistent store, tasks and the road that runs command lines.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <date/date.h>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvane/core/broker.hpp"
#include "quorvane/core/instruments.hpp"
#include "quorvane/core/orders.hpp"
#include "quorvane/core/paper_log.hpp"
#include "quorvane/core/quote_view.hpp"
#include "quorvane/core/store.hpp"
#include "velkit/ordered_map.hpp"
#include "voxbell/voxbell.hpp"

namespace quorvane {

using velkit::Value;

struct TaskHandle {
  std::string name;
  int id = 0;
  bool done = false;
  std::shared_ptr<boost::asio::cancellation_signal> cancel;
};

// Runs one command: command word and argument text to its result.
using CommandRunner = std::function<boost::asio::awaitable<Value>(std::string, std::string)>;

class AppCore {
 public:
  struct Options {
    int clientId = 0;
    std::string storePath = ":memory:";
  };

  AppCore(boost::asio::any_io_executor ex, std::unique_ptr<Broker> broker, Options opts);
  virtual ~AppCore();

  boost::asio::any_io_executor executor() const { return ex_; }
  Broker* ib() const { return ib_.get(); }
  Cache& cache() { return cache_; }
  int clientId() const { return clientId_; }

  // --- live quote view ---
  velkit::OrderedMap<std::string, std::shared_ptr<QuoteRecord>> quoteState;
  // The rows in display order as (symbol, record); row N is ":N".
  std::vector<std::pair<std::string, std::shared_ptr<QuoteRecord>>> quotesPositional() const;
  // ":N" to (symbol, contract); (nullopt, nullopt) for a row that does not exist.
  std::pair<std::optional<std::string>, std::optional<Contract>> quoteResolve(const std::string& ref) const;
  // A name or ":N" to (found name, contract or nothing), qualifying names not live yet.
  virtual boost::asio::awaitable<std::pair<std::string, std::optional<Contract>>> positionalQuoteRepopulate(
      std::string name);
  // Names to one contract or nothing each (aligned), creating the rows.
  virtual boost::asio::awaitable<std::vector<std::optional<Contract>>> addQuotes(std::vector<std::string> names);
  // Adds (or keeps) the row of a contract; answers its quote key.
  std::string addQuoteFromContract(const Contract& c);
  // Drops the row of a quote key; false when not live.
  bool removeQuote(const std::string& key);
  // Exactly bid and ask of a live quote key.
  std::optional<std::pair<std::optional<double>, std::optional<double>>> currentQuote(const std::string& key) const;
  bool quoteExists(const std::string& key) const { return quoteState.contains(key); }
  // Replaces every ":N" word of a text with the row's symbol.
  std::string scanStringReplacePositionsWithSymbols(const std::string& text) const;

  // --- contracts ---
  std::unordered_map<long long, Contract> conIdCache;
  // Aligned with the inputs: the qualified contract, or nothing for a failure. Contracts the
  // core already holds (by id, or an option by its terms) are answered from `conIdCache`
  // unless `overwrite` asks the broker again.
  virtual boost::asio::awaitable<std::vector<std::optional<Contract>>> qualify(std::vector<Contract> contracts,
                                                                              bool overwrite = false);
  std::string nameForContract(const Contract& c) const;
  std::string lookupKey(const Contract& c) const;
  int decimals(const Contract& c) const;
  double multiplier(const Contract& c) const;
  // Expiration (YYYYMMDD) to strikes for a contract template and YYYYMM months.
  virtual boost::asio::awaitable<Value> fetchContractExpirations(Contract tmpl, std::vector<std::string> months);
  // The next `count` trading dates (today first when it is one), US/Eastern.
  virtual std::vector<date::year_month_day> tradingDays(int count) const;

  // --- account ---
  velkit::OrderedMap<std::string, Value> accountStatus;
  std::map<std::string, Value> localvars;

  // --- console utilities --- (definitions in app_core_utilities.cpp)
  // Sets the user variable `key`; nothing or the empty text as the value drops it, and an
  // empty key changes nothing.
  void updateGlobalStateVariable(const std::string& key, const Value& value = nullptr);
  // The paper trading log of a quote key, made empty on first use.
  PaperLog& paperLog(const std::string& key);
  // Set when the application is shutting down: the broker is then left disconnected.
  bool exiting = false;
  // The speech client; its base address comes from QUORVANE_VOXBELL_URL.
  voxbell::VoxbellClient speak;
  // Keeps the broker connected until cancelled: every `poll` it connects again when the
  // connection is down and `exiting` is not set.
  boost::asio::awaitable<void> keepConnected(std::chrono::steady_clock::duration poll = std::chrono::seconds(1));

 private:
  std::map<std::string, PaperLog> paperLogs_;

 public:
  // --- end console utilities ---

  // --- portfolio and account ---
  // The account of the connection: the first managed account ("" when there is none).
  std::string accountId() const;
  // Live per-position P&L objects by contract id, as subscribed with reqPnLSingle.
  std::unordered_map<long long, std::shared_ptr<PnLSingle>> pnlSingle;
  // Account values by name in the broker's order (numbers where the broker's text is one).
  Value summary() const;
  // Asks the broker for the session's executions again; answers the fills held afterwards.
  virtual boost::asio::awaitable<std::vector<Fill>> loadExecutions();
  // Closing estimates: overloads of the order-entry prices of the orders section, told apart
  // by their arguments. The price that would close `position` of a contract, sells negative:
  // the open closing order's price when one order covers the whole position, a list of
  // [size, price] pairs when open orders close parts of it, else the live quote's closing
  // side; null when nothing is known.
  Value orderPriceForContract(const Contract& c, double position);
  // The net price per unit of closing `quantity` units of a spread of these contracts, sells
  // negative: an open combination order over these legs, else the live quotes of the held
  // legs; null when nothing is known or the quantity is 0.
  Value orderPriceForSpread(const std::vector<Contract>& contracts, double quantity);

  // --- commands and tasks ---
  void setRunner(CommandRunner r) { runner_ = std::move(r); }
  // Runs a command as if typed; errors reach the caller.
  boost::asio::awaitable<Value> runoplive(std::string cmd, std::string args = "");
  // Runs one typed line.
  boost::asio::awaitable<Value> buildAndRun(std::string line);
  // Starts a background task; it belongs to the core's task list.
  std::shared_ptr<TaskHandle> task_create(std::string name, std::function<boost::asio::awaitable<void>()> op);
  std::vector<std::shared_ptr<TaskHandle>> tasks() const;
  bool task_stop_id(int id);

  // Restores the live quote view from the client snapshot in the store.
  boost::asio::awaitable<void> restoreClientSnapshot();
  CacheKey clientSnapshotKey() const { return {"quotes", "client-" + std::to_string(clientId_)}; }

  // --- toolbar and groups --- (definitions in app_core_toolbar.cpp)
  // Applies a toolbar style: nothing (the default look), a style text, or a map of style
  // texts. Anything else throws ValueError and the style shown stays as it was.
  void updateToolbarStyle(const Value& style);
  const Value& toolbarStyle() const { return toolbarStyle_; }
  // The console's toolbar: connection and account status, then the live quotes by row
  // (":N symbol bid/ask"); with `ansi` wrapped in the terminal codes of the style (a map's
  // texts apply in order; the default look is reverse video).
  std::string toolbarText(bool ansi = true) const;

 private:
  Value toolbarStyle_;  // null: the default look

 public:
  // --- end toolbar and groups ---

  // --- orders --- (definitions in app_core_orders.cpp and scale_in.cpp)
  // Console questions: answered by `qaskSource` when one is set (scripts, tests), else at the
  // terminal. Answers a map from question label to answer, or false when cancelled.
  std::function<boost::asio::awaitable<Value>(std::vector<Question>)> qaskSource;
  boost::asio::awaitable<Value> qask(std::vector<Question> questions);
  // The order to submit for `changes` of an open order: a new order carrying them, or the very
  // `order` given (the same pointer) when the change is refused.
  boost::asio::awaitable<std::shared_ptr<const Order>> safeModify(Contract contract,
                                                                  std::shared_ptr<const Order> order,
                                                                  OrderChanges changes);
  RequestLang requestlang;
  // The held positions whose local symbol matches `sym` (a name or a shell pattern), each with
  // the quantity to close: the whole position, or at most `qty` of it.
  std::vector<PositionEntry> contractsForPosition(const std::string& sym, std::optional<double> qty);
  // An order price from the live quote (added when missing), rounded to the instrument's
  // decimals: the midpoint, or with `marketable` the side that trades at once.
  std::optional<double> orderPriceForContract(const Contract& c, bool buy, bool marketable = false);
  std::optional<double> orderPriceForSpread(const Contract& bag, bool buy, bool marketable = false);
  // The scale-in operation (not started): places the ladder of orders and follows it until
  // every rung is done; stopping it cancels the rungs still open.
  std::function<boost::asio::awaitable<void>()> positionActiveLifecycleDoctrine(Contract contract,
                                                                                OrderRequest request,
                                                                                double tickLow, double tickHigh);
  std::chrono::steady_clock::duration scaleInPoll = std::chrono::seconds(1);  // how often it looks

 protected:
  std::optional<Contract> cachedContract(long long conId) const;
  // The one held option with the terms of `c` (named without an id); nothing when none or
  // several trading classes match.
  std::optional<Contract> heldOption(const Contract& c) const;
  ConIdLookup legLookup() const;
  boost::asio::awaitable<std::optional<Contract>> resolveName(const std::string& name);
  boost::asio::awaitable<std::optional<Contract>> resolveSpread(const std::vector<SpreadLeg>& legs);

  boost::asio::any_io_executor ex_;
  std::unique_ptr<Broker> ib_;
  Cache cache_;
  int clientId_;
  CommandRunner runner_;
  std::list<std::shared_ptr<TaskHandle>> tasks_;
  int nextTaskId_ = 1;
};

}  // namespace quorvane
