#include "quorvane/core/scheduler.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/use_awaitable.hpp>

#include "quorvane/core/tasks.hpp"
#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

namespace asio = boost::asio;

struct Scheduler::Entry : ScheduledEvent {
  std::optional<asio::awaitable<void>> op;  // until it starts
  Entry* prev = nullptr;                    // creation order
  Entry* next = nullptr;
  std::pmr::multimap<velkit::TimePoint, Entry*>::iterator inPending;
  bool pending = true;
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

// Runs an event's operation; `ended` runs however it ends.
asio::awaitable<void> runEvent(std::shared_ptr<asio::awaitable<void>> op, std::function<void()> ended) {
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
      nodes_(std::make_unique<std::pmr::unsynchronized_pool_resource>()),
      byName_(nodes_.get()),
      pending_(nodes_.get()),
      alarm_(ex, [this] { startDue(); }) {}

Scheduler::~Scheduler() = default;

bool Scheduler::contains(std::string_view name) const { return byName_.count(name) != 0; }

const ScheduledEvent& Scheduler::const_iterator::operator*() const { return *it_; }
Scheduler::const_iterator& Scheduler::const_iterator::operator++() {
  it_ = it_->next;
  return *this;
}
Scheduler::const_iterator Scheduler::begin() const { return const_iterator(order_.first); }
Scheduler::const_iterator Scheduler::end() const { return const_iterator(nullptr); }

Scheduler::Handle Scheduler::create(std::string name, asio::awaitable<void> op, velkit::BGSchedule schedule,
                                    std::string meta) {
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
  e->inPending = pending_.emplace(e->start, e.get());
  byName_.emplace(e->name, e);
  auto armed = alarm_.at();
  if (!armed || e->start < *armed) alarm_.set(e->start);
  return e;
}

std::shared_ptr<Scheduler::Entry> Scheduler::take(std::string_view name, const std::uint64_t* id) {
  auto it = byName_.find(name);
  if (it == byName_.end() || (id && it->second->id != *id)) return nullptr;
  std::shared_ptr<Entry> held = std::move(it->second);
  Entry* e = held.get();
  byName_.erase(it);
  (e->prev ? e->prev->next : order_.first) = e->next;
  (e->next ? e->next->prev : order_.last) = e->prev;
  e->prev = e->next = nullptr;
  if (e->pending) pending_.erase(e->inPending);
  e->pending = false;
  return held;
}

std::vector<Scheduler::Handle> Scheduler::stopped(std::shared_ptr<Entry> e) {
  if (!e) return {};
  e->op.reset();  // a pending operation is dropped unstarted
  if (e->running) tasks_.task_stop_id(e->task);
  return {e};
}

std::vector<Scheduler::Handle> Scheduler::cancel(std::string_view name) { return stopped(take(name, nullptr)); }

std::vector<Scheduler::Handle> Scheduler::cancel(std::string_view name, std::uint64_t id) {
  return stopped(take(name, &id));
}

void Scheduler::startDue() {
  auto now = velkit::clock().now();
  std::vector<std::shared_ptr<Entry>> due;
  while (!pending_.empty() && pending_.begin()->first <= now) {
    Entry* e = pending_.begin()->second;
    pending_.erase(pending_.begin());
    e->pending = false;
    e->running = true;
    due.push_back(byName_.at(e->name));
  }
  for (const auto& e : due) startOne(e);
  armForNext();
}

void Scheduler::startOne(const std::shared_ptr<Entry>& e) {
  auto op = std::make_shared<asio::awaitable<void>>(std::move(*e->op));
  e->op.reset();
  // However the operation ends, its event leaves (if still held and the scheduler still lives).
  std::function<void()> ended = [alive = std::weak_ptr<char>(alive_), self = this, name = e->name, id = e->id] {
    if (alive.lock()) self->take(name, &id);
  };
  e->task = tasks_.task_create(e->name, [op, ended] { return runEvent(op, ended); })->id;
}

void Scheduler::armForNext() {
  if (pending_.empty())
    alarm_.clear();
  else
    alarm_.set(pending_.begin()->first);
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
  return pending_.begin()->first;
}

}  // namespace quorvane
