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
#include "quorvane/core/quote_view.hpp"
#include "quorvane/core/store.hpp"
#include "velkit/ordered_map.hpp"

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
  // Aligned with the inputs: the qualified contract, or nothing for a failure.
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

 protected:
  std::optional<Contract> cachedContract(long long conId) const;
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
