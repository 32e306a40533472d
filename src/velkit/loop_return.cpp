/*
 * Keeps weak references to open returns under a lock, and severs those still alive when the
 * context shuts down.
 */
#include "velkit/loop_return.hpp"

#include <algorithm>

namespace velkit::loop_return_detail {

asio::execution_context::id OpenReturns::id;

void OpenReturns::add(const std::shared_ptr<Severable>& r) {
  {
    std::lock_guard lock(mu_);
    if (!down_) {
      std::erase_if(open_, [](const std::weak_ptr<Severable>& w) { return w.expired(); });
      open_.push_back(r);
      return;
    }
  }
  // The one shutdown has already taken its list, so `r` is severed here, with mu_ released.
  r->sever();
}

void OpenReturns::shutdown() {
  std::vector<std::weak_ptr<Severable>> open;
  {
    std::lock_guard lock(mu_);
    down_ = true;
    open.swap(open_);
  }
  for (auto& w : open)
    if (auto r = w.lock()) r->sever();
}

}  // namespace velkit::loop_return_detail
