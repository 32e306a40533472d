#pragma once
// An event any number of listeners hear. Subscribing answers a handle; the listener hears until
// its handle is reset or destroyed, whichever of the handle and the event goes first. Meant for
// one thread: listeners are called in the order they subscribed, on the notifying thread.
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velkit {

// Holds one listener subscribed; move-only.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::shared_ptr<void> listener) : listener_(std::move(listener)) {}
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&&) noexcept = default;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // The listener hears nothing more.
  void reset() { listener_.reset(); }
  explicit operator bool() const { return listener_ != nullptr; }

 private:
  std::shared_ptr<void> listener_;  // the event holds it weakly
};

template <class... Args>
class Listeners {
 public:
  using Listener = std::function<void(Args...)>;

  [[nodiscard]] Subscription subscribe(Listener listener) {
    if (depth_ == 0) dropUnsubscribed();
    auto held = std::make_shared<Listener>(std::move(listener));
    listeners_.push_back(held);
    return Subscription(std::move(held));
  }

  // Calls every listener subscribed now that is still subscribed when its turn comes; one
  // subscribed meanwhile hears the next notice.
  void notify(Args... args) {
    ++depth_;
    struct Leave {
      int& depth;
      ~Leave() { --depth; }
    } leave{depth_};
    for (std::size_t i = 0, n = listeners_.size(); i < n; ++i)
      if (auto listener = listeners_[i].lock()) (*listener)(args...);
  }

 private:
  // Positions stay put while a notice runs; they shrink only between notices.
  void dropUnsubscribed() {
    std::erase_if(listeners_, [](const auto& l) { return l.expired(); });
  }

  std::vector<std::weak_ptr<Listener>> listeners_;
  int depth_ = 0;  // notices running
};

}  // namespace velkit
