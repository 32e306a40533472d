#pragma once
// The application core (`state`): the broker connection, the persistent store and the road that
// runs command lines, and the owner of the session's parts. Each part has its own header;
// include the ones you use.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "quorvane/core/service_settings.hpp"
#include "quorvane/core/session_stop.hpp"
#include "quorvane/core/store.hpp"
#include "velkit/listeners.hpp"
#include "velkit/value.hpp"
#include "voxbell/voxbell.hpp"

namespace quorvane {

using velkit::Value;

class Broker;
class BrokerLink;
class Contracts;
class TradingCalendars;
class QuoteView;
class Scheduler;
class Tasks;
class SessionValues;
class OrderServices;
class BrokerErrors;
class PriceLevelAlerts;
class WhenruleRuntime;
class WhenruleTemplates;
struct Predicate;

// Runs one command: command word and argument text to its result.
using CommandRunner = std::function<boost::asio::awaitable<Value>(std::string, std::string)>;

class AppCore {
 public:
  struct Options {
    int clientId = 0;
    std::string storePath = ":memory:";
    // The data folder (rule-template files are read from it); none when empty.
    std::string dataDir;
    // Makes the contract part in place of the broker's own (a session standing another in
    // front of it); nothing for the default.
    std::function<std::unique_ptr<Contracts>(Broker*)> contracts;
    // Makes the quote view in place of the default over (broker, contracts, store, client id).
    std::function<std::unique_ptr<QuoteView>(Broker*, Contracts&, Cache&, int)> quotes;
    // The session's stop, when the program made it before the core (its signal handlers set it
    // from the moment they are in place); a stop of the core's own when none is given.
    std::shared_ptr<SessionStop> stop;
  };

  AppCore(boost::asio::any_io_executor ex, std::unique_ptr<Broker> broker, Options opts);
  ~AppCore();
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  boost::asio::any_io_executor executor() const { return ex_; }
  // The session's stop (see session_stop.hpp): once requested, no line, command, task or rule
  // starts, no order leaves, and the store and the live view take no change: they ask the stop
  // at their own mutators, so no command saves after it, whatever road it took. The ending
  // itself (endSession and what follows) saves nothing.
  SessionStop& stop() const { return *stop_; }
  // The broker link (null only in a core without a broker); orders, changes and cancels reach
  // the broker only through orders(), the order gateway.
  BrokerLink* ib() const;
  // The persistent store.
  Cache& cache() { return cache_; }
  int clientId() const { return clientId_; }

  // The parts; each lives as long as the core.
  Contracts& contracts() const { return *contracts_; }
  QuoteView& quotes() const { return *quotes_; }
  Tasks& tasks() const { return *tasks_; }
  // The named one-shot events; their operations run as tasks of `tasks()`.
  Scheduler& scheduler() const { return *scheduler_; }
  SessionValues& session() const { return *session_; }
  OrderServices& orders() const { return *orders_; }
  // The price-level alerts armed on live quotes: checked on every quote update; a crossed
  // level fires once, logged and spoken through `speak`.
  PriceLevelAlerts& levelAlerts() const { return *levelAlerts_; }
  // The exchange trading calendars by name (sessions, breaks, holidays, early closes); the same
  // registry the market-date helpers read, shared by every core of the process.
  const TradingCalendars& tradingCalendars() const;

  // --- if-then rules ---
  // The predicate runtime: rules over live quotes, evaluated on every update of the quote
  // each reads; fired commands run through buildAndRun.
  WhenruleRuntime& whenruleRuntime() const { return *whenruleRuntime_; }
  // The rule-template catalogue over that runtime; template files come from the data folder.
  WhenruleTemplates& whenruleTemplates() const { return *whenruleTemplates_; }
  // Sets a predicate up before it is activated: makes the quote it reads live. Throws
  // velkit::ValueError for a symbol that names no instrument.
  boost::asio::awaitable<void> predicateSetup(std::shared_ptr<Predicate> p);

  // --- connection ---
  // Set when the application is shutting down: the broker is then left disconnected.
  bool exiting = false;
  // Ends the session's work while every part still exists: sets `exiting`, lets no rule fire
  // and no level alert sound from then on, and cuts off every background task (the scheduled
  // events and rule commands running among them), returning once all have ended, so that what
  // they hold (depth books, orders in flight, waits on the broker) is let go before the broker,
  // the quote view and the stores go. Called once, at the end of the session, before the core
  // is destroyed. Answers false when a task was still running at the limit (Tasks::stopAll):
  // what it holds then refers to the core until the process ends.
  boost::asio::awaitable<bool> endSession();
  // The speech client; the console gives it the speech service's address of `services`.
  voxbell::VoxbellClient speak;
  // How outside services are reached (addresses, keys, time limits). The console fills it once
  // at start-up (serviceSettingsFromEnvironment); defaults otherwise. Read on the loop thread:
  // commands hand the clients this value (a blocking job takes a copy), so a change made
  // between commands, as tests do, holds from the next request on; never change it while a
  // request is running.
  ServiceSettings services;

  // The data folder commands save files under; empty when the session has none.
  const std::string& dataDir() const { return dataDir_; }
  // Keeps the broker connected until cancelled: every `poll` it connects again when the
  // connection is down and `exiting` is not set.
  boost::asio::awaitable<void> keepConnected(std::chrono::steady_clock::duration poll = std::chrono::seconds(1));

  // --- command lines ---
  void setRunner(CommandRunner r) { runner_ = std::move(r); }
  // Runs a command as if typed; its errors reach the caller. Throws AssertionFailure when no
  // runner is attached, and operation_aborted, running nothing, once the session's stop is
  // requested: every line and every command run by name starts here.
  boost::asio::awaitable<Value> runoplive(std::string cmd, std::string args = "");
  // Runs one typed line: the first word names the command, the rest is its argument text.
  boost::asio::awaitable<Value> buildAndRun(std::string line);

 private:
  boost::asio::any_io_executor ex_;
  std::shared_ptr<SessionStop> stop_;  // before every part that reads it
  std::unique_ptr<Broker> ib_;
  Cache cache_;
  int clientId_;
  std::string dataDir_;
  CommandRunner runner_;
  std::unique_ptr<Contracts> contracts_;
  std::unique_ptr<QuoteView> quotes_;
  std::unique_ptr<SessionValues> session_;
  std::unique_ptr<OrderServices> orders_;
  std::unique_ptr<BrokerErrors> brokerErrors_;
  std::unique_ptr<Scheduler> scheduler_;
  std::unique_ptr<WhenruleRuntime> whenruleRuntime_;
  std::unique_ptr<WhenruleTemplates> whenruleTemplates_;
  std::unique_ptr<PriceLevelAlerts> levelAlerts_;
  std::unique_ptr<Tasks> tasks_;  // its tasks are cancelled before the other parts go
  velkit::Subscription tickerUpdates_;  // last: quote updates stop before any part hearing them goes
};

}  // namespace quorvane
