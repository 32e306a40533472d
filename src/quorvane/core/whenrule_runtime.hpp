#pragma once
// The predicate runtime: if-then rules over live quotes, held under integer ids. An active
// rule is evaluated whenever the quote it reads updates, and runs its command line when its
// condition holds: once (then it stops), or every time the condition turns true.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvane/core/broker.hpp"
#include "quorvane/core/quote_record.hpp"
#include "quorvane/core/rule_lang.hpp"
#include "quorvane/core/ticker_slots.hpp"
#include "velkit/value.hpp"

namespace quorvane {

using velkit::Value;

class QuoteView;
class Tasks;

// An id the runtime does not hold.
struct PredicateNotFound : std::runtime_error {
  explicit PredicateNotFound(long long id);
  long long id;
};

// Something that happened to a predicate: it fired, or its command failed.
struct PredicateEvent {
  std::uint64_t seq = 0;  // runtime-wide order of events
  TimePoint time{};
  std::string kind;    // "fired" or "failed"
  std::string detail;  // the command line, or the failure
};

// Counts of what the rules did.
struct PredicateCounts {
  std::uint64_t evaluations = 0;  // times a condition was evaluated
  std::uint64_t firings = 0;      // times a command was started
  std::uint64_t failures = 0;     // times a command failed
};

struct Predicate : std::enable_shared_from_this<Predicate> {
  static constexpr std::size_t kEventLimit = 50;  // recent events kept per predicate

  long long id = 0;
  std::string text;  // the rule as given
  Rule rule;
  bool once = false;
  bool active = false;
  // The condition at the last evaluation. A repeating rule fires when its condition turns from
  // False to True, a one-shot rule the first time it is True; a condition that reads an `ema`
  // not yet known is Unknown: it fires nothing, and for a repeating rule turns nothing.
  Truth last = Truth::False;
  // Set by the setup: the quote the rule reads.
  std::string quoteKey;
  std::shared_ptr<QuoteRecord> record;

  PredicateCounts counts;
  std::deque<PredicateEvent> events;  // oldest first, at most kEventLimit

  // The predicate for people: id, symbol, quote, condition, command, once, active, counts.
  Value toValue() const;
};

class WhenruleRuntime {
 public:
  // Runs one command line as typed input.
  using LineRunner = std::function<boost::asio::awaitable<Value>(std::string)>;

  WhenruleRuntime(QuoteView& quotes, Tasks& tasks, LineRunner run);
  WhenruleRuntime(const WhenruleRuntime&) = delete;
  WhenruleRuntime& operator=(const WhenruleRuntime&) = delete;

  // Reads a rule text and holds it, inactive, under the next id (from 1); answers the id.
  // Throws RuleSyntaxError for a text the language refuses, holding nothing.
  long long parse(const std::string& text);
  // The predicate held under `id`; null when there is none.
  std::shared_ptr<Predicate> operator[](long long id) const;

  // Resolves the rule's symbol (a row reference as the row stands now) and makes its quote
  // live when it is not. Throws velkit::ValueError for a symbol that names no instrument.
  boost::asio::awaitable<void> setup(std::shared_ptr<Predicate> p);

  // Starts evaluating `id`: at once against its quote as it stands, then on every update of
  // that quote. `once` rules stop after they fire. Throws PredicateNotFound for an id not
  // held, velkit::ValueError for a predicate not set up.
  void activate(long long id, bool once = false);
  // Stops evaluating `id` and keeps it; throws PredicateNotFound for an id not held.
  void deactivate(long long id);
  // Stops `id`, drops it and answers it; throws PredicateNotFound for an id not held.
  std::shared_ptr<Predicate> remove(long long id);
  // Drops every predicate.
  void clear();
  // Stops every active predicate and keeps them all.
  void clearActive();

  // A row of the view came back under `key` with a new record: the rules that read that
  // quote read the new one from now on.
  void rowAdded(const std::string& key, const std::shared_ptr<QuoteRecord>& record);
  // The row `key` left the view: its quote no longer updates. Logs the active rules that read
  // it; they stay active and read the row again when it is added back.
  void rowRemoved(const std::string& key);

  // Evaluates the active rules that read this ticker's quote; every other ticker costs one
  // lookup. An `ema N` reads as missing until its average has N seconds of prices. Rules that fire start their command as a background task that runs after this
  // returns, under the log origin "rule ID (TEXT)"; a failing command is logged with the rule's
  // id and never stops other rules.
  void quoteUpdated(const Ticker& ticker);

  // The held predicates by id.
  std::vector<std::shared_ptr<Predicate>> predicates() const;
  std::size_t size() const { return predicates_.size(); }
  std::size_t activeCount() const;
  // Counts since the runtime started, dropped predicates included.
  const PredicateCounts& totals() const { return *totals_; }

 private:
  // The active rules reading one quote, and the EMAs kept for them.
  struct Watch {
    std::shared_ptr<QuoteRecord> record;
    std::vector<Predicate*> rules;
    std::vector<double> emaSeconds;
  };

  Predicate& find(long long id) const;
  void watch(Predicate& p);
  void unwatch(Predicate& p);
  void updateEmas(Watch& w);
  // Moves a rule to another record of its quote, keeping it active when it was.
  void rebind(Predicate& p, const std::shared_ptr<QuoteRecord>& record);
  // Evaluates the rules of a watched quote, firing those that hold.
  void evaluateWatch(Watch& w);
  // Evaluates one rule; answers true when it fires.
  bool evaluate(Predicate& p, const QuoteFields& f);
  void fire(Predicate& p);

  QuoteView& quotes_;
  Tasks& tasks_;
  LineRunner run_;
  std::map<long long, std::shared_ptr<Predicate>> predicates_;
  TickerIndex<Watch> watches_;  // the listener index: one entry per watched quote
  std::shared_ptr<PredicateCounts> totals_ = std::make_shared<PredicateCounts>();
  std::shared_ptr<std::uint64_t> eventSeq_ = std::make_shared<std::uint64_t>(0);
  long long nextId_ = 1;
};

}  // namespace quorvane
