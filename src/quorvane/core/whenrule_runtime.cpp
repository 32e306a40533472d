/*
 * Keeps parsed rules and runs a rule's command when its condition turns true on a quote update. A
 * rule is parsed, then set up to find its quote record, then activated, which lists it in the
 * watch of that record's ticker. Each update of a watched ticker advances the averages, evaluates
 * the watch's rules and hands those that fired to fire(), which starts a background task for the
 * command. Watches hold plain pointers to rules owned by `predicates_`, so a rule must leave its
 * watch before it is dropped or given another record.
 */
#include "quorvane/core/whenrule_runtime.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>

#include "quorvane/core/failure_answer.hpp"
#include "quorvane/core/quote_view.hpp"
#include "quorvane/core/tasks.hpp"
#include "velkit/clock.hpp"
#include "velkit/errors.hpp"

namespace quorvane {

namespace asio = boost::asio;

PredicateNotFound::PredicateNotFound(long long predicateId)
    : std::runtime_error(fmt::format("no predicate with id {}", predicateId)), id(predicateId) {}

Value Predicate::toValue() const {
  Value v = Value::object();
  v["id"] = id;
  v["symbol"] = rule.symbol;
  // The quote is null until setup has stored a key.
  v["quote"] = quoteKey.empty() ? Value() : Value(quoteKey);
  v["condition"] = rule.condition;
  v["command"] = rule.command;
  v["once"] = once;
  v["active"] = active;
  v["evaluations"] = counts.evaluations;
  v["firings"] = counts.firings;
  v["failures"] = counts.failures;
  return v;
}

namespace {

TimePoint quoteTime(const QuoteRecord& r) {
  // A ticker that carries no time yet falls back to the clock, so averages still get a usable
  // moment.
  return r.ticker && r.ticker->time != TimePoint{} ? r.ticker->time : velkit::clock().now();
}

// The fields of a record now; `settled` receives the averages of `emaSeconds` that have taken
// their length of prices, and the fields read from it.
QuoteFields fieldsOf(const QuoteRecord& r, const std::vector<double>& emaSeconds, std::map<double, double>& settled) {
  QuoteFields f;
  settled.clear();
  const TimePoint now = quoteTime(r);
  // An average that has not settled is left out of the map instead of being entered with a partial
  // value.
  for (double seconds : emaSeconds)
    if (auto v = r.settledEma(seconds, now)) settled[seconds] = *v;
  // The result points into the caller's map, so `settled` must outlive the returned fields.
  f.ema = &settled;
  const Ticker* t = r.ticker.get();
  if (!t) return f;
  auto v = [](const std::optional<double>& o) { return o ? *o : QuoteFields::kMissing; };
  f.last = v(t->last);
  f.bid = v(t->bid);
  f.ask = v(t->ask);
  f.high = v(t->high);
  f.low = v(t->low);
  f.volume = v(t->volume);
  // The midpoint needs both sides: a bid of 10.0 and an ask of 10.5 give 10.25. With one side
  // absent, mid keeps its initial value.
  if (t->bid && t->ask) f.mid = (*t->bid + *t->ask) / 2;
  return f;
}

void note(Predicate& p, std::uint64_t& seq, std::string kind, std::string detail) {
  // The sequence number is shared by the runtime's rules, so events of different rules can be put
  // in one order even when their times are equal.
  p.events.push_back({++seq, velkit::clock().now(), std::move(kind), std::move(detail)});
  if (p.events.size() > Predicate::kEventLimit) p.events.pop_front();
}

// The command of a rule that fired, run on a later turn of the loop than the evaluation; a
// failure answer, or an error it logs, fails it as a raised failure does.
asio::awaitable<void> runRuleCommand(WhenruleRuntime::LineRunner run, std::shared_ptr<Predicate> p,
                                     std::shared_ptr<PredicateCounts> totals, std::shared_ptr<std::uint64_t> seq) {
  // The parameters are held by value in the coroutine's frame, so the rule and the counters live
  // until the command ends, even if the rule is removed meanwhile.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  try {
    (co_await runLineOutcome(run(p->rule.command))).throwIfFailed();
  } catch (const std::exception&) {
    // This comes before the counting, so a stopped task is not recorded as a failed command.
    velkit::rethrowIfCancelled(std::current_exception());
    std::string why = velkit::describe(std::current_exception());
    ++p->counts.failures;
    ++totals->failures;
    note(*p, *seq, "failed", why);
    // The error ends here, so the task finishes normally and Tasks does not log the same failure
    // again.
    spdlog::error("[{}] Predicate command failed: {}: {}", p->id, p->rule.command, why);
  }
}

}  // namespace

WhenruleRuntime::WhenruleRuntime(QuoteView& quotes, Tasks& tasks, LineRunner run)
    : quotes_(quotes), tasks_(tasks), run_(std::move(run)) {}

