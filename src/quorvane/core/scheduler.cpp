/*
 * Keeps named one-shot operations and hands each to the task list when the clock reaches its
 * start. `create` enters an event in three structures at once: a table by name, a linked list in
 * creation order and a heap by start time, whose top decides when the alarm fires. The alarm runs
 * `startDue`, which moves due events off the heap and starts them, then arms for the next.
 * Cancelling and the end of an operation both go through `take`, which removes the event from the
 * table and the list but leaves a pending one in the heap, marked stale, for `dropStale` to clear.
 */
#include "quorvane/core/scheduler.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include <boost/asio/use_awaitable.hpp>

#include "quorvane/core/tasks.hpp"
#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

namespace asio = boost::asio;

// The list links are bare pointers: the name table's shared_ptr keeps a linked entry alive, and
// `take` unlinks the entry while still holding that reference.
struct Scheduler::Entry : ScheduledEvent {
  std::optional<asio::awaitable<void>> op;  // until it starts
  Entry* prev = nullptr;                    // creation order
  Entry* next = nullptr;
  bool pending = true;  // in pending_ and not cancelled
  int task = 0;  // the task running the operation, once started
};

namespace {

// Allocates from a shared pool and keeps it alive while anything it allocated lives.
template <class T>
struct PoolAllocator {
  using value_type = T;
  std::shared_ptr<std::pmr::synchronized_pool_resource> pool;

  explicit PoolAllocator(std::shared_ptr<std::pmr::synchronized_pool_resource> p) : pool(std::move(p)) {}
  template <class U>
  PoolAllocator(const PoolAllocator<U>& other) : pool(other.pool) {}
  T* allocate(std::size_t n) { return static_cast<T*>(pool->allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T* p, std::size_t n) { pool->deallocate(p, n * sizeof(T), alignof(T)); }
  template <class U>
  bool operator==(const PoolAllocator<U>& other) const { return pool == other.pool; }
};

// Orders the pending heap: the earliest start (then the earliest created) on top.
constexpr auto later = [](const auto& a, const auto& b) { return a.start != b.start ? a.start > b.start : a.id > b.id; };

// Runs an event's operation; `ended` runs however it ends.
asio::awaitable<void> runEvent(std::shared_ptr<asio::awaitable<void>> op, std::function<void()> ended) {
  // A destructor covers each way out: a normal return, an exception, and the frame being destroyed
  // while suspended.
  struct AtEnd {
    std::function<void()> fn;
    ~AtEnd() { fn(); }
  } atEnd{std::move(ended)};
  co_await std::move(*op);
}

}  // namespace

std::string ScheduledEvent::text() const {
  return "ScheduledEvent(name=" + velkit::pyReprText(name) + ", id=" + std::to_string(id) +
         ", start=" + velkit::momentText(start, schedule.tz) + ", meta=" + velkit::pyReprText(meta) +
         ", state=" + (running ? "running" : "pending") + ")";
}

std::string eventsText(const std::vector<std::shared_ptr<const ScheduledEvent>>& events) {
  std::string out = "[";
  for (const auto& e : events) out += (out.size() > 1 ? ", " : "") + e->text();
  return out + "]";
}

Scheduler::Scheduler(asio::any_io_executor ex, Tasks& tasks)
    : ex_(ex),
      tasks_(tasks),
      pool_(std::make_shared<std::pmr::synchronized_pool_resource>()),
      alarm_(ex, [this] { startDue(); }) {}

// alive_ is declared last and so destroyed first: an operation that ends afterwards finds its weak
// reference expired and doesn't touch the scheduler.
Scheduler::~Scheduler() = default;

bool Scheduler::contains(std::string_view name) const { return byName_.find(name) != nullptr; }

// ---- the name table ----

namespace {
std::size_t nameHash(std::string_view name) { return std::hash<std::string_view>{}(name); }
}  // namespace

// The slot holding `name`, or the free slot that ends its probe run.
std::size_t Scheduler::Names::slotOf(std::string_view name, std::size_t hash) const {
  // The mask stands in for a modulo because the size is a power of two: with 16 slots, hash 35
  // starts at slot 3. The table must not be empty here, so `find` and `erase` return early when
  // count_ is 0.
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].entry && (slots_[i].hash != hash || slots_[i].entry->name != name)) i = (i + 1) & mask;
  return i;
}

