#pragma once
// The scheduler of named one-shot events: each holds an operation that starts, as a background
// task of the session, when the process clock reaches the event's start.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkit/bgtask/bgtask.hpp"

namespace quorvane {

class Tasks;

// An event as the scheduler shows it: what iterating it yields and `cancel` answers.
struct ScheduledEvent {
  std::string name;
  std::uint64_t id = 0;  // unique in the session, from 1
  velkit::BGSchedule schedule;
  std::string meta;  // the caller's text (a command line)
  velkit::TimePoint start;
  bool running = false;  // its operation has started

  // "ScheduledEvent(name='t1', id=1, start=..., meta='add AAPL', state=pending)".
  std::string text() const;
};

// "[ScheduledEvent(...), ...]".
std::string eventsText(const std::vector<std::shared_ptr<const ScheduledEvent>>& events);

class Scheduler {
 public:
  using Handle = std::shared_ptr<const ScheduledEvent>;

  Scheduler(boost::asio::any_io_executor ex, Tasks& tasks);
  // Pending operations are dropped unstarted; running ones stay with the task list.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Whether an event of that name is held: from `create` until it is cancelled or its operation ends.
  bool contains(std::string_view name) const;
  std::size_t size() const { return byName_.size(); }

  // The held events in creation order.
  class const_iterator;
  const_iterator begin() const;
  const_iterator end() const;

  // Registers the event at once and starts `op` once, as a task named `name` under the log origin
  // "event NAME (META)", when the clock reaches the schedule's start (on a later turn of the loop
  // when that has passed already).
  // Names are unique: a name already held throws velkit::ValueError and changes nothing. The
  // event leaves the scheduler when its operation ends, unless cancelled before.
  Handle create(std::string name, boost::asio::awaitable<void> op, velkit::BGSchedule schedule, std::string meta);
  // Removes the event of that name and stops its operation (pending: never started; running: its
  // task is stopped). Answers the removed events; an empty list for a name not held.
  std::vector<Handle> cancel(std::string_view name);
  // The same, only when the event of that name is the one with `id`; otherwise nothing changes.
  std::vector<Handle> cancel(std::string_view name, std::uint64_t id);
  // Logs an account of the held events at info level: their number, then one line each.
  void report() const;
  // The earliest start of an event not yet started.
  std::optional<velkit::TimePoint> nextStart() const;

 private:
  struct Entry;
  // The held events in creation order, linked through the entries themselves.
  struct Order {
    Entry* first = nullptr;
    Entry* last = nullptr;
  };

  // Unlinks the event of that name (of that id, when given); nothing when not held.
  std::shared_ptr<Entry> take(std::string_view name, const std::uint64_t* id);
  std::vector<Handle> stopped(std::shared_ptr<Entry> e);
  void startDue();
  void armForNext();
  void startOne(const std::shared_ptr<Entry>& e);

  boost::asio::any_io_executor ex_;
  Tasks& tasks_;
  // Events live in blocks of a pool the scheduler shares with its handles (a handle may outlive
  // it, or be released on another thread): creating and cancelling many events reuses the same
  // memory instead of going back to the allocator each time.
  std::shared_ptr<std::pmr::synchronized_pool_resource> pool_;
  Order order_;

  // Holds the events by name: an open-addressing table in one array (linear probing, at most
  // half full, deletion by shifting back), so that a look-up reads one slot run and the entry.
  class Names {
   public:
    std::size_t size() const { return count_; }
    // The entry of that name; null when not held.
    Entry* find(std::string_view name) const;
    // Adds an entry whose name is not held.
    void insert(std::shared_ptr<Entry> e);
    // Removes the entry of that name (only when its id is `*id`, when given) and answers it;
    // null when there is none.
    std::shared_ptr<Entry> erase(std::string_view name, const std::uint64_t* id);

   private:
    struct Slot {
      std::shared_ptr<Entry> entry;  // empty: a free slot
      std::size_t hash = 0;
    };
    std::size_t slotOf(std::string_view name, std::size_t hash) const;
    void place(Slot s);
    std::vector<Slot> slots_;  // a power of two in size, or none
    std::size_t count_ = 0;
  };
  Names byName_;
  // Events not yet started, earliest first (creation order among equal starts), as a binary
  // heap in one array. A cancelled event stays until it reaches the top or the stale ones
  // outnumber the rest; the top is always a live one.
  struct Due {
    velkit::TimePoint start;
    std::uint64_t id;
    std::shared_ptr<Entry> entry;
  };
  std::vector<Due> pending_;
  std::size_t stale_ = 0;  // cancelled events still in pending_
  void dropStale();
  velkit::ClockAlarm alarm_;
  std::uint64_t nextId_ = 1;
  std::shared_ptr<char> alive_ = std::make_shared<char>();  // reached weakly by running events
};

class Scheduler::const_iterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = ScheduledEvent;
  using difference_type = std::ptrdiff_t;
  using pointer = const ScheduledEvent*;
  using reference = const ScheduledEvent&;

  const_iterator() = default;
  reference operator*() const;
  pointer operator->() const { return &**this; }
  const_iterator& operator++();
  const_iterator operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  bool operator==(const const_iterator& o) const { return it_ == o.it_; }

 private:
  friend class Scheduler;
  explicit const_iterator(const Entry* it) : it_(it) {}
  const Entry* it_ = nullptr;
};

}  // namespace quorvane