long long WhenruleRuntime::parse(const std::string& text) {
  auto p = std::make_shared<Predicate>();
  // Parsing comes before an id is taken: text that fails to parse uses up no id and leaves no rule
  // behind.
  p->rule = parseRule(text);
  p->text = text;
  p->id = nextId_++;
  predicates_[p->id] = p;
  return p->id;
}

std::shared_ptr<Predicate> WhenruleRuntime::operator[](long long id) const {
  auto it = predicates_.find(id);
  return it == predicates_.end() ? nullptr : it->second;
}

Predicate& WhenruleRuntime::find(long long id) const {
  auto it = predicates_.find(id);
  if (it == predicates_.end()) throw PredicateNotFound(id);
  return *it->second;
}

asio::awaitable<void> WhenruleRuntime::setup(std::shared_ptr<Predicate> p) {
  if (!p) throw velkit::AssertionFailure("no predicate to set up");
  auto found = co_await quotes_.positionalQuoteRepopulate(p->rule.symbol);
  if (!found.second)
    throw velkit::ValueError(fmt::format("[{}] No instrument found for {}", p->id, p->rule.symbol));
  std::string key = quotes_.addQuoteFromContract(*found.second);
  auto* rec = quotes_.quoteState.find(key);
  if (!rec || !*rec) throw velkit::ValueError(fmt::format("[{}] No live quote for {}", p->id, p->rule.symbol));
  // Read after the waits above, since the rule may have been activated or deactivated during them.
  bool wasActive = p->active;
  // unwatch finds the watch through the rule's current record, so it must run before the record is
  // replaced; otherwise the old watch would keep a pointer to this rule.
  if (wasActive) unwatch(*p);
  p->quoteKey = key;
  p->record = *rec;
  if (wasActive) watch(*p);
}

void WhenruleRuntime::watch(Predicate& p) {
  // Rules on the same ticker share one watch. The record must be set and the rule not yet listed,
  // as a second listing would evaluate it twice per update.
  auto [w, created] = watches_.emplace(p.record->ticker.get());
  if (created) w.record = p.record;
  for (double seconds : p.rule.emaSeconds) {
    // An average already kept for another rule is reused, so that a new rule does not restart it.
    if (std::find(w.emaSeconds.begin(), w.emaSeconds.end(), seconds) != w.emaSeconds.end()) continue;
    w.emaSeconds.push_back(seconds);
    // a new average starts from the quote as it stands
    w.record->startEma(seconds, w.record->current(), quoteTime(*w.record));
  }
  w.rules.push_back(&p);
  p.active = true;
}

void WhenruleRuntime::unwatch(Predicate& p) {
  p.active = false;
  const Ticker* ticker = p.record ? p.record->ticker.get() : nullptr;
  Watch* w = watches_.find(ticker);
  if (!w) return;
  std::erase(w->rules, &p);
  // The watch goes with its last rule, so references to it are invalid after this call.
  if (w->rules.empty()) watches_.erase(ticker);
}

void WhenruleRuntime::activate(long long id, bool once) {
  Predicate& p = find(id);
  if (!p.record) throw velkit::ValueError(fmt::format("[{}] Predicate is not set up; nothing activated", id));
  // Set before the early return, so activating an active rule again can still switch it between
  // one-shot and repeating.
  p.once = once;
  if (p.active) return;
  // The quote's row may have been dropped and added again since the setup.
  if (auto* rec = quotes_.quoteState.find(p.quoteKey); rec && *rec && *rec != p.record) p.record = *rec;
  // Starting from False makes a condition that already holds fire at once: a rule on last > 100
  // fires on activation with last at 105.
  p.last = Truth::False;
  watch(p);
  std::map<double, double> settled;
  if (!evaluate(p, fieldsOf(*p.record, p.rule.emaSeconds, settled))) return;
  if (p.once) unwatch(p);
  fire(p);
}

void WhenruleRuntime::deactivate(long long id) {
  Predicate& p = find(id);
  if (p.active) unwatch(p);
}

std::shared_ptr<Predicate> WhenruleRuntime::remove(long long id) {
  Predicate& p = find(id);
  // The watch's plain pointer must go before the map entry, which may be the rule's last owner.
  if (p.active) unwatch(p);
  auto it = predicates_.find(id);
  auto removed = it->second;
  predicates_.erase(it);
  return removed;
}

void WhenruleRuntime::clear() {
  // Watches go first, while the rules they point to still exist.
  clearActive();
  predicates_.clear();
}

void WhenruleRuntime::clearActive() {
  watches_.clear();
  for (auto& [id, p] : predicates_) p->active = false;
}