Scheduler::Entry* Scheduler::Names::find(std::string_view name) const {
  if (count_ == 0) return nullptr;
  return slots_[slotOf(name, nameHash(name))].entry.get();
}

// Looks for a free slot without comparing names, so the name must not be in the table already. A
// free slot always turns up because the table is at most half full.
void Scheduler::Names::place(Slot s) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = s.hash & mask;
  while (slots_[i].entry) i = (i + 1) & mask;
  slots_[i] = std::move(s);
}

void Scheduler::Names::insert(std::shared_ptr<Entry> e) {
  // Sixteen slots take 8 names; the ninth gives 18 > 16 and doubles the table to 32. Entries are
  // placed again by their stored hashes, since their home slots depend on the size.
  if (2 * (count_ + 1) > slots_.size()) {
    std::vector<Slot> old(std::max<std::size_t>(16, 2 * slots_.size()));
    old.swap(slots_);
    for (Slot& s : old)
      if (s.entry) place(std::move(s));
  }
  // Taken before the entry is moved into its slot, after which `e` is null.
  const std::size_t hash = nameHash(e->name);
  place({std::move(e), hash});
  ++count_;
}

std::shared_ptr<Scheduler::Entry> Scheduler::Names::erase(std::string_view name, const std::uint64_t* id) {
  if (count_ == 0) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  std::size_t hole = slotOf(name, nameHash(name));
  if (!slots_[hole].entry || (id && slots_[hole].entry->id != *id)) return nullptr;
  std::shared_ptr<Entry> out = std::move(slots_[hole].entry);
  --count_;
  // Shifts back each later slot of the run that may sit at the hole: one whose home slot does
  // not lie cyclically after the hole and up to where it sits.
  for (std::size_t j = (hole + 1) & mask; slots_[j].entry; j = (j + 1) & mask) {
    const std::size_t home = slots_[j].hash & mask;
    // A gap inside a run would hide the entries behind it from `slotOf`. With the hole at 3, an
    // entry at 4 with home 3 moves back and the hole becomes 4; an entry at 5 with home 5 then
    // stays. The second form handles a run that wraps past the end: hole 15, slot 1, home 0 stays,
    // home 15 moves.
    const bool staysPut = hole < j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (staysPut) continue;
    slots_[hole] = std::move(slots_[j]);
    hole = j;
  }
  slots_[hole] = {};
  return out;
}

const ScheduledEvent& Scheduler::const_iterator::operator*() const { return *it_; }
Scheduler::const_iterator& Scheduler::const_iterator::operator++() {
  // `take` clears the links of an event it removes, so step past an event before cancelling it.
  it_ = it_->next;
  return *this;
}
Scheduler::const_iterator Scheduler::begin() const { return const_iterator(order_.first); }
Scheduler::const_iterator Scheduler::end() const { return const_iterator(nullptr); }

Scheduler::Handle Scheduler::create(std::string name, asio::awaitable<void> op, velkit::BGSchedule schedule,
                                    std::string meta) {
  // Checked before anything is changed, so a refused name leaves the list, heap and table as they
  // were.
  if (contains(name)) throw velkit::ValueError("event name already scheduled: " + name);
  auto e = std::allocate_shared<Entry>(PoolAllocator<Entry>(pool_));
  e->name = std::move(name);
  e->id = nextId_++;
  e->schedule = std::move(schedule);
  e->meta = std::move(meta);
  e->start = e->schedule.firstRun(velkit::clock().now());
  e->op.emplace(std::move(op));
  e->prev = order_.last;
  (order_.last ? order_.last->next : order_.first) = e.get();
  order_.last = e.get();
  pending_.push_back({e->start, e->id, e});
  std::push_heap(pending_.begin(), pending_.end(), later);
  byName_.insert(e);
  // The alarm is moved only to an earlier time: armed for 10:05, it changes for an event at 10:02
  // but not for one at 10:10.
  auto armed = alarm_.at();
  if (!armed || e->start < *armed) alarm_.set(e->start);
  return e;
}

