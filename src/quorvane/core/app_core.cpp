/*
 * Builds the session's parts, connects them, runs command lines and keeps the broker connected. A
 * quote update passes through the live view, then the rules, then the level alerts; a command
 * fired by a rule comes back through buildAndRun and runoplive to the attached runner. The stop
 * object is shared with the parts, so one request halts them together. endSession has to run
 * before the core is destroyed, while the parts its tasks use still exist.
 */
#include "quorvane/core/app_core.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quorvane/core/broker.hpp"
#include "quorvane/core/broker_errors.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/trading_calendars.hpp"
#include "quorvane/core/order_services.hpp"
#include "quorvane/core/price_levels.hpp"
#include "quorvane/core/quote_view.hpp"
#include "quorvane/core/scheduler.hpp"
#include "quorvane/core/session_values.hpp"
#include "quorvane/core/tasks.hpp"
#include "quorvane/core/whenrule_runtime.hpp"
#include "quorvane/core/whenrule_templates.hpp"
#include "velkit/errors.hpp"
#include "velkit/words.hpp"

namespace quorvane {

namespace asio = boost::asio;

// Defined here because turning the Broker pointer into a BrokerLink pointer needs the full Broker
// type, which the header just declares.
BrokerLink* AppCore::ib() const { return ib_.get(); }

// The order matters, since parts take references to earlier ones: the stop comes before the store
// that takes its token, contracts before quotes, quotes and session before orders, and tasks
// before the scheduler, rules and alerts.
AppCore::AppCore(asio::any_io_executor ex, std::unique_ptr<Broker> broker, Options opts)
    : ex_(std::move(ex)),
      stop_(opts.stop ? std::move(opts.stop) : std::make_shared<SessionStop>()),
      ib_(std::move(broker)), cache_(opts.storePath, stop_->token()), clientId_(opts.clientId), dataDir_(opts.dataDir) {
  contracts_ = opts.contracts ? opts.contracts(ib_.get()) : std::make_unique<ContractBook>(ib_.get());
  quotes_ = opts.quotes ? opts.quotes(ib_.get(), *contracts_, cache_, clientId_)
                        : std::make_unique<LiveQuoteView>(ib_.get(), *contracts_, cache_, clientId_);
  // The one door of every change of the store and the live view: none once the stop is requested.
  quotes_->refuseChangesAfter(stop_->token());
  session_ = std::make_unique<SessionValues>(ib_.get());
  orders_ = std::make_unique<OrderServices>(ib_.get(), clientId_, *contracts_, *quotes_, *session_, *stop_);
  brokerErrors_ = std::make_unique<BrokerErrors>(ib_.get());
  tasks_ = std::make_unique<Tasks>(ex_, *stop_);
  scheduler_ = std::make_unique<Scheduler>(ex_, *tasks_);
  // The callback looks up the runner when a rule fires, so the runner can be attached after
  // construction.
  whenruleRuntime_ = std::make_unique<WhenruleRuntime>(*quotes_, *tasks_,
                                                       [this](std::string line) { return buildAndRun(std::move(line)); });
  whenruleTemplates_ = std::make_unique<WhenruleTemplates>(*whenruleRuntime_, opts.dataDir);
  levelAlerts_ = std::make_unique<PriceLevelAlerts>(*tasks_, speak);
  // Rules follow their quote's row when it leaves the view and comes back.
  quotes_->onRowAdded = [rules = whenruleRuntime_.get()](const std::string& key,
                                                         const std::shared_ptr<QuoteRecord>& rec) {
    rules->rowAdded(key, rec);
  };
  quotes_->onRowRemoved = [rules = whenruleRuntime_.get()](const std::string& key) { rules->rowRemoved(key); };
  // Quote updates reach the rows' own averages first, then the rules that read them and the
  // level alerts armed on them, until the session's stop: no rule fires and no alert sounds after it.
  if (ib_)
    tickerUpdates_ = ib_->onTickerUpdate.subscribe([quotes = quotes_.get(), rules = whenruleRuntime_.get(),
                                                    levels = levelAlerts_.get(), stop = stop_](const Ticker& t) {
      quotes->quoteUpdated(t);
      // Checked on each update because a stop can be requested before endSession drops the
      // subscription.
      if (stop->requested()) return;
      rules->quoteUpdated(t);
      levels->quoteUpdated(t);
    });
}

// The row callbacks hold a raw pointer to the rule runtime, which is destroyed before the quote
// view; clearing them first keeps the view from calling into a runtime that is gone.
AppCore::~AppCore() {
  quotes_->onRowAdded = nullptr;
  quotes_->onRowRemoved = nullptr;
}

asio::awaitable<void> AppCore::predicateSetup(std::shared_ptr<Predicate> p) {
  co_await whenruleRuntime_->setup(std::move(p));
}

asio::awaitable<bool> AppCore::endSession() {
  // Set first so that keepConnected does not reopen the link during the ending; updates are then
  // cut off before the tasks are stopped, so no quote can fire a rule while they wind down.
  exiting = true;
  tickerUpdates_.reset();
  co_return co_await tasks_->stopAll();
}

asio::awaitable<void> AppCore::keepConnected(std::chrono::steady_clock::duration poll) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // The loop has no exit of its own: it ends when cancellation throws out of an await. The wait
  // comes first, so the first check is one `poll` after the start.
  for (;;) {
    timer.expires_after(poll);
    co_await timer.async_wait(asio::use_awaitable);
    if (exiting || !ib_ || ib_->isConnected()) continue;
    spdlog::warn("Broker connection is down; reconnecting (client {})...", clientId_);
    try {
      co_await ib_->connect(clientId_);
      spdlog::info("Broker reconnected (client {})", clientId_);
    } catch (const std::exception& e) {
      // Without this, a cancellation during the connect would be logged as a failed attempt and
      // the loop would carry on; other errors are retried after the next wait.
      velkit::rethrowIfCancelled(std::current_exception());
      spdlog::warn("Broker reconnect failed, trying again: {}", e.what());
    }
  }
}

asio::awaitable<Value> AppCore::runoplive(std::string cmd, std::string args) {
  if (!runner_) throw velkit::AssertionFailure("no command runner attached");
  // Asked before the runner is called, so a refused command has had no effect.
  stop_->throwIfRequested();
  co_return co_await runner_(std::move(cmd), std::move(args));
}

// Goes through runoplive rather than to the runner, so lines fired by rules meet the same stop
// check as commands run by name.
asio::awaitable<Value> AppCore::buildAndRun(std::string line) {
  auto [cmd, args] = velkit::splitCommand(line);
  co_return co_await runoplive(cmd, args);
}

const TradingCalendars& AppCore::tradingCalendars() const { return TradingCalendars::shared(); }

}  // namespace quorvane