void WhenruleRuntime::updateEmas(Watch& w) {
  if (w.emaSeconds.empty()) return;
  auto price = w.record->current();
  // A missing or non-finite price is skipped, since a single NaN would carry over into later
  // values of the average.
  if (!price || !std::isfinite(*price)) return;
  TimePoint now = quoteTime(*w.record);
  for (double seconds : w.emaSeconds) w.record->advanceEma(seconds, *price, now);
}

bool WhenruleRuntime::evaluate(Predicate& p, const QuoteFields& f) {
  ++p.counts.evaluations;
  ++totals_->evaluations;
  // With results False, True, True, Unknown, True, False, True, a repeating rule fires at the
  // second and the last: coming back from Unknown is not a crossing. A one-shot rule that starts
  // Unknown, True fires at the second.
  Truth now = truthOf(p.rule.when, f);
  // A one-shot rule fires the first time its condition is known to hold, so one reading an
  // `ema` fires once the average is known; a repeating rule waits for a known False to turn True.
  bool turnedTrue = now == Truth::True && (p.last == Truth::False || (p.once && p.last == Truth::Unknown));
  p.last = now;
  return turnedTrue;
}

// Most updates are of quotes no rule reads: they end here, the evaluation kept out of this frame.
void WhenruleRuntime::quoteUpdated(const Ticker& ticker) {
  if (Watch* watch = watches_.find(&ticker)) evaluateWatch(*watch);
}

void WhenruleRuntime::evaluateWatch(Watch& w) {
  // The averages advance before the fields are read, so conditions see them with this update's
  // price included.
  updateEmas(w);
  std::map<double, double> settled;
  QuoteFields f = fieldsOf(*w.record, w.emaSeconds, settled);
  // Firing waits until the loop over w.rules is done, because unwatch erases from that same list.
  std::vector<Predicate*> fired;
  for (Predicate* p : w.rules)
    if (evaluate(*p, f)) fired.push_back(p);
  // `w` may go away from here: a one-shot rule leaves its watch.
  for (Predicate* p : fired) {
    if (p->once) unwatch(*p);
    fire(*p);
  }
}

void WhenruleRuntime::rebind(Predicate& p, const std::shared_ptr<QuoteRecord>& record) {
  bool wasActive = p.active;
  if (wasActive) unwatch(p);
  p.record = record;
  if (!wasActive) return;
  // The rule starts afresh on the new record, but unlike activate nothing is evaluated here: a
  // condition that holds fires on the next update.
  p.last = Truth::False;
  watch(p);
}

void WhenruleRuntime::rowAdded(const std::string& key, const std::shared_ptr<QuoteRecord>& record) {
  if (!record) return;
  // Inactive rules are moved too, so they do not keep reading a record that is no longer in use.
  for (auto& [id, p] : predicates_)
    if (p->quoteKey == key && p->record && p->record != record) rebind(*p, record);
}

void WhenruleRuntime::rowRemoved(const std::string& key) {
  std::vector<std::string> ids;
  // This only warns: the rules stay active and keep their old record until rowAdded rebinds them.
  for (const auto& [id, p] : predicates_)
    if (p->active && p->quoteKey == key) ids.push_back(std::to_string(id));
  if (ids.empty()) return;
  spdlog::warn("[{}] Removed row is read by active rule{} {}: {} until {} is added again", key,
               ids.size() == 1 ? "" : "s", fmt::format("{}", fmt::join(ids, ", ")),
               ids.size() == 1 ? "it waits" : "they wait", key);
}

void WhenruleRuntime::fire(Predicate& p) {
  if (tasks_.closed()) return;  // the session is ending: its command would never run
  ++p.counts.firings;
  ++totals_->firings;
  note(p, *eventSeq_, "fired", p.rule.command);
  spdlog::info("[{}] Predicate fired: {}", p.id, p.rule.command);
  // The operation captures copies and not `this`, so it does not depend on the runtime or the
  // rule's map entry when it runs.
  auto op = [run = run_, pred = p.shared_from_this(), totals = totals_, seq = eventSeq_] {
    return runRuleCommand(run, pred, totals, seq);
  };
  // The origin is built from the rule and not the task, so repeated firings of one rule are
  // charged to the same name.
  tasks_.task_create(fmt::format("predicate {}: {}", p.id, p.rule.command), op,
                     fmt::format("rule {} ({})", p.id, p.text));
}

std::vector<std::shared_ptr<Predicate>> WhenruleRuntime::predicates() const {
  // The list shares ownership, so its entries stay valid if rules are removed while the caller
  // holds it.
  std::vector<std::shared_ptr<Predicate>> out;
  out.reserve(predicates_.size());
  for (const auto& [id, p] : predicates_) out.push_back(p);
  return out;
}

std::size_t WhenruleRuntime::activeCount() const {
  return static_cast<std::size_t>(
      std::count_if(predicates_.begin(), predicates_.end(), [](const auto& e) { return e.second->active; }));
}

}  // namespace quorvane