std::shared_ptr<Scheduler::Entry> Scheduler::take(std::string_view name, const std::uint64_t* id) {
  std::shared_ptr<Entry> held = byName_.erase(name, id);
  if (!held) return nullptr;
  Entry* e = held.get();
  (e->prev ? e->prev->next : order_.first) = e->next;
  (e->next ? e->next->prev : order_.last) = e->prev;
  e->prev = e->next = nullptr;
  // Finding an entry inside the heap would mean a linear search, so it is only marked and counted
  // here. A started event has already left the heap and must not be counted.
  if (e->pending) {
    e->pending = false;
    ++stale_;
    dropStale();
  }
  return held;
}

void Scheduler::dropStale() {
  // Rebuilds once stale events pass both 64 and half the heap: 100 stale of 190 do, 100 of 210
  // don't. Otherwise only stale events at the top are popped, which keeps the live top that
  // `startDue`, `armForNext` and `nextStart` rely on.
  if (stale_ > 64 && stale_ > pending_.size() / 2) {
    std::erase_if(pending_, [](const Due& d) { return !d.entry->pending; });
    std::make_heap(pending_.begin(), pending_.end(), later);
    stale_ = 0;
  }
  while (!pending_.empty() && !pending_.front().entry->pending) {
    std::pop_heap(pending_.begin(), pending_.end(), later);
    pending_.pop_back();
    --stale_;
  }
}

std::vector<Scheduler::Handle> Scheduler::stopped(std::shared_ptr<Entry> e) {
  if (!e) return {};
  e->op.reset();  // a pending operation is dropped unstarted
  if (e->running) tasks_.task_stop_id(e->task);
  return {e};
}

// The alarm is left as it is: if it fires for a cancelled event, `startDue` finds nothing due and
// arms for the next one.
std::vector<Scheduler::Handle> Scheduler::cancel(std::string_view name) { return stopped(take(name, nullptr)); }

std::vector<Scheduler::Handle> Scheduler::cancel(std::string_view name, std::uint64_t id) {
  return stopped(take(name, &id));
}

// The clock is read once and all due events leave the heap before the first one starts, so
// starting them can't disturb the loop over the heap.
void Scheduler::startDue() {
  auto now = velkit::clock().now();
  std::vector<std::shared_ptr<Entry>> due;
  while (!pending_.empty() && pending_.front().start <= now) {
    std::pop_heap(pending_.begin(), pending_.end(), later);
    std::shared_ptr<Entry> e = std::move(pending_.back().entry);
    pending_.pop_back();
    e->pending = false;
    e->running = true;
    due.push_back(std::move(e));
    dropStale();
  }
  for (const auto& e : due) startOne(e);
  armForNext();
}

void Scheduler::startOne(const std::shared_ptr<Entry>& e) {
  // An awaitable can only be moved, so a shared_ptr holds it to keep the lambda below copyable.
  auto op = std::make_shared<asio::awaitable<void>>(std::move(*e->op));
  e->op.reset();
  // However the operation ends, its event leaves (if still held and the scheduler still lives).
  std::function<void()> ended = [alive = std::weak_ptr<char>(alive_), self = this, name = e->name, id = e->id] {
    // The id matters because the name may have been cancelled and taken again: the old operation's
    // end must not remove the newer event.
    if (alive.lock()) self->take(name, &id);
  };
  e->task = tasks_.task_create(e->name, [op, ended] { return runEvent(op, ended); },
                               "event " + e->name + " (" + e->meta + ")")
                ->id;
}

void Scheduler::armForNext() {
  if (pending_.empty())
    alarm_.clear();
  else
    alarm_.set(pending_.front().start);
}

void Scheduler::report() const {
  spdlog::info("Scheduled events: {}", size());
  auto now = velkit::clock().now();
  for (const Entry* e = order_.first; e; e = e->next) {
    double in = std::chrono::duration<double>(e->start - now).count();
    if (e->running)
      spdlog::info("[{} :: {}] running since {}", e->name, e->meta, velkit::momentText(e->start, e->schedule.tz));
    else
      spdlog::info("[{} :: {}] starts {}, in {} seconds", e->name, e->meta, velkit::momentText(e->start, e->schedule.tz),
                   velkit::pyFormat(in, ",.2f"));
  }
}

std::optional<velkit::TimePoint> Scheduler::nextStart() const {
  if (pending_.empty()) return std::nullopt;
  return pending_.front().start;
}

}  // namespace quorvane
